#pragma once

namespace vantle {

// Gives the window's log lines somewhere to go. On Windows the window is a
// GUI program with no console of its own: started from a terminal, it writes
// to that terminal; started from the Start menu, nowhere. Elsewhere it does nothing.
void attach_parent_console();

}  // namespace vantle

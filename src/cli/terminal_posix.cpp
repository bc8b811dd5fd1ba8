#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/terminal.h"

namespace vantle::cli {

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) != 0; }
bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) != 0; }

std::size_t stderr_columns() {
    winsize size{};
    if (!stderr_is_terminal() || ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace vantle::cli

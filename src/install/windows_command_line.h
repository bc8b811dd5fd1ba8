#pragma once
#include <string>
#include <vector>

namespace vantle {

// The command line that gives a Windows program exactly `program` and `args`
// as its argv (the rules of CommandLineToArgvW and the C runtime): an
// argument with blanks or quotes, or an empty one, is quoted; backslashes are
// doubled only where they come before a quote.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace vantle

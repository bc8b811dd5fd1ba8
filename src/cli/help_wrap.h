#pragma once
#include <cstddef>
#include <string>

namespace vantle::cli {

// Help text fitted to `width` columns: paragraphs (lines of one indent) are
// filled again, a table row's text wraps within its own column, and command
// lines (an indented "vantle ..." or "$ ...") and "usage:" lines stay as
// written.
[[nodiscard]] std::string wrap_help(const std::string& text, std::size_t width);

}  // namespace vantle::cli

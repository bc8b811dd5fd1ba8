#pragma once
#include <string>
#include <vector>

namespace vantle {

// A typeface the window can draw with: its regular and bold files.
struct FontFiles {
    std::string regular;
    std::string bold;
};

// Where this platform keeps the typefaces the pages are drawn in, best first
// (font_files_posix.cpp, font_files_win32.cpp). The window uses the first
// whose regular file is there.
std::vector<FontFiles> font_file_candidates();

}  // namespace vantle

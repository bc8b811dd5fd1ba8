/*
 * Builds whole-file size and reading from the basic operations a host supplies.
 */
#include "ui/file_interface.h"

#include <cstdio>

namespace vantle::ui {

std::size_t FileInterface::Length(FileHandle file) {
    const std::size_t here = Tell(file);
    Seek(file, 0, SEEK_END);
    const std::size_t length = Tell(file);
    Seek(file, static_cast<long>(here), SEEK_SET);
    return length;
}

bool FileInterface::LoadFile(const std::string& path, std::string& out) {
    const FileHandle file = Open(path);
    if (!file) return false;
    // Length only sizes the buffer; a shorter read trims it, so 100 bytes asked and 80 got leaves
    // 80.
    out.resize(Length(file));
    const std::size_t got = out.empty() ? 0 : Read(out.data(), out.size(), file);
    out.resize(got);
    Close(file);
    return true;
}

}  // namespace vantle::ui

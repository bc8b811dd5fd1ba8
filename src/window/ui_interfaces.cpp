/*
 * Gives the UI engine its file access, clock and log. Open turns a path into a heap-allocated
 * record, handed out as an opaque handle with 0 for failure. The record holds either a C stream or
 * a table entry with a read position, and Read, Seek and Tell branch on which one it has. Close
 * frees the record, so a handle must not be used after it.
 */
#include "window/ui_interfaces.h"

#include <cstring>
#include <mutex>

#include "core/files.h"

namespace vantle {

// Exact, case-sensitive match; the first of two equal names wins. The result points into the
// table, so it holds only while the table is left unchanged.
const EmbeddedFile* find_embedded_file(const std::string& name, const std::vector<EmbeddedFile>& table) {
    for (const EmbeddedFile& f : table) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

double SystemInterface::GetElapsedTime() {
    static const auto origin = std::chrono::steady_clock::now();  // the first call sets the origin
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin);
    return static_cast<double>(ns.count()) / 1e9;
}

bool SystemInterface::LogMessage(ui::LogType type, const std::string& message) {
    const char* label = "?";
    switch (type) {
        // Failed asserts count as errors, so a caller that expects zero errors sees both.
        case ui::LogType::Error: label = "ERROR"; ++error_count; break;
        case ui::LogType::Assert: label = "ASSERT"; ++error_count; break;
        case ui::LogType::Warning: label = "WARN"; ++warning_count; break;
        case ui::LogType::Info: label = "INFO"; break;
        case ui::LogType::Debug: label = "DEBUG"; break;
        case ui::LogType::Always: break;
    }
    std::fprintf(stderr, "[UI %s] %s\n", label, message.c_str());
    return true;
}

ui::FileHandle EmbeddedFileInterface::Open(const std::string& path) {
    const auto cut = path.find_last_of("/\\");
    // "a/b\c.css" gives "c.css"; a path with no separator is its own base name.
    const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file && !ui_dir_.empty()) file = std::fopen(join_path(ui_dir_, base).c_str(), "rb");
    if (file) return reinterpret_cast<ui::FileHandle>(new OpenFileHandle{file, nullptr, 0});
    if (const EmbeddedFile* entry = find_embedded_file(base, table_)) {
        return reinterpret_cast<ui::FileHandle>(new OpenFileHandle{nullptr, entry, 0});
    }
    return 0;
}

void EmbeddedFileInterface::Close(ui::FileHandle file) {
    if (!file) return;
    auto* h = reinterpret_cast<OpenFileHandle*>(file);
    if (h->file) std::fclose(h->file);
    delete h;
}

std::size_t EmbeddedFileInterface::Read(void* buffer, std::size_t size, ui::FileHandle file) {
    if (!file) return 0;
    auto* h = reinterpret_cast<OpenFileHandle*>(file);
    if (h->file) return std::fread(buffer, 1, size, h->file);
    // The request is cut to what is left: 64 bytes asked at position 90 of 100 gives 10, and at
    // the end 0. Seek keeps the position within the length, so this unsigned subtraction cannot
    // wrap.
    const std::size_t n = std::min<std::uint64_t>(size, h->entry->length - h->position);
    std::memcpy(buffer, h->entry->bytes + h->position, n);
    h->position += n;
    return n;
}

bool EmbeddedFileInterface::Seek(ui::FileHandle file, long offset, int origin) {
    if (!file) return false;
    auto* h = reinterpret_cast<OpenFileHandle*>(file);
    if (h->file) return std::fseek(h->file, offset, origin) == 0;
    const auto length = static_cast<long long>(h->entry->length);
    const long long base = origin == SEEK_CUR ? static_cast<long long>(h->position) : origin == SEEK_END ? length : 0;
    const long long target = base + offset;
    // The end itself is a valid position, where Read returns 0. A refused seek leaves the position
    // as it was.
    if (target < 0 || target > length) return false;
    h->position = static_cast<std::uint64_t>(target);
    return true;
}

std::size_t EmbeddedFileInterface::Tell(ui::FileHandle file) {
    if (!file) return 0;
    auto* h = reinterpret_cast<OpenFileHandle*>(file);
    if (h->file) {
        const long at = std::ftell(h->file);
        // ftell reports failure as -1, which would become a huge size if cast.
        return at < 0 ? 0 : static_cast<std::size_t>(at);
    }
    return static_cast<std::size_t>(h->position);
}

}  // namespace vantle

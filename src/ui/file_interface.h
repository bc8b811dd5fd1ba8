#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantle::ui {

using FileHandle = std::uintptr_t;  // 0: no file

// How the UI engine opens files by name.
class FileInterface {
public:
    virtual ~FileInterface() = default;
    virtual FileHandle Open(const std::string& path) = 0;
    virtual void Close(FileHandle file) = 0;
    virtual std::size_t Read(void* buffer, std::size_t size, FileHandle file) = 0;
    // origin: SEEK_SET, SEEK_CUR or SEEK_END
    virtual bool Seek(FileHandle file, long offset, int origin) = 0;
    virtual std::size_t Tell(FileHandle file) = 0;

    // Seeks to the end, tells, seeks back.
    virtual std::size_t Length(FileHandle file);
    // The whole file through the operations above; false when it cannot be opened.
    virtual bool LoadFile(const std::string& path, std::string& out);
};

}  // namespace vantle::ui

#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/embedded_files.h"
#include "runtime/ui/file_interface.h"
#include "runtime/ui/system_interface.h"

namespace vantle {

// Elapsed time since first asked, and the UI engine's log on standard error
// as "[UI LABEL] message", counting errors and warnings for the smoke test.
class SystemInterface : public ui::SystemInterface {
public:
    double GetElapsedTime() override;
    bool LogMessage(ui::LogType type, const std::string& message) override;

    std::int32_t error_count = 0;
    std::int32_t warning_count = 0;
};

// Files by name: on disk as given, then in the UI folder by base name, then
// the copy compiled into the executable, by base name.
class EmbeddedFileInterface : public ui::FileInterface {
public:
    explicit EmbeddedFileInterface(std::string ui_dir, const std::vector<EmbeddedFile>& table = embedded_files())
        : ui_dir_(std::move(ui_dir)), table_(table) {}

    ui::FileHandle Open(const std::string& path) override;
    void Close(ui::FileHandle file) override;
    std::size_t Read(void* buffer, std::size_t size, ui::FileHandle file) override;
    bool Seek(ui::FileHandle file, long offset, int origin) override;
    std::size_t Tell(ui::FileHandle file) override;

private:
    struct OpenFileHandle {
        std::FILE* file = nullptr;
        const EmbeddedFile* entry = nullptr;
        std::uint64_t position = 0;
    };
    std::string ui_dir_;
    const std::vector<EmbeddedFile>& table_;
};

}  // namespace vantle

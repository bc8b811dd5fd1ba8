#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "launcher/host_services.h"
#include "window/embedded_files.h"
#include "ui/file_interface.h"
#include "ui/system_interface.h"

namespace vantle {

// Elapsed time since first asked, and the UI engine's log on standard error
// as "[UI LABEL] message", counting errors and warnings for the smoke test.
class SystemInterface : public ui::SystemInterface {
public:
    double GetElapsedTime() override;
    bool LogMessage(ui::LogType type, const std::string& message) override;
    void SetClipboardText(const std::string& text) override {
        if (set_clipboard) set_clipboard(text);
    }
    std::string GetClipboardText() override { return get_clipboard ? get_clipboard() : std::string(); }

    // The window system's clipboard, once there is a window.
    std::function<void(const std::string&)> set_clipboard;
    std::function<std::string()> get_clipboard;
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

// The desktop program's host services: the UI folder over the embedded table,
// the steady clock and the log on standard error.
class DesktopHost : public HostServices {
public:
    explicit DesktopHost(std::string ui_dir) : files_(std::move(ui_dir)) {}
    ui::FileInterface& files() override { return files_; }
    ui::SystemInterface& system() override { return system_; }
    SystemInterface& desktop_system() { return system_; }
    std::int32_t error_count() const { return system_.error_count; }
    std::int32_t warning_count() const { return system_.warning_count; }

private:
    EmbeddedFileInterface files_;
    SystemInterface system_;
};

}  // namespace vantle

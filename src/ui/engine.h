#pragma once
#include <litehtml/litehtml.h>

#include <map>
#include <memory>
#include <string>

#include "ui/context.h"
#include "ui/file_interface.h"
#include "ui/font_library.h"
#include "ui/render_interface.h"
#include "ui/system_interface.h"

namespace vantle::ui {

// The UI engine: the host interfaces, the font faces, the default style
// sheet and the contexts. Interfaces are set before Initialise and outlive
// Shutdown.
class Engine {
public:
    Engine() = default;
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void SetSystemInterface(SystemInterface* system) { system_ = system; }
    void SetFileInterface(FileInterface* files) { files_ = files; }
    void SetRenderInterface(RenderInterface* renderer) { renderer_ = renderer; }

    // False when an interface is missing or FreeType cannot start.
    bool Initialise();
    void Shutdown();

    // Registers a face under a family name for one weight; false (logged) when it cannot be read.
    bool LoadFontFace(const std::string& path, const std::string& family, int weight);

    Context* CreateContext(const std::string& name, Vector2i dimensions);
    Context* GetContext(const std::string& name);
    bool RemoveContext(const std::string& name);

    SystemInterface& system() { return *system_; }
    FileInterface& files() { return *files_; }
    RenderInterface& renderer() { return *renderer_; }
    FontLibrary& fonts() { return *fonts_; }
    litehtml::context& html_context() { return html_context_; }
    litehtml::css& master_sheet() { return html_context_.master_css(); }
    void log(LogType type, const std::string& message) {
        if (system_) system_->LogMessage(type, message);
    }

private:
    SystemInterface* system_ = nullptr;
    FileInterface* files_ = nullptr;
    RenderInterface* renderer_ = nullptr;
    std::unique_ptr<FontLibrary> fonts_;
    litehtml::context html_context_;
    std::map<std::string, std::unique_ptr<Context>> contexts_;
};

}  // namespace vantle::ui

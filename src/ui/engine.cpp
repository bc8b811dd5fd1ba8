/*
 * Owns the fonts, the default style sheet and the contexts that documents live in, and controls
 * when they come and go. A non-null fonts_ marks the engine as initialised: until then no face can
 * be loaded and no context created. Shutdown returns it to that state, after which Initialise may
 * run again with the same interfaces.
 */
#include "ui/engine.h"

namespace vantle::ui {

namespace {

// litehtml brings no default style sheet; this is the part of the usual one
// that the launcher's documents rely on.
constexpr const char* kMasterSheet = R"(
html, body, div, p, h1, h2, h3, h4, h5, h6, ul, ol, pre, blockquote, section, header, footer, nav, form, hr,
address, article, aside, main, figure { display: block; }
head, style, script, title, link, meta { display: none; }
li { display: list-item; }
span, a, strong, b, em, i, code, small, label { display: inline; }
br { display: inline-block; }
button, input, textarea, select { display: inline-block; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
thead { display: table-header-group; }
tbody { display: table-row-group; }
tr { display: table-row; }
td, th { display: table-cell; }
b, strong, th { font-weight: bold; }
em, i { font-style: italic; }
code, pre { font-family: monospace; }
pre { white-space: pre; }
h1 { font-size: 2em; font-weight: bold; }
h2 { font-size: 1.5em; font-weight: bold; }
h3 { font-size: 1.17em; font-weight: bold; }
ul, ol { padding-left: 24px; margin: 0 0 12px 0; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul { list-style-type: circle; }
hr { border-top: 1px solid #26262f; margin: 12px 0; }
textarea { white-space: pre-wrap; }
)";

}  // namespace

Engine::~Engine() { Shutdown(); }

bool Engine::Initialise() {
    if (!system_ || !files_ || !renderer_) return false;
    // A second call changes nothing, so faces already registered are kept.
    if (fonts_) return true;
    auto fonts = std::make_unique<FontLibrary>();
    if (!fonts->ready()) {
        log(LogType::Error, "FreeType failed to initialise");
        return false;
    }
    // Stored only once FreeType is ready, so a failed start leaves the engine uninitialised and
    // can be retried.
    fonts_ = std::move(fonts);
    html_context_.load_master_stylesheet(kMasterSheet);
    return true;
}

// Contexts give back their renderer resources first, then go before the fonts, which their
// documents use for drawing. A repeated call finds nothing left, so the destructor can call it
// too.
void Engine::Shutdown() {
    for (auto& [name, context] : contexts_) context->release_render_resources();
    contexts_.clear();
    fonts_.reset();
}

bool Engine::LoadFontFace(const std::string& path, const std::string& family, int weight) {
    if (!fonts_) return false;
    if (fonts_->register_face(path, family, weight)) return true;
    log(LogType::Error, "Failed to load font face from " + path);
    return false;
}

// Null before Initialise or for a name already in use. The map owns the context; the pointer is
// valid until RemoveContext or Shutdown.
Context* Engine::CreateContext(const std::string& name, Vector2i dimensions) {
    if (!fonts_ || contexts_.count(name)) return nullptr;
    auto context = std::make_unique<Context>(*this, dimensions);
    Context* raw = context.get();
    contexts_.emplace(name, std::move(context));
    return raw;
}

Context* Engine::GetContext(const std::string& name) {
    const auto found = contexts_.find(name);
    return found == contexts_.end() ? nullptr : found->second.get();
}

bool Engine::RemoveContext(const std::string& name) {
    const auto found = contexts_.find(name);
    if (found == contexts_.end()) return false;
    found->second->release_render_resources();
    contexts_.erase(found);
    return true;
}

}  // namespace vantle::ui

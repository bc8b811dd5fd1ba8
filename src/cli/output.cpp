#include "cli/output.h"

#include <cstdio>

namespace vantle::cli {

void Output::line(const std::string& text) const {
    if (!json_) std::printf("%s\n", text.c_str());
}

void Output::note(const std::string& text) const {
    if (!json_) std::fprintf(stderr, "%s\n", text.c_str());
}

int Output::success() {
    if (json_) {
        doc_.set("ok", JsonValue::from_bool(true));
        std::printf("%s\n", to_json_text(doc_, 2).c_str());
    }
    std::fflush(stdout);
    return 0;
}

int Output::failure(const ErrorInfo& error) {
    std::fprintf(stderr, "vantle: %s (%s)\n", error.message.c_str(), error_code_name(error.code));
    if (json_) {
        doc_.set("ok", JsonValue::from_bool(false));
        JsonValue& e = doc_.set("error", JsonValue::object());
        e.set("code", JsonValue::from_string(error_code_name(error.code)));
        e.set("message", JsonValue::from_string(error.message));
        std::printf("%s\n", to_json_text(doc_, 2).c_str());
    }
    std::fflush(stdout);
    return 1;
}

int usage_failure(const std::string& text) {
    std::fprintf(stderr, "vantle: %s\nRun 'vantle --help' for usage.\n", text.c_str());
    return 2;
}

}  // namespace vantle::cli

#include "launcher/display.h"

#include "ui/markup.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vantle {

// Markup-safe text, the double quote included so it may stand in attributes.
std::string html_escape(const std::string& text) { return ui::escape_markup(text, true); }

std::string error_fragment(const ErrorInfo& error) {
    std::string out = html_escape(error.message);
    out += "<br/><span class=\"errcode\">Error code: ";
    out += error_code_name(error.code);
    out += "</span>";
    if (error.code == ErrorCode::AV_QUARANTINED) {
        out += "<br/>Your antivirus may have removed or blocked the file \xE2\x80\x94 this happens with new, unsigned "
               "downloads. Your antivirus is doing its job; do not disable it. Try downloading again, and if it keeps "
               "happening use \xE2\x80\x9CReport an issue\xE2\x80\x9D in Settings so we can submit the file for review.";
    } else if (error.code == ErrorCode::HASH_MISMATCH) {
        out += "<br/>The downloaded file did not match the manifest. It may have been corrupted in transit or removed "
               "by antivirus software. Try downloading again.";
    }
    return out;
}

namespace {
ui::Element* find(ui::ElementDocument* document, const std::string& id) {
    return document ? document->GetElementById(id) : nullptr;
}

// A section's result box and its other half: "lib-status" and "lib-error".
// One result at a time: a success replaces a failure and the other way round.
void hide_other_half(ui::ElementDocument* document, const std::string& id) {
    auto ends_with = [&](const std::string& tail) {
        return id.size() > tail.size() && id.compare(id.size() - tail.size(), tail.size(), tail) == 0;
    };
    std::string other;
    if (ends_with("-status"))
        other = id.substr(0, id.size() - 7) + "-error";
    else if (ends_with("-error"))
        other = id.substr(0, id.size() - 6) + "-status";
    if (!other.empty()) hide_message(document, other);
}
}  // namespace

void show_status(ui::ElementDocument* document, const std::string& id, const std::string& text) {
    if (ui::Element* e = find(document, id)) {
        e->SetInnerRML(html_escape(text));
        e->SetProperty("display", "block");
        hide_other_half(document, id);
    }
}

void show_error(ui::ElementDocument* document, const std::string& id, const ErrorInfo& error) {
    ui::Element* e = find(document, id);
    if (!e) return;
    if (error.code == ErrorCode::OK) {
        e->SetInnerRML("");
        return;
    }
    e->SetInnerRML(error_fragment(error));
    e->SetProperty("display", "block");
    hide_other_half(document, id);
}

void show_refusal(ui::ElementDocument* document, const std::string& id, const std::string& why) {
    ui::Element* e = find(document, id);
    if (!e) return;
    e->SetInnerRML(html_escape(why));
    e->SetProperty("display", "block");
    hide_other_half(document, id);
}

std::string message_shown(ui::ElementDocument* document, const std::string& id) {
    ui::Element* e = find(document, id);
    return e && e->GetProperty("display") != "none" ? e->GetInnerRML() : std::string();
}

void hide_message(ui::ElementDocument* document, const std::string& id) {
    if (ui::Element* e = find(document, id)) {
        e->SetInnerRML("");
        e->SetProperty("display", "none");
    }
}

void set_inner_text(ui::Element* element, const std::string& text) {
    if (element) element->SetInnerRML(html_escape(text));
}

void set_display(ui::Element* element, bool visible) {
    if (element) element->SetProperty("display", visible ? "block" : "none");
}

std::string get_field_value(ui::ElementDocument* document, const std::string& id) {
    ui::Element* e = find(document, id);
    return e && e->IsFormControl() ? e->GetValue() : std::string();
}

void set_field_value(ui::ElementDocument* document, const std::string& id, const std::string& value) {
    ui::Element* e = find(document, id);
    // What the user is typing stays: a page drawn again never takes it away.
    if (e && e->IsFormControl() && !e->HasFocus()) e->SetValue(value);
}

int parse_id_index(const std::string& id, const std::string& prefix) {
    if (id.compare(0, prefix.size(), prefix) != 0) return -1;
    const std::string rest = id.substr(prefix.size());
    const char* begin = rest.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return -1;
    return static_cast<int>(value);
}

PluginAction parse_plugin_action(const std::string& id) {
    PluginAction out;
    if (id.size() < 11) return out;
    const std::string rest = id.substr(11);
    const auto dash = rest.find('-');
    if (dash == std::string::npos) {
        out.action = rest;
        return out;
    }
    out.action = rest.substr(0, dash);
    const std::string tail = rest.substr(dash + 1);
    out.engine_index = parse_id_index(tail, "");
    const auto second = tail.find('-');
    out.plugin_id = second == std::string::npos ? tail : tail.substr(second + 1);
    return out;
}

}  // namespace vantle

#pragma once
#include <string>

#include "core/error.h"
#include "ui/element_document.h"

namespace vantle {

// How pages write into their documents. Every operation does nothing when
// the document or the element is missing.
std::string html_escape(const std::string& text);
// The message, its error-code line and, for antivirus and hash failures, advice.
std::string error_fragment(const ErrorInfo& error);

// A section shows one result at a time: a status ("…-status") hides the
// section's error ("…-error"), and an error or refusal hides its status.
void show_status(ui::ElementDocument* document, const std::string& id, const std::string& text);
void show_error(ui::ElementDocument* document, const std::string& id, const ErrorInfo& error);
// A value refused where it was typed: the reason, as an error but without a code.
void show_refusal(ui::ElementDocument* document, const std::string& id, const std::string& why);
void hide_message(ui::ElementDocument* document, const std::string& id);
// What the box shows now (its markup), or empty when it is hidden.
std::string message_shown(ui::ElementDocument* document, const std::string& id);
void set_inner_text(ui::Element* element, const std::string& text);
void set_display(ui::Element* element, bool visible);
std::string get_field_value(ui::ElementDocument* document, const std::string& id);
void set_field_value(ui::ElementDocument* document, const std::string& id, const std::string& value);

// The number after `prefix` in `id` as strtol reads it, or -1.
int parse_id_index(const std::string& id, const std::string& prefix);

// "lib-plugin-" + action + "-" + engine index + "-" + plugin id.
struct PluginAction {
    std::string action;  // "install", "toggle" or "uninstall"; anything else is ignored
    int engine_index = -1;
    std::string plugin_id;
};
PluginAction parse_plugin_action(const std::string& id);

}  // namespace vantle

/*
 * Wraps one litehtml element for reading and changing its markup, attributes, classes, inline
 * style, form value and place on screen. An inline property is changed by parsing the style
 * attribute into pairs, editing them and writing the whole attribute back. Style and class changes
 * end in restyle, which recomputes the element and marks the document, while layout waits until
 * something needs it. The geometry queries lay out first, so they see changes made just before.
 * Values of form controls go to the FormControl, which holds the text being edited.
 */
#include "ui/element.h"

#include <algorithm>
#include <sstream>

#include "ui/context.h"
#include "ui/element_document.h"
#include "ui/form_control.h"
#include "ui/markup.h"

namespace vantle::ui {

namespace {

// Text of nothing but blanks gives an empty string; inner spaces are kept.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// "a: 1; b: 2" as ordered pairs, names in lower case.
std::vector<std::pair<std::string, std::string>> parse_declarations(const std::string& style) {
    std::vector<std::pair<std::string, std::string>> out;
    std::stringstream in(style);
    std::string item;
    while (std::getline(in, item, ';')) {
        // Splits at the first colon, so a value may contain more of them: "a: b:c" gives a and
        // "b:c". Pieces without a colon, such as the blank after a last semicolon, are skipped.
        // Repeated names stay as separate pairs.
        const auto colon = item.find(':');
        if (colon == std::string::npos) continue;
        std::string name = trim(item.substr(0, colon));
        // The lambda takes unsigned char because tolower is undefined for negative values.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!name.empty()) out.emplace_back(name, trim(item.substr(colon + 1)));
    }
    return out;
}

// Writes the declarations back as the element's style attribute. litehtml
// cannot drop an attribute; an empty style means none.
void write_declarations(const litehtml::element::ptr& element,
                        const std::vector<std::pair<std::string, std::string>>& declarations) {
    // Each pair ends in "; " and trim removes the last space, so "a:1;b:2" comes back as "a: 1; b:
    // 2;". No pairs give an empty style.
    std::string style;
    for (const auto& [key, val] : declarations) style += key + ": " + val + "; ";
    element->set_attr("style", trim(style).c_str());
}

std::string display_keyword(litehtml::style_display d) {
    switch (d) {
        case litehtml::display_none: return "none";
        case litehtml::display_block: return "block";
        case litehtml::display_inline: return "inline";
        case litehtml::display_inline_block: return "inline-block";
        case litehtml::display_inline_table: return "inline-table";
        case litehtml::display_list_item: return "list-item";
        case litehtml::display_table: return "table";
        case litehtml::display_table_cell: return "table-cell";
        case litehtml::display_table_row: return "table-row";
        // Display values without a case above are reported as block.
        default: return "block";
    }
}

// Any run of white space separates names. Repeated names are kept.
std::vector<std::string> split_classes(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

}  // namespace

std::string Element::GetId() const { return GetAttribute("id"); }

std::string Element::GetTagName() const {
    const char* tag = element_->get_tagName();
    return tag ? tag : "";
}

// Null at the root, which has no parent.
Element* Element::GetParentNode() const {
    const auto parent = element_->parent();
    return parent ? document_->wrap(parent) : nullptr;
}

std::string Element::GetInnerRML() const { return inner_markup(element_); }

void Element::SetInnerRML(const std::string& markup) { document_->insert_markup(element_, markup); }

// The name has to be in lower case, because it is compared with names that parse_declarations has
// lowered.
void Element::SetProperty(const std::string& name, const std::string& value) {
    auto declarations = parse_declarations(GetAttribute("style"));
    bool replaced = false;
    // Goes on after a match so that repeated declarations all get the value; a later one left
    // alone would override the change.
    for (auto& [key, val] : declarations)
        if (key == name) {
            val = value;
            replaced = true;
        }
    if (!replaced) declarations.emplace_back(name, value);
    write_declarations(element_, declarations);
    restyle();
}

void Element::RemoveProperty(const std::string& name) {
    auto declarations = parse_declarations(GetAttribute("style"));
    const auto before = declarations.size();
    declarations.erase(std::remove_if(declarations.begin(), declarations.end(),
                                      [&name](const auto& d) { return d.first == name; }),
                       declarations.end());
    // Nothing was removed, so the cost of restyling is spared.
    if (declarations.size() == before) return;
    write_declarations(element_, declarations);
    restyle();
}

std::string Element::GetProperty(const std::string& name) const {
    // Display is read from the element's computed state, so it answers even when no style names
    // it. Other properties are looked up without inheritance, and an unset one gives an empty
    // string.
    if (name == "display") return display_keyword(element_->get_display());
    const char* value = element_->get_style_property(name.c_str(), false, nullptr);
    return value ? value : "";
}

void Element::SetAttribute(const std::string& name, const std::string& value) {
    // Classes are changed one at a time through SetClass, which applies the sheet for new ones.
    // Going from "a b" to "b c" removes a, leaves b untouched and adds c.
    if (name == "class") {
        const auto wanted = split_classes(value);
        for (const auto& had : split_classes(GetAttribute("class")))
            if (std::find(wanted.begin(), wanted.end(), had) == wanted.end()) SetClass(had, false);
        for (const auto& c : wanted) SetClass(c, true);
        return;
    }
    element_->set_attr(name.c_str(), value.c_str());
    if (name == "style") restyle();
    // A control keeps its own text, so the attribute alone would not change what it shows.
    if (name == "value")
        if (auto* control = form_control()) {
            control->set_value(value);
            document_->appearance_changed();
        }
}

std::string Element::GetAttribute(const std::string& name, const std::string& fallback) const {
    const char* value = element_->get_attr(name.c_str(), nullptr);
    return value ? value : fallback;
}

void Element::SetClass(const std::string& name, bool activate) {
    // Setting a class that is already set, or clearing an absent one, costs no restyle.
    if (name.empty() || IsClassSet(name) == activate) return;
    element_->set_class(name.c_str(), activate);
    // litehtml re-checks on refresh only the rules that matched when the
    // sheet was applied, and applying it again adds copies of them. So the
    // sheet is applied once for each class this element has never had.
    if (activate && std::find(classes_seen_.begin(), classes_seen_.end(), name) == classes_seen_.end()) {
        classes_seen_.push_back(name);
        element_->apply_stylesheet(document_->sheet_);
    }
    restyle();
}

// Compares whole names, so "button" is not found in "button-large".
bool Element::IsClassSet(const std::string& name) const {
    const auto classes = split_classes(GetAttribute("class"));
    return std::find(classes.begin(), classes.end(), name) != classes.end();
}

namespace {
// The content box in document pixels; inline elements have none of their
// own, so the box around their line pieces stands in.
litehtml::position document_box(const litehtml::element::ptr& element) {
    litehtml::position p = element->get_placement();
    if (p.width == 0 && p.height == 0 && element->get_display() == litehtml::display_inline) {
        litehtml::position::vector boxes;
        element->get_inline_boxes(boxes);
        if (!boxes.empty()) {
            // Takes the smallest box around all the pieces: one at x 200 to 300 and the next
            // line's at 0 to 80 give 0 to 300.
            int left = boxes[0].left(), top = boxes[0].top(), right = boxes[0].right(), bottom = boxes[0].bottom();
            for (const auto& b : boxes) {
                left = std::min(left, b.left());
                top = std::min(top, b.top());
                right = std::max(right, b.right());
                bottom = std::max(bottom, b.bottom());
            }
            // get_inline_boxes answers relative to the parent's content box.
            litehtml::position origin;
            if (const auto parent = element->parent()) origin = parent->get_placement();
            p = litehtml::position(origin.x + left, origin.y + top, right - left, bottom - top);
        }
    }
    return p;
}
}  // namespace

Vector2f Element::GetAbsoluteOffset() const {
    document_->layout_if_needed();
    const litehtml::position p = document_box(element_);
    // Subtracting the scroll that applies to this element turns the document position into one in
    // the window.
    return {static_cast<float>(p.x), static_cast<float>(p.y - document_->scroll_of(element_))};
}

Vector2f Element::GetContentSize() const {
    document_->layout_if_needed();
    const litehtml::position p = document_box(element_);
    return {static_cast<float>(p.width), static_cast<float>(p.height)};
}

FormControl* Element::form_control() const { return dynamic_cast<FormControl*>(element_.get()); }

bool Element::IsFormControl() const { return form_control() != nullptr; }

// Reads the control's own flag, which the context sets as the focus moves. Elements that are not
// form controls answer false.
bool Element::HasFocus() const {
    const FormControl* control = form_control();
    return control && control->focused();
}

std::string Element::GetValue() const {
    if (const auto* control = form_control()) return control->value();
    return GetAttribute("value");
}

void Element::SetValue(const std::string& value) {
    // Other elements are left unchanged; their value attribute is written through SetAttribute.
    if (auto* control = form_control()) {
        control->set_value(value);
        document_->appearance_changed();
    }
}

void Element::AddEventListener(const std::string& type, EventListener* listener, bool) {
    // A null listener is ignored. Adding one twice registers and attaches it twice, and the
    // unnamed third argument has no effect.
    if (!listener) return;
    listeners_.emplace_back(type, listener);
    listener->OnAttach(this);
}

// The order counts: refresh_styles selects the rules that match now, parse_styles computes values
// from them, and the document is then marked so that layout uses the result.
void Element::restyle() {
    element_->refresh_styles();
    element_->parse_styles(true);
    document_->styles_changed();
}

}  // namespace vantle::ui

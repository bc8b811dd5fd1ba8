#pragma once
#include <litehtml/litehtml.h>

#include <string>

namespace vantle::ui {

// Elements for a markup fragment, parsed as the children of a div; not yet styled.
litehtml::elements_vector parse_fragment(const std::string& markup, const litehtml::document::ptr& doc);

// The markup of an element's children, written back from the element tree.
std::string inner_markup(const litehtml::element::ptr& element);

// Attribute text escaped for markup.
std::string escape_markup(const std::string& text, bool in_attribute);

}  // namespace vantle::ui

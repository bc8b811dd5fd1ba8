/*
 * Turns markup text into litehtml elements, and element trees back into markup. Going in, gumbo
 * parses the text and build walks its tree, asking the document for tag elements and making word
 * and space elements from text. Going out, write and write_children call each other down the
 * element tree, while escape_markup keeps text and attribute values from reading as markup.
 * Comments are dropped both ways, so a round trip does not reproduce the exact source.
 */
#include "ui/markup.h"

#include <gumbo.h>
#include <litehtml/el_space.h>
#include <litehtml/el_text.h>

#include <cctype>

namespace vantle::ui {

namespace {

// Appends what one node becomes to out: at most one element for a tag, any number of words and
// spaces for text. It recurses once per level of nesting.
void build(GumboNode* node, const litehtml::document::ptr& doc, litehtml::elements_vector& out) {
    switch (node->type) {
        case GUMBO_NODE_ELEMENT: {
            litehtml::string_map attributes;
            const GumboVector& attrs = node->v.element.attributes;
            for (unsigned i = 0; i < attrs.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
                attributes[a->name] = a->value;
            }
            std::string tag = gumbo_normalized_tagname(node->v.element.tag);
            // Gumbo gives an empty name for a tag it does not know, so a custom tag's name is cut
            // out of its source text. That text keeps the case it was typed in, hence the
            // lowering.
            if (tag.empty() && node->v.element.original_tag.data) {
                GumboStringPiece piece = node->v.element.original_tag;
                gumbo_tag_from_original_text(&piece);
                tag.assign(piece.data, piece.length);
                for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            auto element = doc->create_element(tag.c_str(), attributes);
            // A refused element takes its whole subtree with it, since its children have not been
            // visited yet.
            if (!element) return;
            const GumboVector& children = node->v.element.children;
            for (unsigned i = 0; i < children.length; ++i) {
                // One child node can yield several elements, as a text node does, so it fills a
                // list.
                litehtml::elements_vector kids;
                build(static_cast<GumboNode*>(children.data[i]), doc, kids);
                for (auto& kid : kids) element->appendChild(kid);
            }
            out.push_back(element);
            break;
        }
        case GUMBO_NODE_TEXT:
            doc->container()->split_text(
                node->v.text.text,
                [&](const litehtml::tchar_t* word) { out.push_back(std::make_shared<litehtml::el_text>(word, doc)); },
                [&](const litehtml::tchar_t* space) {
                    out.push_back(std::make_shared<litehtml::el_space>(space, doc));
                });
            break;
        case GUMBO_NODE_WHITESPACE:
            for (const char* s = node->v.text.text; *s; ++s) {
                const char one[2] = {*s, 0};
                out.push_back(std::make_shared<litehtml::el_space>(one, doc));
            }
            break;
        default:
            break;  // comments and the like carry nothing to show
    }
}

// litehtml keeps an element's attributes protected; a derived class may name the member.
struct AttributeAccess : litehtml::html_tag {
    // The member pointer belongs to html_tag, where m_attrs is declared, so it works on a tag that
    // is not an AttributeAccess.
    static const litehtml::string_map& of(const litehtml::html_tag& tag) {
        return tag.*(&AttributeAccess::m_attrs);
    }
};

bool is_void(const std::string& tag) {
    return tag == "br" || tag == "input" || tag == "img" || tag == "hr" || tag == "meta" || tag == "link";
}

void write(const litehtml::element::ptr& el, std::string& out);

void write_children(const litehtml::element::ptr& el, std::string& out) {
    for (std::size_t i = 0; i < el->get_children_count(); ++i) write(el->get_child(static_cast<int>(i)), out);
}

void write(const litehtml::element::ptr& el, std::string& out) {
    if (el->is_comment()) return;
    const auto* tag = dynamic_cast<const litehtml::html_tag*>(el.get());
    // Whatever is not an html_tag, such as the words and spaces from build, is written as text,
    // where quotes may stay bare.
    if (!tag) {
        std::string text;
        el->get_text(text);
        out += escape_markup(text, false);
        return;
    }
    const std::string name = el->get_tagName() ? el->get_tagName() : "";
    out += '<';
    out += name;
    for (const auto& [key, value] : AttributeAccess::of(*tag)) {
        out += ' ';
        out += key;
        out += "=\"";
        out += escape_markup(value, true);
        out += '"';
    }
    if (is_void(name)) {
        out += "/>";
        return;
    }
    out += '>';
    write_children(el, out);
    out += "</";
    out += name;
    out += '>';
}

}  // namespace

// Works in one pass, so the ampersand of an entity just written is not escaped again. Quotes
// matter only in attributes, because write puts those values between double quotes.
std::string escape_markup(const std::string& text, bool in_attribute) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (in_attribute) {
                    out += "&quot;";
                    break;
                }
                [[fallthrough]];
            default: out += c;
        }
    }
    return out;
}

litehtml::elements_vector parse_fragment(const std::string& markup, const litehtml::document::ptr& doc) {
    litehtml::elements_vector out;
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    GumboOutput* parsed = gumbo_parse_with_options(&options, markup.c_str(), markup.size());
    if (!parsed) return out;
    GumboNode* root = parsed->root;  // an <html> holding the fragment's nodes
    for (unsigned i = 0; i < root->v.element.children.length; ++i)
        build(static_cast<GumboNode*>(root->v.element.children.data[i]), doc, out);
    // Frees the node tree that build reads, so it has to follow the loop.
    gumbo_destroy_output(&options, parsed);
    return out;
}

std::string inner_markup(const litehtml::element::ptr& element) {
    std::string out;
    if (element) write_children(element, out);
    return out;
}

}  // namespace vantle::ui

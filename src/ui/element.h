#pragma once
#include <litehtml/litehtml.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/event.h"
#include "ui/render_interface.h"

namespace vantle::ui {

class ElementDocument;
class FormControl;

// A handle on one element of a document. Handles stay valid while the
// element is part of its document; replacing a parent's inner markup
// invalidates the handles of everything that was inside it.
class Element {
public:
    virtual ~Element() = default;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    std::string GetId() const;
    std::string GetTagName() const;
    Element* GetParentNode() const;

    std::string GetInnerRML() const;
    void SetInnerRML(const std::string& markup);

    // Inline style properties. GetProperty answers the computed value
    // ("display" as a keyword, anything else as litehtml resolved it).
    void SetProperty(const std::string& name, const std::string& value);
    void RemoveProperty(const std::string& name);
    std::string GetProperty(const std::string& name) const;

    void SetAttribute(const std::string& name, const std::string& value);
    std::string GetAttribute(const std::string& name, const std::string& fallback = "") const;
    void SetClass(const std::string& name, bool activate);
    bool IsClassSet(const std::string& name) const;

    // The content box, in window pixels (page scroll applied), and its size.
    Vector2f GetAbsoluteOffset() const;
    Vector2f GetContentSize() const;

    // Text inputs and text areas.
    bool IsFormControl() const;
    std::string GetValue() const;
    void SetValue(const std::string& value);
    // A text field the user is typing in.
    bool HasFocus() const;

    void AddEventListener(const std::string& type, EventListener* listener, bool capture = false);

    const litehtml::element::ptr& raw() const { return element_; }

protected:
    friend class ElementDocument;
    Element(ElementDocument* document, litehtml::element::ptr element)
        : document_(document), element_(std::move(element)) {}

    FormControl* form_control() const;
    // Styles again after a class or style change; the document lays out anew.
    void restyle();

    ElementDocument* document_;
    litehtml::element::ptr element_;
    std::vector<std::string> classes_seen_;
    std::vector<std::pair<std::string, EventListener*>> listeners_;
};

}  // namespace vantle::ui

#pragma once
#include <string>

namespace vantle::ui {

class Element;

// An event on its way from the target element up to the document.
class Event {
public:
    Event(std::string type, Element* target) : type_(std::move(type)), target_(target) {}

    const std::string& GetType() const { return type_; }
    Element* GetTargetElement() const { return target_; }

private:
    std::string type_;
    Element* target_ = nullptr;
};

class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void ProcessEvent(Event& event) = 0;
    virtual void OnAttach(Element*) {}
};

}  // namespace vantle::ui

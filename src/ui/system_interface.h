#pragma once
#include <string>

namespace vantle::ui {

enum class LogType { Always, Error, Assert, Warning, Info, Debug };

// The clock and the log the UI engine asks its host for.
class SystemInterface {
public:
    virtual ~SystemInterface() = default;
    virtual double GetElapsedTime() = 0;
    virtual bool LogMessage(LogType type, const std::string& message) = 0;
    // The desktop's clipboard; a host without one keeps nothing.
    virtual void SetClipboardText(const std::string&) {}
    virtual std::string GetClipboardText() { return {}; }
};

}  // namespace vantle::ui

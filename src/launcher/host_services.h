#pragma once
#include "ui/file_interface.h"
#include "ui/system_interface.h"

namespace vantle {

// What the launcher asks of the program hosting it: documents, style sheets
// and bundled texts by name, and the UI engine's clock and log.
class HostServices {
public:
    virtual ~HostServices() = default;
    virtual ui::FileInterface& files() = 0;
    virtual ui::SystemInterface& system() = 0;
};

}  // namespace vantle

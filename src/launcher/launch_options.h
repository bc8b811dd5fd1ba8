#pragma once
#include <string>

namespace vantle {

// What start-up hands to the application: the UI folder, and the data root
// and backend URL overrides from the command line (empty when not given).
struct LaunchOptions {
    std::string ui_dir;
    std::string data_root;
    std::string backend_url;
};

}  // namespace vantle

#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantle {

// Which chunks of a chunked download are complete, kept beside the chunk files.
struct ResumeRecord {
    std::string url;
    std::int64_t total_bytes = -1;
    std::string validator;  // the server's ETag or Last-Modified when the chunks began; empty: none given
    std::vector<bool> chunks_done;
};

[[nodiscard]] bool load_resume_record(const std::string& path, ResumeRecord& record);
[[nodiscard]] bool save_resume_record(const std::string& path, const ResumeRecord& record);

// What the user chose for the install a download is for, kept beside it so a
// resume after a restart installs the same (DataLayout::Partial::choices).
struct InstallChoices {
    bool telemetry = false;
};
// Missing or unreadable: nothing chosen.
InstallChoices load_install_choices(const std::string& path);
[[nodiscard]] bool save_install_choices(const std::string& path, const InstallChoices& choices);

}  // namespace vantle

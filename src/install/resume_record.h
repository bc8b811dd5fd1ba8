#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// Which chunks of a chunked download are complete, kept beside the download.
struct ResumeRecord {
    std::string url;
    std::int64_t total_bytes = -1;
    std::string validator;  // the server's ETag or Last-Modified when the chunks began; empty: none given
    std::vector<bool> chunks_done;
    // How many bytes of each chunk, from its start, are written in the
    // download's one file (`.part`), each chunk at its place. Absent in a
    // record of an earlier layout, in which each chunk had a file of its own
    // (`.part.0`, `.part.1`, ...).
    std::optional<std::vector<std::int64_t>> bytes_in_part;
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

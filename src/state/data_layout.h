#pragma once
#include <string>
#include <vector>

namespace vantle {

// Every path under one data root, and the only place their names are built:
//
//   registry.json  telemetry-consent.json  .lock (the writers' lock)
//   moving-engines.json (engines on their way here from another data root)
//   engines/V/  engines/V/plugins.json  engines/V/plugins/ID/
//   engines/.tmp-V-*  engines/.old-V-*  engines/.del-V-*
//       (staging, set aside during a swap, set aside for removal)
//   engines/V/.vantle-install.json  engines/V/.vantle-moved-from  engines/.tmp-V-*/.owner
//   downloads/vantle-V.zip  downloads/plugin-ID-PV.zip
//   downloads/NAME.part  downloads/NAME.part.N  downloads/NAME.resume.json  downloads/NAME.lock
//   cache/manifest.json
//
// Names that come from outside (versions, plugin ids) must pass
// is_safe_path_component before they reach these functions; the ones that
// can be asked with an unchecked name say so.
class DataLayout {
public:
    DataLayout() = default;
    // Implicit on purpose: a root given as text is a layout.
    DataLayout(std::string root) : root_(std::move(root)) {}  // NOLINT(google-explicit-constructor)

    const std::string& root() const { return root_; }
    bool operator==(const DataLayout&) const = default;

    std::string config_file() const;  // read from the default data root only
    std::string registry_file() const;
    std::string writer_lock() const;
    std::string consent_file() const;
    std::string move_record() const;

    std::string engines() const;
    std::string engine(const std::string& version) const;
    // The registry's "path" of an engine: relative to the data root.
    static std::string engine_entry(const std::string& version);
    std::string plugin_list(const std::string& version) const;
    // engines/V/plugins/ID, or empty when either name is not a safe folder name.
    std::string plugin(const std::string& version, const std::string& plugin_id) const;
    // A staging or set-aside folder for `version`, told apart by `suffix`.
    std::string staging(const std::string& version, const std::string& suffix) const;
    std::string set_aside(const std::string& version, const std::string& suffix) const;
    std::string removal(const std::string& version, const std::string& suffix) const;
    // Written last into a staging folder, so a folder that has it is whole.
    static std::string completion_marker(const std::string& folder);
    // Written into an engine's copy on another file system: the folder it
    // was copied from, so a move cut short knows its own copy again.
    static std::string moved_from_marker(const std::string& folder);
    // Held by the installing process while its staging folder is in use.
    static std::string staging_owner(const std::string& staging);
    static constexpr const char* kStagingOwnerName = ".owner";

    std::string downloads() const;
    std::string engine_archive(const std::string& version) const;
    std::string plugin_archive(const std::string& plugin_id, const std::string& plugin_version) const;

    // What an unfinished download of `archive` keeps beside it in downloads/.
    struct Partial {
        std::string part;    // the joined file before it is verified and placed
        std::string resume;  // which chunks are complete
        std::string lock;    // held while the archive downloads
        std::string choices; // what the user chose for the install the download is for (telemetry)
        std::string chunk(int index) const { return part + "." + std::to_string(index); }
        // What an archive made from an earlier version's bytes has done so far (the file is `part`).
        std::string rebuild() const { return part + ".rebuild"; }
    };
    Partial partial(const std::string& archive) const;
    // The engine versions whose unfinished downloads left a resume record (of
    // chunks, or of a rebuild) in downloads/ (only names that are safe folder
    // names), in name order.
    std::vector<std::string> engine_downloads_with_resume_record() const;
    // The engine versions whose verified archives are kept in downloads/, in name order.
    std::vector<std::string> kept_engine_archives() const;

    std::string cache() const;
    std::string manifest_cache() const;

private:
    std::string root_;
};

}  // namespace vantle

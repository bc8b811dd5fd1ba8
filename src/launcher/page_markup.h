#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "backend/backend_client.h"
#include "install/download_state.h"
#include "state/manifest.h"
#include "state/plugin_list.h"
#include "state/registry.h"

namespace vantle {

// The markup the pages write, built from plain data so it can be checked
// without a window.

struct StoreListing {
    std::string id;
    std::string title;
    std::string tab;
    std::string category;
    std::string description;
    std::string price;
};
// The eight placeholder listings; a listing's position is its "store-item-" number.
std::vector<StoreListing> store_catalogue();
bool store_listing_matches(const StoreListing& listing, const std::string& tab, const std::string& query);
std::string store_listings_markup(const std::vector<StoreListing>& catalogue, const std::string& tab,
                                  const std::string& query);
std::string store_detail_markup(const std::vector<StoreListing>& catalogue, const std::string& selection);

// One installed engine's card at position `index`.
struct InstalledCard {
    InstalledEngine engine;
    std::optional<ManifestVersion> latest;          // newest of its channel and platform, when an update
    std::optional<ManifestVersion> manifest_entry;  // its own manifest entry, for plugin buttons
    PluginList plugins;
};
std::string library_installed_markup(const std::vector<InstalledCard>& cards);
// Engines on their way from another data root, each shown where it is now.
std::string library_moving_markup(const EngineMoveStatus& move);
std::string library_available_markup(const std::vector<ManifestVersion>& available, bool manifest_loaded,
                                     const EngineRegistry& registry, const std::string& platform);

// The Downloads page: the overall card and the job cards.
struct DownloadsMarkup {
    std::string overall;
    std::string cards;
    // What the page shows as one text, to tell whether anything changed.
    std::string page_text(bool any_jobs) const;
};
DownloadsMarkup downloads_markup(const std::vector<DownloadJob>& jobs);
const char* download_state_label(DownloadState state);

std::string devices_markup(bool signed_in, bool loaded, const std::vector<DeviceInfo>& devices);

// Plain text with each line break as <br/>.
std::string text_to_markup(const std::string& text);
// The privacy policy's Markdown subset: headings, bullets, paragraphs.
std::string privacy_markup(const std::string& markdown);
inline constexpr const char* kPrivacySummary =
    "<h3>Privacy policy</h3><p>Telemetry is off by default and opt-in only. Auth data, download logs and error "
    "reports are kept to the minimum needed to sign you in, grant downloads and fix bugs. No third-party analytics. "
    "Full policy: files/privacy-policy.md</p>";
std::string about_body_markup(const std::string& engine_licence, const std::string& curl_licence,
                              const std::string& notices);

// Lines split the way a line reader does, each without its trailing CR.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace vantle

/*
 * Holds the Store's built-in catalogue and turns it into markup for the page. The listing and
 * detail functions keep no state: they work from the catalogue, tab, query and selection passed
 * in, and return a string. A row's id carries its catalogue index, while the selection is a
 * listing's own id, so the click handler translates one into the other.
 */
#include <cctype>

#include "launcher/display.h"
#include "launcher/page_markup.h"

namespace vantle {

namespace {
constexpr const char* kPlaceholderTag = " <span class=\"tag tag-grey\">Placeholder</span>";

std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for the bytes of UTF-8 text.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

std::vector<StoreListing> store_catalogue() {
    // Fields are filled by position: id, title, tab, category, description, price. The tab text
    // must equal the value handle_click stores, "assets" or "plugins", or the entry never shows.
    // In the text, the space after a hex escape ends it; a hex digit there would be read as part
    // of the escape.
    return {
        {"asset-lakeside", "Lakeside Hollow \xE2\x80\x94 terrain pack", "assets", "Environments",
         "Reed beds, a still lake and a fallen watchtower. 3 km x 3 km, hand-sculpted.", "Coming soon"},
        {"asset-workshop", "1950s Workshop prop set", "assets", "Props",
         "Pegboard tools, a humming lathe, and one drawer that never quite closes.", "Coming soon"},
        {"asset-lantern", "Drifting Lantern \xE2\x80\x94 hero prop", "assets", "Props",
         "A floating lantern of folded brass plates. It glows faintly. Do not shake it.", "Coming soon"},
        {"asset-harbour", "Foggy Harbour dockside", "assets", "Environments",
         "One fog-bound pier, crates and gulls included. Built for the path tracer.", "Coming soon"},
        {"plugin-usage-stats", "Usage Insights (telemetry)", "plugins", "Utilities",
         "Anonymous usage reports for the engine, sent only after you opt in. Free, no account ID.",
         "Free \xE2\x80\x94 opt-in"},
        {"plugin-lensflare", "Filmic Lens Flare", "plugins", "Rendering",
         "A gentle anamorphic flare pass for the path-traced renderer.", "Coming soon"},
        {"plugin-echo-field", "Echo Field spatialiser", "plugins", "Audio",
         "Binaural spatial audio with reverb zones, for haunted hallways and beyond.", "Coming soon"},
        {"plugin-legacy-import", "Legacy .lvl map importer", "plugins", "Importers",
         "Import uncompiled maps from older level editors for use as temporary art.", "Coming soon"},
    };
}

bool store_listing_matches(const StoreListing& listing, const std::string& tab, const std::string& query) {
    if (listing.tab != tab) return false;
    if (query.empty()) return true;
    // The query must appear as one unbroken piece, ignoring case. "LANTERN" finds "Drifting
    // Lantern", but "lantern prop" doesn't, because other text stands between the two words.
    return lower(listing.title + " " + listing.description + " " + listing.category).find(lower(query)) !=
           std::string::npos;
}

std::string store_listings_markup(const std::vector<StoreListing>& catalogue, const std::string& tab,
                                  const std::string& query) {
    std::string out;
    for (std::size_t n = 0; n < catalogue.size(); ++n) {
        const StoreListing& l = catalogue[n];
        if (!store_listing_matches(l, tab, query)) continue;
        // Uses n from the full catalogue, so ids have gaps when entries are filtered out: the
        // first row of the plugins tab is "store-item-4". The tag is markup and goes in unescaped,
        // unlike the listing's fields.
        out += "<div class=\"listing\" id=\"store-item-" + std::to_string(n) + "\"><h3>" + html_escape(l.title) +
               kPlaceholderTag + "</h3><p>" + html_escape(l.category) + " \xC2\xB7 <span class=\"price\">" +
               html_escape(l.price) + "</span></p><p>" + html_escape(l.description) + "</p></div>";
    }
    // Also shown when the tab has no entries and the query is empty.
    if (out.empty()) out = "<div class=\"card\"><p>No listings match that search.</p></div>";
    return out;
}

std::string store_detail_markup(const std::vector<StoreListing>& catalogue, const std::string& selection) {
    if (selection.empty()) return {};
    const StoreListing* found = nullptr;
    // Doesn't stop at the first hit, so the last of several equal ids would win.
    for (const StoreListing& l : catalogue)
        if (l.id == selection) found = &l;
    if (!found) return {};
    return "<div class=\"card\"><div class=\"rowtitle\">" + html_escape(found->title) + kPlaceholderTag +
           "</div><p>" + html_escape(found->description) + "</p><p class=\"muted\">Category: " +
           html_escape(found->category) + " \xC2\xB7 Price: " + html_escape(found->price) +
           "</p><p>This listing is a placeholder. There is nothing to buy here yet \xE2\x80\x94 no payments, no "
           "checkout. When the marketplace opens, listings like this will become real.</p><button class=\"ghost "
           "small\" id=\"store-detail-close\">Close details</button></div>";
}

}  // namespace vantle

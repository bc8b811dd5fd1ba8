/*
 * Turns engine lists into the Library page's markup: engines being moved, engines installed, and
 * versions on offer. Each function depends on its arguments alone and returns a string, so the
 * caller decides when to put it on the page. Text from the registry or manifest goes through
 * html_escape before it joins the markup. Buttons carry the card's position in the list as part of
 * their id, so an id is only meaningful against the same list, in the same order, that the markup
 * was built from.
 */
#include "launcher/display.h"
#include "app/formatting.h"
#include "launcher/page_markup.h"

namespace vantle {

// Draws one card per engine still to be moved. The first entry is treated as the one being copied
// and the rest as queued behind it, so the order of move.waiting decides what each card says.
// These cards have no buttons.
std::string library_moving_markup(const EngineMoveStatus& move) {
    std::string out;
    for (std::size_t n = 0; n < move.waiting.size(); ++n) {
        const InstalledEngine& e = move.waiting[n];
        // Built as plain text and escaped once when it joins the card; escaping the roots here as
        // well would show entities to the user. For the first engine, 300 bytes copied of 1200
        // reads "25% copied". The percentage is rounded down, and it is left out while either
        // count is zero, which also avoids dividing by zero.
        std::string where = "In " + move.from_root;
        if (n > 0)
            where += ", waiting to move to " + move.to_root;
        else if (move.engine_bytes > 0 && move.copied_bytes > 0)
            where += ", moving to " + move.to_root + ": " + std::to_string(move.copied_bytes * 100 / move.engine_bytes) +
                     "% copied";
        else
            where += ", moving to " + move.to_root;
        out += "<div class=\"card\"><div class=\"rowtitle\">Vantle " + html_escape(e.version) +
               " <span class=\"tag tag-grey\">" + html_escape(e.channel) + "</span> <span class=\"tag\">Moving</span>" +
               "</div><div class=\"rowmeta\">" + html_escape(e.platform) + " \xC2\xB7 " + format_size(e.size_bytes) +
               "</div><div class=\"rowmeta\">" + html_escape(where) + "</div></div>";
    }
    return out;
}

std::string library_installed_markup(const std::vector<InstalledCard>& cards) {
    if (cards.empty())
        return "<div class=\"card\"><p>No engines installed yet. Pick a version below to download one.</p></div>";
    std::string out;
    for (std::size_t n = 0; n < cards.size(); ++n) {
        const InstalledCard& card = cards[n];
        const InstalledEngine& e = card.engine;
        // The card's position, used in its button ids: the second card's launch button is
        // lib-launch-1.
        const std::string index = std::to_string(n);
        std::string tag;
        if (card.latest)
            tag = " <span class=\"tag\">Update available: " + html_escape(card.latest->version) + "</span>";
        out += "<div class=\"card\"><div class=\"rowtitle\">Vantle " + html_escape(e.version) +
               " <span class=\"tag tag-grey\">" + html_escape(e.channel) + "</span>" + tag +
               "</div><div class=\"rowmeta\">" + html_escape(e.platform) + " \xC2\xB7 " + format_size(e.size_bytes) +
               " \xC2\xB7 installed " + html_escape(format_local_time(e.installed_at)) + "</div>";
        // With a manifest entry the rows follow the plugins it offers, each matched by id to an
        // installed one to choose between the toggle and remove buttons and the install button.
        if (card.manifest_entry) {
            for (const ManifestPlugin& plugin : card.manifest_entry->plugins) {
                const PluginEntry* installed = nullptr;
                for (const PluginEntry& p : card.plugins)
                    if (p.id == plugin.id) installed = &p;
                // The escaped id goes inside an attribute, where a raw quote would end it. Card 0
                // and plugin "abc" give lib-plugin-toggle-0-abc.
                const std::string pid = html_escape(plugin.id);
                out += "<div class=\"rowmeta\">Plugin: <strong>" + html_escape(plugin.name) + "</strong> " +
                       html_escape(plugin.version);
                if (installed) {
                    out += std::string(" \xE2\x80\x94 installed, ") + (installed->enabled ? "enabled" : "disabled") +
                           " <button class=\"small ghost\" id=\"lib-plugin-toggle-" + index + "-" + pid + "\">" +
                           (installed->enabled ? "Disable" : "Enable") +
                           "</button> <button class=\"small ghost\" id=\"lib-plugin-uninstall-" + index + "-" + pid +
                           "\">Remove plugin</button>";
                } else {
                    out += " <button class=\"small\" id=\"lib-plugin-install-" + index + "-" + pid +
                           "\">Install plugin</button>";
                }
                out += "</div>";
            }
        } else {
            // Without a manifest entry there is no display name and nothing to install from, so
            // installed plugins are listed by id, with their state but no buttons.
            for (const PluginEntry& p : card.plugins)
                out += "<div class=\"rowmeta\">Plugin: <strong>" + html_escape(p.id) + "</strong> " +
                       html_escape(p.version) + " \xE2\x80\x94 " + (p.enabled ? "enabled" : "disabled") + "</div>";
        }
        out += "<br/><button class=\"small\" id=\"lib-launch-" + index + "\">Launch</button>";
        if (card.latest)
            out += "<button class=\"small\" id=\"lib-update-" + index + "\">Update to " +
                   html_escape(card.latest->version) + "</button>";
        out += "<button class=\"small ghost\" id=\"lib-uninstall-" + index +
               "\">Uninstall engine</button></div>";
    }
    return out;
}

std::string library_available_markup(const std::vector<ManifestVersion>& available, bool manifest_loaded,
                                     const EngineRegistry& registry, const std::string& platform) {
    // Tested before the empty list, since a manifest that didn't load would otherwise be reported
    // as having no builds for this platform.
    if (!manifest_loaded)
        return "<div class=\"card\"><p>Could not load the version list \xE2\x80\x94 the backend is unreachable and "
               "there is no cached manifest. Check the backend URL in Settings and try again.</p></div>";
    if (available.empty())
        return "<div class=\"card\"><p>No builds for " + html_escape(platform) +
               " in the manifest yet. (The dummy build in the manifest is windows-x64; Linux/macOS builds arrive with "
               "Phase 2 CI.)</p></div>";
    std::string out;
    for (std::size_t n = 0; n < available.size(); ++n) {
        const ManifestVersion& v = available[n];
        out += "<div class=\"card\"><div class=\"rowtitle\">Vantle " + html_escape(v.version) +
               " <span class=\"tag tag-grey\">" + html_escape(v.channel) + "</span></div><div class=\"rowmeta\">" +
               html_escape(v.platform) + " \xC2\xB7 " + format_size(v.size_bytes) + " \xC2\xB7 " +
               html_escape(v.release_date) + "</div><p class=\"muted\">" + html_escape(v.notes) + "</p>";
        // Matched on version and platform together, so the same version installed for another
        // platform still gets a download button.
        if (registry.contains(v.version, v.platform))
            out += "<p><span class=\"tag tag-green flush\">Installed</span></p>";
        else
            out += "<button id=\"lib-install-" + std::to_string(n) + "\">Download &amp; install</button>";
        // Closes the card for both branches above.
        out += "</div>";
    }
    return out;
}

}  // namespace vantle

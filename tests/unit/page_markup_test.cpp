// What the pages write, built from plain data.
#include <gtest/gtest.h>

#include "launcher/display.h"
#include "app/formatting.h"
#include "launcher/page_markup.h"

namespace {

using namespace vantle;

// An exact, case-sensitive search, so the expected parts also pin attribute order and spacing in
// the markup.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The notes hold a raw tag so that a page which forgets to escape them shows up in the tests.
ManifestVersion version(const std::string& v, const std::string& platform = "linux-x64") {
    ManifestVersion m;
    m.version = v;
    m.channel = "stable";
    m.platform = platform;
    m.size_bytes = 1536;
    m.release_date = "2024-06-01";
    m.notes = "Notes <b>";
    return m;
}

TEST(DisplayText, EscapingAndErrorFragments) {
    // The apostrophe is left as it is, and the two bytes of the accented letter pass through
    // untouched.
    EXPECT_EQ(html_escape("a&b <c> \"d\" it's \xC3\xA9"), "a&amp;b &lt;c&gt; &quot;d&quot; it's \xC3\xA9");
    ErrorInfo e;
    e.set(ErrorCode::AUTH_INVALID_CODE, "Bad <code>");
    // Full equality here also shows that this code adds no advice after the code name, unlike the
    // two codes below.
    EXPECT_EQ(error_fragment(e), "Bad &lt;code&gt;<br/><span class=\"errcode\">Error code: AUTH_INVALID_CODE</span>");
    e.set(ErrorCode::AV_QUARANTINED, "Gone");
    EXPECT_TRUE(has(error_fragment(e), "</span><br/>Your antivirus may have removed or blocked the file"));
    e.set(ErrorCode::HASH_MISMATCH, "Bad");
    EXPECT_TRUE(has(error_fragment(e), "</span><br/>The downloaded file did not match the manifest."));
}

TEST(DisplayText, IdSuffixes) {
    // Digits are read up to the first other character, so 1x gives 1, and a leading space is
    // accepted. No digits, a number too large for an int or another prefix gives -1. A minus sign
    // is read as well, so the result can be negative in other ways and needs a range check before
    // it is used as an index.
    const struct {
        const char* id;
        int expected;
    } cases[] = {{"lib-launch-0", 0}, {"lib-launch-1x", 1},  {"lib-launch-abc", -1},       {"lib-launch-", -1},
                 {"lib-launch- 7", 7}, {"lib-launch--2", -2}, {"lib-launch-99999999999", -1}, {"other-3", -1}};
    for (const auto& c : cases) EXPECT_EQ(parse_id_index(c.id, "lib-launch-"), c.expected) << c.id;

    // Only the dashes around the index split the text, so a plugin id may contain dashes itself.
    PluginAction a = parse_plugin_action("lib-plugin-toggle-0-my-plugin");
    EXPECT_EQ(a.action, "toggle");
    EXPECT_EQ(a.engine_index, 0);
    EXPECT_EQ(a.plugin_id, "my-plugin");
    // With no dash after the index, the last piece serves twice: its leading digits give the index
    // 3 and its whole text is the id.
    a = parse_plugin_action("lib-plugin-install-3x");
    EXPECT_EQ(a.action, "install");
    EXPECT_EQ(a.engine_index, 3);
    EXPECT_EQ(a.plugin_id, "3x");
    // The action word is passed on without being checked against known ones, so the caller has to
    // handle words it does not know.
    EXPECT_EQ(parse_plugin_action("lib-plugin-explode-0-x").action, "explode");
}

TEST(LibraryMarkup, InstalledCards) {
    EXPECT_EQ(library_installed_markup({}),
              "<div class=\"card\"><p>No engines installed yet. Pick a version below to download one.</p></div>");
    InstalledCard card;
    // These braces fill the fields by position, so reordering the struct's members would change
    // what the card shows.
    card.engine = {"1.0.0", "linux-x64", "engines/1.0.0", 1024, "2024-05-01T10:00:00Z", "stable"};
    card.latest = version("1.1.0");
    card.plugins = {{"telemetry", "1.0.0", false, "plugins/telemetry"}};
    // Without a manifest entry the plugins are listed read-only.
    std::string html = library_installed_markup({card});
    EXPECT_TRUE(has(html, "<div class=\"rowtitle\">Vantle 1.0.0 <span class=\"tag tag-grey\">stable</span> <span "
                          "class=\"tag\">Update available: 1.1.0</span></div>"));
    EXPECT_TRUE(has(html, "linux-x64 \xC2\xB7 1.0 KiB \xC2\xB7 installed 1 May 2024, 10:00")) << "in the local time zone (UTC here)";
    EXPECT_TRUE(has(html, "Plugin: <strong>telemetry</strong> 1.0.0 \xE2\x80\x94 disabled</div>"));
    EXPECT_TRUE(has(html, "id=\"lib-launch-0\">Launch</button>") && has(html, "id=\"lib-uninstall-0\">Uninstall engine<"));
    // Plugin buttons need the manifest entry, and this card has none yet.
    EXPECT_FALSE(has(html, "lib-plugin-"));

    // With an entry, the plugin rows follow the manifest and show its display names. Telemetry is
    // installed but disabled, so it gets Enable and Remove; lens-flare is not installed, so it
    // gets Install. The button ids carry the card's index and the plugin's id, the form
    // parse_plugin_action takes apart.
    ManifestVersion entry = version("1.0.0");
    entry.plugins = {{"telemetry", "Usage Insights", "1.0.0", "t.zip", 10, "", true},
                     {"lens-flare", "Lens & Flare", "0.2", "l.zip", 10, "", true}};
    card.manifest_entry = entry;
    // The update tag depends on `latest` alone, so clearing it must remove the tag.
    card.latest.reset();
    html = library_installed_markup({card});
    EXPECT_FALSE(has(html, "Update available"));
    EXPECT_TRUE(has(html, "Plugin: <strong>Usage Insights</strong> 1.0.0 \xE2\x80\x94 installed, disabled <button "
                          "class=\"small ghost\" id=\"lib-plugin-toggle-0-telemetry\">Enable</button> <button "
                          "class=\"small ghost\" id=\"lib-plugin-uninstall-0-telemetry\">Remove plugin</button></div>"))
        << "the plugin's button and the engine's say which they remove";
    EXPECT_TRUE(has(html, "Plugin: <strong>Lens &amp; Flare</strong> 0.2 <button class=\"small\" "
                          "id=\"lib-plugin-install-0-lens-flare\">Install plugin</button></div>"));
}

TEST(LibraryMarkup, AvailableSection) {
    EngineRegistry registry;
    // The second argument tells a list that failed to load from one that loaded empty; each gets
    // its own message.
    EXPECT_TRUE(has(library_available_markup({}, false, registry, "linux-x64"),
                    "Could not load the version list \xE2\x80\x94 the backend is unreachable"));
    EXPECT_EQ(library_available_markup({}, true, registry, "linux-x64"),
              "<div class=\"card\"><p>No builds for linux-x64 in the manifest yet. (The dummy build in the manifest is "
              "windows-x64; Linux/macOS builds arrive with Phase 2 CI.)</p></div>");
    // The registry marks 1.0.0 as installed, so its card gets a tag in place of a button. The
    // other card keeps its list position in the id, which is why the only install button is number
    // 1.
    registry.upsert({"1.0.0", "linux-x64", "engines/1.0.0", 1, "now", "stable"});
    const std::string html = library_available_markup({version("1.0.0"), version("1.1.0")}, true, registry, "linux-x64");
    EXPECT_TRUE(has(html, "<p class=\"muted\">Notes &lt;b&gt;</p><p><span class=\"tag tag-green flush\">Installed</span></p>"));
    EXPECT_TRUE(has(html, "<button id=\"lib-install-1\">Download &amp; install</button>"));
    EXPECT_FALSE(has(html, "lib-install-0"));
}

// A total of -1 stands for a size that is not known. Error, speed and the superseded mark keep
// their defaults until a test sets them.
DownloadJob job(DownloadState state, std::int64_t done, std::int64_t total) {
    DownloadJob j;
    j.kind = DownloadKind::Engine;
    j.title = "Vantle 1.0.0";
    j.state = state;
    j.progress.downloaded_bytes = done;
    j.progress.total_bytes = total;
    return j;
}

TEST(DownloadsMarkup, OverallAndCards) {
    const DownloadsMarkup empty = downloads_markup({});
    EXPECT_EQ(empty.overall, "");
    EXPECT_EQ(empty.cards, "");
    // With both parts empty, only the separators and the closing word remain.
    EXPECT_EQ(empty.page_text(false), "\n\nempty");

    // 100 of 200 bytes are done across the two jobs, hence 50%.
    EXPECT_TRUE(has(downloads_markup({job(DownloadState::Complete, 100, 100), job(DownloadState::Queued, 0, 100)}).overall,
                    "Overall: 50%"));
    EXPECT_TRUE(has(downloads_markup({job(DownloadState::Complete, 100, 100), job(DownloadState::Cancelled, 10, 900),
                                      job(DownloadState::Failed, 0, 500)})
                        .overall,
                    "Overall: 100%"))
        << "cancelled and failed jobs do not hold the overall figure back";
    // 50 of 400 bytes is 12.5%, cut to 12. The job of unknown size stays out of both sums; adding
    // its -1 would skew the total.
    EXPECT_TRUE(has(downloads_markup({job(DownloadState::Downloading, 50, 100), job(DownloadState::Queued, 0, 300),
                                      job(DownloadState::Queued, 0, -1)})
                        .overall,
                    "Overall: 12%</div><div class=\"progress\"><div class=\"bar\" style=\"width: 12%;\"></div>"));

    // 512 of 1024 bytes gives 50%, 1536.7 bytes a second reads as 1.5 KiB/s, and 125 seconds as 2m
    // 5s.
    DownloadJob running = job(DownloadState::Downloading, 512, 1024);
    running.progress.bytes_per_second = 1536.7;
    running.progress.eta_seconds = 125;
    std::string cards = downloads_markup({running}).cards;
    EXPECT_TRUE(has(cards, "<div class=\"dlstate\">Downloading</div>"));
    EXPECT_TRUE(has(cards, "width: 50%;"));
    EXPECT_TRUE(has(cards, "50% \xC2\xB7 1.5 KiB/s \xC2\xB7 ETA 2m 5s")) << cards;
    EXPECT_TRUE(has(cards, "id=\"dl-pause-0\">Pause</button><button class=\"small ghost\" id=\"dl-cancel-0\">"));
    running.progress.bytes_per_second = 0;
    EXPECT_TRUE(has(downloads_markup({running}).cards, "50% \xC2\xB7 waiting for the server"))
        << "nothing arriving is said as such, not as a speed of nothing";
    EXPECT_FALSE(has(downloads_markup({running}).cards, "one connection"));
    running.progress.one_stream = true;
    EXPECT_TRUE(has(downloads_markup({running}).cards, "downloads over one connection and starts over if stopped"))
        << "why a download may be slow, or start over";

    // Without a total no percentage can be worked out, but a complete job still fills the bar and
    // shows the bytes it received.
    cards = downloads_markup({job(DownloadState::Complete, 2048, -1)}).cards;
    EXPECT_TRUE(has(cards, "width: 100%;") && has(cards, "Complete \xC2\xB7 2.0 KiB"));
    cards = downloads_markup({job(DownloadState::Paused, 1, 4)}).cards;
    // The state is said once, above the bar; below it, how far the download got.
    EXPECT_TRUE(has(cards, "<div class=\"dlmeta\">25% \xC2\xB7 1 B of 4 B</div><button class=\"small\" id=\"dl-resume-0\">Resume"));
    // The first and last match being the same place means the word does not occur twice.
    EXPECT_EQ(cards.find("Paused"), cards.rfind("Paused")) << cards;
    DownloadJob failed = job(DownloadState::Failed, 0, 10);
    failed.error.set(ErrorCode::HASH_MISMATCH, "Mismatch <x>");
    cards = downloads_markup({failed}).cards;
    // The message is escaped like any other text. The antivirus advice depends on the error code,
    // so the offline error below goes without it.
    EXPECT_TRUE(has(cards, "Failed: Mismatch &lt;x&gt; <span class=\"errcode\">HASH_MISMATCH</span><br/>If your "
                           "antivirus removed the file"));
    EXPECT_TRUE(has(cards, "id=\"dl-retry-0\">Retry download</button></div>"));
    failed.error.set(ErrorCode::NET_OFFLINE, "Offline");
    EXPECT_FALSE(has(downloads_markup({failed}).cards, "antivirus"));
    cards = downloads_markup({job(DownloadState::Cancelled, 0, 10)}).cards;
    EXPECT_TRUE(has(cards, ">Cancelled</div>") && has(cards, "<div class=\"dlmeta\"></div></div>"))
        << "no figures and no buttons: " << cards;

    // How each ended shows in its own colour (the palette's success, error and
    // neutral), and the finished ones can be cleared; the newest comes first.
    const DownloadsMarkup ended = downloads_markup({job(DownloadState::Complete, 4, 4), job(DownloadState::Failed, 0, 4),
                                                    job(DownloadState::Cancelled, 0, 4)});
    EXPECT_TRUE(has(ended.cards, "dlstate done") && has(ended.cards, "dlstate failed") &&
                has(ended.cards, "dlstate ended")) << ended.cards;
    // The cancelled job was passed last, so the cards run in reverse of the list.
    EXPECT_LT(ended.cards.find("Cancelled"), ended.cards.find("Complete")) << ended.cards;
    EXPECT_TRUE(has(ended.overall, "id=\"dl-clear-finished\""));
    EXPECT_FALSE(has(downloads_markup({job(DownloadState::Paused, 1, 4)}).overall, "dl-clear-finished"));
    // While something downloads, what quitting does is said; a paused or finished list needs no such word.
    EXPECT_TRUE(has(downloads_markup({job(DownloadState::Downloading, 1, 4)}).overall, "Quitting the launcher pauses"));
    EXPECT_FALSE(has(ended.overall, "Quitting"));

    // A negative time means unknown and shows a dash. Fractions are cut, not rounded, so 59.9
    // reads 59s, and 7199 seconds, one short of two hours, reads 1h.
    const struct {
        double seconds;
        const char* text;
    } etas[] = {{-1, "\xE2\x80\x94"}, {0, "0s"}, {59.9, "59s"}, {125, "2m 5s"}, {3600, "1h"}, {7199, "1h"}};
    for (const auto& e : etas) EXPECT_EQ(format_eta(e.seconds), e.text) << e.seconds;

    // A resumed job's card takes the old one's place, in the list and the overall figure.
    DownloadJob old = job(DownloadState::Paused, 50, 100);
    // The old job stays in the list, so the new one keeps index 1 in its button ids. Counting both
    // would give 110 of 200 bytes, or 55%, where the page must say 60%.
    old.superseded = true;
    const DownloadsMarkup replaced = downloads_markup({old, job(DownloadState::Downloading, 60, 100)});
    EXPECT_FALSE(has(replaced.cards, "dl-resume-0"));
    EXPECT_TRUE(has(replaced.cards, "dl-pause-1"));
    EXPECT_TRUE(has(replaced.overall, "Overall: 60%"));
}

// In a POSIX zone string the sign is reversed, so CET-1 is one hour ahead of UTC. The variable
// belongs to the whole process, and tzset makes the C library read it again after each change; it
// is removed at the end so that later tests do not inherit this zone.
TEST(LocalTime, StoredUtcTimesReadAsPeopleWriteThem) {
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // Central Europe, spelled out: no tz database needed
    ::tzset();
    // Summer time adds two hours, so 23:30 on 1 July becomes 01:30 on the 2nd. Text that is not a
    // valid time ending in Z comes back unchanged, including month 13 and a time with its own
    // offset.
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {{"2026-12-16T11:49:27Z", "16 Dec 2026, 12:49"},  // winter: UTC+1
                 {"2024-07-01T23:30:00Z", "2 Jul 2024, 01:30"},   // summer, past midnight
                 {"2024-02-29T00:00:00Z", "29 Feb 2024, 01:00"},
                 {"yesterday", "yesterday"},
                 {"2024-13-01T00:00:00Z", "2024-13-01T00:00:00Z"},
                 {"2024-05-01T10:00:00+02:00", "2024-05-01T10:00:00+02:00"}};
    for (const auto& c : cases) EXPECT_EQ(format_local_time(c.stored), c.shown) << c.stored;
    ::unsetenv("TZ");
    ::tzset();
}

TEST(SettingsMarkup, Devices) {
    // The states are checked in order: being signed out wins even when a list has loaded, and an
    // empty list is only reported once loading is done.
    EXPECT_EQ(devices_markup(false, true, {}), "<p class=\"muted\">Sign in to see your devices and sessions.</p>");
    EXPECT_EQ(devices_markup(true, false, {}), "<p class=\"muted\">Loading devices\xE2\x80\xA6</p>");
    EXPECT_EQ(devices_markup(true, true, {}), "<p class=\"muted\">No devices recorded.</p>");
    const std::string html = devices_markup(
        true, true, {{"d1", "Laptop", "linux-x64", "today", true}, {"d2", "Desk <top>", "windows-x64", "May", false}});
    EXPECT_TRUE(has(html, "Laptop</span> <span class=\"rowmeta\">linux-x64 \xC2\xB7 last seen today \xC2\xB7 "
                          "<strong>this device</strong></span> </div>"));
    EXPECT_TRUE(has(html, "Desk &lt;top&gt;</span>"));
    // The current device has no Revoke button. The other one's id uses its position in the full
    // list, so it is 1, not 0.
    EXPECT_TRUE(has(html, "<button class=\"small ghost\" id=\"set-device-revoke-1\">Revoke</button></div>"));
    EXPECT_FALSE(has(html, "set-device-revoke-0"));
    // A stored time is shown as people read it, in this machine's zone.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::string stamped = devices_markup(true, true, {{"d3", "Tower", "linux-x64", "2026-12-17T03:12:32Z", false}});
    EXPECT_TRUE(has(stamped, "last seen 17 Dec 2026, 03:12")) << stamped;
    ::unsetenv("TZ");
    ::tzset();
}

TEST(StoreMarkup, SearchAndDetail) {
    const auto catalogue = store_catalogue();
    // Stops here if the catalogue changes size, because the checks below name cards by position.
    ASSERT_EQ(catalogue.size(), 8u);
    // The lower-case query finds the title's capital L. Hidden cards do not renumber the rest: the
    // match is still item 2.
    std::string html = store_listings_markup(catalogue, "assets", "lantern");
    EXPECT_TRUE(has(html, "id=\"store-item-2\"><h3>Drifting Lantern \xE2\x80\x94 hero prop"));
    EXPECT_TRUE(has(html, ">Placeholder</span>"));
    EXPECT_EQ(html.find("Coming soon"), html.rfind("Coming soon")) << "a card says it once";
    EXPECT_FALSE(has(html, "store-item-0"));
    // The section and the search must both match, so a word found under assets finds nothing under
    // plugins.
    EXPECT_EQ(store_listings_markup(catalogue, "plugins", "lantern"),
              "<div class=\"card\"><p>No listings match that search.</p></div>");
    html = store_listings_markup(catalogue, "assets", "ENVIRONMENTS");
    EXPECT_TRUE(has(html, "store-item-0") && has(html, "store-item-3") && !has(html, "store-item-1"));
    EXPECT_TRUE(has(store_listings_markup(catalogue, "assets", "watchtower"), "store-item-0"));
    EXPECT_FALSE(has(store_listings_markup(catalogue, "assets", "watchtower "), "store-item-0"))
        << "a trailing space takes part in the match";
    EXPECT_TRUE(has(store_listings_markup(catalogue, "assets", "prop a floating"), "store-item-2"))
        << "matches across the joining space";
    // An empty id means no listing is open, so no panel is written.
    EXPECT_EQ(store_detail_markup(catalogue, ""), "");
    // The detail is looked up by the listing's own id, not by its position as the cards are.
    html = store_detail_markup(catalogue, "plugin-usage-stats");
    EXPECT_TRUE(has(html, "Category: Utilities \xC2\xB7 Price: Free \xE2\x80\x94 opt-in"));
    EXPECT_TRUE(has(html, "Placeholder") && has(html, "id=\"store-detail-close\""));
}

TEST(AboutMarkup, TextPrivacyAndNotices) {
    // The final newline adds no break, and Windows line ends give the same markup as plain ones. A
    // blank line inside the text is kept as two breaks.
    EXPECT_EQ(text_to_markup("a&b\n<c>\n"), "a&amp;b<br/>&lt;c&gt;");
    EXPECT_EQ(text_to_markup("a&b\r\n<c>\r\n"), "a&amp;b<br/>&lt;c&gt;");
    EXPECT_EQ(text_to_markup("x\n\ny"), "x<br/><br/>y");
    // Neighbouring lines join into one paragraph with a space, and a blank line ends it. Each
    // bullet becomes a paragraph of its own.
    EXPECT_EQ(privacy_markup("## Summary\n\n- one\n- two\n\ntext\nmore\n"),
              "<h3>Summary</h3><p>\xE2\x80\xA2 one</p><p>\xE2\x80\xA2 two</p><p>text more</p>");
    // One or two hashes make the same heading level. Three hashes and the bold marks are not
    // interpreted and stay in the text.
    EXPECT_EQ(privacy_markup("# Title\r\n**Consent:** telemetry\n### deep"),
              "<h3>Title</h3><p>**Consent:** telemetry ### deep</p>");
    // The arguments are the launcher's licence, curl's licence and the credits. In the credits,
    // lines starting with two slashes and blank lines are dropped, and each remaining line becomes
    // its own escaped paragraph.
    const std::string body = about_body_markup("L1\nL2", "C", "// hidden\n\nFirst credit\n\n// also\nSecond & more\n");
    EXPECT_TRUE(has(body, "<p class=\"small\">L1<br/>L2</p><h3>libcurl \xE2\x80\x94 curl licence</h3><p "
                          "class=\"small\">C</p><h3>More thanks</h3><p>First credit</p><p>Second &amp; more</p>"));
    EXPECT_FALSE(has(body, "hidden"));
    EXPECT_FALSE(has(body, "<p></p>"));
}

}  // namespace

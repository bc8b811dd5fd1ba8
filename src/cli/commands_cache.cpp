/*
 * Lists the download cache or cleans it, giving the same facts to the JSON document and to the
 * text output. With no word it reports each cached file and the totals. With 'clean' it removes
 * finished archives first, and '--partial' then discards unfinished downloads archive by archive.
 * Both steps share one tally, which the partial step adjusts before the closing messages read it.
 */
#include "cli/handlers.h"

#include <set>
#include "app/app_core.h"
#include "app/formatting.h"
#include "cli/command_support.h"
#include "cli/output.h"
#include "core/files.h"
#include "core/paths.h"
#include "install/downloader.h"
#include "state/download_cache.h"

namespace vantle::cli {

int cmd_cache(AppCore& app, const Arguments& args, Output& out) {
    const auto& w = args.words;
    const bool partial = args.has("--partial");
    // --partial only qualifies 'clean', so giving it alone is a usage error rather than a listing.
    if (w.size() > 1 || (w.size() == 1 && w[0] != "clean") || (partial && w.empty()))
        return usage_of("cache");
    const DataLayout layout = app.layout();
    if (w.empty()) {
        const DownloadCache cache = list_download_cache(layout);
        JsonValue& files = out.doc().set("files", JsonValue::array());
        TextTable table({"FILE", "SIZE", "KIND"});
        out.doc().set("folder", JsonValue::from_string(layout.downloads()));
        out.doc().set("archive_bytes", JsonValue::from_int(cache.archive_bytes));
        out.doc().set("partial_bytes", JsonValue::from_int(cache.partial_bytes));
        for (const CachedDownload& f : cache.files) {
            JsonValue o = JsonValue::object();
            o.set("name", JsonValue::from_string(f.name));
            o.set("bytes", JsonValue::from_int(f.bytes));
            o.set("partial", JsonValue::from_bool(f.partial));
            files.push(std::move(o));
            table.add({f.name, format_size(f.bytes), f.partial ? "unfinished download" : "archive"});
        }
        if (!table.empty()) table.print(out);
        out.line(layout.downloads() + ": " + format_size(cache.archive_bytes) + " in downloaded archives" +
                 (cache.partial_bytes > 0 ? ", " + format_size(cache.partial_bytes) + " in unfinished downloads" : "") +
                 ".");
        return out.success();
    }
    CacheCleaning cleaned;
    ErrorInfo error;
    // A failure is held in ok and returned at the very end, so whatever was removed before it is
    // still reported.
    bool ok = clean_download_cache(layout, cleaned, error);
    if (partial) {
        // Each unfinished download goes whole, under its own lock.
        std::set<std::string> archives;
        for (const CachedDownload& f : list_download_cache(layout).files) {
            // Cuts the name right after '.zip' to find the archive it belongs to: in 'a.zip.x' the
            // match is at 1, so substr(0, 5) gives 'a.zip'. Several files beside one archive fall
            // together in the set, so each archive is discarded once.
            if (const auto zip = f.name.find(".zip."); f.partial && zip != std::string::npos)
                archives.insert(join_path(layout.downloads(), f.name.substr(0, zip + 4)));
        }
        int left = 0;
        for (const std::string& archive : archives) {
            ErrorInfo busy;
            if (!Downloader::discard_unfinished(layout, archive, busy)) ++left;
        }
        // The cache is listed again because busy downloads may have kept their files: 900 bytes
        // counted by the cleaning and 300 still listed make 600 freed.
        const DownloadCache after = list_download_cache(layout);
        out.doc().set("partial_freed_bytes", JsonValue::from_int(cleaned.partial_bytes - after.partial_bytes));
        out.line("Removed " + format_size(cleaned.partial_bytes - after.partial_bytes) + " of unfinished downloads.");
        if (left > 0)
            out.note("Left " + std::to_string(left) + " unfinished download" + (left == 1 ? "" : "s") +
                     " another Vantle process is downloading now.");
        // Zeroed so that the closing note about kept unfinished downloads, with its advice to use
        // --partial, is not printed after this step.
        cleaned.partial_bytes = 0;
    }
    out.doc().set("removed", JsonValue::from_int(cleaned.removed));
    out.doc().set("freed_bytes", JsonValue::from_int(cleaned.freed_bytes));
    out.line("Removed " + std::to_string(cleaned.removed) + " downloaded archive" + (cleaned.removed == 1 ? "" : "s") +
             " (" + format_size(cleaned.freed_bytes) + ").");
    if (cleaned.busy > 0)
        out.note("Left " + std::to_string(cleaned.busy) + " in use by a download or install running now.");
    if (cleaned.partial_bytes > 0)
        out.note("Kept " + format_size(cleaned.partial_bytes) +
                 " of unfinished downloads: resume them, or remove them with 'vantle cache clean --partial'.");
    if (!ok) return out.failure(error);
    return out.success();
}

}  // namespace vantle::cli

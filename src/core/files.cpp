/*
 * Builds whole-file reads and atomic replacement on the platform's file calls. Both ways of
 * writing follow one path: fill a temporary beside the target, sync it, close it, then let
 * replace_file rename it over the target. The sync has to come before the rename, or a crash could
 * leave the target's name on incomplete data. Until the rename the target is untouched, so a
 * failed write leaves the old file in place.
 */
#include "core/files.h"

#include <string>

#include "core/fd.h"
#include "core/system.h"

namespace vantle {

std::string parent_folder(const std::string& path) {
    // Both separators count on every platform: "a/b\c" gives "a/b", "/x" gives "/" and "x" gives
    // ".".
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string temporary_name(const std::string& path) {
    return path + ".tmp-" + std::to_string(process_id()) + "-" + std::to_string(thread_id());
}

std::string keep_as_damaged(const std::string& path) {
    std::string stamp = utc_timestamp();
    // Windows does not allow ':' in a file name.
    for (char& c : stamp)
        if (c == ':') c = '-';
    const std::string kept = path + ".damaged-" + stamp;
    return rename_path(path, kept) ? kept : std::string();
}

bool read_text_file(const std::string& path, std::string& text) {
    FileBytes bytes;
    if (!read_file_bytes(path, bytes)) return false;
    text.assign(bytes.view());
    return true;
}

bool fail_writing(ErrorInfo& error, std::string message) {
    // Taken first, before another call can overwrite the thread's last error.
    const std::error_code system = last_system_error();
    return fail(error, write_failure_code(system), std::move(message), system);
}

namespace {

bool write_atomic(const std::string& path, const std::string& text, unsigned permissions, ErrorInfo& error) {
    // A name of this writer's own: two processes saving one file at once must
    // not write into each other's temporary.
    const std::string tmp = temporary_name(path);
    UniqueFd fd = open_file(tmp, OpenMode::Write, permissions);
    if (!fd) return fail_writing(error, "cannot open " + tmp + " for writing");
    // The result of close() counts too, since some file systems report a failed write only then.
    if (!write_all(fd.get(), text.data(), text.size()) || !sync_fd(fd.get()) || !fd.close()) {
        (void)fail_writing(error, "failed writing " + tmp);
        // Comes after the error is recorded, because the removal can itself change the system
        // error.
        remove_file(tmp);
        return false;
    }
    return replace_file(tmp, path, error);
}

}  // namespace

bool write_text_file_atomic(const std::string& path, const std::string& text, ErrorInfo& error) {
    return write_atomic(path, text, 0644, error);
}

bool write_private_file_atomic(const std::string& path, const std::string& text, ErrorInfo& error) {
    // Created 0600, so the text is never readable by others, not even for a moment.
    return write_atomic(path, text, 0600, error);
}

bool copy_file_atomic(const std::string& from, const std::string& to, ErrorInfo& error) {
    // The source is opened first, so a missing one fails before a temporary is made.
    UniqueFd in = open_file(from, OpenMode::Read);
    if (!in) {
        return fail(error, ErrorCode::UNKNOWN, "cannot open " + from);
    }
    const std::string tmp = temporary_name(to);
    UniqueFd out = open_file(tmp, OpenMode::Write);
    if (!out) return fail_writing(error, "cannot open " + tmp + " for writing");
    if (!copy_range(in.get(), 0, out.get(), -1) || !sync_fd(out.get()) || !out.close()) {
        (void)fail_writing(error, "failed writing " + tmp);
        remove_file(tmp);
        return false;
    }
    return replace_file(tmp, to, error);
}

}  // namespace vantle

#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vantle {

// Failures to write say DISK_FULL when the disk is full, UNKNOWN otherwise.

// Reads the whole file. False only when it cannot be opened as a file.
[[nodiscard]] bool read_text_file(const std::string& path, std::string& text);

// A whole file in a buffer of its own that is never zeroed first: for large
// documents read once (a manifest can be a hundred megabytes).
// Frees a FileBytes buffer the way it was made: a large one comes straight
// from the system, in pages that fill faster than the heap's.
struct FileBufferRelease {
    std::size_t mapped = 0;  // bytes mapped from the system; 0 for the heap
    void operator()(char* data) const;
};
struct FileBytes {
    std::unique_ptr<char[], FileBufferRelease> data;
    std::size_t size = 0;
    std::string_view view() const { return {data.get(), size}; }
};
[[nodiscard]] bool read_file_bytes(const std::string& path, FileBytes& bytes);

// Replaces `path` with `text` so a reader or a crash sees the old or the new
// file, never a partial one: a temporary beside it, of this writer's own, is
// written, flushed to disk and renamed over the target, then the folder entry
// is flushed.
[[nodiscard]] bool write_text_file_atomic(const std::string& path, const std::string& text, ErrorInfo& error);

// The same for a secret: the file is readable and writable by this user only.
[[nodiscard]] bool write_private_file_atomic(const std::string& path, const std::string& text, ErrorInfo& error);
// True when `path` is a regular file of this user that nobody else may read or write.
bool is_private_file(const std::string& path);
// Creates `path` (its parents as usual) as a folder only this user may enter.
// An existing folder of this user that others may enter is made private
// again; one of another user, or a link, is refused.
[[nodiscard]] bool ensure_private_directory(const std::string& path);

// Copies `from` over `to` the same way, streaming: for files too large to
// hold in memory, where a rename cannot move them.
[[nodiscard]] bool copy_file_atomic(const std::string& from, const std::string& to, ErrorInfo& error);

// Renames the finished temporary `tmp` over `path` and makes that durable;
// on failure the temporary is removed.
[[nodiscard]] bool replace_file(const std::string& tmp, const std::string& path, ErrorInfo& error);

// `path` + ".tmp-PID-TID": unique to the writing thread (a thread writes one
// file at a time), so writers in several processes and threads never share one.
std::string temporary_name(const std::string& path);

// Renames a file that could not be read as what it should be to
// `path` + ".damaged-" + a UTC stamp, so it is kept for the user and never
// overwritten. The new name, or empty when it could not be moved.
std::string keep_as_damaged(const std::string& path);

// Removes one file; a missing file is not an error.
void remove_file(const std::string& path);

// A C stream that closes itself.
struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file) std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
// Opens a C stream on `path` with an fopen mode ("wb", "ab", "r+b", ...); null on failure.
FilePtr open_stream(const std::string& path, const char* mode);
// Moves `file` to byte `offset` from its start (past 2 GiB too).
[[nodiscard]] bool seek_stream(std::FILE* file, std::int64_t offset);
// Where `file` is, in bytes from its start; -1 when unknown.
std::int64_t stream_position(std::FILE* file);

// `name` when `base` is empty; `base` + `name` when `base` ends in a
// separator; otherwise `base`, the platform's separator ("/", or "\" on
// Windows) and `name`.
std::string join_path(const std::string& base, const std::string& name);
// The folder holding `path`: "." when it names none.
std::string parent_folder(const std::string& path);

int process_id();
// The calling thread's last system error, to be read right after the call
// that failed (before anything else can change it).
std::error_code last_system_error();
// What a failed write or create means to the user: DISK_FULL when the disk
// or the quota is full, else UNKNOWN.
ErrorCode write_failure_code(std::error_code system);
// Fails with `message` and the system error of the call that just failed.
bool fail_writing(ErrorInfo& error, std::string message);
long thread_id();

}  // namespace vantle

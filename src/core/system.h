#pragma once
#include <system_error>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// The platform this launcher was built for, as manifests name it.
const char* platform_id();

bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);
// Creates the folder and its parents; true when the path then is a directory.
[[nodiscard]] bool ensure_directory(const std::string& path);
// The same, with the system's error when it fails.
[[nodiscard]] bool ensure_directory(const std::string& path, std::error_code& failure);
// Removes a file or a whole tree; a missing path counts as success.
[[nodiscard]] bool remove_tree(const std::string& path);
// Renames, replacing an existing target file; falls back to copy and delete across file systems.
[[nodiscard]] bool rename_path(const std::string& from, const std::string& to);
// A rename that never copies: OtherFileSystem when `to` is on another file
// system (or Windows volume), so the caller can copy in its own way.
enum class RenameResult { Done, OtherFileSystem, Failed };
[[nodiscard]] RenameResult rename_only(const std::string& from, const std::string& to);
// Makes everything written to the file system holding `folder` durable;
// false when it failed. Where a user cannot flush a whole file system
// (Windows), can_flush_file_system() is false and writers flush each file.
[[nodiscard]] bool flush_file_system(const std::string& folder);
bool can_flush_file_system();
// Moves a file or tree where a rename cannot (across file systems): copies,
// then removes the source.
[[nodiscard]] bool copy_tree_and_remove(const std::string& from, const std::string& to);
// Makes `link` a symbolic link holding `target` (not checked here: callers
// make sure it stays where it should).
[[nodiscard]] bool create_symlink(const std::string& target, const std::string& link);
// Size in bytes, or -1 when the path cannot be examined.
std::int64_t file_size(const std::string& path);
// Bytes available to this user on the folder's file system, or -1.
std::int64_t free_disk_space(const std::string& folder);
// The value of an environment variable as UTF-8; empty when it is not set.
std::string environment_variable(const char* name);
// The program's arguments after its name, as UTF-8 (on Windows read from the
// wide command line, since argv there is in the narrow code page).
std::vector<std::string> program_arguments(int argc, char** argv);
// The running program's own path, or empty when the system will not say.
std::string executable_path();
// The folder holding `path` ("" for a bare name), for either separator the platform knows.
std::string folder_of(const std::string& path);
// This computer's name as its owner knows it ("studio-pc-14"); empty when unknown.
std::string host_name();
// A hint that the large buffer at `data`, about to be filled, is best backed
// by huge pages: far fewer page faults for a buffer of hundreds of megabytes.
// Nothing happens where the system has no such pages.
void advise_huge_pages(void* data, std::size_t bytes);
// Lowers the calling thread's priority a little, so the work it does (and,
// on Linux, the threads it starts, which inherit it) leaves the window's own
// thread room to answer on a machine whose cores that work keeps busy.
void run_below_interactive_priority();
// Hands memory the heap holds free back to the system, after a large
// structure went (freed memory otherwise stays with the process).
void return_free_memory();
// Current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::string utc_timestamp();

// True when `name` can stand as one path component on every platform we
// support: not empty, not starting with "." (which also rules out "." and
// ".."; names with a leading dot are the launcher's own), and without "/",
// "\", ":", NUL or other control bytes. Checked before outside text becomes a file or folder name.
bool is_safe_path_component(const std::string& name);

// Whether this platform's file system can hold a file or folder of this name
// as written, meaning nothing else: on Windows not a device ("CON", "nul.txt",
// "COM1"), no ':' (a data stream or a drive), none of * ? " < > |, and no
// trailing dot or blank, which Windows would drop. Anything goes on POSIX
// but "/" and NUL, which no caller passes.
bool is_storable_name(std::string_view component);

}  // namespace vantle

/*
 * Implements the system functions with Linux and POSIX calls. Failures come back as false, -1 or
 * an empty string, while the memory and priority calls are mere hints whose results are dropped.
 * Moving a path tries a plain rename first and copies only when the target is on another file
 * system.
 */
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "core/fd.h"
#include "core/paths.h"

#include "core/system.h"

namespace vantle {

namespace fs = std::filesystem;

bool remove_tree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(fs_path(path), ec);
    return !ec;
}

RenameResult rename_only(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(fs_path(from), fs_path(to), ec);
    if (!ec) return RenameResult::Done;
    // Only a cross-device error invites a copy; other failures would not be helped by one.
    return ec == std::errc::cross_device_link ? RenameResult::OtherFileSystem : RenameResult::Failed;
}

bool rename_path(const std::string& from, const std::string& to) {
    switch (rename_only(from, to)) {
        case RenameResult::Done: return true;
        case RenameResult::OtherFileSystem: return copy_tree_and_remove(from, to);
        case RenameResult::Failed: break;
    }
    return false;
}

bool flush_file_system(const std::string& folder) {
    // syncfs needs just an open descriptor on the file system, so opening the folder for reading
    // is enough.
    UniqueFd fd = open_file(folder, OpenMode::Read);
    return fd && ::syncfs(fd.get()) == 0;
}

bool can_flush_file_system() { return true; }

void advise_huge_pages(void* data, std::size_t bytes) {
    // Only whole huge pages inside the buffer.
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    // Rounds the start up and the end down to 2 MiB. A 4 MiB buffer at 0x300000 gives 0x400000 to
    // 0x600000, one huge page.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    // A small buffer may hold no whole huge page; the test also keeps `end - begin` from wrapping.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void return_free_memory() { (void)::malloc_trim(0); }

void run_below_interactive_priority() {
    // A thread's nice value is its own on Linux; 5 is below the window's 0.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5);
}

bool is_storable_name(std::string_view) { return true; }

std::vector<std::string> program_arguments(int argc, char** argv) {
    // With argc 0 there is no program name to skip, and the range stays empty.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string executable_path() {
    std::error_code ec;
    const auto target = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : target.string();
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    // The slash itself is dropped, so "/a" gives "" just as "a" does.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string host_name() {
    char name[256] = {};
    // The last byte is never offered, so the name stays terminated even when it is cut short.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string environment_variable(const char* name) {
    // getenv gives null for an unset variable, which a std::string must not be built from; unset
    // and empty look the same to callers.
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}


bool create_symlink(const std::string& target, const std::string& link) {
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

std::int64_t free_disk_space(const std::string& folder) {
    const std::string path = folder.empty() ? "." : folder;
    struct statvfs st{};
    if (::statvfs(path.c_str(), &st) != 0) return -1;
    // f_bavail counts blocks open to unprivileged users, in units of f_frsize.
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

std::string utc_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf, n);
}

}  // namespace vantle

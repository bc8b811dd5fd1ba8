#include "core/files.h"

#include <string>

#include "core/fd.h"
#include "core/system.h"

namespace vantle {

std::string join_path(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/') return base + name;
    return base + "/" + name;
}

std::string parent_folder(const std::string& path) {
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
    for (char& c : stamp)
        if (c == ':') c = '-';
    const std::string kept = path + ".damaged-" + stamp;
    return rename_path(path, kept) ? kept : std::string();
}

bool copy_file_atomic(const std::string& from, const std::string& to, ErrorInfo& error) {
    UniqueFd in = open_file(from, OpenMode::Read);
    if (!in) {
        return fail(error, ErrorCode::UNKNOWN, "cannot open " + from);
    }
    const std::string tmp = temporary_name(to);
    UniqueFd out = open_file(tmp, OpenMode::Write);
    if (!out) {
        return fail(error, write_failure_code(), "cannot open " + tmp + " for writing");
    }
    if (!copy_range(in.get(), 0, out.get(), -1) || !sync_fd(out.get()) || !out.close()) {
        const ErrorCode code = write_failure_code();
        remove_file(tmp);
        return fail(error, code, "failed writing " + tmp);
    }
    return replace_file(tmp, to, error);
}

}  // namespace vantle

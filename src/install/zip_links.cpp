/*
 * Decides from the directory alone, without touching the disk, whether an archive's symbolic links
 * resolve within its own tree. check_links_stay_inside maps link paths to targets, then
 * stays_inside walks each target part by part, splicing in the targets of other links it meets.
 * Targets must be known by then: a link without one is refused.
 */
#include "install/zip_links.h"

#include <deque>
#include <map>
#include <string>

namespace vantle {
namespace {

constexpr int kMaxHops = 40;  // as many links as the system follows in one path

// Keeps empty parts: "a//b" gives "a", "", "b", and an empty string gives one empty part, so
// callers can pop the last part without a check.
std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    std::string part;
    for (const char c : path) {
        if (c == '/' || c == '\\') {
            parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(std::move(part));
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& p : parts) path += (path.empty() ? "" : "/") + p;
    return path;
}

// joined puts "/" between parts, so map keys need the same spelling for lookups to match.
std::string normalized(std::string path) {
    for (char& c : path) c = c == '\\' ? '/' : c;
    return path;
}

bool is_absolute(const std::string& target) {
    if (target.empty()) return false;
    if (target[0] == '/' || target[0] == '\\') return true;
    return target.size() >= 2 && target[1] == ':';  // a drive letter
}

// Follows `link` the way path resolution would, inside the archive's tree.
bool stays_inside(const std::map<std::string, const std::string*>& links, const std::string& link) {
    std::vector<std::string> at;
    std::deque<std::string> parts = components(link);
    parts.pop_back();  // the link's own name: resolution starts in its folder
    for (std::string& p : parts) at.push_back(std::move(p));
    std::deque<std::string> todo = components(*links.at(link));
    int hops = 0;
    // Links are followed before ".." applies. With "a/m" pointing to "../b", the link "a/l" to
    // "m/../../x" walks a, top, b, top, then above the top, and is refused; cancelling "m/.." as
    // text would have missed that.
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        const auto hop = links.find(joined(at));
        if (hop == links.end()) continue;
        // Also ends cycles: a link to itself is refused at its 41st hop.
        if (++hops > kMaxHops || is_absolute(*hop->second)) return false;
        at.pop_back();
        std::deque<std::string> more = components(*hop->second);
        todo.insert(todo.begin(), more.begin(), more.end());
    }
    return true;
}

}  // namespace

ErrorOr<void> check_links_stay_inside(const ZipDirectory& directory) {
    std::map<std::string, const std::string*> links;
    static const std::string none;
    for (const auto& [index, target] : directory.link_targets)
        links.emplace(normalized(std::string(directory.items[index].path())), &target);
    for (std::size_t i = 0; i < directory.items.size(); ++i) {
        const ZipItem& item = directory.items[i];
        if (item.kind != ZipItemKind::Symlink) continue;
        const std::string* found = directory.link_target(i);
        const std::string& target = found ? *found : none;
        bool control = false;
        // Without the cast, UTF-8 bytes would be negative where char is signed and count as
        // control characters.
        for (const char c : target) control = control || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        const std::string path = normalized(std::string(item.path()));
        // `found` is tested before stays_inside, whose links.at would throw for a link that has no
        // target.
        if (!found || control || is_absolute(target) || !stays_inside(links, path))
            return failure(ErrorCode::INSTALL_FAILED, "zip entry " + std::string(item.name()) +
                                                          " is a symbolic link that leads outside the engine folder");
    }
    return {};
}

}  // namespace vantle

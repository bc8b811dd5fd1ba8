#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vantle::cli {

// An option a command takes: a flag, or one that takes a value.
struct OptionSpec {
    const char* name;              // "--code"
    const char* alias = nullptr;   // "-y" for "--yes"
    const char* value = nullptr;   // "CODE": takes a value; nullptr: a flag
    std::vector<std::string> choices = {};  // the values it accepts, when only some
};

// Two options that cannot be given together, and what is said when they are.
struct Conflict {
    const char* first;
    const char* second;
    const char* why;
};

// A command's arguments, read once: its words, the flags given and the
// options' values, all by their long names.
struct Arguments {
    std::vector<std::string> words;
    std::set<std::string> flags;
    std::map<std::string, std::string> values;
    std::vector<std::string> passthrough;  // after "--"

    bool has(const std::string& flag) const { return flags.count(flag) > 0; }
    std::string value(const std::string& option) const {
        const auto it = values.find(option);
        return it == values.end() ? std::string() : it->second;
    }
};

// `args` read against `options` and `conflicts`; on a usage error, false
// with its text ("unknown option '--bogus'; did you mean '--bogus2'?").
[[nodiscard]] bool read_arguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& options,
                                  const std::vector<Conflict>& conflicts, Arguments& out, std::string& usage_error);

}  // namespace vantle::cli

/*
 * Sorts a command's arguments into words, flags and option values by the command's own option
 * table, then checks for pairs that exclude each other. Results are filed under the long name even
 * when an alias was typed, so later lookups need one spelling. The first problem ends the reading,
 * and `out` may be partly filled by then.
 */
#include "cli/arguments.h"

#include "cli/cli_options.h"

namespace vantle::cli {

namespace {

const OptionSpec* find_option(const std::vector<OptionSpec>& options, const std::string& word) {
    for (const OptionSpec& o : options)
        if (word == o.name || (o.alias && word == o.alias)) return &o;
    return nullptr;
}

// Joins the choices as prose: a, b and c give "a, b or c".
std::string either(const std::vector<std::string>& choices) {
    std::string text;
    for (std::size_t i = 0; i < choices.size(); ++i)
        text += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
    return text;
}

}  // namespace

bool read_arguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& options,
                    const std::vector<Conflict>& conflicts, Arguments& out, std::string& usage_error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // An empty argument is a word; a lone "-" is looked up as an option.
        if (word.empty() || word[0] != '-') {
            out.words.push_back(word);
            continue;
        }
        const OptionSpec* option = find_option(options, word);
        if (!option) {
            std::vector<std::string> candidates;
            for (const OptionSpec& o : options) candidates.emplace_back(o.name);
            candidates.insert(candidates.end(), global_options().begin(), global_options().end());
            usage_error = "unknown option '" + word + "'" + did_you_mean(word, candidates);
            return false;
        }
        if (!option->value) {
            out.flags.insert(option->name);
            continue;
        }
        if (i + 1 >= args.size()) {
            usage_error = word + " needs a value";
            return false;
        }
        // Advancing `i` keeps the value from being read again as an argument. It may itself start
        // with a dash.
        const std::string& value = args[++i];
        if (!option->choices.empty()) {
            bool known = false;
            for (const std::string& c : option->choices) known |= value == c;
            if (!known) {
                usage_error = std::string(option->name) + " takes " + either(option->choices);
                return false;
            }
        }
        // A repeated option keeps its last value.
        out.values[option->name] = value;
    }
    // Looks in both places, since a conflict may name a flag or an option with a value.
    const auto given = [&out](const std::string& name) { return out.has(name) || out.values.count(name) > 0; };
    for (const Conflict& c : conflicts) {
        if (given(c.first) && given(c.second)) {
            usage_error = c.why;
            return false;
        }
    }
    return true;
}

}  // namespace vantle::cli

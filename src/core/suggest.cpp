/*
 * Finds the candidate with the fewest single-character edits from a word and phrases it as the
 * tail of an error message.
 */
#include "core/suggest.h"

#include <algorithm>

namespace vantle {

std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates) {
    // Levenshtein distance, two rows.
    auto distance = [](const std::string& a, const std::string& b) {
        std::vector<std::size_t> before(b.size() + 1), now(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) before[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            now[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j)
                now[j] = std::min({before[j] + 1, now[j - 1] + 1, before[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // The finished row becomes `before`, which is why the result is read from there.
            std::swap(before, now);
        }
        return before[b.size()];
    };
    std::string best;
    std::size_t best_distance = 3;
    for (const std::string& c : candidates) {
        const std::size_t d = distance(word, c);
        // Starting from 3 admits at most two edits, and ties keep the earlier candidate. A
        // distance as long as the candidate itself is refused: "ab" does not suggest "xy".
        if (d < best_distance && d < c.size()) {
            best = c;
            best_distance = d;
        }
    }
    return best.empty() ? std::string() : "; did you mean '" + best + "'?";
}

}  // namespace vantle

/*
 * Picks the candidate closest to a mistyped word and wraps it in a question. Both sides are
 * lowercased and compared by edit distance, with a bonus for candidates that the word begins, and
 * a limit depending on the word's length rejects distant ones.
 */
#include "tools/tandrel-tool/Suggestions.h"

#include <algorithm>
#include <cctype>

namespace tandrel::tool {

namespace {

std::string Lower(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Levenshtein distance with transpositions of neighbours (the usual typing slip), two rows kept.
size_t Distance(const std::string& a, const std::string& b) {
    // While row i is filled, before holds row i-2 and previous holds row i-1.
    std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        previous[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // "lsit" against "list" costs 1 here instead of 2 substitutions: before[1] is 0 when i
            // and j are 3.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        before = previous;
        previous = current;
    }
    return previous[b.size()];
}

} // namespace

std::string NearestName(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string wanted = Lower(word);
    // Leading dashes carry no meaning of their own: "--al" is measured as "al" against "all".
    const size_t dashes = std::min(wanted.find_first_not_of('-'), wanted.size());
    const size_t length = wanted.size() - dashes;
    if (length == 0) {
        return {};
    }
    // The limit is 1 for "al" and 2 for six letters; starting bestDistance one above it lets a
    // distance equal to the limit win.
    const size_t limit = std::max<size_t>(1, length / 3);
    std::string best;
    size_t bestDistance = limit + 1;
    for (const std::string& candidate : candidates) {
        const std::string name = Lower(candidate);
        if (name == wanted) {
            continue;
        }
        size_t d = Distance(wanted, name);
        // "--ver" against "--verbose" is 4 edits but counts as 1; a single letter gets no such
        // bonus.
        if (length >= 2 && name.size() > wanted.size() && name.compare(0, wanted.size(), wanted) == 0) {
            d = std::min<size_t>(d, 1);
        }
        if (d < bestDistance) {
            bestDistance = d;
            best = candidate;
        }
    }
    return best;
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string nearest = NearestName(word, candidates);
    return nearest.empty() ? std::string() : " Meinten Sie '" + nearest + "'?";
}

} // namespace tandrel::tool

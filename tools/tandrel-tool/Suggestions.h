// "Meinten Sie ...?" for a mistyped command, option or field name: the closest of the names that are
// possible there, when it is close enough to be the one meant.
#pragma once

#include <string>
#include <vector>

namespace tandrel::tool {

// The candidate nearest to word (case-insensitive edit distance; a candidate that word is the start
// of counts as near), or empty when none is near: at most one edit for short words, a third of the
// word's length for longer ones. Of two equally near ones the first in candidates wins.
std::string NearestName(const std::string& word, const std::vector<std::string>& candidates);

// " Meinten Sie 'x'?" for the nearest candidate, or empty.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates);

} // namespace tandrel::tool

// The suggestion offered when a name matches nothing: the candidate nearest
// to it by edit distance, when it is near enough to be a likely typo.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvid {

// The Levenshtein distance between two texts, counted in Unicode characters.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate closest to the lower-cased name, when its distance is at most
// max(2, half the name's length in characters); ties go to the candidate met
// first, so a sorted list gives the first in sorted order.
std::optional<std::string> closest_name(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace quarvid

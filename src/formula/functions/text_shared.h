// Pieces shared by the text function files: single-character case mapping,
// the two-column width of LEFTB/RIGHTB/LENB/MIDB, case-insensitive search
// that reports positions in the original text, and the registration of the
// text files that text.cpp gathers into the text family.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/functions/registry.h"

namespace quarvid {

// The first character of the full upper- (lower-) case mapping of c, or c
// itself when the mapping is empty; lengths in characters never change.
char32_t first_upper(char32_t c);
char32_t first_lower(char32_t c);

// 1 for a character of code 127 or less, 2 for every other character.
inline std::size_t char_width(char32_t c) { return c < 0x80 ? 1 : 2; }

// Where a needle occurs in a haystack, in byte offsets of the haystack as
// given. Occurrences do not overlap: the search goes on after each match.
struct Occurrence {
  std::size_t start = 0;
  std::size_t end = 0;
};

// With `ignore_case`, the search runs on lower-cased copies (full mapping per
// character) and positions are carried back to the haystack; a match that
// does not begin and end on the boundary of a haystack character is passed
// over, so a piece is never cut inside a character. An empty needle finds
// nothing.
std::vector<Occurrence> find_occurrences(std::string_view haystack, std::string_view needle,
                                         bool ignore_case);

// Replaces every occurrence of `from` (scanning left to right, without
// overlap) by `to`; an empty `from` changes nothing.
void replace_all(std::string& text, std::string_view from, std::string_view to);

void register_text_measure_functions(FunctionTable& table);

}  // namespace quarvid

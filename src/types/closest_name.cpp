/*
 * Picks the nearest candidate by computing a Levenshtein distance over decoded characters for each
 * one, and keeps the best that stays within a cut-off growing with the name's length.
 */
#include "types/closest_name.h"

#include <algorithm>
#include <numeric>

#include "types/unicode.h"

namespace quarvid {

namespace {

std::size_t distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  // One row of the table at a time.
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before the overwrite, because it is the diagonal neighbour of the next column.
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) { return distance(utf8_decode(a), utf8_decode(b)); }

std::optional<std::string> closest_name(std::string_view name, const std::vector<std::string>& candidates) {
  const std::vector<char32_t> wanted = utf8_decode(to_lower(name));
  const std::size_t limit = std::max<std::size_t>(2, wanted.size() / 2);
  std::optional<std::string> best;
  // Starting one past the limit lets the strict test below enforce both limit and first-wins ties:
  // 7 characters allow 3, so 4 fails.
  std::size_t best_distance = limit + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t d = distance(wanted, utf8_decode(candidate));
    if (d < best_distance) {
      best_distance = d;
      best = candidate;
    }
  }
  return best;
}

}  // namespace quarvid

/*
 * Remembers claimed names by their caseless key but returns them in the spelling asked for,
 * numbered when taken.
 */
#include "types/numbered_names.h"

#include <utility>

#include "types/unicode.h"

namespace quarvid {

std::string NumberedNames::claim(std::string wanted, std::string_view separator) {
  std::string key = caseless_key(wanted);
  if (used_.insert(key).second) return wanted;
  // n refers into the map, so the ++n before returning makes the next equal claim start past this
  // number.
  std::uint64_t& n = next_number_.try_emplace(std::move(key), 2).first->second;
  for (;; ++n) {
    std::string candidate = wanted;
    candidate.append(separator);
    candidate.append(std::to_string(n));
    if (used_.insert(caseless_key(candidate)).second) {
      ++n;
      return candidate;
    }
  }
}

}  // namespace quarvid

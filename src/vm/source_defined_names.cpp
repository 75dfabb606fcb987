/*
 * Sorts the names once at construction, then answers lookups by binary search over that shared,
 * unchanging list. The spans returned point into it, so they last only while some copy still holds
 * it.
 */
#include "vm/source_defined_names.h"

#include <algorithm>
#include <utility>

#include "types/merge_sort.h"
#include "types/unicode.h"

namespace quarvid {

SourceDefinedNames::SourceDefinedNames(std::vector<SourceDefinedName> names) {
  if (names.empty()) return;
  // Ties must keep their incoming order, since `named` returns them as document order.
  merge_sort(names, [](const SourceDefinedName& a, const SourceDefinedName& b) {
    return ascii_icompare(a.name, b.name) < 0;
  });
  names_ = std::make_shared<const std::vector<SourceDefinedName>>(std::move(names));
}

std::span<const SourceDefinedName> SourceDefinedNames::all() const {
  if (names_ == nullptr) return {};
  return *names_;
}

std::span<const SourceDefinedName> SourceDefinedNames::named(std::string_view name) const {
  const std::span<const SourceDefinedName> names = all();
  const auto first = std::partition_point(names.begin(), names.end(), [&](const SourceDefinedName& defined) {
    return ascii_icompare(defined.name, name) < 0;
  });
  // Searches on from `first`: with a, Rate, RATE, tax, looking up "rate" gives positions 1 to 3,
  // end excluded. An absent name gives an empty span.
  const auto last = std::partition_point(first, names.end(), [&](const SourceDefinedName& defined) {
    return ascii_icompare(defined.name, name) == 0;
  });
  return {first, last};
}

bool SourceDefinedNames::operator==(const SourceDefinedNames& other) const {
  if (names_ == other.names_) return true;
  const std::span<const SourceDefinedName> a = all(), b = other.all();
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace quarvid

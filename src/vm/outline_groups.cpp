/*
 * Turns outline spans, given in any order, into joined runs for each level, followed by the
 * collapsed runs at level 0.
 */
#include "types/merge_sort.h"
#include "vm/vm.h"

namespace quarvid {

std::vector<OutlineSpan> outline_groups(const std::vector<OutlineSpan>& levels) {
  std::vector<OutlineSpan> sorted;
  sorted.reserve(levels.size());
  for (const OutlineSpan& s : levels)
    if (s.first <= s.last && (s.level != 0 || s.collapsed)) sorted.push_back(s);
  // Each span is compared only with the current run, so joining needs ascending first values.
  merge_sort(sorted, [](const OutlineSpan& a, const OutlineSpan& b) { return a.first < b.first; });
  std::vector<OutlineSpan> out;
  // The runs of the spans `pick` takes, joined where they meet or overlap.
  const auto runs = [&](auto pick, std::uint8_t level, bool collapsed) {
    bool open = false;
    OutlineSpan run{0, 0, level, collapsed};
    for (const OutlineSpan& s : sorted) {
      if (!pick(s)) continue;
      // Spans 2-4 and 5-6 become 2-6, since 5 <= 4 + 1; widening keeps that + 1 from wrapping.
      if (open && std::uint64_t{s.first} <= std::uint64_t{run.last} + 1) {
        run.last = std::max(run.last, s.last);
        continue;
      }
      if (open) out.push_back(run);
      run.first = s.first;
      run.last = s.last;
      open = true;
    }
    if (open) out.push_back(run);
  };
  // A level 3 span counts towards levels 1, 2 and 3, so deeper runs nest inside shallower ones.
  for (std::uint8_t level = 1; level <= kMaxOutlineLevel; ++level)
    runs([&](const OutlineSpan& s) { return s.level >= level; }, level, false);
  runs([](const OutlineSpan& s) { return s.collapsed; }, 0, true);
  return out;
}

}  // namespace quarvid

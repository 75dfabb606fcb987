/*
 * Carries the breaks of one rowBreaks or colBreaks element through the edits on its axis. Breaks
 * are moved or cut by splices gathered over the original text, which are applied together before
 * the counts are rewritten.
 */
#include "writer/page_breaks_shift.h"

#include "types/number_text.h"
#include "writer/tag_attribute.h"
#include "writer/text_splice.h"
#include "xml/xml_fragment.h"

namespace quarvid {

std::optional<std::optional<std::string>> shift_page_breaks(std::string_view breaks, bool columns,
                                                            const PositionEdits& edits) {
  bool on_axis = false;
  for (const PositionEdit& edit : edits) on_axis |= edit.columns == columns;
  if (!on_axis) return std::nullopt;
  TextSplices splices;
  std::size_t kept = 0, manual = 0;
  const auto keep = [&](std::string_view brk) {
    const auto man = get_attribute(brk, "man");
    ++kept;
    manual += man == "1" || man == "true";
  };
  for (std::string_view brk : collect_elements(breaks, "brk")) {
    // "id" is the last row (column) before the break, 0 standing for none.
    const auto id = get_attribute(brk, "id");
    const auto last_before = id ? parse_whole_number<std::uint32_t>(*id) : std::nullopt;
    // A break whose id is missing, unreadable or already at the axis's last index stays as it
    // stands, since no row or column follows it to be carried.
    if (!last_before || *last_before >= last_index(columns)) {
      keep(brk);
      continue;
    }
    // The index after the id is what moves: with two rows inserted at row 3, id 5 carries row 6 to
    // 8 and becomes 7.
    const auto first_row = carry_index(edits, columns, *last_before + 1);
    if (!first_row || *first_row <= 1) {
      splices.remove(breaks, brk);
      continue;
    }
    keep(brk);
    if (*first_row - 1 != *last_before)
      splices.replace(breaks, brk, with_tag_attribute(brk, "id", std::to_string(*first_row - 1)));
  }
  if (splices.empty()) return std::nullopt;
  if (kept == 0) return std::optional<std::string>{};
  std::string out = splices.apply(breaks);
  out = with_tag_attribute(out, "count", std::to_string(kept));
  if (get_attribute(out, "manualBreakCount")) out = with_tag_attribute(out, "manualBreakCount", std::to_string(manual));
  return std::optional<std::string>{std::move(out)};
}

}  // namespace quarvid

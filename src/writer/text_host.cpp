/*
 * Decides whether a recorded shift touches a carried text by working out which sheet held the text
 * when the record was made. sheet_text_host builds the chain of copies, holder searches it by
 * record index, and moved_by and reached_by compare the result with the record's copy number.
 */
#include "writer/text_host.h"

#include <algorithm>

#include "vm/vm.h"

namespace quarvid {

// Needs copies in ascending shifts_at order, as it stops at the first later one. With copies
// starting at 2 and 5, index 1 gives 0, index 4 the first copy's number and index 5 the second's.
std::uint32_t TextHost::holder(std::size_t index) const {
  std::uint32_t number = 0;
  for (const Copy& copy : copies) {
    if (copy.shifts_at > index) break;
    number = copy.number;
  }
  return number;
}

bool TextHost::moved_by(const SourceSheetShift& edit, std::size_t index) const {
  return !part_path.empty() && edit.part_path == part_path && edit.copy == holder(index);
}

bool TextHost::reached_by(const SourceSheetShift& edit, std::size_t index) const {
  if (moved_by(edit, index)) return true;
  return edit.copy == 0 && (part_path.empty() || edit.part_path != part_path);
}

TextHost loaded_text_host(std::string_view part_path, std::string_view key) {
  TextHost host;
  host.part_path = part_path;
  host.key = key;
  return host;
}

std::optional<TextHost> sheet_text_host(const Vm& vm, const SheetEntry& entry) {
  if (!entry.source) return std::nullopt;
  const SheetSource& source = *entry.source;
  const std::vector<SourceSheetCopy>& marks = vm.changes.copied_sheets;
  if (source.copy == 0) {
    if (!source.part_path || !source.loaded_name) return std::nullopt;
    return loaded_text_host(*source.part_path, Vm::sheet_key(*source.loaded_name));
  }
  TextHost host;
  // From the copy back to the loaded sheet; a copy's number is always
  // above the one it was made of.
  for (std::uint32_t number = source.copy; number != 0 && number <= marks.size();) {
    const SourceSheetCopy& mark = marks[number - 1];
    // Holds a pointer into copied_sheets, so the host is valid only while that vector is
    // unchanged.
    host.copies.push_back({number, mark.shifts_at, mark.fates_at, &mark.tables});
    host.part_path = mark.part_path;
    host.key = mark.source_key;
    if (mark.copy_of >= number) break;
    number = mark.copy_of;
  }
  // The walk met the newest copy first; holder needs the oldest first.
  std::reverse(host.copies.begin(), host.copies.end());
  host.name = source.name.value_or("");
  return host;
}

}  // namespace quarvid

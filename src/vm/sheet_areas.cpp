/*
 * Tests a proposed rectangle against what the sheet already holds and returns either success or a
 * message quoting both areas in A1 form. The checks share one table search, which hands back a
 * pointer into the entry's own list, so the result must be used before that list changes.
 */
#include "vm/sheet_areas.h"

namespace quarvid {

namespace {

// The first table other than `self` sharing a cell with `range`.
const Table* table_meeting(const SheetEntry& entry, const CellRange& range, const Table* self = nullptr) {
  for (const Table& table : entry.tables)
    if (&table != self && range.meets(table.ref)) return &table;
  return nullptr;
}

std::string table_text(const Table& table) {
  return "table '" + table.display_name + "' (" + a1_range_text(table.ref) + ")";
}

}  // namespace

Status check_merge_area(const SheetEntry& entry, const CellRange& merge) {
  if (const Table* table = table_meeting(entry, merge))
    return fail("merge " + a1_range_text(merge) + " would overlap " + table_text(*table));
  return {};
}

Status check_table_area(const SheetEntry& entry, const CellRange& range, const Table* self) {
  const std::string what = "table range " + a1_range_text(range) + " would overlap ";
  for (const CellRange& merge : entry.merges)
    if (range.meets(merge)) return fail(what + "merge " + a1_range_text(merge));
  // The filter is optional, so its presence is tested before its range is read.
  if (entry.autofilter && range.meets(entry.autofilter->ref))
    return fail(what + "the sheet's autofilter " + a1_range_text(entry.autofilter->ref));
  // `self` is matched by address, so it must point at the element inside `entry.tables`; a copy of
  // the table would collide with its original. Null exempts no table.
  if (const Table* table = table_meeting(entry, range, self)) return fail(what + table_text(*table));
  return {};
}

Status check_autofilter_area(const SheetEntry& entry, const CellRange& ref) {
  if (const Table* table = table_meeting(entry, ref))
    return fail("autofilter " + a1_range_text(ref) + " would overlap " + table_text(*table));
  return {};
}

}  // namespace quarvid

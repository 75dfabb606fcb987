// Every sheet's identity in a saved package: the name listed in the workbook
// part, its sheetId, the workbook relationship id, the worksheet part name and
// the name of that part's relationships part.
//
//   SheetPartCounters initial_sheet_part_counters(const Vm&, const std::vector<std::string>* source_entries)
//     part: the largest N of the "xl/worksheets/sheetN.xml" entries of the
//     source package (when given and it has one), else of the part names the
//     sheets recorded; sheet_id: the largest recorded numeric sheetId.
//   std::vector<SheetPartPlan> assign_sheet_parts(const Vm&, const std::vector<std::string>& keys,
//                                                 SheetPartCounters&, const std::set<std::string>& taken = {})
//     one plan per key, in order: recorded part names and sheetIds are kept,
//     the others numbered above the counters; rel ids are "rId1", "rId2", ...
//     in the given order. `taken` holds the other parts the package gets
//     (`ascii_lower`: part names compare without regard to ASCII case); a
//     recorded name that one of them or an earlier sheet (its part or
//     relationships part) already uses is not kept, and a new name is one
//     whose relationships part's name is free too: each part of the package
//     gets a name no other part uses.
//   std::optional<std::uint32_t> parse_sheet_part_number(std::string_view entry_name)
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vm/vm.h"

namespace quarvid {

struct SheetPartPlan {
  std::string key;             // lower-cased, as in the sheet order
  std::string name;            // as listed in the workbook part
  std::string sheet_id;        // recorded text, or a new number
  std::string rel_id;          // "rId{position}"
  std::string part_name;       // "xl/worksheets/sheetN.xml" or the recorded name
  std::string rels_part_name;  // "xl/worksheets/_rels/sheetN.xml.rels"
  bool part_kept = false;      // part_name came from the sheet's source record
  SheetState state = SheetState::Visible;
  bool operator==(const SheetPartPlan&) const = default;
};

// 64-bit so that a source holding "sheet4294967295.xml" still gets a fresh name.
struct SheetPartCounters {
  std::uint64_t part = 0;
  std::uint64_t sheet_id = 0;
};

std::optional<std::uint32_t> parse_sheet_part_number(std::string_view entry_name);
SheetPartCounters initial_sheet_part_counters(const Vm& vm, const std::vector<std::string>* source_entries);
std::vector<SheetPartPlan> assign_sheet_parts(const Vm& vm, const std::vector<std::string>& keys,
                                              SheetPartCounters& counters, const std::set<std::string>& taken = {});

}  // namespace quarvid

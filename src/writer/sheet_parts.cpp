/*
 * Gives each sheet of a save its part name, sheetId and relationship id. The counters are first
 * raised to the largest numbers already in use; each sheet then keeps what its source recorded or
 * takes the next number above them. The counters are changed in place, so a second call with the
 * same ones goes on numbering where the first stopped, while the relationship ids start at rId1
 * again.
 */
#include "writer/sheet_parts.h"

#include <algorithm>

#include "reader/workbook_parts.h"
#include "types/number_text.h"
#include "types/unicode.h"

namespace quarvid {

std::optional<std::uint32_t> parse_sheet_part_number(std::string_view entry_name) {
  constexpr std::string_view kPrefix = "xl/worksheets/sheet";
  constexpr std::string_view kSuffix = ".xml";
  // At least one character must stand between prefix and suffix: "xl/worksheets/sheet.xml" gives
  // none, "xl/worksheets/sheet12.xml" leaves "12" to parse.
  if (entry_name.size() <= kPrefix.size() + kSuffix.size()) return std::nullopt;
  if (!entry_name.starts_with(kPrefix) || !entry_name.ends_with(kSuffix)) return std::nullopt;
  return parse_whole_number<std::uint32_t>(
      entry_name.substr(kPrefix.size(), entry_name.size() - kPrefix.size() - kSuffix.size()));
}

SheetPartCounters initial_sheet_part_counters(const Vm& vm, const std::vector<std::string>* source_entries) {
  SheetPartCounters counters;
  bool from_source = false;
  if (source_entries) {
    for (const std::string& name : *source_entries) {
      // Only an entry that parses sets the flag, so a source package whose worksheets are named
      // otherwise still falls back to the recorded part names below.
      if (auto n = parse_sheet_part_number(name)) {
        counters.part = std::max<std::uint64_t>(counters.part, *n);
        from_source = true;
      }
    }
  }
  for (const auto& [key, entry] : vm.entries()) {
    if (!entry.source) continue;
    if (!from_source && entry.source->part_path) {
      if (auto n = parse_sheet_part_number(*entry.source->part_path))
        counters.part = std::max<std::uint64_t>(counters.part, *n);
    }
  }
  for (const std::string& key : vm.sheet_order()) {
    const SheetEntry* entry = vm.entry(key);
    if (!entry || !entry->source || !entry->source->sheet_id) continue;
    // An id that does not parse as a whole number is passed over and leaves the counter alone.
    if (auto id = parse_whole_number<std::uint32_t>(*entry->source->sheet_id))
      counters.sheet_id = std::max<std::uint64_t>(counters.sheet_id, *id);
  }
  return counters;
}

std::vector<SheetPartPlan> assign_sheet_parts(const Vm& vm, const std::vector<std::string>& keys,
                                              SheetPartCounters& counters, const std::set<std::string>& taken) {
  std::vector<SheetPartPlan> plans;
  plans.reserve(keys.size());
  // Every name the package holds once, as readers compare them (ASCII case
  // ignored): a recorded name that another part (or an earlier sheet) takes
  // would overwrite it, or be overwritten, so such a sheet gets a new name.
  std::set<std::string> used = taken;
  // (A kept sheet's own relationships part is among the carried parts, so
  // only the part's name is checked against `taken`.)
  const auto free = [&](const std::string& name) { return !used.contains(ascii_lower(name)); };
  for (const std::string& key : keys) {
    const SheetEntry* entry = vm.entry(key);
    const SheetSource* source = entry && entry->source ? &*entry->source : nullptr;
    SheetPartPlan plan;
    plan.key = key;
    if (source && source->part_path && free(*source->part_path)) {
      plan.part_name = *source->part_path;
      plan.part_kept = true;
    } else {
      // The counter moves before each try: from 3 the first candidate is sheet4.xml, and if that
      // name or its relationships part is in use, sheet5.xml follows.
      do {
        plan.part_name = "xl/worksheets/sheet" + std::to_string(++counters.part) + ".xml";
      } while (!free(plan.part_name) || !free(relationships_part_of(plan.part_name)));
    }
    used.insert(ascii_lower(plan.part_name));
    used.insert(ascii_lower(relationships_part_of(plan.part_name)));
    // A kept id does not move the counter; with the counter at 7, the first sheet without one gets
    // "8".
    plan.sheet_id = source && source->sheet_id ? *source->sheet_id : std::to_string(++counters.sheet_id);
    plan.name = source && source->name ? *source->name : key;
    plan.rel_id = "rId" + std::to_string(plans.size() + 1);
    plan.rels_part_name = relationships_part_of(plan.part_name);
    if (entry && entry->state) plan.state = *entry->state;
    plans.push_back(std::move(plan));
  }
  return plans;
}

}  // namespace quarvid

/*
 * Two passes turn cell number formats into cellXfs entries of the styles text: one for the format
 * codes set on cells, one for date values that would otherwise show as plain numbers. Both take a
 * styles text with the index maps that refer to it, intern altered xf copies in a StyleEntryList,
 * and put the cell's new index into the maps. The changed list is spliced back once, after the
 * last format is known. A result of nothing means that text and maps both stay as they were, so
 * the caller goes on with the text it passed in.
 */
#include "writer/styles_num_fmts.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "reader/workbook_parts.h"
#include "types/number_text.h"
#include "writer/styles_cell_overrides.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {
namespace {

constexpr std::uint32_t kFirstCustomId = 164;

// The code is a view into the model's code table, so a group must not outlive the Vm it was made
// from.
struct NumFmtGroupInput {
  std::uint32_t base = 0;
  std::string_view code;
};

// The custom number formats: id -> code, with the lowest id of each code.
class CustomFormats {
 public:
  explicit CustomFormats(std::string_view styles_text) {
    StyleNumberFormats read = read_styles_number_formats(styles_text);
    for (auto& [id, code] : read.custom_formats) by_id_.emplace(id, std::move(code));
    // Walking from the highest id down lets the lowest one overwrite the rest: with 165 and 170
    // both holding "0.00", 170 is stored first and 165 replaces it.
    for (auto it = by_id_.rbegin(); it != by_id_.rend(); ++it) by_code_.insert_or_assign(it->second, it->first);
  }
  std::optional<std::uint32_t> find(std::string_view code) const {
    const auto it = by_code_.find(std::string_view(code));
    return it == by_code_.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
  }
  // Call only when full() is false, since the largest id plus one would wrap to 0, and only after
  // find() missed, since emplace keeps an existing code's id. A largest id of 170 gives 171; a
  // largest of 50 still gives 164.
  std::uint32_t add(std::string_view code) {
    const std::uint32_t id = by_id_.empty() ? kFirstCustomId : std::max(kFirstCustomId, by_id_.rbegin()->first + 1);
    by_id_.emplace(id, std::string(code));
    by_code_.emplace(std::string(code), id);
    return id;
  }
  bool full() const { return !by_id_.empty() && by_id_.rbegin()->first == UINT32_MAX; }
  std::size_t size() const { return by_id_.size(); }

 private:
  std::map<std::uint32_t, std::string> by_id_;
  FlatMap<std::string, std::uint32_t> by_code_;
};

}  // namespace

std::optional<std::uint32_t> builtin_number_format_id(std::string_view code) {
  if (code == "General") return 0;
  // Built on the first call and kept. The empty custom map makes only built-in codes answer, ids
  // without a code are skipped, and try_emplace keeps the lowest id where two share a code.
  static const FlatMap<std::string, std::uint32_t> kIds = [] {
    FlatMap<std::string, std::uint32_t> ids;
    const FlatMap<std::uint32_t, std::string> none;
    for (std::uint32_t id = 1; id <= 49; ++id) {
      if (auto builtin = number_format_code(id, none)) ids.try_emplace(std::move(*builtin), id);
    }
    return ids;
  }();
  const auto it = kIds.find(std::string_view(code));
  return it == kIds.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
}

std::optional<std::string> write_num_fmts(const Vm& vm, std::string_view styles_text, StyleIndexMaps& maps) {
  bool any = false;
  for (const auto& [key, entry] : vm.entries()) any = any || !entry.number_format_overrides.empty();
  if (!any) return std::nullopt;

  std::string text = utf8_lossy_copy(styles_text);
  StyleEntryList xfs(collect_child_elements(text, "cellXfs", "xf"), kDefaultXf);
  CustomFormats custom(text);

  CellGroups<std::pair<std::uint32_t, std::string_view>, NumFmtGroupInput> groups;
  std::vector<GroupedSheet> sheets = group_sheet_cells(
      vm, maps, &SheetEntry::number_format_overrides, groups, [&](std::uint32_t base, std::uint32_t index) {
        // Grouping goes by the text of the code, not its index, so equal codes stored under
        // different indices fall into one group.
        const std::string_view code = vm.number_format_codes.view(index);
        return std::pair{std::pair<std::uint32_t, std::string_view>{base, code}, NumFmtGroupInput{base, code}};
      });

  std::string definitions;
  for (const std::uint32_t g : groups.in_first_cell_order()) {
    auto& group = groups.groups()[g];
    // A code added for an earlier group is found here: groups (0, "0.000") and (3, "0.000") share
    // one new id and one numFmt element, but each gets its own look-up in cellXfs.
    std::optional<std::uint32_t> id = custom.find(group.payload.code);
    if (!id) id = builtin_number_format_id(group.payload.code);
    if (!id) {
      // Ids are 32-bit; a source that already uses the last one leaves no
      // room, and the cell keeps its format rather than point nowhere.
      if (custom.full()) {
        group.result = group.payload.base;
        continue;
      }
      id = custom.add(group.payload.code);
      definitions.append("<numFmt numFmtId=\"");
      append_decimal(definitions, *id);
      definitions.append("\" formatCode=\"").append(xml_attr(group.payload.code)).append("\"/>");
    }
    std::string id_text;
    append_decimal(id_text, *id);
    group.result = xfs.intern(set_xml_attribute(xfs.at_or(group.payload.base, kDefaultXf), "numFmtId", id_text));
  }
  assign_group_results(vm, maps, sheets, groups);

  splice_style_section(text, "cellXfs", xfs.block("cellXfs"));
  if (!definitions.empty()) {
    std::string block = "<numFmts count=\"";
    // The added formats are already in the count: two old ones and one new give 3.
    append_decimal(block, static_cast<std::uint64_t>(custom.size()));
    block.append("\">");
    // The old definitions are copied unchanged in front of the new ones. A self-closing numFmts
    // has no content to copy.
    if (const auto old = find_element_xml(text, "numFmts")) {
      const auto tag = find_next_start_tag(*old, 0);
      if (tag && !tag->self_closing()) {
        const std::size_t close = old->rfind("</");
        block.append(old->substr(tag->end(), close == std::string_view::npos ? 0 : close - tag->end()));
      }
    }
    block.append(definitions).append("</numFmts>");
    splice_style_section(text, "numFmts", block);
  }
  declare_default_namespace(text);
  return text;
}

std::optional<std::string> write_date_formats(const Vm& vm, std::string_view styles_text, StyleIndexMaps& maps) {
  std::optional<std::string> text;
  std::optional<StyleEntryList> xfs;
  // Base cell format -> the format to use instead (itself when it has a
  // number format of its own).
  std::map<std::uint32_t, std::uint32_t> dated;
  const auto date_format_for = [&](std::uint32_t base) {
    if (const auto it = dated.find(base); it != dated.end()) return it->second;
    if (!xfs) {
      text = utf8_lossy_copy(styles_text);
      xfs.emplace(collect_child_elements(*text, "cellXfs", "xf"), kDefaultXf);
    }
    const std::string_view xf = xfs->at_or(base, kDefaultXf);
    const auto id = get_attribute(xf, "numFmtId");
    // A missing, unreadable or zero numFmtId counts as General.
    const bool general = !id || parse_whole_number<std::uint32_t>(*id).value_or(0) == 0;
    const std::uint32_t result = general ? xfs->intern(set_xml_attribute(xf, "numFmtId", kDateFormatId)) : base;
    dated.emplace(base, result);
    return result;
  };
  for (const std::string& key : vm.sheet_order()) {
    const SheetEntry* entry = vm.entry(key);
    if (!entry || !entry->cells.may_hold_dates()) continue;
    // Formats are read through the maps, so indices set by an earlier stage count; they must
    // belong to the styles text passed in.
    StyleCursor in_force(cell_styles_in_force(vm, maps, key));
    CellIds changes;
    CellIds::Appender add(changes);
    entry->cells.for_each_cell([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      if (!cell.value.is_date()) return;
      // A format set on the cell, even General, is the caller's choice.
      if (entry->number_format_overrides.contains(pack_cell_key(row, col))) return;
      const std::uint32_t base = in_force.at(row, col);
      const std::uint32_t result = date_format_for(base);
      if (result != base) add.add(row, col, result);
    });
    add.finish();
    // The maps change only after the whole sheet has been walked, so the cursor reads the indices
    // as they stood before.
    if (!changes.empty()) overlay_cell_styles(vm, maps, key, changes);
  }
  // Each entry of dated comes from a date cell, so one entry that differs from its base means that
  // some cell was remapped and the text must be returned with the maps.
  if (!xfs || dated.empty() || std::ranges::all_of(dated, [](const auto& d) { return d.first == d.second; }))
    return std::nullopt;
  splice_style_section(*text, "cellXfs", xfs->block("cellXfs"));
  declare_default_namespace(*text);
  return text;
}

}  // namespace quarvid

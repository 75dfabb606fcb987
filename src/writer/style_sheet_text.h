// What the styles stages of a save share: the style-index maps they hand on,
// the entry lists with exact-text look-up, and the text surgery on the
// styles part (sections found by local name, blocks spliced in, the default
// namespace declared for a prefixed source).
//
// The stages never copy a style map that they do not change: `StyleIndexMaps`
// holds only the sheets whose cell, row or column indices a stage changed,
// each as a whole map that replaces the model's (`cell_style_ids`,
// `row_style_ids`, `column_style_ids`) for that sheet.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "types/flat_map.h"

#include "types/merge_sort.h"
#include "vm/vm.h"

namespace quarvid {

struct StyleIndexMaps {
  std::map<std::string, CellIds> cells;                                  // (row, col) -> cellXfs index
  std::map<std::string, std::map<std::uint32_t, std::uint32_t>> rows;    // row -> cellXfs index
  std::map<std::string, std::vector<ColumnStyleSpan>> columns;           // first span over a column decides
};

// The cell map in force for a sheet: the stages' own, else the model's; null
// for an unknown sheet without a map of the stages.
const CellIds* cell_styles_in_force(const Vm& vm, const StyleIndexMaps& maps, std::string_view key);
// The index in force for one cell (0 when it has none).
std::uint32_t cell_style_in_force(const CellIds* map, std::uint64_t cell_key);
// The sheet's map in `maps`, made from the model's map on first use.
CellIds& cell_styles_to_change(const Vm& vm, StyleIndexMaps& maps, const std::string& key);
std::map<std::uint32_t, std::uint32_t>& row_styles_to_change(const Vm& vm, StyleIndexMaps& maps,
                                                             const std::string& key);
std::vector<ColumnStyleSpan>& column_styles_to_change(const Vm& vm, StyleIndexMaps& maps, const std::string& key);
// The sheet's map in force with every position of `changes` taking its index there.
void overlay_cell_styles(const Vm& vm, StyleIndexMaps& maps, const std::string& key, const CellIds& changes);

// The index in force at cells asked for in (row, column) order, read by
// walking the map's runs alongside (no look-up from the top per cell).
class StyleCursor {
 public:
  explicit StyleCursor(const CellIds* map) {
    if (map) bands_ = map->bands();
  }
  std::uint32_t at(std::uint32_t row, std::uint32_t col);

 private:
  std::vector<CellIds::Band> bands_;
  std::size_t next_ = 0;
};

// The entries (cell key, value) of a per-cell map in (row, column) order.
template <typename F>
void for_each_in_key_order(const CellIds& ids, F&& f) {
  for (auto it = ids.begin(); it != ids.end(); ++it) f(pack_cell_key(it.row(), it.col()), it.id());
}
// Sorts (cell key, item) pairs by key (no key twice). Most come from a
// styled range, many cells in few rows each: they are counted into their
// rows and each row's few put in column order, with no sort over them all.
template <typename X>
void sort_by_cell_key(std::vector<std::pair<std::uint64_t, X>>& pairs) {
  using Pair = std::pair<std::uint64_t, X>;
  const auto by_key = [](const Pair& a, const Pair& b) { return a.first < b.first; };
  if (pairs.size() < 2) return;
  std::uint32_t lo = UINT32_MAX, hi = 0;
  for (const Pair& p : pairs) {
    lo = std::min(lo, key_row(p.first));
    hi = std::max(hi, key_row(p.first));
  }
  const std::uint64_t span = std::uint64_t{hi} - lo + 1;
  if (span > 2 * std::uint64_t{pairs.size()} + 1024) {
    merge_sort(pairs, by_key);  // few cells over many rows
    return;
  }
  std::vector<std::uint32_t> start(static_cast<std::size_t>(span) + 1, 0);
  for (const Pair& p : pairs) ++start[key_row(p.first) - lo + 1];
  for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
  std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
  std::vector<Pair> out(pairs.size());
  for (Pair& p : pairs) out[next[key_row(p.first) - lo]++] = std::move(p);
  std::vector<Pair> wide;
  for (std::size_t r = 0; r + 1 < start.size(); ++r) {
    const auto first = out.begin() + start[r], last = out.begin() + start[r + 1];
    if (last - first > 16) {
      wide.assign(std::make_move_iterator(first), std::make_move_iterator(last));
      merge_sort(wide, by_key);
      std::move(wide.begin(), wide.end(), first);
      continue;
    }
    for (auto i = first + 1; i < last; ++i)  // keys are distinct: a plain insertion
      for (auto j = i; j != first && by_key(*j, *(j - 1)); --j) std::swap(*j, *(j - 1));
  }
  pairs = std::move(out);
}

template <typename T, typename F>
void for_each_in_key_order(const CellMap<T>& map, F&& f) {
  std::vector<std::pair<std::uint64_t, const T*>> order;
  order.reserve(map.size());
  for (const auto& [key, value] : map) order.emplace_back(key, &value);
  sort_by_cell_key(order);
  for (const auto& [key, value] : order) f(key, *value);
}

// One list of style entries (fonts, fills, borders, cell formats): element
// texts in order, an entry's position being its index. Look-ups are by exact
// text and find the first equal entry; entries are only ever appended.
class StyleEntryList {
 public:
  StyleEntryList() = default;
  // The given entries, or the single `fallback` entry when there are none.
  StyleEntryList(const std::vector<std::string_view>& entries, std::string_view fallback);

  std::size_t size() const { return entries_.size(); }
  const std::string& operator[](std::size_t i) const { return entries_[i]; }
  // The entry at `index`, or `fallback` when the index lies past the end.
  std::string_view at_or(std::uint32_t index, std::string_view fallback) const;
  // The index of the first entry equal to `text`, appending it when none is.
  std::uint32_t intern(std::string_view text);
  // "<{name} count="{n}">" + the entries + "</{name}>".
  std::string block(std::string_view name) const;

 private:
  void push(std::string text);
  std::vector<std::string> entries_;
  FlatMap<std::string, std::uint32_t> first_index_;
};

// Cells gathered into groups by a key, so that work that depends only on the
// key is done once per group. Groups are handed out in the order of their
// first cell (sheet ordinal, then packed cell key), whatever order the cells
// were added in.
template <typename Key, typename Payload>
class CellGroups {
 public:
  struct Group {
    std::uint32_t sheet = 0;
    std::uint64_t first_cell = 0;
    Payload payload{};
    std::uint32_t result = 0;  // the stage's outcome for the group
  };

  // The group of `key` (new groups take `payload`).
  std::uint32_t add(std::uint32_t sheet, std::uint64_t cell, const Key& key, const Payload& payload) {
    const auto [it, inserted] = index_.try_emplace(key, static_cast<std::uint32_t>(groups_.size()));
    if (inserted) {
      groups_.push_back(Group{sheet, cell, payload, 0});
    } else {
      Group& g = groups_[it->second];
      if (sheet < g.sheet || (sheet == g.sheet && cell < g.first_cell)) {
        g.sheet = sheet;
        g.first_cell = cell;
      }
    }
    return it->second;
  }
  // A further cell of group `g`, known without its key.
  void note(std::uint32_t g, std::uint32_t sheet, std::uint64_t cell) {
    Group& group = groups_[g];
    if (sheet < group.sheet || (sheet == group.sheet && cell < group.first_cell)) {
      group.sheet = sheet;
      group.first_cell = cell;
    }
  }
  std::vector<Group>& groups() { return groups_; }
  // Group indices in the order of their first cells.
  std::vector<std::uint32_t> in_first_cell_order() const {
    std::vector<std::uint32_t> order(groups_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    merge_sort(order, [&](std::uint32_t a, std::uint32_t b) {
      const Group& x = groups_[a];
      const Group& y = groups_[b];
      return x.sheet != y.sheet ? x.sheet < y.sheet : x.first_cell < y.first_cell;
    });
    return order;
  }

 private:
  FlatMap<Key, std::uint32_t> index_;
  std::vector<Group> groups_;
};

// One sheet's cells with the group each joined.
struct GroupedSheet {
  const std::string* key = nullptr;
  CellIds cells;  // (packed cell) -> group
};

// Every entry (cell, value) of each sheet's per-cell map `field` joins the
// group of the (key, payload) pair that `key_of(base, value)` returns, `base`
// being the cell's cellXfs index in force. Neighbouring cells mostly share a
// group, so the last few groups met are tried before the group table: a
// styled range costs a few compares a cell. A table of ids is walked in
// cell order; a hash map in its own order (its values are large and lie
// scattered), the (cell, group) pairs being put in cell order afterwards.
template <typename Key, typename Payload, typename Map, typename KeyOf>
std::vector<GroupedSheet> group_sheet_cells(const Vm& vm, const StyleIndexMaps& maps, Map SheetEntry::*field,
                                            CellGroups<Key, Payload>& groups, KeyOf key_of) {
  std::vector<GroupedSheet> out;
  std::uint32_t ordinal = 0;
  for (const auto& [key, entry] : vm.entries()) {
    ++ordinal;
    const Map& values = entry.*field;
    if (values.empty()) continue;
    const CellIds* in_force = cell_styles_in_force(vm, maps, key);
    struct Recent {
      std::optional<Key> key;
      std::uint32_t group = 0;
    };
    Recent recent[4];
    std::size_t next_recent = 0;
    const auto group_of = [&](std::uint64_t cell, std::uint32_t base, const auto& value) {
      auto [group_key, payload] = key_of(base, value);
      for (const Recent& r : recent) {
        if (r.key && *r.key == group_key) {
          groups.note(r.group, ordinal, cell);
          return r.group;
        }
      }
      const std::uint32_t group = groups.add(ordinal, cell, group_key, payload);
      recent[next_recent++ % std::size(recent)] = Recent{std::move(group_key), group};
      return group;
    };
    GroupedSheet sheet{&key, {}};
    CellIds::Appender add(sheet.cells);
    if constexpr (std::is_same_v<Map, CellIds>) {
      StyleCursor base(in_force);
      for (auto it = values.begin(); it != values.end(); ++it) {
        const std::uint32_t row = it.row(), col = it.col();
        add.add(row, col, group_of(pack_cell_key(row, col), base.at(row, col), it.id()));
      }
    } else {
      std::vector<std::pair<std::uint64_t, std::uint32_t>> cells;
      cells.reserve(values.size());
      for (const auto& [cell, value] : values)
        cells.emplace_back(cell, group_of(cell, cell_style_in_force(in_force, cell), value));
      sort_by_cell_key(cells);
      for (const auto& [cell, group] : cells) add.add(key_row(cell), key_col(cell), group);
    }
    add.finish();
    out.push_back(std::move(sheet));
  }
  return out;
}

// Each grouped cell gets its group's result as its cellXfs index.
template <typename Key, typename Payload>
void assign_group_results(const Vm& vm, StyleIndexMaps& maps, std::vector<GroupedSheet>& sheets,
                          CellGroups<Key, Payload>& groups) {
  for (GroupedSheet& sheet : sheets) {
    sheet.cells.update_each([&](std::uint32_t& group) { group = groups.groups()[group].result; });
    overlay_cell_styles(vm, maps, *sheet.key, sheet.cells);
  }
}

// The text as UTF-8 with each ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy_copy(std::string_view bytes);

// The offset of the first start tag whose local name is `name`, or npos.
std::size_t find_start_tag_offset(std::string_view text, std::string_view name);
// The offset of the root element's closing tag, or npos.
std::size_t find_root_close_offset(std::string_view text);

// Replaces the first element with local name `name` (a child of styleSheet)
// by `block`. Without one, the block goes where the schema places it: before
// the earliest of the sections that follow it, or before the root's closing
// tag when none does. Returns false, changing nothing, when the text offers
// no such place (no root element).
bool splice_style_section(std::string& text, std::string_view name, std::string_view block);

// A root written with a prefix (<x:styleSheet xmlns:x="...">) gets the
// default namespace declared as SpreadsheetML, so that the unprefixed
// elements the stages write belong to it. Nothing changes otherwise.
void declare_default_namespace(std::string& text);


}  // namespace quarvid

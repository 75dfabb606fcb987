/*
 * Holds the shared groundwork of the style stages: finding and changing a sheet's index maps,
 * keeping numbered lists of style entries, and editing the styles text. Index lookups prefer a map
 * made by a stage and fall back to the model's, which is copied only when a stage first changes
 * that sheet. Entry lists are read from the text, grow by interning, and are written back as whole
 * sections. The text functions work on byte offsets and change the string in place, so views into
 * it taken beforehand are stale afterwards.
 */
#include "writer/style_sheet_text.h"

#include <algorithm>
#include <limits>

#include "types/result.h"
#include "types/unicode.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {

const CellIds* cell_styles_in_force(const Vm& vm, const StyleIndexMaps& maps, std::string_view key) {
  if (auto it = maps.cells.find(std::string(key)); it != maps.cells.end()) return &it->second;
  const SheetEntry* entry = vm.entry(key);
  return entry ? &entry->cell_style_ids : nullptr;
}

std::uint32_t cell_style_in_force(const CellIds* map, std::uint64_t cell_key) {
  return map ? map->get(cell_key).value_or(0) : 0;
}

CellIds& cell_styles_to_change(const Vm& vm, StyleIndexMaps& maps, const std::string& key) {
  auto it = maps.cells.find(key);
  if (it != maps.cells.end()) return it->second;
  const SheetEntry* entry = vm.entry(key);
  // The copy must be complete, since a map held here replaces the model's for the whole sheet;
  // starting empty would lose the styles of unpatched cells.
  return maps.cells.emplace(key, entry ? entry->cell_style_ids : CellIds{}).first->second;
}

void overlay_cell_styles(const Vm& vm, StyleIndexMaps& maps, const std::string& key, const CellIds& changes) {
  const CellIds* base = cell_styles_in_force(vm, maps, key);
  // `base` may point at the very map being replaced, so the result is built in full before it is
  // stored.
  CellIds result = base ? CellIds::overlaid(*base, changes) : changes;
  maps.cells.insert_or_assign(key, std::move(result));
}

// Bands that end above the asked row are skipped for good, so asking for an earlier row afterwards
// can miss its styles. Several columns of one row are answered from the same band.
std::uint32_t StyleCursor::at(std::uint32_t row, std::uint32_t col) {
  while (next_ < bands_.size() && bands_[next_].last_row < row) ++next_;
  if (next_ == bands_.size() || bands_[next_].first_row > row) return 0;
  const std::span<const CellIds::Span> spans = bands_[next_].spans;
  // Finds the first span starting past the column; the one before it is the only candidate. With
  // spans 2..4 and 6..9, column 5 lands on 2..4, which ends too early, so the answer is 0.
  const auto after = std::upper_bound(spans.begin(), spans.end(), col,
                                      [](std::uint32_t c, const CellIds::Span& s) { return c < s.first; });
  if (after == spans.begin()) return 0;
  const CellIds::Span& s = *std::prev(after);
  return col <= s.last ? s.id : 0;
}

std::map<std::uint32_t, std::uint32_t>& row_styles_to_change(const Vm& vm, StyleIndexMaps& maps,
                                                             const std::string& key) {
  auto it = maps.rows.find(key);
  if (it != maps.rows.end()) return it->second;
  const SheetEntry* entry = vm.entry(key);
  return maps.rows.emplace(key, entry ? entry->row_style_ids : std::map<std::uint32_t, std::uint32_t>{})
      .first->second;
}

std::vector<ColumnStyleSpan>& column_styles_to_change(const Vm& vm, StyleIndexMaps& maps, const std::string& key) {
  auto it = maps.columns.find(key);
  if (it != maps.columns.end()) return it->second;
  const SheetEntry* entry = vm.entry(key);
  return maps.columns.emplace(key, entry ? entry->column_style_ids : std::vector<ColumnStyleSpan>{}).first->second;
}

StyleEntryList::StyleEntryList(const std::vector<std::string_view>& entries, std::string_view fallback) {
  entries_.reserve(entries.empty() ? 1 : entries.size());
  if (entries.empty()) {
    push(std::string(fallback));
    return;
  }
  for (const std::string_view e : entries) push(std::string(e));
}

void StyleEntryList::push(std::string text) {
  if (entries_.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw InternalError("style entry list outgrew 32-bit indices");
  }
  // Keeps the first index of a repeated text. Entries A, B, A keep positions 0, 1 and 2, so
  // existing references stay right, while interning A gives 0.
  first_index_.try_emplace(text, static_cast<std::uint32_t>(entries_.size()));
  entries_.push_back(std::move(text));
}

std::string_view StyleEntryList::at_or(std::uint32_t index, std::string_view fallback) const {
  return index < entries_.size() ? std::string_view(entries_[index]) : fallback;
}

std::uint32_t StyleEntryList::intern(std::string_view text) {
  if (const auto it = first_index_.find(std::string_view(text)); it != first_index_.end()) return it->second;
  push(std::string(text));
  return static_cast<std::uint32_t>(entries_.size() - 1);
}

std::string StyleEntryList::block(std::string_view name) const {
  // The name is written twice; the other 14 fixed characters and at most ten digits of the count
  // fit in 32.
  std::size_t total = 2 * name.size() + 32;
  for (const std::string& e : entries_) total += e.size();
  std::string out;
  out.reserve(total);
  out.append("<").append(name).append(" count=\"");
  append_decimal(out, static_cast<std::uint64_t>(entries_.size()));
  out.append("\">");
  for (const std::string& e : entries_) out.append(e);
  out.append("</").append(name).append(">");
  return out;
}

std::string utf8_lossy_copy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  for (std::size_t pos = 0; pos < bytes.size();) utf8_append(out, utf8_next(bytes, pos));
  return out;
}

std::size_t find_start_tag_offset(std::string_view text, std::string_view name) {
  std::size_t pos = 0;
  while (const auto tag = find_next_start_tag(text, pos)) {
    if (local_name(tag->name) == name) return tag->offset;
    // Moves just past this tag's start, so elements nested inside it are searched too.
    pos = tag->offset + 1;
  }
  return std::string_view::npos;
}

std::size_t find_root_close_offset(std::string_view text) {
  const auto root = find_next_start_tag(text, 0);
  if (!root || root->self_closing()) return std::string_view::npos;
  std::string close = "</";
  close.append(root->name).append(">");
  const std::size_t at = text.rfind(close);
  // A match before the end of the root's start tag is no closing tag of the root.
  return at == std::string_view::npos || at < root->end() ? std::string_view::npos : at;
}

bool splice_style_section(std::string& text, std::string_view name, std::string_view block) {
  if (const auto old = find_element_xml(text, name)) {
    // The offset is taken before the replacement, while the found view still points into `text`.
    const std::size_t at = static_cast<std::size_t>(old->data() - text.data());
    text.replace(at, old->size(), block);
    return true;
  }
  static constexpr std::string_view kOrder[] = {"numFmts",  "fonts", "fills",       "borders", "cellStyleXfs", "cellXfs",
                                                "cellStyles", "dxfs", "tableStyles", "colors",  "extLst"};
  std::size_t at = std::string::npos;
  bool after = false;
  for (const std::string_view section : kOrder) {
    // Takes the smallest offset among the later sections, whatever order the text has them in. A
    // missing one gives npos, which never wins the minimum. Borders, for instance, go before
    // cellXfs if that comes first.
    if (after) at = std::min(at, find_start_tag_offset(text, section));
    if (section == name) after = true;
  }
  if (at == std::string::npos) at = find_root_close_offset(text);
  if (at == std::string::npos) return false;
  text.insert(at, block);
  return true;
}

void declare_default_namespace(std::string& text) {
  const auto root = find_next_start_tag(text, 0);
  if (!root || root->name.find(':') == std::string_view::npos) return;
  AttributeWalker walker(root->attr_part);
  RawAttribute raw;
  while (walker.next(raw)) {
    if (raw.name == "xmlns") return;  // a default namespace of its own: leave it
  }
  std::string decl = " xmlns=\"";
  decl.append(kSpreadsheetNamespace).append("\"");
  // Goes directly behind the root's name: for <x:styleSheet at offset 0 that is position 13, ahead
  // of the attributes already there.
  text.insert(root->offset + 1 + root->name.size(), decl);
}

}  // namespace quarvid

// The workbook record and its sheet registry: construction, sheet keys,
// lookup, the active sheet and sheet creation.
#include "vm/vm.h"

#include <algorithm>

#include "types/closest_name.h"
#include "types/unicode.h"

namespace quarvid {

namespace {

// Already in the lower-case form sheet_key produces, so the constructor can use it as a key
// directly.
constexpr std::string_view kFirstSheet = "sheet1";

std::string not_found(std::string_view name) {
  std::string msg = "Sheet '";
  msg.append(name);
  msg += "' not found";
  return msg;
}

}  // namespace

std::string_view sheet_state_text(SheetState state) {
  switch (state) {
    case SheetState::Visible: return "visible";
    case SheetState::Hidden: return "hidden";
    case SheetState::VeryHidden: return "veryHidden";
  }
  // Reached only by a value outside the three enumerators.
  throw InternalError("unknown sheet state");
}

// The inverse of sheet_state_text. The match is exact, case included, so "Hidden" gives nothing.
std::optional<SheetState> sheet_state_from_text(std::string_view text) {
  if (text == "visible") return SheetState::Visible;
  if (text == "hidden") return SheetState::Hidden;
  if (text == "veryHidden") return SheetState::VeryHidden;
  return std::nullopt;
}

// Sets up what the other methods keep: the map and the tab order hold the same keys, and the
// active sheet is one of them.
Vm::Vm() : active_sheet_(kFirstSheet) {
  sheets_.try_emplace(std::string(kFirstSheet));
  sheet_order_.emplace_back(kFirstSheet);
}

// Every sheet key in the system comes from here: full Unicode lower-casing,
// with an ASCII fast path for the common names.
std::optional<SourceSheetShift> source_shift_of(const ChangeMarks& marks, const SheetEntry& entry) {
  if (!entry.source) return std::nullopt;
  const SheetSource& source = *entry.source;
  SourceSheetShift out;
  // The copy number is 1-based and 0 means no copy, so 2 reads copied_sheets[1]. A number beyond
  // the list falls through to the sheet's own source below.
  if (source.copy != 0 && source.copy <= marks.copied_sheets.size()) {
    const SourceSheetCopy& copy = marks.copied_sheets[source.copy - 1];
    out.part_path = copy.part_path;
    out.source_key = copy.source_key;
    out.copy = source.copy;
    return out;
  }
  if (!source.part_path || !source.loaded_name) return std::nullopt;
  out.part_path = *source.part_path;
  // The key comes from the loaded name, not from the entry's present key, so rekeying the sheet
  // does not change it.
  out.source_key = Vm::sheet_key(*source.loaded_name);
  return out;
}

std::string Vm::sheet_key(std::string_view name) {
  return is_ascii(name) ? ascii_lower(name) : to_lower(name);
}

// Expects a finished key and does no lower-casing, so names must go through sheet_key first. The
// pointer leads into a map node and stays valid while other sheets come and go.
SheetEntry* Vm::entry(std::string_view key) {
  auto it = sheets_.find(std::string(key));
  return it == sheets_.end() ? nullptr : &it->second;
}

const SheetEntry* Vm::entry(std::string_view key) const {
  auto it = sheets_.find(std::string(key));
  return it == sheets_.end() ? nullptr : &it->second;
}

Sheet* Vm::sheet_by_name(std::string_view name) {
  // The caller may write through the returned pointer unseen, so the cells are marked as changed
  // beforehand, even if the sheet turns out to be missing. The const overload needs no mark.
  mark_cells_changed();
  SheetEntry* e = entry(sheet_key(name));
  return e ? &e->cells : nullptr;
}

const Sheet* Vm::sheet_by_name(std::string_view name) const {
  const SheetEntry* e = entry(sheet_key(name));
  return e ? &e->cells : nullptr;
}

Result<std::string> Vm::resolve_sheet_arg(const std::optional<std::string>& name) const {
  if (!name) return active_sheet_;
  std::string key = sheet_key(*name);
  if (!sheets_.contains(key)) return fail(not_found(*name));
  return key;
}

SheetEntry& Vm::active_entry() {
  SheetEntry* e = entry(active_sheet_);
  // A missing active sheet is a broken invariant, not a user error, so it throws instead of
  // returning a failure. This also happens between remove_all_sheets and the next successful
  // select_active_sheet.
  if (!e) throw InternalError("active sheet must exist");
  return *e;
}

const SheetEntry& Vm::active_entry() const {
  const SheetEntry* e = entry(active_sheet_);
  if (!e) throw InternalError("active sheet must exist");
  return *e;
}

Sheet& Vm::active_sheet_mut() {
  mark_cells_changed();
  return active_entry().cells;
}

const Sheet& Vm::active_sheet() const { return active_entry().cells; }

Status Vm::select_active_sheet(std::string_view name) {
  std::string key = sheet_key(name);
  // Checked before the assignment, so an unknown name leaves the active sheet as it was.
  if (!sheets_.contains(key)) return fail(not_found(name));
  active_sheet_ = std::move(key);
  // The occupancy index describes the active sheet, so switching sheets outdates it even though no
  // cell changed.
  mark_cells_changed();
  return {};
}

std::vector<std::string> Vm::sorted_sheet_names() const {
  // std::map keeps its keys in byte order already.
  std::vector<std::string> names;
  names.reserve(sheets_.size());
  for (const auto& [key, e] : sheets_) names.push_back(key);
  return names;
}

Status Vm::check_sheet_editable(std::string_view key, std::string_view name) const {
  // The key decides; the name serves only the message, so the user sees their own spelling.
  if (!protected_sheets.contains(std::string(key))) return {};
  std::string msg = "Cannot edit: sheet '";
  msg.append(name);
  msg += "' is protected";
  return fail(std::move(msg));
}

void Vm::set_sheet(std::string_view name, std::optional<std::size_t> index) {
  std::string key = sheet_key(name);
  // An existing sheet is left untouched, and the index is then ignored: nothing is moved.
  if (sheets_.contains(key)) return;
  SheetEntry entry;
  entry.source = SheetSource{.name = std::string(name)};
  insert_sheet(std::move(key), std::move(entry), index);
}

// Leaves no active sheet. Adding one through set_sheet does not make it active;
// select_active_sheet has to follow.
void Vm::remove_all_sheets() {
  sheets_.clear();
  sheet_order_.clear();
  active_sheet_.clear();
}

Result<SheetState> Vm::sheet_state(std::string_view name) const {
  const SheetEntry* e = entry(sheet_key(name));
  if (!e) return fail(not_found(name));
  return e->state.value_or(SheetState::Visible);
}

// Unlike the plain lookups, a miss also fills last_error_detail. The key must be the one sheet_key
// gives for this name, as it is not derived again here.
Status Vm::require_sheet(std::string_view name, std::string_view key) {
  if (sheets_.contains(std::string(key))) return {};
  ErrorDetail detail;
  detail.text = "Worksheets(\"" + std::string(name) + "\")";
  detail.name = std::string(name);
  detail.sheet_keys = sorted_sheet_names();
  detail.suggestion = closest_name(name, detail.sheet_keys);
  last_error_detail = std::move(detail);
  return fail(not_found(name));
}

SheetEntry& Vm::insert_sheet(std::string key, SheetEntry entry, std::optional<std::size_t> index) {
  if (sheets_.contains(key)) throw InternalError("insert_sheet: the key is in use");
  // An index past the end appends: with three sheets, 10 becomes 3.
  const std::size_t pos = index ? std::min(*index, sheet_order_.size()) : sheet_order_.size();
  // Everything that allocates comes before the first change: the order list
  // has room, so inserting the key there after the entry cannot fail.
  std::string order_key = key;
  sheet_order_.reserve(sheet_order_.size() + 1);
  SheetEntry& added = sheets_.emplace(std::move(key), std::move(entry)).first->second;
  sheet_order_.insert(sheet_order_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(order_key));
  return added;
}

void Vm::place_sheet(std::string_view key, std::size_t index) {
  const auto it = std::find(sheet_order_.begin(), sheet_order_.end(), key);
  if (it == sheet_order_.end()) throw InternalError("place_sheet: unknown key");
  std::string moved = std::move(*it);
  sheet_order_.erase(it);
  // The index counts positions after the removal. Moving a to 2 in [a, b, c] first leaves [b, c],
  // then gives [b, c, a].
  const std::size_t pos = std::min(index, sheet_order_.size());
  sheet_order_.insert(sheet_order_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(moved));
}

void Vm::erase_sheet(std::string_view key) {
  const auto it = std::find(sheet_order_.begin(), sheet_order_.end(), key);
  if (it == sheet_order_.end() || sheet_order_.size() < 2) throw InternalError("erase_sheet: unknown or last sheet");
  // The key may view a string held by this object, such as an entry of the tab order, that the
  // steps below change or destroy; the copy outlives them.
  const std::string owned(key);
  // The successor is chosen while the iterator and its neighbours still exist. With [a, b, c],
  // deleting b activates c and deleting c activates b; the check for at least two sheets
  // guarantees a neighbour.
  if (active_sheet_ == owned) {
    // The next tab, or the previous one when the deleted sheet was the last.
    active_sheet_ = it + 1 != sheet_order_.end() ? *(it + 1) : *(it - 1);
    mark_cells_changed();
  }
  sheet_order_.erase(it);
  sheets_.erase(owned);
  // Without these erasures a later sheet given the same key would inherit the old one's marks and
  // protection.
  changes.validations_changed.erase(owned);
  changes.autofilters_changed.erase(owned);
  protected_sheets.erase(owned);
}

void Vm::rekey_sheet(std::string_view old_key, const std::string& new_key) {
  if (old_key == new_key) return;
  const std::string owned(old_key);
  if (!sheets_.contains(owned) || sheets_.contains(new_key)) throw InternalError("rekey_sheet: unknown or taken key");
  // Every copy of the new key is made before the first change; the changes
  // then only move strings and relink map nodes, which cannot fail.
  std::string copies[6] = {new_key, new_key, new_key, new_key, new_key, new_key};
  // Extracting the node changes the key without moving the SheetEntry, so pointers to the entry
  // hold after it is inserted again.
  auto node = sheets_.extract(owned);
  node.key() = std::move(copies[0]);
  sheets_.insert(std::move(node));
  if (const auto it = std::find(sheet_order_.begin(), sheet_order_.end(), old_key); it != sheet_order_.end())
    *it = std::move(copies[1]);
  if (active_sheet_ == owned) active_sheet_ = std::move(copies[2]);
  // Copies 0 to 2 belong to the map, the tab order and the active sheet; 3 to 5 go to the three
  // sets, one each, whether or not a set contains the sheet.
  std::size_t next = 3;
  for (std::set<std::string>* marks : {&changes.validations_changed, &changes.autofilters_changed, &protected_sheets}) {
    auto mark = marks->extract(owned);
    std::string& key = copies[next++];
    if (mark.empty()) continue;
    mark.value() = std::move(key);
    marks->insert(std::move(mark));
  }
}

}  // namespace quarvid

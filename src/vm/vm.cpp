// The workbook record and its sheet registry: construction, sheet keys,
// lookup, the active sheet and sheet creation.
#include "vm/vm.h"

#include <algorithm>

#include "types/unicode.h"

namespace quarvid {

namespace {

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
  throw InternalError("unknown sheet state");
}

std::optional<SheetState> sheet_state_from_text(std::string_view text) {
  if (text == "visible") return SheetState::Visible;
  if (text == "hidden") return SheetState::Hidden;
  if (text == "veryHidden") return SheetState::VeryHidden;
  return std::nullopt;
}

Vm::Vm() : active_sheet_(kFirstSheet) {
  sheets_.try_emplace(std::string(kFirstSheet));
  sheet_order_.emplace_back(kFirstSheet);
}

// Every sheet key in the system comes from here: full Unicode lower-casing,
// with an ASCII fast path for the common names.
std::string Vm::sheet_key(std::string_view name) {
  return is_ascii(name) ? ascii_lower(name) : to_lower(name);
}

SheetEntry* Vm::entry(std::string_view key) {
  auto it = sheets_.find(std::string(key));
  return it == sheets_.end() ? nullptr : &it->second;
}

const SheetEntry* Vm::entry(std::string_view key) const {
  auto it = sheets_.find(std::string(key));
  return it == sheets_.end() ? nullptr : &it->second;
}

Sheet* Vm::sheet_by_name(std::string_view name) {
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
  if (!sheets_.contains(key)) return fail(not_found(name));
  active_sheet_ = std::move(key);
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
  if (!protected_sheets.contains(std::string(key))) return {};
  std::string msg = "Cannot edit: sheet '";
  msg.append(name);
  msg += "' is protected";
  return fail(std::move(msg));
}

void Vm::set_sheet(std::string_view name, std::optional<std::size_t> index) {
  std::string key = sheet_key(name);
  if (sheets_.contains(key)) return;
  const std::size_t pos = index ? std::min(*index, sheet_order_.size()) : sheet_order_.size();
  // Everything that allocates comes before the first change, which cannot
  // fail: the entry is built aside and the order list has room.
  SheetEntry e;
  e.source = SheetSource{.name = std::string(name)};
  std::string order_key = key;
  sheet_order_.reserve(sheet_order_.size() + 1);
  sheets_.emplace(std::move(key), std::move(e));  // a throw here changes nothing
  sheet_order_.insert(sheet_order_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(order_key));
}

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

}  // namespace quarvid

#include "vm/sheet.h"

#include "types/merge_sort.h"

namespace quarvid {

Cell::Cell(Value v, std::string formula)
    : value(std::move(v)), formula_(std::make_unique<std::string>(std::move(formula))) {}

Cell::Cell(const Cell& other)
    : value(other.value),
      formula_(other.formula_ ? std::make_unique<std::string>(*other.formula_) : nullptr) {}

Cell& Cell::operator=(const Cell& other) {
  if (this != &other) {
    value = other.value;
    formula_ = other.formula_ ? std::make_unique<std::string>(*other.formula_) : nullptr;
  }
  return *this;
}

std::optional<std::string> Cell::formula_opt() const {
  if (!formula_) return std::nullopt;
  return *formula_;
}

void Cell::set_formula(std::optional<std::string> text) {
  formula_ = text ? std::make_unique<std::string>(std::move(*text)) : nullptr;
}

const Cell* Sheet::find(std::uint32_t row, std::uint32_t col) const {
  auto it = cells_.find(pack_cell_key(row, col));
  return it == cells_.end() ? nullptr : &it->second;
}

Value Sheet::value_at(std::uint32_t row, std::uint32_t col) const {
  const Cell* cell = find(row, col);
  return cell ? cell->value : Value();
}

const Value& Sheet::value_ref(std::uint32_t row, std::uint32_t col) const {
  static const Value kEmpty;
  const Cell* cell = find(row, col);
  return cell ? cell->value : kEmpty;
}

void Sheet::put(std::uint32_t row, std::uint32_t col, Cell cell) {
  const bool counts = !cell.value.is_empty();
  auto [it, inserted] = cells_.try_emplace(pack_cell_key(row, col));
  const bool counted = !inserted && !it->second.value.is_empty();
  it->second = std::move(cell);
  if (inserted) note_new_key();
  note_value_at(row, col, counted, counts);
}

bool Sheet::replace_value(std::uint32_t row, std::uint32_t col, Value value) {
  auto it = cells_.find(pack_cell_key(row, col));
  if (it == cells_.end()) return false;
  const bool counted = !it->second.value.is_empty();
  const bool counts = !value.is_empty();
  it->second.value = std::move(value);
  note_value_at(row, col, counted, counts);
  return true;
}

bool Sheet::erase(std::uint32_t row, std::uint32_t col) {
  auto it = cells_.find(pack_cell_key(row, col));
  if (it == cells_.end()) return false;
  const bool counted = !it->second.value.is_empty();
  cells_.erase(it);
  order_dirty_ = true;
  note_value_at(row, col, counted, false);
  return true;
}

void Sheet::note_value_at(std::uint32_t row, std::uint32_t col, bool counted, bool counts) {
  if (!extent_) return;
  if (counts) {
    extent_->last_row = std::max(extent_->last_row, row);
    extent_->last_col = std::max(extent_->last_col, col);
  } else if (counted && (row == extent_->last_row || col == extent_->last_col)) {
    // A value left the edge of the used extent: it may shrink, so it is
    // found again on the next request.
    extent_.reset();
  }
}

void Sheet::clear() {
  cells_.clear();
  sorted_.clear();
  order_dirty_ = false;
  extent_ = UsedExtent{};
}

const std::vector<std::uint64_t>& Sheet::sorted_keys() const {
  if (order_dirty_ || sorted_.size() != cells_.size()) {
    sorted_.clear();
    sorted_.reserve(cells_.size());
    for (const auto& [key, cell] : cells_) sorted_.push_back(key);
    merge_sort(sorted_, [](std::uint64_t a, std::uint64_t b) { return a < b; });
    order_dirty_ = false;
  }
  return sorted_;
}

UsedExtent Sheet::used_extent() const {
  if (!extent_) {
    UsedExtent e;
    for (const auto& [key, cell] : cells_) {
      if (cell.value.is_empty()) continue;
      e.last_row = std::max(e.last_row, key_row(key));
      e.last_col = std::max(e.last_col, key_col(key));
    }
    extent_ = e;
  }
  return *extent_;
}

}  // namespace quarvid

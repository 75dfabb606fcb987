#include "vm/sheet.h"

#include "types/merge_sort.h"

namespace quarvid {

namespace {

// For lower_bound over the ordered list.
const auto kByKey = [](const auto& slot, std::uint64_t key) { return slot.key < key; };

}  // namespace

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

Sheet::Sheet(const Sheet& other) : cells_(other.cells_), extent_(other.extent_) {}

// The ordered list points into the map: it is never carried to another sheet.
Sheet::Sheet(Sheet&& other) noexcept : cells_(std::move(other.cells_)), extent_(other.extent_) { other.clear(); }

Sheet& Sheet::operator=(const Sheet& other) {
  if (this != &other) {
    cells_ = other.cells_;
    extent_ = other.extent_;
    order_.clear();
    order_stale_ = true;
  }
  return *this;
}

Sheet& Sheet::operator=(Sheet&& other) noexcept {
  if (this != &other) {
    cells_ = std::move(other.cells_);
    extent_ = other.extent_;
    order_.clear();
    order_stale_ = true;
    other.clear();
  }
  return *this;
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
  if (inserted) order_stale_ = true;  // a new position; the map may also have moved every cell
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
  order_stale_ = true;
  note_value_at(row, col, counted, false);
  return true;
}

void Sheet::commit_formulas(StagedFormulas& staged) noexcept {
  for (auto& [key, text] : staged) {
    auto it = cells_.find(key);
    if (it != cells_.end()) it->second.swap_formula(text);
  }
}

bool Sheet::move_cell(std::uint32_t row, std::uint32_t col, std::uint32_t to_row, std::uint32_t to_col) {
  auto it = cells_.find(pack_cell_key(row, col));
  if (it == cells_.end()) return false;
  Cell cell = std::move(it->second);
  erase(row, col);
  put(to_row, to_col, std::move(cell));
  return true;
}

void Sheet::reserve(std::size_t n) {
  const std::size_t capacity = cells_.capacity();
  cells_.reserve(n);
  if (cells_.capacity() != capacity) order_stale_ = true;  // every cell moved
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
  order_.clear();
  order_stale_ = true;
  extent_ = UsedExtent{};
}

const std::vector<Sheet::Slot>& Sheet::order() const {
  if (order_stale_ || order_.size() != cells_.size()) {
    order_.clear();
    order_.reserve(cells_.size());
    for (const auto& [key, cell] : cells_) order_.push_back(Slot{key, &cell});
    merge_sort(order_, [](const Slot& a, const Slot& b) { return a.key < b.key; });
    order_stale_ = false;
  }
  return order_;
}

Sheet::RowCursor Sheet::row_cursor(std::uint32_t first_row, std::uint32_t last_row) const {
  return rows_in(CellRange{first_row, 0, last_row, UINT32_MAX});
}

Sheet::RowCursor Sheet::rows_in(const CellRange& range) const {
  const CellRange r = normalized(range);
  const std::vector<Slot>& slots = order();
  const Slot* begin = slots.data();
  const Slot* end = begin + slots.size();
  const Slot* from = std::lower_bound(begin, end, pack_cell_key(r.r1, 0), kByKey);
  const Slot* to = r.r2 == UINT32_MAX ? end : std::lower_bound(from, end, pack_cell_key(r.r2 + 1, 0), kByKey);
  return RowCursor(from, to, r.c1, r.c2);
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

Sheet::RowCursor::RowCursor(const Slot* from, const Slot* end, std::uint32_t c1, std::uint32_t c2)
    : first_(end), last_(end), end_(end), c1_(c1), c2_(c2) {
  settle(from);
}

void Sheet::RowCursor::settle(const Slot* from) {
  const Slot* p = from;
  while (p != end_) {
    const std::uint32_t row = key_row(p->key);
    if (key_col(p->key) < c1_) {
      p = std::lower_bound(p, end_, pack_cell_key(row, c1_), kByKey);
      if (p == end_) break;
      if (key_row(p->key) != row) continue;  // nothing at or right of c1 in this row
    }
    const Slot* q = p;
    while (q != end_ && key_row(q->key) == row && key_col(q->key) <= c2_) ++q;
    if (q != p) {
      first_ = p;
      last_ = q;
      return;
    }
    // Every cell of the row lies right of the columns: on to the next row.
    p = row == UINT32_MAX ? end_ : std::lower_bound(p, end_, pack_cell_key(row + 1, 0), kByKey);
  }
  first_ = last_ = end_;
}

void Sheet::RowCursor::next() {
  if (at_end()) return;
  const std::uint32_t current = row();
  const Slot* p = last_;
  // Cells of this row right of the columns are passed over in one step.
  if (p != end_ && key_row(p->key) == current)
    p = current == UINT32_MAX ? end_ : std::lower_bound(p, end_, pack_cell_key(current + 1, 0), kByKey);
  settle(p);
}

void Sheet::RowCursor::seek(std::uint32_t target) {
  if (at_end() || target <= row()) return;
  settle(std::lower_bound(first_, end_, pack_cell_key(target, 0), kByKey));
}

}  // namespace quarvid

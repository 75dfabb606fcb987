#include "vm/sheet.h"

#include <utility>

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

Sheet::Sheet(const Sheet& other) : rows_(other.rows_), size_(other.size_), extent_(other.extent_) {}

// The ordered list points into the row map: it is never carried to another sheet.
Sheet::Sheet(Sheet&& other) noexcept : rows_(std::move(other.rows_)), size_(other.size_), extent_(other.extent_) {
  other.clear();
}

Sheet& Sheet::operator=(const Sheet& other) {
  if (this != &other) {
    Rows copy(other.rows_);  // a throw leaves this sheet as it was
    rows_ = std::move(copy);
    size_ = other.size_;
    extent_ = other.extent_;
    order_.clear();
    order_stale_ = true;
  }
  return *this;
}

Sheet& Sheet::operator=(Sheet&& other) noexcept {
  if (this != &other) {
    rows_ = std::move(other.rows_);
    size_ = other.size_;
    extent_ = other.extent_;
    order_.clear();
    order_stale_ = true;
    other.clear();
  }
  return *this;
}

const Cell* Sheet::find(std::uint32_t row, std::uint32_t col) const {
  auto it = rows_.find(row);
  if (it == rows_.end()) return nullptr;
  const auto i = it->second.index(col);
  return i ? &it->second.cells[*i] : nullptr;
}

Cell* Sheet::find_mutable(std::uint32_t row, std::uint32_t col) {
  return const_cast<Cell*>(std::as_const(*this).find(row, col));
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

void Sheet::make_room(Row& row) {
  if (row.cols.size() < row.cols.capacity() && row.cells.size() < row.cells.capacity()) return;
  // A new row starts as wide as the last one filled (rows of a table are
  // alike), within reason; a full row doubles.
  constexpr std::size_t kMaxFirstWidth = 64;
  const std::size_t want =
      row.cols.empty() ? std::clamp<std::size_t>(width_hint_, 1, kMaxFirstWidth) : row.cols.size() * 2;
  // Each reserve either succeeds or leaves its array as it was.
  row.cols.reserve(std::max(want, row.cols.capacity()));
  row.cells.reserve(std::max(want, row.cells.capacity()));
}

Cell& Sheet::slot(std::uint32_t row, std::uint32_t col, bool& added) {
  auto [it, new_row] = rows_.try_emplace(row);
  if (new_row) order_stale_ = true;  // a new row; the map may also have moved every row
  Row& r = it->second;
  const std::size_t i = r.lower(col);
  added = !(i < r.cols.size() && r.cols[i] == col);
  if (!added) return r.cells[i];
  try {
    make_room(r);
  } catch (...) {
    if (new_row) rows_.erase(it);
    throw;
  }
  // Within capacity an insert only moves elements: it cannot throw.
  r.cols.insert(r.cols.begin() + static_cast<std::ptrdiff_t>(i), col);
  r.cells.insert(r.cells.begin() + static_cast<std::ptrdiff_t>(i), Cell());
  ++size_;
  width_hint_ = r.cols.size();
  return r.cells[i];
}

void Sheet::put(std::uint32_t row, std::uint32_t col, Cell cell) {
  const bool counts = !cell.value.is_empty();
  bool added = false;
  Cell& here = slot(row, col, added);
  const bool counted = !added && !here.value.is_empty();
  here = std::move(cell);
  note_value_at(row, col, counted, counts);
}

bool Sheet::replace_value(std::uint32_t row, std::uint32_t col, Value value) {
  Cell* cell = find_mutable(row, col);
  if (!cell) return false;
  const bool counted = !cell->value.is_empty();
  const bool counts = !value.is_empty();
  cell->value = std::move(value);
  note_value_at(row, col, counted, counts);
  return true;
}

bool Sheet::erase(std::uint32_t row, std::uint32_t col) {
  auto it = rows_.find(row);
  if (it == rows_.end()) return false;
  Row& r = it->second;
  const auto i = r.index(col);
  if (!i) return false;
  const bool counted = !r.cells[*i].value.is_empty();
  r.cols.erase(r.cols.begin() + static_cast<std::ptrdiff_t>(*i));
  r.cells.erase(r.cells.begin() + static_cast<std::ptrdiff_t>(*i));
  --size_;
  if (r.cols.empty()) {
    rows_.erase(it);
    order_stale_ = true;
  }
  note_value_at(row, col, counted, false);
  return true;
}

void Sheet::commit_formulas(StagedFormulas& staged) noexcept {
  for (auto& [key, text] : staged)
    if (Cell* cell = find_mutable(key_row(key), key_col(key))) cell->swap_formula(text);
}

bool Sheet::move_cell(std::uint32_t row, std::uint32_t col, std::uint32_t to_row, std::uint32_t to_col) {
  if (row == to_row && col == to_col) return find(row, col) != nullptr;
  if (row == to_row) {
    // Within a row the cells are reordered in place: nothing is allocated.
    auto it = rows_.find(row);
    if (it == rows_.end()) return false;
    Row& r = it->second;
    const auto i = r.index(col);
    if (!i) return false;
    const bool counts = !r.cells[*i].value.is_empty();
    const std::size_t j = r.lower(to_col);
    if (j < r.cols.size() && r.cols[j] == to_col) {
      const bool counted = !r.cells[j].value.is_empty();
      r.cells[j] = std::move(r.cells[*i]);
      r.cols.erase(r.cols.begin() + static_cast<std::ptrdiff_t>(*i));
      r.cells.erase(r.cells.begin() + static_cast<std::ptrdiff_t>(*i));
      --size_;
      note_value_at(row, col, counts, false);
      note_value_at(to_row, to_col, counted, counts);
      return true;
    }
    const auto at = [](auto& v, std::size_t k) { return v.begin() + static_cast<std::ptrdiff_t>(k); };
    std::size_t to = j;
    if (j > *i) {
      std::rotate(at(r.cols, *i), at(r.cols, *i + 1), at(r.cols, j));
      std::rotate(at(r.cells, *i), at(r.cells, *i + 1), at(r.cells, j));
      to = j - 1;
    } else {
      std::rotate(at(r.cols, j), at(r.cols, *i), at(r.cols, *i + 1));
      std::rotate(at(r.cells, j), at(r.cells, *i), at(r.cells, *i + 1));
    }
    r.cols[to] = to_col;
    note_value_at(row, col, counts, false);
    note_value_at(to_row, to_col, false, counts);
    return true;
  }
  if (!find(row, col)) return false;
  // The target first: making it is the one step that may fail.
  bool added = false;
  Cell& target = slot(to_row, to_col, added);
  const bool counted = !added && !target.value.is_empty();
  Cell& source = *find_mutable(row, col);
  const bool counts = !source.value.is_empty();
  target = std::move(source);
  note_value_at(to_row, to_col, counted, counts);
  erase(row, col);
  note_value_at(row, col, counts, false);  // the moved-from value need not read as it was
  return true;
}

void Sheet::reserve(std::size_t n) {
  // Nothing to size up front: how many rows n cells fill is not known, and
  // each row gets its room as it is made.
  (void)n;
}

void Sheet::reserve(const CellRange& block) {
  const CellRange b = normalized(block);
  const std::uint64_t rows = std::uint64_t{b.r2} - b.r1 + 1;
  const std::uint64_t columns = std::uint64_t{b.c2} - b.c1 + 1;
  rows_.reserve(rows_.size() + static_cast<std::size_t>(rows));
  order_stale_ = true;  // the map may have moved every row
  for (std::uint64_t row = b.r1; row <= b.r2; ++row) {
    Row& r = rows_.try_emplace(static_cast<std::uint32_t>(row)).first->second;
    // Cells already stored in the block's columns are overwritten in place.
    const std::size_t first = r.lower(b.c1);
    const std::size_t stored = static_cast<std::size_t>(
        std::upper_bound(r.cols.begin() + static_cast<std::ptrdiff_t>(first), r.cols.end(), b.c2) - r.cols.begin()) - first;
    const std::size_t want = r.cols.size() + static_cast<std::size_t>(columns) - stored;
    r.cols.reserve(want);
    r.cells.reserve(want);
  }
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
  rows_.clear();
  size_ = 0;
  order_.clear();
  order_stale_ = true;
  extent_ = UsedExtent{};
}

const std::vector<Sheet::RowRef>& Sheet::order() const {
  if (order_stale_ || order_.size() != rows_.size()) {
    order_.clear();
    order_.reserve(rows_.size());
    for (const auto& [row, cells] : rows_) order_.push_back(RowRef{row, &cells});
    merge_sort(order_, [](const RowRef& a, const RowRef& b) { return a.row < b.row; });
    order_stale_ = false;
  }
  return order_;
}

Sheet::RowCursor Sheet::row_cursor(std::uint32_t first_row, std::uint32_t last_row) const {
  return rows_in(CellRange{first_row, 0, last_row, UINT32_MAX});
}

Sheet::RowCursor Sheet::rows_in(const CellRange& range) const {
  const CellRange r = normalized(range);
  const std::vector<RowRef>& refs = order();
  const RowRef* begin = refs.data();
  const RowRef* end = begin + refs.size();
  const auto by_row = [](const RowRef& ref, std::uint32_t row) { return ref.row < row; };
  const RowRef* from = std::lower_bound(begin, end, r.r1, by_row);
  const RowRef* to = r.r2 == UINT32_MAX ? end : std::lower_bound(from, end, r.r2 + 1, by_row);
  return RowCursor(from, to, r.c1, r.c2);
}

UsedExtent Sheet::used_extent() const {
  if (!extent_) {
    UsedExtent e;
    for (const auto& [row, r] : rows_) {
      for (std::size_t i = 0; i < r.cols.size(); ++i) {
        if (r.cells[i].value.is_empty()) continue;
        e.last_row = std::max(e.last_row, row);
        e.last_col = std::max(e.last_col, r.cols[i]);
      }
    }
    extent_ = e;
  }
  return *extent_;
}

Sheet::RowCursor::RowCursor(const RowRef* from, const RowRef* end, std::uint32_t c1, std::uint32_t c2)
    : at_(end), end_(end), c1_(c1), c2_(c2) {
  settle(from);
}

void Sheet::RowCursor::settle(const RowRef* from) {
  for (const RowRef* p = from; p != end_; ++p) {
    const Row& r = *p->cells;
    const std::size_t first = r.lower(c1_);
    std::size_t last = first;
    if (c2_ == UINT32_MAX) last = r.cols.size();
    else last = static_cast<std::size_t>(std::upper_bound(r.cols.begin() + static_cast<std::ptrdiff_t>(first),
                                                          r.cols.end(), c2_) - r.cols.begin());
    if (last > first) {
      at_ = p;
      first_ = first;
      last_ = last;
      return;
    }
  }
  at_ = end_;
}

void Sheet::RowCursor::next() {
  if (at_end()) return;
  settle(at_ + 1);
}

void Sheet::RowCursor::seek(std::uint32_t target) {
  if (at_end() || target <= row()) return;
  settle(std::lower_bound(at_, end_, target, [](const RowRef& ref, std::uint32_t row) { return ref.row < row; }));
}

}  // namespace quarvid

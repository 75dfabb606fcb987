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
  const Row& r = it->second;
  const std::size_t k = r.chunk_for(col);
  const Chunk& c = r.chunks[k];
  const std::size_t i = c.lower(col);
  return i < c.size() && c.cols[i] == col ? &c.cells[i] : nullptr;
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

Sheet::Chunk Sheet::make_chunk(std::size_t capacity) {
  Chunk c;
  c.cols.reserve(capacity);
  c.cells.reserve(capacity);
  return c;
}

Sheet::Row Sheet::row_of(Loose::iterator from, Loose::iterator to) {
  Row r;
  const auto n = static_cast<std::size_t>(to - from);
  r.chunks.reserve((n + kChunk - 1) / kChunk);
  for (std::size_t done = 0; done < n; done += kChunk) r.chunks.push_back(make_chunk(std::min(kChunk, n - done)));
  std::size_t k = 0;
  for (auto it = from; it != to; ++it) {
    if (it != from && it->first <= std::prev(it)->first)
      throw InternalError("remap_cells: two cells moved to one position");
    if (r.chunks[k].size() == kChunk) ++k;
    r.chunks[k].cols.push_back(key_col(it->first));
    r.chunks[k].cells.push_back(std::move(*it->second));
  }
  return r;
}

void Sheet::place_row(Rows& out, std::uint32_t row, Row&& r) {
  auto [it, made] = out.try_emplace(row, std::move(r));
  if (made) return;
  // Cells from more than one row land here: both rows' cells in column order.
  Loose both;
  Row& there = it->second;
  both.reserve(there.size() + r.size());
  const auto take = [&](Row& from) {
    for (Chunk& c : from.chunks)
      for (std::size_t i = 0; i < c.size(); ++i) both.emplace_back(pack_cell_key(row, c.cols[i]), &c.cells[i]);
  };
  take(there);
  take(r);
  merge_sort(both, [](const auto& a, const auto& b) { return a.first < b.first; });
  there = row_of(both.begin(), both.end());
}

std::size_t Sheet::appended_capacity(const Row& r) const {
  const std::size_t have = r.size();
  if (width_hint_ > have) return std::min(width_hint_ - have, kChunk);
  return kChunk / 4;
}

Cell& Sheet::insert_at(Row& r, std::size_t k, std::size_t i, std::uint32_t col) {
  if (r.chunks[k].full()) {
    if (r.chunks[k].size() < kChunk) {
      // Each reserve either succeeds or leaves its array as it was.
      const std::size_t want = std::min(kChunk, std::max<std::size_t>(4, r.chunks[k].size() * 2));
      r.chunks[k].cols.reserve(want);
      r.chunks[k].cells.reserve(want);
    } else {
      // Every allocation first: room for one more chunk, and the chunk.
      r.chunks.reserve(r.chunks.size() + 1);
      const bool appending = k + 1 == r.chunks.size() && i == r.chunks[k].size();
      Chunk fresh = make_chunk(appending ? appended_capacity(r) : kChunk);
      // Then only moves, which cannot fail. Past the end of the row the
      // new chunk starts empty; inside it the full chunk is split in two.
      const std::size_t split = k;
      if (!appending) {
        Chunk& full = r.chunks[split];
        const std::size_t half = full.size() / 2;
        fresh.cols.assign(full.cols.begin() + static_cast<std::ptrdiff_t>(half), full.cols.end());
        fresh.cells.assign(std::make_move_iterator(full.cells.begin() + static_cast<std::ptrdiff_t>(half)),
                           std::make_move_iterator(full.cells.end()));
        full.cols.resize(half);
        full.cells.erase(full.cells.begin() + static_cast<std::ptrdiff_t>(half), full.cells.end());
        if (i > half) {
          ++k;
          i -= half;
        }
      } else {
        ++k;
        i = 0;
      }
      r.chunks.insert(r.chunks.begin() + static_cast<std::ptrdiff_t>(split + 1), std::move(fresh));
    }
  }
  // Within capacity an insert only moves elements: it cannot throw.
  Chunk& c = r.chunks[k];
  c.cols.insert(c.cols.begin() + static_cast<std::ptrdiff_t>(i), col);
  c.cells.insert(c.cells.begin() + static_cast<std::ptrdiff_t>(i), Cell());
  ++size_;
  return c.cells[i];
}

Cell& Sheet::slot(std::uint32_t row, std::uint32_t col, bool& added) {
  auto [it, new_row] = rows_.try_emplace(row);
  Row& r = it->second;
  std::size_t k = 0, i = 0;
  if (new_row) {
    order_stale_ = true;  // a new row; the map may also have moved every row
    width_hint_ = last_row_cells_;
    try {
      r.chunks.reserve(1);
      r.chunks.push_back(make_chunk(std::clamp<std::size_t>(width_hint_, 1, kChunk)));
    } catch (...) {
      rows_.erase(it);
      throw;
    }
  } else {
    k = r.chunk_for(col);
    i = r.chunks[k].lower(col);
    if (i < r.chunks[k].size() && r.chunks[k].cols[i] == col) {
      added = false;
      return r.chunks[k].cells[i];
    }
  }
  added = true;
  Cell& made = insert_at(r, k, i, col);
  if (row == last_row_) {
    ++last_row_cells_;
  } else {
    last_row_ = row;
    last_row_cells_ = 1;
  }
  return made;
}

void Sheet::put(std::uint32_t row, std::uint32_t col, Cell cell) {
  const bool counts = !cell.value.is_empty();
  bool added = false;
  Cell& here = slot(row, col, added);
  const bool counted = !added && !here.value.is_empty();
  here = std::move(cell);
  note_value_at(row, col, counted, counts);
}

void Sheet::put_block(std::uint32_t top, std::uint32_t left, const std::vector<std::vector<Value>>& rows) {
  // Each row's chunks that the block touches are replaced by new ones
  // holding their cells and the block's. Every allocation comes first...
  struct Staged {
    std::uint32_t row;
    std::size_t from = 0, to = 0;  // the chunks replaced
    std::vector<Chunk> fresh;
  };
  std::vector<Staged> staged;
  staged.reserve(rows.size());
  std::size_t new_rows = 0;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const std::vector<Value>& values = rows[n];
    if (values.empty()) continue;
    Staged s{static_cast<std::uint32_t>(top + n), 0, 0, {}};
    const std::uint32_t right = static_cast<std::uint32_t>(left + (values.size() - 1));
    std::size_t kept = 0;
    const auto it = rows_.find(s.row);
    if (it == rows_.end()) {
      ++new_rows;
    } else {
      const Row& r = it->second;
      s.from = r.chunk_for(left);
      s.to = r.chunk_for(right) + 1;
      for (std::size_t k = s.from; k < s.to; ++k)
        for (const std::uint32_t col : r.chunks[k].cols) kept += col < left || col > right;
    }
    const std::size_t total = kept + values.size();
    s.fresh.reserve((total + kChunk - 1) / kChunk);
    for (std::size_t done = 0; done < total; done += kChunk) s.fresh.push_back(make_chunk(std::min(kChunk, total - done)));
    if (it != rows_.end()) {
      std::vector<Chunk>& chunks = it->second.chunks;
      chunks.reserve(chunks.size() - (s.to - s.from) + s.fresh.size());
    }
    staged.push_back(std::move(s));
  }
  rows_.reserve(rows_.size() + new_rows);
  // ... then the write, which only moves and copies values (copying a value
  // never allocates: texts are shared).
  for (Staged& s : staged) {
    const std::vector<Value>& values = rows[s.row - top];
    auto [it, made] = rows_.try_emplace(s.row);
    if (made) order_stale_ = true;
    Row& r = it->second;
    std::size_t out = 0;
    const auto emit = [&](std::uint32_t col, Cell&& cell) {
      if (s.fresh[out].size() == kChunk) ++out;
      s.fresh[out].cols.push_back(col);
      s.fresh[out].cells.push_back(std::move(cell));
    };
    Spot old{s.from, 0};
    const Spot old_end{s.to, 0};
    const auto step = [&](Spot& p) {
      if (++p.index == r.chunks[p.chunk].size()) {
        ++p.chunk;
        p.index = 0;
      }
    };
    for (std::size_t j = 0; j < values.size(); ++j) {
      const std::uint32_t col = static_cast<std::uint32_t>(left + j);
      for (; !(old == old_end) && r.col(old) < col; step(old)) emit(r.col(old), std::move(r.cell(old)));
      bool counted = false;
      if (!(old == old_end) && r.col(old) == col) {
        counted = !r.cell(old).value.is_empty();
        --size_;
        step(old);
      }
      emit(col, Cell(values[j]));
      ++size_;
      note_value_at(s.row, col, counted, !values[j].is_empty());
    }
    for (; !(old == old_end); step(old)) emit(r.col(old), std::move(r.cell(old)));
    if (made) {
      r.chunks = std::move(s.fresh);
    } else {
      r.chunks.erase(r.chunks.begin() + static_cast<std::ptrdiff_t>(s.from),
                     r.chunks.begin() + static_cast<std::ptrdiff_t>(s.to));
      r.chunks.insert(r.chunks.begin() + static_cast<std::ptrdiff_t>(s.from), std::make_move_iterator(s.fresh.begin()),
                      std::make_move_iterator(s.fresh.end()));
    }
  }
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

void Sheet::erase_at(Rows::iterator it, Spot s) {
  Row& r = it->second;
  Chunk& c = r.chunks[s.chunk];
  c.cols.erase(c.cols.begin() + static_cast<std::ptrdiff_t>(s.index));
  c.cells.erase(c.cells.begin() + static_cast<std::ptrdiff_t>(s.index));
  --size_;
  if (c.cols.empty()) r.chunks.erase(r.chunks.begin() + static_cast<std::ptrdiff_t>(s.chunk));
  if (r.chunks.empty()) {
    rows_.erase(it);
    order_stale_ = true;
  }
}

bool Sheet::erase(std::uint32_t row, std::uint32_t col) {
  auto it = rows_.find(row);
  if (it == rows_.end()) return false;
  const std::optional<Spot> s = it->second.spot(col);
  if (!s) return false;
  const bool counted = !it->second.cell(*s).value.is_empty();
  erase_at(it, *s);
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
    // Within a row the cell changes places with its neighbours up to the
    // target: nothing is allocated.
    auto it = rows_.find(row);
    if (it == rows_.end()) return false;
    Row& r = it->second;
    const std::optional<Spot> from = r.spot(col);
    if (!from) return false;
    const bool counts = !r.cell(*from).value.is_empty();
    if (const std::optional<Spot> target = r.spot(to_col)) {
      Cell& there = r.cell(*target);
      const bool counted = !there.value.is_empty();
      there = std::move(r.cell(*from));
      erase_at(it, *from);
      note_value_at(row, col, counts, false);
      note_value_at(to_row, to_col, counted, counts);
      return true;
    }
    const auto swap_cells = [&](Spot a, Spot b) {
      std::swap(r.chunks[a.chunk].cols[a.index], r.chunks[b.chunk].cols[b.index]);
      std::swap(r.cell(a), r.cell(b));
    };
    Spot at = *from;
    if (to_col > col) {
      for (;;) {
        Spot next = at.index + 1 < r.chunks[at.chunk].size() ? Spot{at.chunk, at.index + 1} : Spot{at.chunk + 1, 0};
        if (next.chunk == r.chunks.size() || r.col(next) > to_col) break;
        swap_cells(at, next);
        at = next;
      }
    } else {
      while (at.index > 0 || at.chunk > 0) {
        const Spot prev = at.index > 0 ? Spot{at.chunk, at.index - 1}
                                       : Spot{at.chunk - 1, r.chunks[at.chunk - 1].size() - 1};
        if (r.col(prev) < to_col) break;
        swap_cells(at, prev);
        at = prev;
      }
    }
    r.chunks[at.chunk].cols[at.index] = to_col;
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
      for (const Chunk& c : r.chunks) {
        for (std::size_t i = 0; i < c.size(); ++i) {
          if (c.cells[i].value.is_empty()) continue;
          e.last_row = std::max(e.last_row, row);
          e.last_col = std::max(e.last_col, c.cols[i]);
        }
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
    const Spot first = c1_ == 0 ? Spot{} : r.lower(c1_);
    const Spot last = c2_ == UINT32_MAX ? Spot{r.chunks.size(), 0} : r.upper(c2_);
    if (!(first == last)) {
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

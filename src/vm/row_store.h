// Items kept by (row, column) in rows of column chunks: the storage under a
// sheet's cells and under the per-cell tables beside them (style ids,
// number-format ids).
//
// A FlatMap (types/flat_map.h) from row number to the row's items, kept in
// column chunks of at most kChunk items (vm/row_chunk.h): each chunk is one
// allocation holding its columns ascending and the items beside them, and a
// row's first chunk sits in the row itself, so an item costs its own size
// and a 4-byte column and a narrow row one allocation (a hash slot per item
// costs more than twice that for a cell). Loading in document order appends
// to the last chunk of a row (a new chunk when it is full); an item put or
// erased in the middle of a row shifts at most one chunk, so no single edit
// costs the width of a wide row. The ordered views walk a list of the stored rows sorted on
// first use and kept until a row is added or removed (items changing inside a
// row never move the row), so repeated ordered reads of an unchanged store
// never sort again.
//
// Every change either completes or, when memory runs out, leaves the store as
// it was: the one allocating step of each comes before anything moves.
// Visitors are called as f(row, col, const T&); one that returns bool ends
// the walk early by returning false. The store must not change during a walk,
// and any change ends every cursor. The ordered views hand out View{row, col,
// const T&}.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "types/cell_range.h"
#include "types/result.h"
#include "types/flat_map.h"
#include "types/merge_sort.h"
#include "vm/cell_key.h"
#include "vm/row_chunk.h"

namespace quarvid {

// An item of a store as the ordered views hand it out by default.
template <typename T>
struct StoredItem {
  std::uint32_t row;
  std::uint32_t col;
  const T& item;
};

template <typename T, typename View = StoredItem<T>>
class RowStore {
  using Chunk = RowChunk<T>;
  struct Row;
  struct RowRef;
  struct Spot;

 public:
  class RowItems;
  class RowCursor;

  RowStore() = default;
  RowStore(const RowStore& other)
      : rows_(other.rows_), size_(other.size_), bottom_(other.bottom_), bottom_known_(other.bottom_known_) {}
  // The ordered list points into the row map: it is never carried to another store.
  RowStore(RowStore&& other) noexcept
      : rows_(std::move(other.rows_)), size_(other.size_), bottom_(other.bottom_), bottom_known_(other.bottom_known_) {
    other.clear();
  }
  RowStore& operator=(const RowStore& other) {
    if (this != &other) {
      Rows copy(other.rows_);  // a throw leaves this store as it was
      rows_ = std::move(copy);
      size_ = other.size_;
      bottom_ = other.bottom_;
      bottom_known_ = other.bottom_known_;
      forget_rows();
    }
    return *this;
  }
  RowStore& operator=(RowStore&& other) noexcept {
    if (this != &other) {
      rows_ = std::move(other.rows_);
      size_ = other.size_;
      bottom_ = other.bottom_;
      bottom_known_ = other.bottom_known_;
      forget_rows();
      other.clear();
    }
    return *this;
  }
  ~RowStore() = default;

  std::size_t size() const { return size_; }
  // The rows that hold an item.
  std::size_t row_count() const { return rows_.size(); }
  bool empty() const { return size_ == 0; }
  bool holds_row(std::uint32_t row) const { return rows_.contains(row); }
  // The last row that holds an item, 0 when none: known at once while rows
  // are only added, found again by one pass over the rows once the last
  // row went or the rows were laid out anew (remap).
  std::uint32_t last_row() const;
  // The column of a row's last item, 0 when the row holds none.
  std::uint32_t last_col(std::uint32_t row) const {
    const auto it = rows_.find(row);
    if (it == rows_.end()) return 0;
    const ChunkList<T>& chunks = it->second.chunks;
    return chunks[chunks.size() - 1].cols().back();
  }

  const T* find(std::uint32_t row, std::uint32_t col) const {
    auto it = rows_.find(row);
    if (it == rows_.end()) return nullptr;
    const Row& r = it->second;
    const Chunk& c = r.chunks[r.chunk_for(col)];
    const std::size_t i = c.lower(col);
    return i < c.size() && c.cols()[i] == col ? &c.items()[i] : nullptr;
  }
  T* find(std::uint32_t row, std::uint32_t col) { return const_cast<T*>(std::as_const(*this).find(row, col)); }

  // For a caller that knows the rows it will read next: starts loading where
  // `row` is kept; prefetch_items then (once that arrived) its first items.
  void prefetch(std::uint32_t row) const noexcept { rows_.prefetch(row); }
  void prefetch_items(std::uint32_t row) const noexcept {
    const auto it = rows_.find(row);
    if (it == rows_.end()) return;
    const Chunk& c = it->second.chunks[0];
    __builtin_prefetch(c.cols().data());
    __builtin_prefetch(c.items().data());
  }

  // The item at (row, col), made (value-initialised) when none is stored;
  // `added` says which. A throw changes nothing.
  T& slot(std::uint32_t row, std::uint32_t col, bool& added);

  // Drops the item at (row, col), first showing it to seen(const T&); false
  // when none is stored.
  template <typename F>
  bool erase(std::uint32_t row, std::uint32_t col, F&& seen);
  bool erase(std::uint32_t row, std::uint32_t col) {
    return erase(row, col, [](const T&) {});
  }

  // Moves the item at (row, col) to (to_row, to_col), replacing any item
  // there; false when none is stored. seen(const T& item, const T* replaced)
  // is shown both before anything moves. A move within one row allocates
  // nothing, so a batch of them cannot fail half way. The two positions
  // must differ.
  template <typename F>
  bool move(std::uint32_t row, std::uint32_t col, std::uint32_t to_row, std::uint32_t to_col, F&& seen);

  // A block of positions made room for: rows top.. of widths width(0),
  // width(1), ... from column left. Staging allocates everything a block
  // needs and changes no item, so blocks staged in several stores can then
  // be committed together without any failing.
  class Block;
  template <typename Width>
  Block stage_block(std::uint32_t top, std::uint32_t left, std::size_t rows, Width&& width);
  // Puts make(row, col, const T* replaced) at every position of the block,
  // which cannot fail (make must not throw). The store must not have changed
  // since the block was staged.
  template <typename Make>
  void commit_block(Block& block, Make&& make);
  // Stages and commits: whole or, when memory runs out, not at all.
  template <typename Width, typename Make>
  void put_block(std::uint32_t top, std::uint32_t left, std::size_t rows, Width&& width, Make&& make) {
    Block block = stage_block(top, left, rows, width);
    commit_block(block, make);
  }

  // Moves every item in one pass: f(row, col, T&) may change the item and
  // returns its new position, or none to drop it. No two kept items may land
  // on one position (InternalError).
  template <typename F>
  void remap(F&& f);

  // The rows first..last read once, for a caller that reads every row of a
  // long run and then moves them (a sort): f(row, RowItems) for each stored
  // row, in order, with its items inside the columns c1..c2 (maybe none).
  // The rows are found in one pass rather than a lookup each, and each
  // row's items are loaded while the rows before it are visited. What a
  // permutation of the run needs to know of each row is kept.
  // ahead(row, RowItems), when given, sees each row's items some rows
  // before f does, its chunk already loaded, to start loading what f will
  // follow from them (the text behind an item).
  class Run;
  struct NoAhead {
    void operator()(std::uint32_t, const RowItems&) const {}
  };
  template <typename F, typename Ahead = NoAhead>
  Run read_run(std::uint32_t first, std::uint32_t last, std::uint32_t c1, std::uint32_t c2, F&& f,
               Ahead&& ahead = {}) const;

  // The items of the rows of a run that lie in its columns moved to other
  // rows of the run, each row's to to[row - first] (a permutation of the
  // run); items outside the columns stay. In two steps, as a block: staging
  // allocates everything and changes nothing, committing only moves items
  // and cannot fail. The store must not change between reading the run and
  // committing. A row whose items all lie in the columns, going to a row
  // with none outside them, moves whole, no item moving; any other is
  // rebuilt from its items.
  class Permutation;
  Permutation stage_permutation(Run run, std::span<const std::uint32_t> to);
  Permutation stage_permutation(std::uint32_t first, std::uint32_t last, std::uint32_t c1, std::uint32_t c2,
                                std::span<const std::uint32_t> to) {
    return stage_permutation(read_run(first, last, c1, c2, [](std::uint32_t, const RowItems&) {}), to);
  }
  void commit_permutation(Permutation& p) noexcept;

  // Every item through f(T&), in no defined order; f must not throw.
  template <typename F>
  void update_each(F&& f) {
    for (auto& [row, r] : rows_)
      for (Chunk& c : r.chunks)
        for (T& item : c.items()) f(item);
  }

  void clear() {
    rows_.clear();
    size_ = 0;
    bottom_ = 0;
    bottom_known_ = true;
    forget_rows();
  }

  // Every item in (row, column) order / in no defined order.
  template <typename F>
  void for_each(F&& f) const {
    const std::vector<RowRef>& rows = order();
    const RowRef* end = rows.data() + rows.size();
    for (const RowRef* r = rows.data(); r != end; ++r) {
      prefetch_ahead(r, end);
      if (!visit_row(f, r->row, *r->at)) return;
    }
  }
  template <typename F>
  void for_each_unordered(F&& f) const {
    for (const auto& [row, r] : rows_)
      if (!visit_row(f, row, r)) return;
  }
  // The items inside the rectangle (corners in either order), in (row,
  // column) order, without probing empty positions of a sparse one; and the
  // same in no defined order.
  template <typename F>
  void for_each_in(const CellRange& range, F&& f) const;
  template <typename F>
  void for_each_in_unordered(const CellRange& range, F&& f) const;

  // The stored rows among first_row..last_row, in order.
  RowCursor row_cursor(std::uint32_t first_row = 0, std::uint32_t last_row = UINT32_MAX) const {
    return rows_in(CellRange{first_row, 0, last_row, UINT32_MAX});
  }
  // The rows of the rectangle (corners in either order) that hold an item
  // inside it; each row's items limited to the rectangle's columns.
  RowCursor rows_in(const CellRange& range) const;

  // The same items at the same positions.
  bool operator==(const RowStore& other) const {
    if (size_ != other.size_) return false;
    bool same = true;
    for_each_unordered([&](std::uint32_t row, std::uint32_t col, const T& item) {
      const T* there = other.find(row, col);
      same = there && *there == item;
      return same;
    });
    return same;
  }

 private:
  // The most items a chunk holds: a put or erase inside a row moves at most
  // this many items.
  static constexpr std::size_t kChunk = 128;
  // A walk of a run of rows loads a row 3 * kAhead rows before it reaches
  // it, the row's first chunk 2 * kAhead rows before and what the caller
  // follows from its items kAhead rows before: the rows sit at scattered
  // places of the map, the chunk is found through the row and a text
  // through the chunk, and each load must have arrived before the next
  // one reads it, or the walk waits on memory row after row.
  static constexpr std::size_t kAhead = 16;
  // A chunk's header, columns and first items: what a walk reading a row's
  // key reads; lines further on follow the loaded ones in memory, where the
  // processor's own prefetching finds them.
  static constexpr std::size_t kChunkLines = 2;
  static void load_row(const Row* r) noexcept {
    if (r) __builtin_prefetch(r);
  }
  static void load_items(const Row* r) noexcept {
    if (r) r->chunks[0].prefetch_lines(kChunkLines);
  }

  // A position in a row: chunk, then index in it. The end of a row is
  // (chunks.size(), 0); every other spot names an item.
  struct Spot {
    std::size_t chunk = 0;
    std::size_t index = 0;
    bool operator==(const Spot&) const = default;
  };
  // One stored row: its chunks in column order, none of them empty, at
  // least one.
  struct Row {
    ChunkList<T> chunks;
    // The chunk that holds col or would take it: the last one starting at
    // or before col, else the first.
    std::size_t chunk_for(std::uint32_t col) const {
      if (chunks.size() <= 1) return 0;
      const auto after = std::upper_bound(chunks.begin() + 1, chunks.end(), col,
                                          [](std::uint32_t c, const Chunk& ch) { return c < ch.cols().front(); });
      return static_cast<std::size_t>(after - chunks.begin()) - 1;
    }
    Spot normal(std::size_t k, std::size_t i) const {
      return i < chunks[k].size() ? Spot{k, i} : Spot{k + 1, 0};
    }
    // The first item at or after col / after col.
    Spot lower(std::uint32_t col) const {
      if (chunks.empty()) return {};
      const std::size_t k = chunk_for(col);
      return normal(k, chunks[k].lower(col));
    }
    Spot upper(std::uint32_t col) const {
      if (chunks.empty()) return {};
      const std::size_t k = chunk_for(col);
      const auto cols = chunks[k].cols();
      return normal(k, static_cast<std::size_t>(std::upper_bound(cols.begin(), cols.end(), col) - cols.begin()));
    }
    // col's item, if stored.
    std::optional<Spot> spot(std::uint32_t col) const {
      if (chunks.empty()) return std::nullopt;
      const std::size_t k = chunk_for(col);
      const std::size_t i = chunks[k].lower(col);
      if (i < chunks[k].size() && chunks[k].cols()[i] == col) return Spot{k, i};
      return std::nullopt;
    }
    std::size_t size() const {
      std::size_t n = 0;
      for (const Chunk& c : chunks) n += c.size();
      return n;
    }
    std::uint32_t col(Spot s) const { return chunks[s.chunk].cols()[s.index]; }
    T& item(Spot s) { return chunks[s.chunk].items()[s.index]; }
    void step(Spot& s) const {
      if (++s.index == chunks[s.chunk].size()) {
        ++s.chunk;
        s.index = 0;
      }
    }
  };
  // A stored row in the ordered list (the row stays put while no row is
  // added or removed).
  struct RowRef {
    std::uint32_t row;
    const Row* at;
  };
  // Rows lie wherever the row map and the allocator put them, so a walk in
  // row order waits on memory at every row of a large store unless it asks
  // ahead: for the row a few places on (its items) and for the one twice
  // as far (its place in the row map, read to find its items next time).
  static void prefetch_ahead(const RowRef* at, const RowRef* end) {
    constexpr std::ptrdiff_t kNear = 4;
    constexpr std::ptrdiff_t kFar = 8;
    if (end - at > kFar) __builtin_prefetch(at[kFar].at);
    if (end - at > kNear && !at[kNear].at->chunks.empty()) at[kNear].at->chunks[0].prefetch();
  }
  using Rows = FlatMap<std::uint32_t, Row>;
  // Items to be laid out, by their packed new positions.
  using Loose = std::vector<std::pair<std::uint64_t, T*>>;

  // Calls f, or tells whether the walk goes on when f answers.
  template <typename F>
  static bool visit(F& f, std::uint32_t row, std::uint32_t col, const T& item) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, std::uint32_t, std::uint32_t, const T&>>) {
      f(row, col, item);
      return true;
    } else {
      return static_cast<bool>(f(row, col, item));
    }
  }
  // Every item of a row in column order, while f goes on.
  template <typename F>
  static bool visit_row(F& f, std::uint32_t row, const Row& r) {
    for (const Chunk& c : r.chunks)
      for (std::size_t i = 0; i < c.size(); ++i)
        if (!visit(f, row, c.cols()[i], c.items()[i])) return false;
    return true;
  }
  // The items of a row from first up to last, while f goes on.
  template <typename F>
  static bool visit_span(F& f, std::uint32_t row, const Row& r, Spot first, Spot last) {
    for (Spot s = first; !(s == last); r.step(s))
      if (!visit(f, row, r.col(s), r.chunks[s.chunk].items()[s.index])) return false;
    return true;
  }
  static CellRange normalized(const CellRange& range) {
    return CellRange{std::min(range.r1, range.r2), std::min(range.c1, range.c2), std::max(range.r1, range.r2),
                     std::max(range.c1, range.c2)};
  }
  // Whether probing each row of the (normalized) rectangle is cheaper than
  // walking the sorted list of the stored rows (which may need sorting).
  bool probe_cheaper(const CellRange& r) const { return std::uint64_t{r.r2} - r.r1 < rows_.size(); }
  template <typename F>
  void probe_each(const CellRange& r, F& f) const;
  // The stored rows sorted by row, rebuilt when stale.
  const std::vector<RowRef>& order() const;
  // After a row was added or removed: keeps the last row known where it
  // can be.
  void note_row_added(std::uint32_t row) noexcept {
    if (bottom_known_) bottom_ = std::max(bottom_, row);
  }
  void note_row_removed(std::uint32_t row) noexcept {
    if (row == bottom_) bottom_known_ = false;
  }
  // After rows were added, removed or moved in memory.
  void forget_rows() {
    last_ = nullptr;
    order_.clear();
    order_stale_ = true;
  }
  static Chunk make_chunk(std::size_t capacity) { return Chunk(capacity); }
  // A stored row laid out from items in column order (moved from where
  // they are), in full chunks; two items on one position are an
  // InternalError.
  static Row row_of(typename Loose::iterator from, typename Loose::iterator to);
  // Stores r as `row` of out, merged with the items already there.
  static void place_row(Rows& out, std::uint32_t row, Row&& r);
  // Makes a value-initialised item for col at index i of chunk k (where it
  // belongs), splitting a full chunk first.
  T& insert_at(Row& r, std::size_t k, std::size_t i, std::uint32_t col);
  // Room for the items still expected in a row that has outgrown its last
  // chunk.
  std::size_t appended_capacity(const Row& r) const {
    const std::size_t have = r.size();
    if (width_hint_ > have) return std::min(width_hint_ - have, kChunk);
    return kChunk / 4;
  }
  // Drops the item at s of the row at `it` (and the chunk or row it empties).
  void erase_at(typename Rows::iterator it, Spot s);
  // How many items of a stored row (or none) have a column that is wanted.
  template <typename Wanted>
  static std::size_t count_items(const Row* r, Wanted wanted) {
    std::size_t n = 0;
    if (r != nullptr)
      for (const Chunk& c : r->chunks)
        for (const std::uint32_t col : c.cols()) n += wanted(col);
    return n;
  }
  // The stored rows first.. first + out.size() - 1, by row - first (null
  // where none is stored).
  void find_run(std::uint32_t first, std::vector<const Row*>& out) const;

  Rows rows_;
  std::size_t size_ = 0;  // stored items
  // A new row starts with room for as many items as the row filled before
  // it (the rows of a table are alike).
  std::size_t width_hint_ = 0;
  std::uint32_t last_row_ = 0;      // the row that got the last new item
  std::size_t last_row_items_ = 0;  // and how many it got in a row
  // That row while it stays where it is (a load puts row after row, so most
  // puts need no row lookup); null once any row may have moved or gone.
  Row* last_ = nullptr;
  mutable std::vector<RowRef> order_;
  mutable bool order_stale_ = true;
  // The last stored row, while bottom_known_.
  mutable std::uint32_t bottom_ = 0;
  mutable bool bottom_known_ = true;
};

// The items of part of one row, in column order:
// `for (const View& c : cursor.cells())`.
template <typename T, typename View>
class RowStore<T, View>::RowItems {
 public:
  class iterator {
   public:
    using value_type = View;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    View operator*() const { return View{row_, chunks_[at_.chunk].cols()[at_.index], chunks_[at_.chunk].items()[at_.index]}; }
    iterator& operator++() {
      if (++at_.index == chunks_[at_.chunk].size()) {
        ++at_.chunk;
        at_.index = 0;
      }
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    friend class RowItems;
    iterator(std::uint32_t row, const Chunk* chunks, Spot at) : row_(row), chunks_(chunks), at_(at) {}
    std::uint32_t row_ = 0;
    const Chunk* chunks_ = nullptr;
    Spot at_;
  };

  RowItems() = default;
  iterator begin() const { return iterator(row_, chunks_, first_); }
  iterator end() const { return iterator(row_, chunks_, last_); }
  bool empty() const { return first_ == last_; }
  // col's item among these, or null; reads only the chunk that holds it.
  const T* find(std::uint32_t col) const {
    for (std::size_t k = first_.chunk; k < last_.chunk || (k == last_.chunk && last_.index > 0); ++k) {
      const Chunk& c = chunks_[k];
      if (col > c.cols().back()) continue;
      const std::size_t i = c.lower(col);
      const bool inside = (k > first_.chunk || i >= first_.index) && (k < last_.chunk || i < last_.index);
      return inside && i < c.size() && c.cols()[i] == col ? &c.items()[i] : nullptr;
    }
    return nullptr;
  }

 private:
  friend class RowStore;
  friend class RowCursor;
  RowItems(std::uint32_t row, const Chunk* chunks, Spot first, Spot last)
      : row_(row), chunks_(chunks), first_(first), last_(last) {}
  std::uint32_t row_ = 0;
  const Chunk* chunks_ = nullptr;
  Spot first_;
  Spot last_;
};

// Walks the stored rows of a run of rows (or of a rectangle) in order:
//   for (auto rows = store.row_cursor(); !rows.at_end(); rows.next())
//     for (const View& c : rows.cells()) ...
// Only rows holding an item (inside the rectangle) are visited.
template <typename T, typename View>
class RowStore<T, View>::RowCursor {
 public:
  bool at_end() const { return at_ == end_; }
  // The current row; only before at_end().
  std::uint32_t row() const { return at_->row; }
  // Its items (inside the rectangle), in column order.
  RowItems cells() const { return RowItems(at_->row, at_->at->chunks.data(), first_, last_); }
  // On to the next stored row.
  void next() {
    if (at_end()) return;
    settle(at_ + 1);
  }
  // On to the first stored row at or after `row`; never moves back.
  void seek(std::uint32_t target) {
    if (at_end() || target <= row()) return;
    settle(std::lower_bound(at_, end_, target, [](const RowRef& ref, std::uint32_t r) { return ref.row < r; }));
  }

 private:
  friend class RowStore;
  RowCursor(const RowRef* from, const RowRef* end, std::uint32_t c1, std::uint32_t c2)
      : at_(end), end_(end), c1_(c1), c2_(c2) {
    settle(from);
  }
  // Settles on the first row at or after `from` with an item in the columns.
  void settle(const RowRef* from) {
    for (const RowRef* p = from; p != end_; ++p) {
      prefetch_ahead(p, end_);
      const Row& r = *p->at;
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

  const RowRef* at_;  // the current row; end_ when done
  const RowRef* end_;
  Spot first_;  // the current row's items in the columns: [first_, last_)
  Spot last_;
  std::uint32_t c1_;
  std::uint32_t c2_;
};

template <typename T, typename View>
typename RowStore<T, View>::Row RowStore<T, View>::row_of(typename Loose::iterator from, typename Loose::iterator to) {
  Row r;
  const auto n = static_cast<std::size_t>(to - from);
  r.chunks.reserve((n + kChunk - 1) / kChunk);
  for (std::size_t done = 0; done < n; done += kChunk) r.chunks.push_back(make_chunk(std::min(kChunk, n - done)));
  std::size_t k = 0;
  for (auto it = from; it != to; ++it) {
    if (it != from && it->first <= std::prev(it)->first)
      throw InternalError("remap_cells: two cells moved to one position");
    if (r.chunks[k].size() == kChunk) ++k;
    r.chunks[k].push_back(key_col(it->first), std::move(*it->second));
  }
  return r;
}

template <typename T, typename View>
void RowStore<T, View>::place_row(Rows& out, std::uint32_t row, Row&& r) {
  auto [it, made] = out.try_emplace(row, std::move(r));
  if (made) return;
  // Items from more than one row land here: both rows' items in column order.
  Loose both;
  Row& there = it->second;
  both.reserve(there.size() + r.size());
  const auto take = [&](Row& from) {
    for (Chunk& c : from.chunks)
      for (std::size_t i = 0; i < c.size(); ++i) both.emplace_back(pack_cell_key(row, c.cols()[i]), &c.items()[i]);
  };
  take(there);
  take(r);
  merge_sort(both, [](const auto& a, const auto& b) { return a.first < b.first; });
  there = row_of(both.begin(), both.end());
}

template <typename T, typename View>
T& RowStore<T, View>::insert_at(Row& r, std::size_t k, std::size_t i, std::uint32_t col) {
  if (r.chunks[k].full()) {
    if (r.chunks[k].size() < kChunk) {
      // Each reserve either succeeds or leaves its array as it was.
      const std::size_t want = std::min(kChunk, std::max<std::size_t>(4, r.chunks[k].size() * 2));
      r.chunks[k].reserve(want);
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
        full.move_tail(half, fresh);
        if (i > half) {
          ++k;
          i -= half;
        }
      } else {
        ++k;
        i = 0;
      }
      r.chunks.insert(split + 1, std::move(fresh));
    }
  }
  // Within capacity an insert only moves elements: it cannot throw.
  Chunk& c = r.chunks[k];
  c.insert(i, col, T());
  ++size_;
  return c.items()[i];
}

template <typename T, typename View>
T& RowStore<T, View>::slot(std::uint32_t row, std::uint32_t col, bool& added) {
  Row* r = last_ && row == last_row_ ? last_ : nullptr;
  if (!r) {
    auto [it, new_row] = rows_.try_emplace(row);
    if (new_row) {
      order_stale_ = true;  // a new row; the map may also have moved every row
      last_ = nullptr;
      width_hint_ = last_row_items_;
      try {
        it->second.chunks.reserve(1);
        it->second.chunks.push_back(make_chunk(std::clamp<std::size_t>(width_hint_, 1, kChunk)));
      } catch (...) {
        rows_.erase(it);
        throw;
      }
      added = true;
      T& made = insert_at(it->second, 0, 0, col);
      note_row_added(row);
      last_ = &it->second;
      last_row_ = row;
      last_row_items_ = 1;
      return made;
    }
    r = &it->second;
  }
  const std::size_t k = r->chunk_for(col);
  const std::size_t i = r->chunks[k].lower(col);
  if (i < r->chunks[k].size() && r->chunks[k].cols()[i] == col) {
    added = false;
    return r->chunks[k].items()[i];
  }
  added = true;
  T& made = insert_at(*r, k, i, col);
  if (row == last_row_) {
    ++last_row_items_;
  } else {
    last_row_ = row;
    last_row_items_ = 1;
  }
  last_ = r;
  return made;
}

template <typename T, typename View>
void RowStore<T, View>::erase_at(typename Rows::iterator it, Spot s) {
  Row& r = it->second;
  Chunk& c = r.chunks[s.chunk];
  c.erase(s.index);
  --size_;
  if (c.empty()) r.chunks.erase(s.chunk);
  if (r.chunks.empty()) {
    if (last_ == &r) last_ = nullptr;
    note_row_removed(it->first);
    rows_.erase(it);
    order_stale_ = true;
  }
}

template <typename T, typename View>
template <typename F>
bool RowStore<T, View>::erase(std::uint32_t row, std::uint32_t col, F&& seen) {
  auto it = rows_.find(row);
  if (it == rows_.end()) return false;
  const std::optional<Spot> s = it->second.spot(col);
  if (!s) return false;
  seen(std::as_const(it->second.item(*s)));
  erase_at(it, *s);
  return true;
}

template <typename T, typename View>
template <typename F>
bool RowStore<T, View>::move(std::uint32_t row, std::uint32_t col, std::uint32_t to_row, std::uint32_t to_col,
                             F&& seen) {
  if (row == to_row) {
    // Within a row the item changes places with its neighbours up to the
    // target: nothing is allocated.
    auto it = rows_.find(row);
    if (it == rows_.end()) return false;
    Row& r = it->second;
    const std::optional<Spot> from = r.spot(col);
    if (!from) return false;
    if (const std::optional<Spot> target = r.spot(to_col)) {
      T& there = r.item(*target);
      seen(std::as_const(r.item(*from)), &std::as_const(there));
      there = std::move(r.item(*from));
      erase_at(it, *from);
      return true;
    }
    seen(std::as_const(r.item(*from)), static_cast<const T*>(nullptr));
    const auto swap_items = [&](Spot a, Spot b) {
      std::swap(r.chunks[a.chunk].cols()[a.index], r.chunks[b.chunk].cols()[b.index]);
      std::swap(r.item(a), r.item(b));
    };
    Spot at = *from;
    if (to_col > col) {
      for (;;) {
        Spot next = at;
        r.step(next);
        if (next.chunk == r.chunks.size() || r.col(next) > to_col) break;
        swap_items(at, next);
        at = next;
      }
    } else {
      while (at.index > 0 || at.chunk > 0) {
        const Spot prev = at.index > 0 ? Spot{at.chunk, at.index - 1}
                                       : Spot{at.chunk - 1, r.chunks[at.chunk - 1].size() - 1};
        if (r.col(prev) < to_col) break;
        swap_items(at, prev);
        at = prev;
      }
    }
    r.chunks[at.chunk].cols()[at.index] = to_col;
    return true;
  }
  if (!find(row, col)) return false;
  // The target first: making it is the one step that may fail.
  bool added = false;
  T& target = slot(to_row, to_col, added);
  T& source = *find(row, col);
  seen(std::as_const(source), added ? static_cast<const T*>(nullptr) : &std::as_const(target));
  target = std::move(source);
  erase(row, col);
  return true;
}

template <typename T, typename View>
class RowStore<T, View>::Block {
  friend class RowStore;
  struct Staged {
    std::uint32_t row;
    std::size_t width = 0;
    std::size_t from = 0, to = 0;  // the chunks replaced
    ChunkList<T> fresh;
  };
  std::uint32_t left_ = 0;
  std::vector<Staged> rows_;
};

template <typename T, typename View>
template <typename Width>
typename RowStore<T, View>::Block RowStore<T, View>::stage_block(std::uint32_t top, std::uint32_t left,
                                                                 std::size_t rows, Width&& width) {
  // Each row's chunks that the block touches are replaced by new ones
  // holding their items and the block's. Every allocation comes here...
  Block block;
  block.left_ = left;
  block.rows_.reserve(rows);
  std::size_t new_rows = 0;
  for (std::size_t n = 0; n < rows; ++n) {
    const std::size_t w = width(n);
    if (w == 0) continue;
    typename Block::Staged s{static_cast<std::uint32_t>(top + n), w, 0, 0, {}};
    const std::uint32_t right = static_cast<std::uint32_t>(left + (w - 1));
    std::size_t kept = 0;
    const auto it = rows_.find(s.row);
    if (it == rows_.end()) {
      ++new_rows;
    } else {
      const Row& r = it->second;
      s.from = r.chunk_for(left);
      s.to = r.chunk_for(right) + 1;
      for (std::size_t k = s.from; k < s.to; ++k)
        for (const std::uint32_t col : r.chunks[k].cols()) kept += col < left || col > right;
    }
    const std::size_t total = kept + w;
    s.fresh.reserve((total + kChunk - 1) / kChunk);
    for (std::size_t done = 0; done < total; done += kChunk) s.fresh.push_back(make_chunk(std::min(kChunk, total - done)));
    if (it != rows_.end()) {
      ChunkList<T>& chunks = it->second.chunks;
      chunks.reserve(chunks.size() - (s.to - s.from) + s.fresh.size());
    }
    block.rows_.push_back(std::move(s));
  }
  if (new_rows > 0) {
    rows_.reserve(rows_.size() + new_rows);
    forget_rows();  // the reserve may have moved every row, also when no commit follows
  }
  return block;
}

template <typename T, typename View>
template <typename Make>
void RowStore<T, View>::commit_block(Block& block, Make&& make) {
  // ... so that the write only moves items and makes new ones.
  const std::uint32_t left = block.left_;
  for (typename Block::Staged& s : block.rows_) {
    auto [it, made] = rows_.try_emplace(s.row);
    if (made) {
      order_stale_ = true;
      note_row_added(s.row);
    }
    Row& r = it->second;
    std::size_t out = 0;
    const auto emit = [&](std::uint32_t col, T&& item) {
      if (s.fresh[out].size() == kChunk) ++out;
      s.fresh[out].push_back(col, std::move(item));
    };
    Spot old{s.from, 0};
    const Spot old_end{s.to, 0};
    for (std::size_t j = 0; j < s.width; ++j) {
      const std::uint32_t col = static_cast<std::uint32_t>(left + j);
      for (; !(old == old_end) && r.col(old) < col; r.step(old)) emit(r.col(old), std::move(r.item(old)));
      const T* replaced = nullptr;
      if (!(old == old_end) && r.col(old) == col) {
        replaced = &r.item(old);
        --size_;
      }
      emit(col, make(s.row, col, replaced));
      if (replaced) r.step(old);
      ++size_;
    }
    for (; !(old == old_end); r.step(old)) emit(r.col(old), std::move(r.item(old)));
    if (made) {
      r.chunks = std::move(s.fresh);
    } else {
      r.chunks.replace(s.from, s.to, s.fresh);
    }
  }
  block.rows_.clear();
}

template <typename T, typename View>
class RowStore<T, View>::Run {
 public:
  Run() = default;
  // The item at (row, col) of a row of the run, or null.
  const T* find(std::uint32_t row, std::uint32_t col) const {
    const Row* r = row >= first_ && row - first_ < rows_.size() ? rows_[row - first_] : nullptr;
    if (r == nullptr) return nullptr;
    const std::optional<Spot> at = r->spot(col);
    return at ? &r->chunks[at->chunk].items()[at->index] : nullptr;
  }

 private:
  friend class RowStore;
  std::uint32_t first_ = 0, last_ = 0, c1_ = 0, c2_ = 0;
  std::vector<const Row*> rows_;       // the stored rows, by row - first (null: none)
  // Of each row: whether it has items in the columns / outside them.
  static constexpr std::uint8_t kInside = 1, kOutside = 2;
  std::vector<std::uint8_t> shape_;
};

template <typename T, typename View>
class RowStore<T, View>::Permutation {
  friend class RowStore;
  // What each row of the run gets: its own items (Stays), nothing and it is
  // not stored (Skipped), its source's row (Whole), new chunks (Rebuilt), or
  // nothing and it is dropped (Emptied). Done marks a row whose cycle the
  // commit has followed.
  enum class How : std::uint8_t { Stays, Skipped, Whole, Rebuilt, Emptied, Done };
  struct Planned {
    std::uint32_t row;     // the row that gets new contents
    std::uint32_t source;  // the row its items in the columns come from
    How how;
    ChunkList<T> fresh;  // Rebuilt: empty chunks with room for all its items
  };
  std::uint32_t first_ = 0, c1_ = 0, c2_ = 0;
  std::vector<const Row*> rows_;        // the stored rows of the run, by row - first
  std::vector<std::uint32_t> source_;   // where each row's items come from, as row - first
  std::vector<How> how_;                // by row - first
  std::vector<Planned> plan_;           // the rows rebuilt or emptied only
};

template <typename T, typename View>
void RowStore<T, View>::find_run(std::uint32_t first, std::vector<const Row*>& out) const {
  std::fill(out.begin(), out.end(), nullptr);
  const std::size_t n = out.size();
  if (n * 16 < rows_.size()) {
    // A short run of a long sheet: looked up one by one.
    for (std::size_t i = 0; i < n; ++i)
      if (const auto it = rows_.find(static_cast<std::uint32_t>(first + i)); it != rows_.end()) out[i] = &it->second;
    return;
  }
  // Otherwise one pass over every stored row, in memory order.
  for (auto& [row, r] : rows_)
    if (row >= first && row - first < n) out[row - first] = &r;
}

template <typename T, typename View>
template <typename F, typename Ahead>
typename RowStore<T, View>::Run RowStore<T, View>::read_run(std::uint32_t first, std::uint32_t last,
                                                           std::uint32_t c1, std::uint32_t c2, F&& f,
                                                           Ahead&& ahead) const {
  Run run;
  run.first_ = first;
  run.last_ = last;
  run.c1_ = c1;
  run.c2_ = c2;
  const std::size_t n = std::size_t{last} - first + 1;
  run.rows_.resize(n);
  run.shape_.resize(n);
  find_run(first, run.rows_);
  const auto items_of = [&](std::size_t i, const Row* r) {
    return RowItems(static_cast<std::uint32_t>(first + i), r->chunks.data(), r->lower(c1), r->upper(c2));
  };
  // Step j loads row j, the chunk of row j - kAhead, shows row j - 2 * kAhead
  // to ahead and row j - 3 * kAhead to f.
  for (std::size_t j = 0; j < n + 3 * kAhead; ++j) {
    if (j < n) load_row(run.rows_[j]);
    if (j >= kAhead && j - kAhead < n) load_items(run.rows_[j - kAhead]);
    if constexpr (!std::is_same_v<std::remove_cvref_t<Ahead>, NoAhead>)
      if (j >= 2 * kAhead && j - 2 * kAhead < n)
        if (const Row* r = run.rows_[j - 2 * kAhead])
          ahead(static_cast<std::uint32_t>(first + j - 2 * kAhead), items_of(j - 2 * kAhead, r));
    if (j < 3 * kAhead) continue;
    const std::size_t i = j - 3 * kAhead;
    const Row* r = run.rows_[i];
    if (r == nullptr) continue;
    const Spot from = r->lower(c1), to = r->upper(c2);
    std::size_t inside = 0, size = 0;
    for (std::size_t k = 0; k < r->chunks.size(); ++k) {
      const std::size_t here = r->chunks[k].size();
      size += here;
      if (k < from.chunk || k > to.chunk) continue;
      inside += (k == to.chunk ? to.index : here) - (k == from.chunk ? from.index : 0);
    }
    run.shape_[i] = static_cast<std::uint8_t>((inside > 0 ? Run::kInside : 0) | (size > inside ? Run::kOutside : 0));
    f(static_cast<std::uint32_t>(first + i), RowItems(static_cast<std::uint32_t>(first + i), r->chunks.data(), from, to));
  }
  return run;
}

template <typename T, typename View>
typename RowStore<T, View>::Permutation RowStore<T, View>::stage_permutation(Run run,
                                                                             std::span<const std::uint32_t> to) {
  using How = typename Permutation::How;
  Permutation p;
  p.first_ = run.first_;
  p.c1_ = run.c1_;
  p.c2_ = run.c2_;
  if (rows_.empty()) return p;  // nothing to move
  const std::uint32_t first = run.first_;
  const std::size_t n = run.rows_.size();
  p.source_.resize(n);
  p.how_.resize(n);
  for (std::size_t i = 0; i < n; ++i) p.source_[to[i] - first] = static_cast<std::uint32_t>(i);
  std::size_t new_rows = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t s = p.source_[i];
    if (s == i) {
      p.how_[i] = How::Stays;
      continue;
    }
    const bool stored = run.rows_[i] != nullptr;
    const bool takes = (run.shape_[s] & Run::kInside) != 0, keeps = (run.shape_[i] & Run::kOutside) != 0;
    if (!takes && !keeps) {
      p.how_[i] = stored ? How::Emptied : How::Skipped;
    } else if (!keeps && (run.shape_[s] & Run::kOutside) == 0) {
      p.how_[i] = How::Whole;
    } else {
      p.how_[i] = How::Rebuilt;
    }
    if (!stored && p.how_[i] != How::Skipped) ++new_rows;
  }
  // Only the rows that are not moved whole are planned one by one.
  std::size_t planned = 0;
  for (const How how : p.how_) planned += how == How::Rebuilt || how == How::Emptied;
  p.plan_.reserve(planned);
  for (std::size_t i = 0; i < n; ++i) {
    const How how = p.how_[i];
    if (how != How::Rebuilt && how != How::Emptied) continue;
    const std::size_t s = p.source_[i];
    typename Permutation::Planned plan{static_cast<std::uint32_t>(first + i), static_cast<std::uint32_t>(first + s),
                                       how, {}};
    if (how == How::Rebuilt) {
      // Its own items outside the columns and the source's inside them.
      const std::size_t total =
          count_items(run.rows_[s], [&](std::uint32_t col) { return col >= run.c1_ && col <= run.c2_; }) +
          count_items(run.rows_[i], [&](std::uint32_t col) { return col < run.c1_ || col > run.c2_; });
      plan.fresh.reserve((total + kChunk - 1) / kChunk);
      for (std::size_t done = 0; done < total; done += kChunk)
        plan.fresh.push_back(make_chunk(std::min(kChunk, total - done)));
    }
    p.plan_.push_back(std::move(plan));
  }
  p.rows_ = std::move(run.rows_);
  if (new_rows > 0) {
    // The room for the new rows; making it may move every row.
    rows_.reserve(rows_.size() + new_rows);
    forget_rows();
    find_run(first, p.rows_);
  }
  return p;
}

template <typename T, typename View>
void RowStore<T, View>::commit_permutation(Permutation& p) noexcept {
  using How = typename Permutation::How;
  const std::size_t n = p.how_.size();
  // Every row that gets contents exists first (the room was made), and no
  // row moves in memory after that.
  for (std::size_t i = 0; i < n; ++i) {
    const How how = p.how_[i];
    if (how == How::Whole || how == How::Rebuilt) {
      const Row*& at = p.rows_[i];
      if (at == nullptr) {
        at = &rows_.try_emplace(static_cast<std::uint32_t>(p.first_ + i)).first->second;
        note_row_added(static_cast<std::uint32_t>(p.first_ + i));
      }
    }
  }
  // The rows were found through this (non-const) store.
  const auto row_at = [&](std::size_t i) { return const_cast<Row*>(p.rows_[i]); };
  // The rebuilt rows take their items, in column order: their own before
  // the columns, the source's in them, their own after them.
  for (auto& plan : p.plan_) {
    if (plan.how != How::Rebuilt) continue;
    std::size_t out = 0;
    const auto take = [&](Row* r, auto wanted) {
      if (r == nullptr) return;
      for (Chunk& c : r->chunks)
        for (std::size_t k = 0; k < c.size(); ++k) {
          if (!wanted(c.cols()[k])) continue;
          if (plan.fresh[out].full()) ++out;
          plan.fresh[out].push_back(c.cols()[k], std::move(c.items()[k]));
        }
    };
    take(row_at(plan.row - p.first_), [&](std::uint32_t col) { return col < p.c1_; });
    take(row_at(plan.source - p.first_), [&](std::uint32_t col) { return col >= p.c1_ && col <= p.c2_; });
    take(row_at(plan.row - p.first_), [&](std::uint32_t col) { return col > p.c2_; });
  }
  // Whole rows follow the permutation's cycles: each row takes its source's
  // row before the source is filled in turn, the first row of a cycle held
  // aside for the last. A row that moves leaves an empty row behind, so
  // filling that frees nothing.
  // The rows of a cycle lie at scattered places of the map: the walk loads
  // the one kAhead steps on while it moves the one at hand.
  const auto load = [&](std::size_t k) {
    if (p.rows_[k] != nullptr) __builtin_prefetch(p.rows_[k], 1);
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (p.how_[i] == How::Stays || p.how_[i] == How::Done) continue;
    Row aside;
    if (p.rows_[i] != nullptr) aside = std::move(*row_at(i));
    std::size_t far = i;
    for (std::size_t k = 0; k < kAhead && (far = p.source_[far]) != i; ++k) load(far);
    std::size_t j = i;
    for (;;) {
      const std::size_t s = p.source_[j];
      if (far != i && (far = p.source_[far]) != i) load(far);
      if (p.how_[j] == How::Whole) *row_at(j) = std::move(s == i ? aside : *row_at(s));
      p.how_[j] = How::Done;
      if (s == i) break;
      j = s;
    }
  }
  for (auto& plan : p.plan_)
    if (plan.how == How::Rebuilt) row_at(plan.row - p.first_)->chunks = std::move(plan.fresh);
  for (auto& plan : p.plan_)
    if (plan.how == How::Emptied) {
      note_row_removed(plan.row);
      rows_.erase(plan.row);
    }
  p.plan_.clear();
  p.how_.clear();
  p.source_.clear();
  forget_rows();
}

template <typename T, typename View>
template <typename F>
void RowStore<T, View>::remap(F&& f) {
  // A row whose kept items all land on one row in the order they had (rows
  // inserted or deleted above it, columns inserted or deleted, rows sorted)
  // moves whole, its columns renumbered in place. Otherwise the items that
  // land on the row its first kept item lands on are laid out as a new row,
  // and only those that scatter to other rows are sorted all together.
  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  Rows out;
  out.reserve(rows_.size());
  Loose loose;
  Loose kept;
  std::vector<std::optional<CellPos>> to;
  std::size_t count = 0;
  for (auto& [row, r] : rows_) {
    to.clear();
    bool whole = true, ascending = true, together = true;
    std::optional<std::uint32_t> target;
    std::uint32_t last_col = 0;
    for (Chunk& c : r.chunks) {
      for (std::size_t i = 0; i < c.size(); ++i) {
        const std::optional<CellPos>& t = to.emplace_back(f(row, c.cols()[i], c.items()[i]));
        if (!t) {
          whole = together = false;
          continue;
        }
        if (!target) {
          target = t->row;
        } else if (t->row != *target) {
          whole = together = false;
        } else {
          if (t->col <= last_col) whole = ascending = false;
        }
        if (t->row == *target) last_col = t->col;
      }
    }
    if (!target) continue;
    std::size_t k = 0;
    if (whole) {
      for (Chunk& c : r.chunks)
        for (std::uint32_t& col : c.cols()) col = to[k++]->col;
      count += k;
      place_row(out, *target, std::move(r));
      continue;
    }
    if (together && r.chunks.size() == 1) {
      // Every item stays in the row and only their order changes (a block
      // of columns moved): sorted in place, nearly sorted as they are.
      const std::span<std::uint32_t> cols = r.chunks[0].cols();
      const std::span<T> items = r.chunks[0].items();
      for (std::size_t i = 0; i < cols.size(); ++i) cols[i] = to[i]->col;
      for (std::size_t i = 1; i < cols.size(); ++i) {
        const std::uint32_t col = cols[i];
        std::size_t j = i;
        if (cols[j - 1] < col) continue;
        T item = std::move(items[i]);
        for (; j > 0 && cols[j - 1] > col; --j) {
          cols[j] = cols[j - 1];
          items[j] = std::move(items[j - 1]);
        }
        cols[j] = col;
        items[j] = std::move(item);
        if (j > 0 && cols[j - 1] == col) throw InternalError("remap_cells: two cells moved to one position");
      }
      count += cols.size();
      place_row(out, *target, std::move(r));
      continue;
    }
    kept.clear();
    for (Chunk& c : r.chunks) {
      for (T& item : c.items()) {
        if (const std::optional<CellPos>& t = to[k++])
          (t->row == *target ? kept : loose).emplace_back(pack_cell_key(t->row, t->col), &item);
      }
    }
    if (!ascending) merge_sort(kept, by_key);
    count += kept.size();
    place_row(out, *target, row_of(kept.begin(), kept.end()));
  }
  merge_sort(loose, by_key);
  count += loose.size();
  for (auto i = loose.begin(); i != loose.end();) {
    const std::uint32_t row = key_row(i->first);
    auto j = i;
    while (j != loose.end() && key_row(j->first) == row) ++j;
    place_row(out, row, row_of(i, j));
    i = j;
  }
  rows_ = std::move(out);
  size_ = count;
  bottom_known_ = false;
  forget_rows();
}

template <typename T, typename View>
std::uint32_t RowStore<T, View>::last_row() const {
  // An empty store is read without touching its cache (see order()).
  if (rows_.empty()) return 0;
  if (!bottom_known_) {
    std::uint32_t last = 0;
    for (const auto& entry : rows_) last = std::max(last, entry.first);
    bottom_ = last;
    bottom_known_ = true;
  }
  return bottom_;
}

template <typename T, typename View>
const std::vector<typename RowStore<T, View>::RowRef>& RowStore<T, View>::order() const {
  // An empty store is walked without touching its cache, so that a shared
  // empty one (a default for a sheet without an entry) can be read from
  // several threads.
  static const std::vector<RowRef> kNone;
  if (rows_.empty()) return kNone;
  if (order_stale_ || order_.size() != rows_.size()) {
    order_.clear();
    order_.reserve(rows_.size());
    for (const auto& [row, items] : rows_) order_.push_back(RowRef{row, &items});
    merge_sort(order_, [](const RowRef& a, const RowRef& b) { return a.row < b.row; });
    order_stale_ = false;
  }
  return order_;
}

template <typename T, typename View>
typename RowStore<T, View>::RowCursor RowStore<T, View>::rows_in(const CellRange& range) const {
  const CellRange r = normalized(range);
  const std::vector<RowRef>& refs = order();
  const RowRef* begin = refs.data();
  const RowRef* end = begin + refs.size();
  const auto by_row = [](const RowRef& ref, std::uint32_t row) { return ref.row < row; };
  const RowRef* from = std::lower_bound(begin, end, r.r1, by_row);
  const RowRef* to = r.r2 == UINT32_MAX ? end : std::lower_bound(from, end, r.r2 + 1, by_row);
  return RowCursor(from, to, r.c1, r.c2);
}

template <typename T, typename View>
template <typename F>
void RowStore<T, View>::probe_each(const CellRange& r, F& f) const {
  for (std::uint64_t row = r.r1; row <= r.r2; ++row) {
    const auto it = rows_.find(static_cast<std::uint32_t>(row));
    if (it == rows_.end()) continue;
    const Row& items = it->second;
    if (r.c1 == r.c2) {
      // One column: its item found by one search of the row, not two.
      const std::optional<Spot> s = items.spot(r.c1);
      if (s && !visit(f, it->first, r.c1, items.chunks[s->chunk].items()[s->index])) return;
      continue;
    }
    if (!visit_span(f, it->first, items, items.lower(r.c1), items.upper(r.c2))) return;
  }
}

template <typename T, typename View>
template <typename F>
void RowStore<T, View>::for_each_in(const CellRange& range, F&& f) const {
  const CellRange r = normalized(range);
  if (probe_cheaper(r)) return probe_each(r, f);
  for (RowCursor rows = rows_in(r); !rows.at_end(); rows.next())
    if (!visit_span(f, rows.row(), *rows.at_->at, rows.first_, rows.last_)) return;
}

template <typename T, typename View>
template <typename F>
void RowStore<T, View>::for_each_in_unordered(const CellRange& range, F&& f) const {
  const CellRange r = normalized(range);
  if (probe_cheaper(r)) return probe_each(r, f);
  // Walking the sorted list costs nothing more when it is at hand; one pass
  // over the rows is cheaper than sorting them. The pass goes through the
  // rows in memory order and loads each row's first chunk kAhead rows
  // before it reads it: a row's chunks lie wherever the allocator put them,
  // and a pass that did not ask ahead would wait on memory at every row.
  if (!order_stale_) return for_each_in(r, f);
  auto ahead = rows_.begin();
  for (std::size_t k = 0; k < kAhead && ahead != rows_.end(); ++k, ++ahead) load_items(&ahead->second);
  for (const auto& [row, items] : rows_) {
    if (ahead != rows_.end()) {
      load_items(&ahead->second);
      ++ahead;
    }
    if (row < r.r1 || row > r.r2) continue;
    if (!visit_span(f, row, items, items.lower(r.c1), items.upper(r.c2))) return;
  }
}

}  // namespace quarvid

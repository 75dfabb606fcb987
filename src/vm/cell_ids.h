// A 32-bit id for some cell positions of a sheet (a style index, an index
// into the workbook's number-format codes), kept beside the cells and walked
// in (row, column) order without sorting.
//
// Ids come in rectangles: a styled column, a formatted range, a style on
// every cell of a file some applications write. So they are kept as runs of
// rows that share one row pattern, a pattern being the row's ids as spans of
// columns with one id each: a column of a million dated cells is one run of
// one span, and a sheet costs memory by the number of its distinct row
// shapes, not by its cells. Patterns are immutable and shared (a run split in
// two keeps one pattern, a copied table shares them all); a change builds
// new ones. The form is canonical: rows without ids have no run, adjacent
// runs differ, adjacent spans of a pattern differ, so equal tables are equal
// run by run.
//
// Positions are named by their packed key (pack_cell_key), as the per-cell
// maps of a sheet entry name them. A position with an id need not hold a
// cell, and an id never makes one. Every change either completes or, when
// memory runs out, leaves the ids as they were.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "types/cell_range.h"
#include "types/flat_map.h"
#include "types/merge_sort.h"
#include "types/result.h"
#include "vm/cell_key.h"

namespace quarvid {

class CellIds {
 public:
  // Columns first..last (inclusive) of a row, all with one id.
  struct Span {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t id = 0;
    bool operator==(const Span&) const = default;
  };

 private:
  // A row's spans, ascending and disjoint, behind one reference-counted
  // allocation.
  class Pattern {
   public:
    static Pattern* make(std::size_t capacity);
    static void release(Pattern* p) noexcept;
    Span* spans() { return reinterpret_cast<Span*>(this + 1); }
    const Span* spans() const { return reinterpret_cast<const Span*>(this + 1); }
    std::span<const Span> view() const { return {spans(), count}; }
    // Joins neighbouring spans of one id (in place, never allocating) and
    // counts the positions again.
    void canonicalize() noexcept;

    std::atomic<std::uint32_t> refs{1};
    std::uint32_t count = 0;
    std::uint64_t cells = 0;  // positions per row
  };
  static_assert(sizeof(Pattern) % alignof(Span) == 0);

  class PatternRef {
   public:
    PatternRef() = default;
    explicit PatternRef(Pattern* adopted) noexcept : p_(adopted) {}
    PatternRef(const PatternRef& o) noexcept : p_(o.p_) {
      if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    PatternRef(PatternRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    PatternRef& operator=(PatternRef o) noexcept {
      std::swap(p_, o.p_);
      return *this;
    }
    ~PatternRef() { Pattern::release(p_); }
    Pattern* get() const { return p_; }
    Pattern* operator->() const { return p_; }

   private:
    Pattern* p_ = nullptr;
  };

  struct Run {
    std::uint32_t last_row = 0;
    PatternRef pattern;
  };
  using Runs = std::map<std::uint32_t, Run>;  // by first row

 public:
  // The ids in (row, column) order as (key, id) pairs. Any change to the
  // ids ends every walk.
  class const_iterator {
   public:
    using value_type = std::pair<std::uint64_t, std::uint32_t>;
    using reference = value_type;
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;

    const_iterator() = default;
    value_type operator*() const { return {pack_cell_key(row_, col_), id()}; }
    std::uint32_t row() const { return row_; }
    std::uint32_t col() const { return col_; }
    std::uint32_t id() const { return span_->id; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const {
      if (done() || other.done()) return done() == other.done();
      return row_ == other.row_ && col_ == other.col_;
    }

   private:
    friend class CellIds;
    const_iterator(Runs::const_iterator run, Runs::const_iterator end);
    bool done() const { return run_ == end_; }
    void start_row();

    Runs::const_iterator run_{};
    Runs::const_iterator end_{};
    const Span* span_ = nullptr;
    const Span* spans_end_ = nullptr;
    std::uint32_t row_ = 0;
    std::uint32_t col_ = 0;
  };

  // What operator[] returns: the id at one position, which can be read and
  // assigned (`ids[key] = 3`, `ids[key] += 1`).
  class IdRef {
   public:
    operator std::uint32_t() const { return *ids_.get(key_); }  // NOLINT: reads like the id
    IdRef& operator=(std::uint32_t id) {
      ids_.insert_or_assign(key_, id);
      return *this;
    }
    IdRef& operator=(const IdRef& other) { return *this = static_cast<std::uint32_t>(other); }
    IdRef& operator+=(std::uint32_t n) { return *this = static_cast<std::uint32_t>(*this) + n; }
    IdRef& operator-=(std::uint32_t n) { return *this = static_cast<std::uint32_t>(*this) - n; }

   private:
    friend class CellIds;
    IdRef(CellIds& ids, std::uint64_t key) : ids_(ids), key_(key) {}
    CellIds& ids_;
    std::uint64_t key_;
  };

  // One run of rows and its row pattern, as the band walks hand them out.
  struct Band {
    std::uint32_t first_row;
    std::uint32_t last_row;
    std::span<const Span> spans;
  };

  // A change of a rectangle staged by stage_fill: everything it needs is
  // allocated, nothing is changed until commit_fill.
  class Fill {
   public:
    Fill() = default;
    Fill(Fill&&) noexcept = default;
    Fill& operator=(Fill&&) noexcept = default;

   private:
    friend class CellIds;
    std::uint32_t r1_ = 0, r2_ = 0, c1_ = 0, c2_ = 0;
    bool staged_ = false;
    Runs band_;                           // the new runs of rows r1..r2
    Runs tail_;                           // what a run reaching past r2 keeps below it
    std::vector<Pattern*> placeholders_;  // new patterns whose span c1..c2 takes the id
    std::uint64_t old_cells_ = 0;         // positions rows r1..r2 held
    std::uint64_t new_cells_ = 0;         // positions they will hold
  };

  // Adds ids in (row, column) order at the end of a table (a reader's
  // document order, a writer's merged walk) at the cost of a few compares
  // each; an id out of that order goes through insert_or_assign. The table
  // must not be read or changed otherwise before finish() (which the
  // destructor does not do: a failed build is thrown away whole).
  class Appender {
   public:
    explicit Appender(CellIds& target) : target_(target) {}
    void add(std::uint32_t row, std::uint32_t col, std::uint32_t id);
    // Rows first_row..last_row with the same spans (ascending, disjoint),
    // below every row added so far.
    void add_band(std::uint32_t first_row, std::uint32_t last_row, std::span<const Span> spans);
    void finish();

   private:
    bool after_end(std::uint32_t row) const;
    void append_run(std::uint32_t first_row, std::uint32_t last_row, std::span<const Span> spans);

    CellIds& target_;
    bool open_ = false;
    std::uint32_t open_row_ = 0;
    std::vector<Span> spans_;
    PatternRef recent_[4];  // patterns met lately: banded rows share them
    std::size_t next_recent_ = 0;
  };

  CellIds() = default;
  CellIds(const CellIds&) = default;
  CellIds(CellIds&& other) noexcept : runs_(std::move(other.runs_)), size_(std::exchange(other.size_, 0)) {
    other.runs_.clear();
  }
  CellIds& operator=(const CellIds& other) {
    if (this != &other) {
      CellIds copy(other);  // a throw leaves these ids as they were
      *this = std::move(copy);
    }
    return *this;
  }
  CellIds& operator=(CellIds&& other) noexcept {
    if (this != &other) {
      runs_ = std::move(other.runs_);
      size_ = std::exchange(other.size_, 0);
      other.runs_.clear();
    }
    return *this;
  }
  ~CellIds() = default;
  CellIds(std::initializer_list<std::pair<std::uint64_t, std::uint32_t>> ids) {
    for (const auto& [key, id] : ids) insert_or_assign(key, id);
  }

  std::size_t size() const { return static_cast<std::size_t>(size_); }
  bool empty() const { return size_ == 0; }
  void clear() noexcept {
    runs_.clear();
    size_ = 0;
  }
  // A hint: runs get their room as they are made.
  void reserve(std::size_t n) { (void)n; }

  std::optional<std::uint32_t> get(std::uint64_t key) const;
  bool contains(std::uint64_t key) const { return get(key).has_value(); }
  std::uint32_t at(std::uint64_t key) const {
    const std::optional<std::uint32_t> id = get(key);
    if (!id) throw std::out_of_range("CellIds::at: no id at this position");
    return *id;
  }
  // The id at key, made 0 when there is none; a throw changes nothing.
  IdRef operator[](std::uint64_t key) {
    if (!contains(key)) insert_or_assign(key, 0);
    return IdRef(*this, key);
  }
  void insert_or_assign(std::uint64_t key, std::uint32_t id);
  bool erase(std::uint64_t key);

  // Setting one id on every position of a rectangle, in two steps: staging
  // allocates everything and changes nothing, committing cannot fail. The
  // ids must not change in between.
  Fill stage_fill(const CellRange& range);
  void commit_fill(Fill& fill, std::uint32_t id) noexcept;

  // Every id through f(std::uint32_t&), in no defined order; f must not throw.
  template <typename F>
  void update_each(F&& f);

  // Moves every id in one pass: where(row, col) gives its new position, or
  // none to drop it. No two kept ids may land on one position.
  template <typename Where>
  void remap(Where&& where);

  const_iterator begin() const { return const_iterator(runs_.begin(), runs_.end()); }
  const_iterator end() const { return const_iterator(runs_.end(), runs_.end()); }
  // Every run of rows with its spans, in row order: f(Band).
  template <typename F>
  void for_each_band(F&& f) const {
    for (const auto& [first, run] : runs_) f(Band{first, run.last_row, run.pattern->view()});
  }
  // The same as a list, for walks that go through several tables at once.
  std::vector<Band> bands() const;
  // The last row holding an id; 0 when there is none.
  std::uint32_t last_row() const { return runs_.empty() ? 0 : runs_.rbegin()->second.last_row; }

  bool operator==(const CellIds& other) const;

  // `base` with every position of `top` taking top's id; one walk over the
  // runs of both.
  static CellIds overlaid(const CellIds& base, const CellIds& top);

 private:
  // The run holding `row`, or end.
  Runs::const_iterator run_at(std::uint32_t row) const;
  // Staging of a change to rows r1..r2, columns c1..c2: with `set`, those
  // positions take an id given at commit; without, they lose theirs.
  Fill stage(std::uint32_t r1, std::uint32_t r2, std::uint32_t c1, std::uint32_t c2, bool set);
  void commit(Fill& fill, std::uint32_t id) noexcept;
  // Whole-table rebuilds from sorted (key, id) pairs (no key twice).
  static CellIds from_sorted(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& ids);

  Runs runs_;
  std::uint64_t size_ = 0;
};

template <typename F>
void CellIds::update_each(F&& f) {
  // New patterns first (each distinct one once); then they replace the old,
  // and neighbouring runs or spans that became equal are joined.
  FlatMap<const Pattern*, PatternRef> made;
  made.reserve(runs_.size());
  for (const auto& [first, run] : runs_) {
    const Pattern* old = run.pattern.get();
    if (made.contains(old)) continue;
    PatternRef fresh(Pattern::make(old->count));
    std::copy(old->spans(), old->spans() + old->count, fresh->spans());
    fresh->count = old->count;
    for (Span& s : std::span<Span>(fresh->spans(), fresh->count)) f(s.id);
    fresh->canonicalize();
    made.try_emplace(old, std::move(fresh));
  }
  for (auto& [first, run] : runs_) run.pattern = made.find(run.pattern.get())->second;
  for (auto it = runs_.begin(); it != runs_.end();) {
    auto next = std::next(it);
    if (next != runs_.end() && std::uint64_t{it->second.last_row} + 1 == next->first &&
        std::ranges::equal(it->second.pattern->view(), next->second.pattern->view())) {
      it->second.last_row = next->second.last_row;
      runs_.erase(next);
      continue;
    }
    it = next;
  }
}

template <typename Where>
void CellIds::remap(Where&& where) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> moved;
  moved.reserve(size());
  bool ascending = true;
  for (const_iterator it = begin(); it != end(); ++it) {
    const std::optional<CellPos> to = where(it.row(), it.col());
    if (!to) continue;
    const std::uint64_t key = pack_cell_key(to->row, to->col);
    if (!moved.empty() && key <= moved.back().first) ascending = false;
    moved.emplace_back(key, it.id());
  }
  if (!ascending) merge_sort(moved, [](const auto& a, const auto& b) { return a.first < b.first; });
  CellIds out = from_sorted(moved);
  *this = std::move(out);
}

}  // namespace quarvid

/*
 * Keeps a canonical table of row runs over shared column patterns, and looks ids up by two binary
 * searches, first by row and then by column. Single-position and rectangle changes take the same
 * path: stage builds replacement runs beside the table, then commit writes the id into them and
 * splices them in. Bulk builds go through Appender, which gathers one row at a time and adds it as
 * a run at the end. Both paths join equal neighbours, because operator== compares run by run and
 * would call equal tables different otherwise.
 */
#include "vm/cell_ids.h"

#include <algorithm>
#include <new>

namespace quarvid {

namespace {

// Columns and rows run up to UINT32_MAX: neighbours are compared in 64 bits.
bool follows(std::uint32_t before, std::uint32_t after) { return std::uint64_t{before} + 1 == after; }

// The sum is 64-bit because a span 0..UINT32_MAX holds 2^32 columns, one more than 32 bits can
// count.
std::uint64_t width(const CellIds::Span& s) { return std::uint64_t{s.last} - s.first + 1; }

}  // namespace

// ---- patterns ----------------------------------------------------------------

CellIds::Pattern* CellIds::Pattern::make(std::size_t capacity) {
  // Header and spans share one block, the spans starting right after the header, where spans()
  // looks for them. There is room for at least one span even at capacity 0.
  void* block = ::operator new(sizeof(Pattern) + std::max<std::size_t>(capacity, 1) * sizeof(Span));
  return new (block) Pattern();
}

void CellIds::Pattern::release(Pattern* p) noexcept {
  // Acquire-release order makes what other holders did with the pattern visible to the thread that
  // drops the last reference, before it destroys the block.
  if (p && p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // The object was made by placement new in raw storage, so it is destroyed by hand and the
    // block is then given back to the matching operator delete.
    p->~Pattern();
    ::operator delete(p);
  }
}

// The write index never passes the read index, so no unread span is overwritten. Spans 1-2, 3-3
// and 5-5 of one id become 1-3 and 5-5 with 4 cells: column 4 is missing, so the last one stays
// apart.
void CellIds::Pattern::canonicalize() noexcept {
  Span* s = spans();
  std::uint32_t out = 0;
  cells = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (out > 0 && s[out - 1].id == s[i].id && follows(s[out - 1].last, s[i].first)) {
      s[out - 1].last = s[i].last;
    } else {
      s[out++] = s[i];
    }
  }
  count = out;
  for (std::uint32_t i = 0; i < count; ++i) cells += width(s[i]);
}

// ---- walking -----------------------------------------------------------------

CellIds::const_iterator::const_iterator(Runs::const_iterator run, Runs::const_iterator end) : run_(run), end_(end) {
  // On an empty table, or for end(), the span pointers stay null; comparison looks at done() first
  // and never needs them.
  if (run_ != end_) {
    row_ = run_->first;
    start_row();
  }
}

void CellIds::const_iterator::start_row() {
  const std::span<const Span> spans = run_->second.pattern->view();
  span_ = spans.data();
  spans_end_ = spans.data() + spans.size();
  // Reading the first span unchecked relies on no run having an empty pattern; add_band and
  // Appender both refuse to make one.
  col_ = span_->first;
}

CellIds::const_iterator& CellIds::const_iterator::operator++() {
  // Testing for the last column before stepping keeps a span ending at UINT32_MAX from wrapping to
  // 0; the row step below does the same.
  if (col_ != span_->last) {
    ++col_;
    return *this;
  }
  if (++span_ != spans_end_) {
    col_ = span_->first;
    return *this;
  }
  if (row_ != run_->second.last_row) {
    ++row_;
  } else if (++run_ == end_) {
    // At the end the row and column keep their old values, which is harmless because two finished
    // iterators compare equal whatever they hold.
    return *this;
  } else {
    row_ = run_->first;
  }
  start_row();
  return *this;
}

std::vector<CellIds::Band> CellIds::bands() const {
  std::vector<Band> out;
  out.reserve(runs_.size());
  for_each_band([&](const Band& b) { out.push_back(b); });
  return out;
}

// ---- look-ups ----------------------------------------------------------------

CellIds::Runs::const_iterator CellIds::run_at(std::uint32_t row) const {
  // The run before the first one starting after the row is the only one that can hold it. With
  // runs 2-5 and 9-9, row 7 finds 9-9, steps back to 2-5 and fails since 5 < 7.
  auto it = runs_.upper_bound(row);
  if (it == runs_.begin()) return runs_.end();
  --it;
  return it->second.last_row >= row ? it : runs_.end();
}

std::optional<std::uint32_t> CellIds::get(std::uint64_t key) const {
  const auto run = run_at(key_row(key));
  if (run == runs_.end()) return std::nullopt;
  const std::uint32_t col = key_col(key);
  const std::span<const Span> spans = run->second.pattern->view();
  const auto after = std::upper_bound(spans.begin(), spans.end(), col,
                                      [](std::uint32_t c, const Span& s) { return c < s.first; });
  if (after == spans.begin()) return std::nullopt;
  const Span& s = *std::prev(after);
  return col <= s.last ? std::optional<std::uint32_t>(s.id) : std::nullopt;
}

bool CellIds::operator==(const CellIds& other) const {
  // Comparing counts first settles most differences cheaply; the walk below relies on both tables
  // having equally many runs.
  if (size_ != other.size_ || runs_.size() != other.runs_.size()) return false;
  for (auto a = runs_.begin(), b = other.runs_.begin(); a != runs_.end(); ++a, ++b) {
    if (a->first != b->first || a->second.last_row != b->second.last_row) return false;
    // Copies share patterns, so equal pointers spare the comparison of spans.
    if (a->second.pattern.get() != b->second.pattern.get() &&
        !std::ranges::equal(a->second.pattern->view(), b->second.pattern->view()))
      return false;
  }
  return true;
}

// ---- changes -----------------------------------------------------------------

void CellIds::insert_or_assign(std::uint64_t key, std::uint32_t id) {
  // An absent id compares unequal even to 0, so setting 0 on an empty position still stores it.
  if (get(key) == id) return;
  const std::uint32_t row = key_row(key), col = key_col(key);
  Fill fill = stage(row, row, col, col, true);
  commit(fill, id);
}

bool CellIds::erase(std::uint64_t key) {
  if (!contains(key)) return false;
  const std::uint32_t row = key_row(key), col = key_col(key);
  Fill fill = stage(row, row, col, col, false);
  // Erasing stages no placeholders, so the id passed here is not used.
  commit(fill, 0);
  return true;
}

CellIds::Fill CellIds::stage_fill(const CellRange& range) {
  // An inverted range gives an unstaged Fill, which commit ignores.
  if (range.r2 < range.r1 || range.c2 < range.c1) return Fill();
  return stage(range.r1, range.r2, range.c1, range.c2, true);
}

void CellIds::commit_fill(Fill& fill, std::uint32_t id) noexcept { commit(fill, id); }

// Walks the runs touching r1..r2 and stages their replacement without touching the table. With
// runs 1-4 and 8-12 and a fill of rows 3-10, the band gets 3-4 and 8-10 with changed patterns and
// 5-7 with the gap pattern, and the tail keeps 11-12.
CellIds::Fill CellIds::stage(std::uint32_t r1, std::uint32_t r2, std::uint32_t c1, std::uint32_t c2, bool set) {
  Fill fill;
  fill.r1_ = r1;
  fill.r2_ = r2;
  fill.c1_ = c1;
  fill.c2_ = c2;
  fill.staged_ = true;
  const Span hole{c1, c2, 0};
  // A run's pattern with columns c1..c2 cut out and, when setting, the
  // placeholder span put in their place. Runs sharing a pattern share the result.
  FlatMap<const Pattern*, PatternRef> made;
  PatternRef gap;  // the pattern of rows that had no ids
  const auto changed = [&](const Pattern* old) -> PatternRef {
    if (const auto it = made.find(old); it != made.end()) return it->second;
    // Two extra spans are enough: only one span can reach past both edges, and cutting it gives
    // three. Columns 4-6 set inside 1-10 give 1-3, 4-6 and 7-10.
    PatternRef fresh(Pattern::make(old->count + 2));
    Span* out = fresh->spans();
    std::uint32_t n = 0;
    bool placed = false;
    for (const Span& s : old->view()) {
      if (s.last < c1 || s.first > c2) {
        // The placeholder goes in before the first span to its right, which keeps the spans
        // ascending.
        if (set && !placed && s.first > c2) {
          out[n++] = hole;
          placed = true;
        }
        out[n++] = s;
        continue;
      }
      // Neither c1 - 1 here nor c2 + 1 below can wrap, since the span reaches beyond that edge.
      if (s.first < c1) out[n++] = Span{s.first, c1 - 1, s.id};
      if (set && !placed) {
        out[n++] = hole;
        placed = true;
      }
      if (s.last > c2) out[n++] = Span{c2 + 1, s.last, s.id};
    }
    if (set && !placed) out[n++] = hole;
    fresh->count = n;
    fresh->cells = 0;
    for (std::uint32_t i = 0; i < n; ++i) fresh->cells += width(out[i]);
    // These are plain pointers; the runs in band_ hold the references that keep the patterns alive
    // until commit.
    if (set) fill.placeholders_.push_back(fresh.get());
    made.try_emplace(old, fresh);
    return fresh;
  };
  const auto add_band = [&](std::uint32_t first, std::uint32_t last, PatternRef pattern) {
    // Rows that lose their last id get no run, as the canonical form requires.
    if (pattern->count == 0) return;
    fill.new_cells_ += (std::uint64_t{last} - first + 1) * pattern->cells;
    fill.band_.emplace_hint(fill.band_.end(), first, Run{last, std::move(pattern)});
  };
  const auto add_gap = [&](std::uint32_t first, std::uint32_t last) {
    if (!set) return;
    if (!gap.get()) {
      gap = PatternRef(Pattern::make(1));
      gap->spans()[0] = hole;
      gap->count = 1;
      gap->cells = width(hole);
      fill.placeholders_.push_back(gap.get());
    }
    add_band(first, last, gap);
  };

  fill.placeholders_.reserve(4);
  // 64 bits, because the row after UINT32_MAX must still compare greater than r2.
  std::uint64_t cursor = r1;  // the first row of the band not yet staged
  auto it = runs_.upper_bound(r1);
  if (it != runs_.begin() && std::prev(it)->second.last_row >= r1) --it;
  for (; it != runs_.end() && it->first <= r2; ++it) {
    const std::uint32_t first = std::max(it->first, r1);
    const std::uint32_t last = std::min(it->second.last_row, r2);
    if (cursor < first) add_gap(static_cast<std::uint32_t>(cursor), first - 1);
    const Pattern* old = it->second.pattern.get();
    fill.old_cells_ += (std::uint64_t{last} - first + 1) * old->cells;
    add_band(first, last, changed(old));
    cursor = std::uint64_t{last} + 1;
    // The tail shares the old pattern and is counted in neither cell total, since its ids do not
    // change.
    if (it->second.last_row > r2) fill.tail_.emplace(r2 + 1, Run{it->second.last_row, it->second.pattern});
  }
  if (cursor <= r2) add_gap(static_cast<std::uint32_t>(cursor), r2);
  return fill;
}

// Allocates nothing: it edits the staged patterns in place and moves map nodes between the maps. A
// second commit of the same Fill does nothing.
void CellIds::commit(Fill& fill, std::uint32_t id) noexcept {
  if (!fill.staged_) return;
  fill.staged_ = false;
  for (Pattern* p : fill.placeholders_) {
    // The id must be written before canonicalize, which may merge the placeholder into its
    // neighbours and so lose its bounds. Only the placeholder can match, as the other spans lie
    // outside c1..c2.
    for (Span& s : std::span<Span>(p->spans(), p->count))
      if (s.first == fill.c1_ && s.last == fill.c2_) s.id = id;
    p->canonicalize();
  }
  // The staged totals still hold after canonicalize, because joining spans does not change how
  // many positions they cover.
  size_ = size_ - fill.old_cells_ + fill.new_cells_;
  const std::uint32_t r1 = fill.r1_, r2 = fill.r2_;
  // The run reaching into the band from above keeps its rows above it.
  auto it = runs_.upper_bound(r1);
  // For a run 1-10 and a change of rows 4-6, this shortens the run to 1-3; rows 7-10 come back
  // from the staged tail.
  if (it != runs_.begin() && std::prev(it)->second.last_row >= r1) {
    --it;
    if (it->first < r1) {
      it->second.last_row = r1 - 1;
      ++it;
    }
  }
  // Every run starting inside the band goes (the staged tail holds what one
  // kept below it).
  while (it != runs_.end() && it->first <= r2) it = runs_.erase(it);
  // The new runs go in, each joining the run before it when they are equal.
  const auto place = [&](Runs& from) {
    // From here on `it` stays at the first run after r2, so the run before it is the one placed
    // last. Equality is tested only now because it can depend on the id just written.
    while (!from.empty()) {
      auto node = from.extract(from.begin());
      if (it != runs_.begin()) {
        Run& before = std::prev(it)->second;
        if (follows(before.last_row, node.key()) &&
            std::ranges::equal(before.pattern->view(), node.mapped().pattern->view())) {
          before.last_row = node.mapped().last_row;
          continue;
        }
      }
      runs_.insert(it, std::move(node));
    }
  };
  // The band goes before the tail, since each run is compared with the one just above it.
  place(fill.band_);
  place(fill.tail_);
  // And the run after the band may now equal the last one placed.
  if (it != runs_.end() && it != runs_.begin()) {
    Run& before = std::prev(it)->second;
    if (follows(before.last_row, it->first) &&
        std::ranges::equal(before.pattern->view(), it->second.pattern->view())) {
      before.last_row = it->second.last_row;
      runs_.erase(it);
    }
  }
  // A run that was joined to the one before it released its pattern, so these pointers may no
  // longer be valid.
  fill.placeholders_.clear();
}

CellIds CellIds::from_sorted(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& ids) {
  CellIds out;
  Appender appender(out);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The pairs are sorted by key, so two ids for one position are always neighbours.
    if (i > 0 && ids[i].first == ids[i - 1].first) throw InternalError("CellIds::remap: two ids moved to one position");
    appender.add(key_row(ids[i].first), key_col(ids[i].first), ids[i].second);
  }
  appender.finish();
  return out;
}

namespace {

// The spans of a row whose ids are `base`'s, except where `top` has one.
void overlay_spans(std::span<const CellIds::Span> base, std::span<const CellIds::Span> top,
                   std::vector<CellIds::Span>& out) {
  out.clear();
  // Joining here keeps the result canonical when a top span has the same id as the base beside it.
  const auto emit = [&](std::uint64_t first, std::uint64_t last, std::uint32_t id) {
    if (!out.empty() && out.back().id == id && std::uint64_t{out.back().last} + 1 == first) {
      out.back().last = static_cast<std::uint32_t>(last);
    } else {
      out.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last), id});
    }
  };
  // Merges the two lists from left to right. Base 1-10 with id 5 under top 4-6 with id 7 gives 1-3
  // with 5, 4-6 with 7 and 7-10 with 5.
  std::size_t i = 0, j = 0;
  std::uint64_t from = base.empty() ? 0 : base[0].first;  // what is left of base[i]
  while (i < base.size() || j < top.size()) {
    if (i < base.size() && (j == top.size() || from < top[j].first)) {
      // Base up to the next top span.
      std::uint64_t to = base[i].last;
      // The next top span starts after `from`, so subtracting 1 cannot wrap.
      if (j < top.size()) to = std::min<std::uint64_t>(to, std::uint64_t{top[j].first} - 1);
      emit(from, to, base[i].id);
      if (to == base[i].last) {
        if (++i < base.size()) from = base[i].first;
      } else {
        from = to + 1;
      }
      continue;
    }
    // A top span, and the base it covers goes.
    const CellIds::Span& t = top[j++];
    emit(t.first, t.last, t.id);
    while (i < base.size() && base[i].last <= t.last)
      if (++i < base.size()) from = base[i].first;
    // A base span reaching past the top span resumes just after it; one that starts later keeps
    // its own start.
    if (i < base.size()) from = std::max<std::uint64_t>(from, std::uint64_t{t.last} + 1);
  }
}

}  // namespace

CellIds CellIds::overlaid(const CellIds& base, const CellIds& top) {
  // These two returns also guarantee that both tables have a first run to read below.
  if (top.empty()) return base;
  if (base.empty()) return top;
  CellIds out;
  Appender add(out);
  std::vector<Span> spans;
  auto b = base.runs_.begin(), t = top.runs_.begin();
  const auto b_end = base.runs_.end(), t_end = top.runs_.end();
  std::uint64_t row = std::min(b->first, t->first);
  while (b != b_end || t != t_end) {
    // The rows from `row` on over which neither table changes its pattern.
    const bool in_b = b != b_end && b->first <= row;
    const bool in_t = t != t_end && t->first <= row;
    std::uint64_t last = UINT32_MAX;
    // A table already in its run limits the band to that run's end, one still ahead to the row
    // before its start. Base rows 1-10 and top rows 4-6 give bands 1-3, 4-6 and 7-10.
    if (b != b_end) last = std::min<std::uint64_t>(last, in_b ? b->second.last_row : b->first - std::uint64_t{1});
    if (t != t_end) last = std::min<std::uint64_t>(last, in_t ? t->second.last_row : t->first - std::uint64_t{1});
    if (in_b || in_t) {
      const std::span<const Span> none;
      overlay_spans(in_b ? b->second.pattern->view() : none, in_t ? t->second.pattern->view() : none, spans);
      add.add_band(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(last), spans);
    }
    // In 64 bits this may become 2^32, which lies past every run and so ends the loop.
    row = last + 1;
    if (b != b_end && b->second.last_row < row) ++b;
    if (t != t_end && t->second.last_row < row) ++t;
    // Skip rows neither table has.
    if (b != b_end && t != t_end) row = std::max<std::uint64_t>(row, std::min(b->first, t->first));
    else if (b != b_end) row = std::max<std::uint64_t>(row, b->first);
    else if (t != t_end) row = std::max<std::uint64_t>(row, t->first);
  }
  add.finish();
  return out;
}

// ---- appending ---------------------------------------------------------------

bool CellIds::Appender::after_end(std::uint32_t row) const {
  return target_.runs_.empty() || std::prev(target_.runs_.end())->second.last_row < row;
}

// Ids of the open row collect in spans_ and reach the table only when the row is finished.
void CellIds::Appender::add(std::uint32_t row, std::uint32_t col, std::uint32_t id) {
  if (open_ && row == open_row_ && col > spans_.back().last) {
    Span& back = spans_.back();
    if (back.id == id && follows(back.last, col)) back.last = col;
    else spans_.push_back(Span{col, col, id});
    return;
  }
  // The open row is not in the table yet, so after_end alone would not notice a row above it or
  // equal to it.
  if ((!open_ || row > open_row_) && after_end(row)) {
    finish();
    spans_.clear();
    spans_.push_back(Span{col, col, id});
    open_ = true;
    open_row_ = row;
    return;
  }
  // The open row is written out first, so that an id for one of its own columns replaces the
  // earlier one instead of being lost.
  finish();
  target_.insert_or_assign(pack_cell_key(row, col), id);
}

void CellIds::Appender::add_band(std::uint32_t first_row, std::uint32_t last_row, std::span<const Span> spans) {
  // Closing the open row first lets the order check below take it into account.
  finish();
  if (spans.empty()) return;
  if (!after_end(first_row)) throw InternalError("CellIds::Appender: a band above the rows added");
  append_run(first_row, last_row, spans);
}

void CellIds::Appender::finish() {
  if (!open_) return;
  append_run(open_row_, open_row_, spans_);
  // Cleared so that another finish adds nothing twice.
  open_ = false;
}

void CellIds::Appender::append_run(std::uint32_t first_row, std::uint32_t last_row, std::span<const Span> spans) {
  Runs& runs = target_.runs_;
  // Rows just below an equal run lengthen it.
  if (!runs.empty()) {
    Run& last = std::prev(runs.end())->second;
    if (follows(last.last_row, first_row) && std::ranges::equal(last.pattern->view(), spans)) {
      target_.size_ += (std::uint64_t{last_row} - first_row + 1) * last.pattern->cells;
      last.last_row = last_row;
      return;
    }
  }
  PatternRef pattern;
  for (const PatternRef& seen : recent_)
    if (seen.get() && std::ranges::equal(seen->view(), spans)) pattern = seen;
  // Only a pattern not among the last four is allocated; it then takes the oldest slot.
  // Alternating row shapes thus share two patterns, although no two adjacent runs are equal.
  if (!pattern.get()) {
    pattern = PatternRef(Pattern::make(spans.size()));
    std::copy(spans.begin(), spans.end(), pattern->spans());
    pattern->count = static_cast<std::uint32_t>(spans.size());
    // Besides joining spans, this sets the cell count that the size below is computed from.
    pattern->canonicalize();
    recent_[next_recent_++ % std::size(recent_)] = pattern;
  }
  // Read before the pattern is moved into the run. The size grows only after the run is in, so a
  // failed insertion leaves it correct.
  const std::uint64_t cells = (std::uint64_t{last_row} - first_row + 1) * pattern->cells;
  runs.emplace_hint(runs.end(), first_row, Run{last_row, std::move(pattern)});
  target_.size_ += cells;
}

}  // namespace quarvid

// Hiding and showing single rows and columns, kept as span lists in arrival
// order: loaded spans first, then one span per hidden index appended. Spans
// are never sorted or joined, so spans read from a file survive unchanged
// until an edit touches them.
#include <algorithm>
#include <cstdint>

#include "vm/hidden_spans.h"

#include "types/merge_sort.h"
#include "vm/cell_key.h"

namespace quarvid {

std::vector<IndexSpan> uncovered_runs(const std::vector<IndexSpan>& spans, std::uint32_t lo, std::uint32_t hi) {
  std::vector<IndexSpan> out;
  if (lo > hi) return out;
  std::vector<IndexSpan> clipped;
  for (const IndexSpan& span : spans) {
    const IndexSpan c{std::max(span.first, lo), std::min(span.last, hi)};
    if (c.first <= c.last) clipped.push_back(c);
  }
  merge_sort(clipped, [](const IndexSpan& a, const IndexSpan& b) {
    return a.first != b.first ? a.first < b.first : a.last < b.last;
  });
  // 64 bits: the position after a span ending at the last index.
  std::uint64_t next = lo;
  for (const IndexSpan& span : clipped) {
    if (next > hi) break;
    if (next < span.first) out.push_back({static_cast<std::uint32_t>(next), span.first - 1});
    next = std::max<std::uint64_t>(next, std::uint64_t{span.last} + 1);
  }
  if (next <= hi) out.push_back({static_cast<std::uint32_t>(next), hi});
  return out;
}

std::uint32_t last_listed_row(const SheetEntry& entry) {
  std::uint32_t last = std::max(entry.cells.used_extent().last_row, entry.cell_style_ids.last_row());
  const std::vector<IndexSpan> shown = uncovered_runs(entry.hidden.rows, 1, kMaxSheetRows);
  if (!shown.empty()) last = std::max(last, shown.back().last);
  if (!entry.row_heights.empty()) last = std::max(last, entry.row_heights.rbegin()->first);
  if (!entry.row_style_ids.empty()) last = std::max(last, entry.row_style_ids.rbegin()->first);
  // The styles and formats given since loading are written as the loaded ones are.
  last = std::max(last, entry.number_format_overrides.last_row());
  if (!entry.row_style_overrides.empty()) last = std::max(last, entry.row_style_overrides.rbegin()->first);
  for (const auto& [key, patch] : entry.cell_style_overrides) last = std::max(last, key_row(key));
  for (const auto& [key, source] : entry.style_copies) last = std::max(last, key_row(key));
  for (const OutlineSpan& o : entry.outlines.rows) last = std::max(last, o.last);
  return std::min(last, kMaxSheetRows);
}

std::vector<Span> listed_hidden_rows(const SheetEntry& entry) {
  if (!entry.hidden.rows_hidden_by_default) return entry.hidden.rows;
  const std::uint32_t last = last_listed_row(entry);
  std::vector<Span> out;
  for (const Span& s : entry.hidden.rows)
    if (s.first <= s.last && s.first <= last) out.push_back({s.first, std::min(s.last, last)});
  return out;
}

namespace {

bool covers(const Span& span, std::uint32_t index) { return span.first <= index && index <= span.last; }

void hide_index(std::vector<Span>& spans, std::uint32_t index) {
  for (const Span& span : spans)
    if (covers(span, index)) return;
  spans.push_back(Span{index, index});
}

// Every span holding `index` loses it: dropped, shortened or split in two.
void show_index(std::vector<Span>& spans, std::uint32_t index) {
  if (std::none_of(spans.begin(), spans.end(), [&](const Span& s) { return covers(s, index); })) return;
  std::vector<Span> out;
  out.reserve(spans.size() + 1);
  for (const Span& span : spans) {
    if (!covers(span, index)) {
      out.push_back(span);
      continue;
    }
    if (span.first < index) out.push_back(Span{span.first, index - 1});
    if (index < span.last) out.push_back(Span{index + 1, span.last});
  }
  spans = std::move(out);
}

}  // namespace

void Vm::set_row_hidden(std::string_view sheet_key, std::uint32_t row, bool hidden) {
  SheetEntry* e = entry(sheet_key);
  if (!e) return;
  if (hidden)
    hide_index(e->hidden.rows, row);
  else
    show_index(e->hidden.rows, row);
}

void Vm::set_column_hidden(std::string_view sheet_key, std::uint32_t col, bool hidden) {
  SheetEntry* e = entry(sheet_key);
  if (!e) return;
  if (hidden)
    hide_index(e->hidden.columns, col);
  else
    show_index(e->hidden.columns, col);
}

// Applying the single-row operations in ascending row order has a closed
// result, computed here without rescanning the list per row:
// - a row being processed was never touched by an earlier step, so whether a
//   span covers it is decided by the spans as they were before the batch
//   (rows appended by the batch are all smaller);
// - each earlier span ends up as its maximal runs of rows that were not
//   shown by the batch, in ascending order, in the span's place;
// - after them come (r, r) for each row hidden by the batch that no earlier
//   span covered, ascending.
void set_rows_hidden(std::vector<Span>& spans, std::uint32_t first_row, const std::vector<std::uint8_t>& hidden) {
  if (hidden.empty()) return;
  const std::uint64_t lo = first_row;
  const std::uint64_t hi = lo + hidden.size() - 1;
  if (hi > UINT32_MAX) throw InternalError("set_rows_hidden: rows beyond the row numbers");
  auto shown = [&](std::uint64_t row) { return row >= lo && row <= hi && hidden[row - lo] == 0; };

  // Maximal runs of shown rows, ascending: [start, end] inclusive.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> shown_runs;
  for (std::uint64_t r = lo; r <= hi; ++r) {
    if (!shown(r)) continue;
    if (!shown_runs.empty() && shown_runs.back().second + 1 == r)
      shown_runs.back().second = r;
    else
      shown_runs.emplace_back(r, r);
  }

  // Union of the rows the spans covered before the batch, clipped to the batch.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> covered;
  for (const Span& s : spans) {
    const std::uint64_t a = std::max<std::uint64_t>(s.first, lo), b = std::min<std::uint64_t>(s.last, hi);
    if (s.first <= s.last && a <= b) covered.emplace_back(a, b);
  }
  merge_sort(covered, [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::pair<std::uint64_t, std::uint64_t>> union_runs;  // disjoint, ascending
  for (const auto& run : covered) {
    if (!union_runs.empty() && run.first <= union_runs.back().second + 1)
      union_runs.back().second = std::max(union_runs.back().second, run.second);
    else
      union_runs.push_back(run);
  }

  std::vector<Span> out;
  out.reserve(spans.size() + shown_runs.size());
  for (const Span& s : spans) {
    if (s.first > s.last) {
      out.push_back(s);
      continue;
    }
    // Shown runs meeting the span: from the first run that ends at or after s.first.
    auto it = std::lower_bound(shown_runs.begin(), shown_runs.end(), std::uint64_t{s.first},
                               [](const auto& run, std::uint64_t v) { return run.second < v; });
    std::uint64_t next = s.first;
    for (; it != shown_runs.end() && it->first <= s.last; ++it) {
      if (it->first > next) out.push_back(Span{static_cast<std::uint32_t>(next), static_cast<std::uint32_t>(it->first - 1)});
      next = it->second + 1;
    }
    if (next <= s.last) out.push_back(Span{static_cast<std::uint32_t>(next), s.last});
  }
  auto cov = union_runs.begin();
  for (std::uint64_t r = lo; r <= hi; ++r) {
    if (hidden[r - lo] == 0) continue;
    while (cov != union_runs.end() && cov->second < r) ++cov;
    const bool was_covered = cov != union_runs.end() && cov->first <= r;
    if (!was_covered) out.push_back(Span{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(r)});
  }
  spans = std::move(out);
}

void Vm::set_rows_hidden(std::string_view sheet_key, std::uint32_t first_row,
                         const std::vector<std::uint8_t>& hidden) {
  if (SheetEntry* e = entry(sheet_key)) quarvid::set_rows_hidden(e->hidden.rows, first_row, hidden);
}

}  // namespace quarvid

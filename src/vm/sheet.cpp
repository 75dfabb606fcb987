/*
 * Changes and reads the stored cells of a sheet while keeping what is derived from them in step:
 * the formula version, the used extent, the lines of filled places, the number columns and the
 * date and formula flags. An edit compares a cell before and after, then tells only the caches
 * that the difference touches. The extent and the filled lines are dropped or missing until a
 * const query rebuilds them by walking the store. Cells also pack a file's value into bytes beside
 * the formula text, so a recalculated result can later give way to it.
 */
#include "vm/sheet.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>


namespace quarvid {

Cell::Cell(Value v, std::string_view formula) : value(std::move(v)), formula_(formula) {}

std::optional<std::string> Cell::formula_opt() const {
  if (!formula_.has_value()) return std::nullopt;
  return std::string(formula_.view());
}

// The new text is built without a note or extra, so the file's spelling and kept value of the
// former formula go with it.
void Cell::set_formula(std::optional<std::string> text) {
  formula_ = text ? OwnedText(*text) : OwnedText();
}

namespace {

// A file's value beside the formula text (OwnedText's extra): its kind as
// one letter, then its payload (eight bytes of a number or a serial, one of
// a Boolean or an error, the characters of a text).
template <typename T>
std::string value_bytes(char kind, T payload) {
  // The fill writes the kind letter into every byte; the copy then overwrites all but the first,
  // so an eight-byte payload gives nine bytes.
  std::string out(1 + sizeof payload, kind);
  std::memcpy(out.data() + 1, &payload, sizeof payload);
  return out;
}

std::optional<std::string> file_value_bytes(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Integer: return value_bytes('i', v.as_integer());
    case ValueKind::Float: return value_bytes('f', v.as_float());
    case ValueKind::Date: return value_bytes('d', v.as_date());
    case ValueKind::Boolean: return value_bytes('b', static_cast<std::uint8_t>(v.as_boolean()));
    case ValueKind::Error: return value_bytes('e', static_cast<std::uint8_t>(v.as_error()));
    case ValueKind::Str: return "s" + v.as_str();
    // One letter rather than nothing, so that a kept Empty differs from no kept value;
    // value_of_bytes reads it back through its default case.
    case ValueKind::Empty: return std::string("n");
    // These kinds have no byte form, which makes keep_file_value leave the cell alone.
    case ValueKind::Null:
    case ValueKind::Array:
    case ValueKind::VbaArray:
    case ValueKind::Record: return std::nullopt;
  }
  return std::nullopt;
}

template <typename T>
T payload_of(std::string_view bytes) {
  T out;
  // Copied rather than read through a pointer, as the payload starts one byte in and need not be
  // aligned for T. T must be the type value_bytes was given for that letter.
  std::memcpy(&out, bytes.data() + 1, sizeof out);
  return out;
}

Value value_of_bytes(std::string_view bytes) {
  switch (bytes.front()) {
    case 'i': return Value::integer(payload_of<std::int64_t>(bytes));
    case 'f': return Value::floating(payload_of<double>(bytes));
    case 'd': return Value::date(payload_of<std::int64_t>(bytes));
    case 'b': return Value::boolean(payload_of<std::uint8_t>(bytes) != 0);
    case 'e': return Value::error(static_cast<ErrorKind>(payload_of<std::uint8_t>(bytes)));
    case 's': return Value::str(std::string(bytes.substr(1)));
    default: return Value();
  }
}

}  // namespace

std::optional<Value> Cell::file_value() const {
  const auto bytes = formula_.extra();
  // value_of_bytes reads the first byte unchecked, so an empty extra has to stop here.
  if (!bytes || bytes->empty()) return std::nullopt;
  return value_of_bytes(*bytes);
}

void Cell::keep_file_value() {
  // The first value kept wins: after a recalculation `value` is a computed one, and a second call
  // must not store that as the file's.
  if (!formula_.has_value() || holds_file_value()) return;
  const auto bytes = file_value_bytes(value);
  if (!bytes) return;
  // Built whole beside the old text and then swapped in, so a failed allocation leaves the cell
  // untouched. The spelling and the mark are carried over by hand.
  OwnedText with(formula_.view(), formula_.note(), *bytes);
  with.set_mark(formula_.marked());
  formula_.swap(with);
}

std::uint64_t Sheet::new_identity() noexcept {
  static std::atomic<std::uint64_t> next{1};
  // Relaxed order is enough, as only the uniqueness of the number matters. Counting starts at 1,
  // so a default FormulaStamp, whose sheet is 0, matches no sheet.
  return next.fetch_add(1, std::memory_order_relaxed);
}

Value Sheet::value_at(std::uint32_t row, std::uint32_t col) const {
  const Cell* cell = find(row, col);
  return cell ? cell->value : Value();
}

const Value& Sheet::value_ref(std::uint32_t row, std::uint32_t col) const {
  // Static so that the reference returned for an absent cell outlives the call.
  static const Value kEmpty;
  const Cell* cell = find(row, col);
  return cell ? cell->value : kEmpty;
}

void Sheet::put(std::uint32_t row, std::uint32_t col, Cell cell) {
  // Read before `cell` is moved from below; the old cell's state is likewise read before the
  // assignment overwrites it.
  const bool counts = !cell.value.is_empty();
  bool added = false;
  Cell& here = cells_.slot(row, col, added);
  const bool counted = !added && !here.value.is_empty();
  // Replacing a formula by a plain value counts too, since the set of formula positions changes.
  if (here.has_formula() || cell.has_formula()) ++formula_version_;
  note_filled(row, col, !added && !here.blank(), !cell.blank());
  here = std::move(cell);
  note_kinds(here);
  note_value_at(row, col, counted, counts);
  numbers_.changed(row, col, here.value);
}

template <typename Width, typename At>
void Sheet::put_values(std::uint32_t top, std::uint32_t left, std::size_t rows, Width width, At at) {
  // Copying a value never allocates (texts are shared), so making the
  // cells cannot fail once the store has made its room.
  cells_.put_block(
      top, left, rows, width,
      [&](std::uint32_t row, std::uint32_t col, const Cell* replaced) {
        const Value& v = at(row - top, col - left);
        if (replaced && replaced->has_formula()) ++formula_version_;
        // `replaced` is the cell about to be overwritten, null where none was stored. The new cell
        // has no formula, so it is filled exactly when its value is not Empty.
        note_value_at(row, col, replaced && !replaced->value.is_empty(), !v.is_empty());
        note_filled(row, col, replaced && !replaced->blank(), !v.is_empty());
        numbers_.changed(row, col, v);
        may_hold_dates_ = may_hold_dates_ || v.is_date();
        return Cell(v);
      });
}

void Sheet::put_block(std::uint32_t top, std::uint32_t left, const std::vector<std::vector<Value>>& rows) {
  put_values(
      top, left, rows.size(), [&](std::size_t n) { return rows[n].size(); },
      [&](std::size_t r, std::size_t c) -> const Value& { return rows[r][c]; });
}

void Sheet::put_block(std::uint32_t top, std::uint32_t left, std::span<const Value> values, std::size_t width) {
  // A zero width gives no rows instead of a division by zero. Only whole rows are stored: 7 values
  // of width 3 make 2 rows, and the seventh is not read.
  put_values(
      top, left, width == 0 ? 0 : values.size() / width, [&](std::size_t) { return width; },
      [&](std::size_t r, std::size_t c) -> const Value& { return values[r * width + c]; });
}

bool Sheet::replace_value(std::uint32_t row, std::uint32_t col, Value value) {
  Cell* cell = cells_.find(row, col);
  if (!cell) return false;
  const bool counted = !cell->value.is_empty();
  const bool counts = !value.is_empty();
  may_hold_dates_ = may_hold_dates_ || value.is_date();
  // Blankness is compared separately from emptiness: a formula cell whose value turns Empty stays
  // filled, yet no longer counts for the used extent. The formula version stays, as no text
  // changes.
  const bool was_filled = !cell->blank();
  cell->value = std::move(value);
  note_filled(row, col, was_filled, !cell->blank());
  note_value_at(row, col, counted, counts);
  numbers_.changed(row, col, cell->value);
  return true;
}

bool Sheet::erase(std::uint32_t row, std::uint32_t col) {
  bool counted = false;
  // The callback looks at the cell while it still exists; afterwards its value and formula can no
  // longer be asked for.
  const bool erased = cells_.erase(row, col, [&](const Cell& cell) {
    counted = !cell.value.is_empty();
    if (cell.has_formula()) ++formula_version_;
    note_filled(row, col, !cell.blank(), false);
  });
  if (!erased) return false;
  note_value_at(row, col, counted, false);
  numbers_.changed(row, col, Value());
  return true;
}

void Sheet::commit_formulas(StagedFormulas& staged) noexcept {
  // One step covers the whole batch, as a stamp only has to differ from the one before.
  if (!staged.empty()) ++formula_version_;
  for (auto& [key, text] : staged)
    if (Cell* cell = cells_.find(key_row(key), key_col(key))) {
      const bool was_filled = !cell->blank();
      // The swap leaves the old text in `staged`, to be released with it. A staged position that
      // no longer holds a cell is skipped.
      cell->swap_formula(text);
      note_kinds(*cell);
      note_filled(key_row(key), key_col(key), was_filled, !cell->blank());
    }
}

bool Sheet::move_cell(std::uint32_t row, std::uint32_t col, std::uint32_t to_row, std::uint32_t to_col) {
  // Moving a cell onto itself changes nothing, so no cache is told and the stamp stays.
  if (row == to_row && col == to_col) return find(row, col) != nullptr;
  bool counts = false, counted = false;
  const bool moved = cells_.move(row, col, to_row, to_col, [&](const Cell& cell, const Cell* replaced) {
    counts = !cell.value.is_empty();
    counted = replaced && !replaced->value.is_empty();
    if (cell.has_formula() || (replaced && replaced->has_formula())) ++formula_version_;
    note_filled(to_row, to_col, replaced && !replaced->blank(), !cell.blank());
    note_filled(row, col, !cell.blank(), false);
    numbers_.changed(to_row, to_col, cell.value);
  });
  if (!moved) return false;
  numbers_.changed(row, col, Value());
  // The destination comes first so the extent can grow before the source leaves it. With the
  // extent at row 10, column 5, moving a value from (10, 2) to (12, 2) raises the last row to 12,
  // and leaving row 10 then needs no rescan; the other order would drop the extent.
  note_value_at(to_row, to_col, counted, counts);
  note_value_at(row, col, counts, false);  // the moved-from value need not read as it was
  return true;
}

void Sheet::note_value_at(std::uint32_t row, std::uint32_t col, bool counted, bool counts) {
  // An unknown extent stays unknown: one value cannot tell where the others end, and used_extent
  // will scan them all.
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

namespace {

// Keeps in `lines` the line of the places walk(visit) shows filled, made
// with one bit for each place up to `last`: visit(place, cell) for each
// stored cell of the line, which ends the walk by returning false. Null
// when memory runs out, or a place filled lies past what a line covers.
template <typename Walk>
const FilledLine* keep_line(FilledLines& lines, FilledLines::Axis axis, std::uint32_t at, std::uint32_t last,
                            Walk&& walk) {
  std::unique_ptr<FilledLine> line;
  try {
    // One more than `last`, as places count from 0. The comparison comes first, so the addition
    // cannot wrap at the largest value.
    line = std::make_unique<FilledLine>(last < FilledLine::kMaxCover ? last + 1 : FilledLine::kMaxCover);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  bool covered = true;
  walk([&](std::uint32_t place, const Cell& cell) {
    if (cell.blank()) return true;
    // Inside the cover a place is set without allocating.
    covered = place < line->cover() && line->set(place, true);
    return covered;
  });
  return covered ? lines.keep(axis, at, std::move(line)) : nullptr;
}

}  // namespace

const FilledLine* Sheet::filled_in_column(std::uint32_t col) const {
  if (const FilledLine* kept = filled_.find(FilledLines::Axis::Column, col)) return kept;
  // Every row up to the last stored one: a row stored past the rows a line
  // covers ends the pass if its cell here is filled.
  return keep_line(filled_, FilledLines::Axis::Column, col, cells_.last_row(), [&](auto&& visit) {
    // Order is irrelevant here, as each visit only sets its own bit.
    cells_.for_each_in_unordered(CellRange{0, col, UINT32_MAX, col},
                                 [&](std::uint32_t row, std::uint32_t, const Cell& cell) { return visit(row, cell); });
  });
}

const FilledLine* Sheet::filled_in_row(std::uint32_t row) const {
  if (const FilledLine* kept = filled_.find(FilledLines::Axis::Row, row)) return kept;
  return keep_line(filled_, FilledLines::Axis::Row, row, cells_.last_col(row), [&](auto&& visit) {
    cells_.for_each_in(CellRange{row, 0, row, UINT32_MAX},
                       [&](std::uint32_t, std::uint32_t col, const Cell& cell) { return visit(col, cell); });
  });
}

Sheet::ColumnSample Sheet::sample_column(std::uint32_t col, std::uint32_t first, std::uint32_t last,
                                         std::uint32_t samples) const {
  ColumnSample out;
  if (last < first || samples == 0) return out;
  // Held in 64 bits because the full range 0..UINT32_MAX has one row more than 32 bits can count.
  const std::uint64_t span = std::uint64_t{last} - first + 1;
  for (std::uint64_t k = 0; k < samples; ++k) {
    // Takes the middle of each of `samples` equal slices: for rows 1..100 and 4 samples the
    // offsets are 12, 37, 62 and 87, giving rows 13, 38, 63 and 88. With more samples than rows,
    // some rows are counted more than once.
    const auto row = static_cast<std::uint32_t>(first + (2 * k + 1) * span / (2 * std::uint64_t{samples}));
    if (!cells_.holds_row(row)) continue;
    ++out.stored;
    const Cell* cell = cells_.find(row, col);
    out.filled += cell != nullptr && !cell->blank();
  }
  return out;
}

UsedExtent Sheet::used_extent() const {
  if (!extent_) {
    UsedExtent e;
    cells_.for_each_unordered([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      // A formula cell with an Empty value is passed over, so this extent can end before the last
      // stored or filled cell.
      if (cell.value.is_empty()) return;
      e.last_row = std::max(e.last_row, row);
      e.last_col = std::max(e.last_col, col);
    });
    // Written from a const method through a mutable member; later edits adjust it in note_value_at
    // until a value leaves its edge.
    extent_ = e;
  }
  return *extent_;
}

}  // namespace quarvid

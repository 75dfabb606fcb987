// Where a sheet's lines (columns and rows) hold filled cells, kept for the
// searches that pass over blank cells.
//
// A search that skips blanks (an approximate lookup's probe landing on one,
// a scan of a long column whose filled cells are few among the sheet's
// stored rows) asks for the next filled place of a line. Down a column the
// store has no answer but a walk of every stored row past the probe, and
// those rows may hold cells in other columns (notes beside a table's keys)
// or blank cells of the column itself (values cleared, formats).
//
// A FilledLine keeps the filled places of one line as bits, one per place
// of its cover (0 up to the sheet's last stored row for a column, up to the
// row's last stored column for a row, when it was made), with a level of
// summary bits above them, each saying whether a word of the level below
// holds any bit, and more such levels up to a single word. The first filled
// place at or after p reads the word of p, then climbs to the next set
// summary bit and back down: a few word reads, whatever the line's length.
// A change sets or clears one bit per level. A line is made on the first ask
// by one pass over the stored rows (the row's cells): Sheet::filled_in_column,
// Sheet::filled_in_row.
//
// The places are the sheet's as they are now, never a past state: the
// sheet tells every change of a cell from blank to filled or back
// (changed), wherever in the line it lands, and every change that moves
// cells wholesale or replaces the store drops every line (clear). A place
// filled past a line's cover grows the cover. Nothing here fails an edit:
// a change that cannot be followed (memory runs out growing the cover, or
// the place lies past kMaxCover) drops the line instead, to be made again
// when next asked for.
//
// Memory: a line holds one bit per place of its cover, 1/63 of that for the
// summary levels, a cover grown by half again at most past its last filled
// place (128 KiB for a column of a 1,048,576-row sheet). What all of a
// sheet's lines hold is bounded by kBudget bytes: making a line that would
// pass it first drops the lines asked for least recently, half of them at
// a time, until it fits. A line no search asked for in the last kIdleAsks
// asks of the sheet's lines is released when the next line is made.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "types/flat_map.h"

namespace quarvid {

class FilledLine {
 public:
  // A place past this is never kept: a line would hold more than 256 KiB.
  static constexpr std::uint32_t kMaxCover = std::uint32_t{1} << 21;

  // Places 0 to cover - 1 (at most kMaxCover), all blank. Throws
  // std::bad_alloc.
  explicit FilledLine(std::uint32_t cover);

  // The places the line covers; every place past them is blank.
  std::uint64_t cover() const { return std::uint64_t{levels_[0].size()} * 64; }
  std::size_t count() const { return count_; }
  std::size_t bytes() const;
  bool filled(std::uint32_t p) const {
    return p / 64 < levels_[0].size() && (levels_[0][p / 64] >> (p % 64) & 1) != 0;
  }
  // The first filled place at or after p, if any.
  std::optional<std::uint32_t> next(std::uint32_t p) const;
  // f(place) for the filled places from `first` to `last`, ascending; f
  // may return false to stop.
  template <typename F>
  void for_each(std::uint32_t first, std::uint32_t last, F&& f) const {
    // Each word's places bit by bit; the next word that holds any from the
    // summary word above it when that has one, else from the summaries.
    const std::optional<std::uint32_t> start = next(first);
    if (!start || *start > last) return;
    std::size_t w = *start / 64;
    std::uint64_t bits = levels_[0][w] & (~std::uint64_t{0} << (*start % 64));
    for (;;) {
      for (; bits != 0; bits &= bits - 1) {
        const auto place = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        if (place > last) return;
        if constexpr (std::is_void_v<std::invoke_result_t<F&, std::uint32_t>>) {
          f(place);
        } else if (!f(place)) {
          return;
        }
      }
      const std::size_t after = w + 1;
      if (after * 64 > last || after >= levels_[0].size()) return;
      const std::uint64_t above = levels_[1][after / 64] & (~std::uint64_t{0} << (after % 64));
      if (above != 0) {
        w = after / 64 * 64 + static_cast<std::size_t>(std::countr_zero(above));
      } else {
        const std::optional<std::uint32_t> p = next(static_cast<std::uint32_t>(after * 64));
        if (!p || *p > last) return;
        w = *p / 64;
      }
      bits = levels_[0][w];
    }
  }

  // Marks p filled or blank. A filled place past the cover grows it: that
  // may throw std::bad_alloc, the line left as it was. False, nothing
  // changed, for a filled place at or past kMaxCover.
  bool set(std::uint32_t p, bool filled);

 private:
  // Sets bit p of level 0 and the summary bits above it that change.
  void mark(std::uint32_t p, bool filled) noexcept;
  void grow(std::uint64_t cover);

  // levels_[0]: a bit per place; levels_[k]: a bit per word of level k - 1,
  // set when that word holds any; the last level is one word.
  std::vector<std::vector<std::uint64_t>> levels_;
  std::size_t count_ = 0;
};

class FilledLines {
 public:
  enum class Axis : std::uint8_t { Column, Row };

  // What all of a sheet's lines may hold, and the asks after which a line
  // not asked for again is released.
  static constexpr std::size_t kBudget = std::size_t{16} << 20;
  static constexpr std::uint64_t kIdleAsks = std::uint64_t{1} << 16;

  // The line, if kept; asking keeps it from being released.
  const FilledLine* find(Axis axis, std::uint32_t line) const;
  // Keeps `made` as the line's and gives it back, or null (nothing kept)
  // when memory runs out. May release other lines (see above): a line
  // found before is valid until the next keep or change.
  const FilledLine* keep(Axis axis, std::uint32_t line, std::unique_ptr<FilledLine> made) noexcept;

  // The cell at (row, col) went from blank to filled (filled true) or back.
  void changed(std::uint32_t row, std::uint32_t col, bool filled) noexcept {
    if (lines_.empty()) return;
    follow(key(Axis::Column, col), row, filled);
    follow(key(Axis::Row, row), col, filled);
  }
  void clear() noexcept {
    lines_.clear();
    bytes_ = 0;
  }
  bool empty() const { return lines_.empty(); }
  // What the kept lines hold.
  std::size_t bytes() const { return bytes_; }

 private:
  struct Kept {
    std::unique_ptr<FilledLine> line;
    mutable std::uint64_t asked = 0;  // the ask count when last asked for
  };
  static std::uint64_t key(Axis axis, std::uint32_t line) {
    return (std::uint64_t{axis == Axis::Row} << 32) | line;
  }
  void follow(std::uint64_t line, std::uint32_t place, bool filled) noexcept;
  // Releases what the next line of `bytes` needs released.
  void make_room(std::size_t bytes) noexcept;

  FlatMap<std::uint64_t, Kept> lines_;
  std::size_t bytes_ = 0;
  mutable std::uint64_t asks_ = 0;
};

}  // namespace quarvid

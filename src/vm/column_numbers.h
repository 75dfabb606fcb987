// What a sheet's columns hold as the aggregates read them, kept between calls.
//
// SUM, AVERAGE, COUNT, MAX and their kind over a long column would visit
// the row store row by row: a lookup per row, each row its own allocation.
// ColumnNumbers keeps, per column asked for, its values as two contiguous
// arrays from row 1: the number of each row (-0 where the row holds no
// number, so that an in-order sum may add every slot and give the bits a
// sum of the numbers alone gives) and its kind beside it (a number, a blank,
// an empty text, another text, a Boolean, an error and which, anything
// else), with the rows holding an error listed apart. A column is made on
// its first read, as far down as the read reaches; its rows past its last
// stored value are not made but known blank, so a whole-column range over a
// short column costs its stored rows only.
//
// A range read again and again from one first row (a running total
// "SUM($B$2:B9)", a share of a fixed total "B2/SUM($B$2:$B$20001)", many
// ranges from row 1) gets a run at its second ask: the count, the in-order
// sum from -0 and the largest and smallest so far at each row from that
// first row, made as far as the reads reach. A range from that row is then
// answered by the run's entry at its last row: the bits a scan in order
// gives, since the entry is that scan's partial result.
//
// The arrays are the sheet's values as they are now, never a past state:
// the sheet tells every value it stores (changed), which patches the row
// in place and cuts each run starting at or above it back to the rows
// before it (a recalculation storing a formula's result past the rows read
// so far cuts nothing, so a column its own formulas fill top-down is read
// as it is stored), and every change that moves cells or replaces the
// store drops them all (clear). Nothing here fails an edit: a change that
// cannot be followed (memory) drops the column.
//
// Memory: 9 bytes per row made of a column, 4 per error, 28 per row of a
// run; the caller gives the most bytes all of them may hold, and a column
// or run that would pass it is not made (the caller reads the store as
// before). While a recalculation's range index shares that budget
// (share()), the columns also keep no more than it leaves, and it reads
// what they hold (held()) before it takes any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "types/flat_map.h"
#include "types/value.h"

namespace quarvid {

class Sheet;

class ColumnNumbers {
 public:
  // The kind of a row's value: an error is kError plus its code.
  enum Kind : std::uint8_t {
    kNumber = 0,  // Integer, Float, Date
    kBlank = 1,   // no cell, or Empty
    kEmptyText = 2,
    kText = 3,
    kBoolean = 4,
    kOther = 5,  // Null, an array, a record
    kError = 8,
  };
  // How many kinds there are: every error has its own.
  static constexpr std::size_t kKinds = kError + kErrorKindCount;
  static Kind kind_of(const Value& v) noexcept;

  // A run from row `first`: entry k covers the rows first .. first + k.
  struct Run {
    std::uint32_t first = 0;
    std::vector<std::uint32_t> count;  // numbers so far
    std::vector<double> sum;           // added in row order from -0
    std::vector<double> largest;       // NaN passed over while some number is not NaN
    std::vector<double> smallest;
    std::uint64_t last_used = 0;
    // The row after the last one covered.
    std::uint64_t end() const { return std::uint64_t{first} + count.size(); }
  };

  // The numbers of a range taken together: how many, their sum in row
  // order from -0, and the largest and smallest as the aggregates take
  // them (NaN passed over unless every number is NaN; meaningless without
  // numbers).
  enum Part : std::uint8_t { kCount = 1, kSum = 2, kExtremes = 4, kAll = 7 };
  struct Totals {
    std::uint64_t numbers = 0;
    double sum = -0.0;
    double largest = 0;
    double smallest = 0;
  };

  struct Column {
    std::vector<double> number;        // row r at r - 1
    std::vector<std::uint8_t> kind;    // Kind
    std::vector<std::uint32_t> errors;  // rows holding an error, ascending
    // The rows after those made up to blank_to hold no value.
    std::uint64_t blank_to = 0;
    std::vector<Run> runs;
    // The first and last rows of the last ranges read without a run: a
    // range from the first row of one of them, to another last row, makes
    // a run.
    std::pair<std::uint32_t, std::uint32_t> asked[4] = {};
    unsigned asked_next = 0;
    // The last range's totals (its parts `memo_parts`), kept while no row
    // of it changes: formulas that read one fixed range ask it alike.
    std::uint32_t memo_first = 0, memo_last = 0;
    std::uint8_t memo_parts = 0;
    Totals memo;
    std::uint64_t made() const { return number.size(); }
    // The error at `row`.
    ErrorKind error_at(std::uint32_t row) const {
      return static_cast<ErrorKind>(kind[row - 1] - kError);
    }
  };

  // Column `col` made as far as row `last` (known from there to `last`,
  // whether made or blank), or null when that would pass `limit` bytes in
  // all or memory runs out. Reads the sheet's stored cells it lacks.
  const Column* reach(const Sheet& sheet, std::uint32_t col, std::uint32_t last, std::size_t limit) noexcept;
  // The `parts` of the totals of the rows first..last of column `col`
  // (reached as far as `last` already): the last range's again, from the
  // column's run from `first` where it has one or this range makes one,
  // or read from the column's numbers.
  Totals totals(std::uint32_t col, std::uint32_t first, std::uint32_t last, std::uint8_t parts,
                std::size_t limit) noexcept;

  // The value at (row, col) is now `v`.
  void changed(std::uint32_t row, std::uint32_t col, const Value& v) noexcept {
    if (((kept_ >> (col % 64)) & 1) != 0) follow(row, col, v);
  }
  // Keeps at most `bytes` whatever the callers allow (none: every read
  // goes to the store); drops what it holds.
  void set_limit(std::size_t bytes) noexcept {
    cap_ = bytes;
    clear();
  }
  // While another holder shares one budget with the columns (a
  // recalculation's range index), `left` is what that budget leaves past
  // the other's holdings, as it changes: the columns keep no more than it
  // either. Gives back the share it replaces (null: none), for the holder
  // to put back when it ends.
  const std::size_t* share(const std::size_t* left) noexcept { return std::exchange(shared_left_, left); }
  // What the columns hold, for a holder that shares their budget to read
  // as it changes (bytes()).
  const std::size_t& held() const { return bytes_; }
  void clear() noexcept {
    columns_.clear();
    bytes_ = 0;
    kept_ = 0;
  }
  bool empty() const { return columns_.empty(); }
  std::size_t bytes() const { return bytes_; }

 private:
  void follow(std::uint32_t row, std::uint32_t col, const Value& v) noexcept;
  // The most the columns may hold for a caller allowing `limit`.
  std::size_t limit_of(std::size_t limit) const noexcept;
  bool extend(const Sheet& sheet, std::uint32_t col, Column& column, std::uint32_t last, std::size_t limit);
  bool extend_run(const Column& column, Run& run, std::uint32_t last, std::size_t limit);
  // The run from `first` made to cover `last`, or null (none yet, or past
  // the limit).
  const Run* run(Column& column, std::uint32_t first, std::uint32_t last, std::size_t limit) noexcept;
  static Totals scan(const Column& column, std::uint32_t first, std::uint64_t last, std::uint8_t parts) noexcept;
  void drop(std::uint32_t col) noexcept;
  static std::size_t cost(const Column& column) noexcept;

  FlatMap<std::uint32_t, std::unique_ptr<Column>> columns_;
  std::size_t bytes_ = 0;
  // Bit c % 64 set for every column c made since the last clear(): a write
  // to a column with no bit set passes by without a lookup.
  std::uint64_t kept_ = 0;
  std::size_t cap_ = SIZE_MAX;
  const std::size_t* shared_left_ = nullptr;
  std::uint64_t uses_ = 0;
};

}  // namespace quarvid

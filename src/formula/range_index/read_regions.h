// The rectangles the indexes of one recalculation read, found by a cell.
//
// A recalculation stores every value it computes, and each index that read
// the cell must go (formula/range_index/range_cache.h). Asking every index would cost
// each stored value the number of indexes: a sheet of many small ranges,
// each with its index, would take time in their product. Here a cell
// reaches only the owners of the rectangles that hold it.
//
// A rectangle is kept under each column it spans, or, when it is wider than
// a few columns, under each band of 64 columns it meets, or, wider than 64
// bands (a whole row), under one lane of the wide ones, whose columns are
// checked at each cell. Within a column, band or lane its rows are split into aligned
// blocks of 2^k rows, at most two of each size (the nodes of a segment tree
// over the rows), and each block keeps the owners of the rectangles made
// of it. The blocks holding a row are one per size: a cell asks at most 33
// of them, and only the sizes its column or band uses.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "types/cell_range.h"
#include "types/flat_map.h"

namespace quarvid {

class ReadRegions {
 public:
  using Owner = std::uint32_t;

  // `owner` reads `rect` (corners ordered).
  void add(const CellRange& rect, Owner owner);
  // Appends to `out` each owner one of whose rectangles holds the cell (an
  // owner of several such rectangles once per rectangle).
  void owners_holding(std::uint32_t row, std::uint32_t col, std::vector<Owner>& out);
  // The owner is gone: its rectangles are no longer reported, and the
  // rectangles the next owner of that id adds are its own.
  void forget(Owner owner);
  bool empty() const { return live_ == 0; }

 private:
  struct Entry {
    Owner owner;
    std::uint32_t generation;
    std::uint32_t c1, c2;  // the rectangle's columns: a band's entries are checked against them
  };
  // A column, or (kBand set) a band of columns, or the wide rectangles.
  static constexpr std::uint64_t kBand = std::uint64_t{1} << 32;
  static constexpr std::uint64_t kWide = std::uint64_t{1} << 33;
  static constexpr std::uint32_t kBandShift = 6;
  static constexpr std::uint32_t kNarrow = 8;  // columns a rectangle kept by column may span
  static constexpr std::uint64_t kMostBands = 64;  // bands a rectangle kept by band may meet

  void add_rows(std::uint64_t lane, std::uint32_t r1, std::uint32_t r2, const Entry& entry);
  void visit(std::uint64_t lane, std::uint32_t row, std::uint32_t col, std::vector<Owner>& out);

  // Whether a lane holds anything, asked before its table: most stored
  // values lie in columns no index reads.
  bool may_hold(std::uint64_t lane) const;

  // (lane, level << 32 | row >> level) -> the entries of that block.
  FlatMap<std::pair<std::uint64_t, std::uint64_t>, std::vector<Entry>> blocks_;
  static constexpr std::uint64_t kMarkedLanes = std::uint64_t{1} << 15;
  std::vector<std::uint8_t> columns_, bands_;  // a mark per column and band below kMarkedLanes
  bool far_ = false;                            // a column or band past them, or a wide rectangle
  FlatMap<std::uint64_t, std::uint64_t> levels_;  // lane -> a bit per block size it holds
  std::vector<std::uint32_t> generation_;         // per owner id
  std::vector<std::uint32_t> rects_;              // per owner id: rectangles added while it lives
  std::uint64_t live_ = 0;                        // rectangles of owners that live
};

}  // namespace quarvid

// Hidden rows and columns kept as span lists (HiddenSpans, vm.h): rows
// hidden or shown in one pass, the runs no span covers, and the hidden rows
// a caller is told of.
#pragma once

#include <cstdint>
#include <vector>

#include "vm/vm.h"

namespace quarvid {

// The same outcome as hiding (showing) row first_row + i of `spans` when
// hidden[i] is not 0 (is 0), for each i in ascending order, in one pass; a
// span list a caller builds aside included (Vm::set_rows_hidden).
void set_rows_hidden(std::vector<Span>& spans, std::uint32_t first_row, const std::vector<std::uint8_t>& hidden);

// The runs of [lo, hi] that no span covers, ascending; none when lo > hi.
// Spans may come in any order and overlap.
std::vector<IndexSpan> uncovered_runs(const std::vector<IndexSpan>& spans, std::uint32_t lo, std::uint32_t hi);

// The last row of a sheet that is shown or holds anything a save writes a
// row for (a cell, a cell style or number format, loaded or given since, a
// height, a row style, an outline); 0 for none. On a sheet whose rows are
// hidden unless listed, every row after it is hidden and unlisted.
std::uint32_t last_listed_row(const SheetEntry& entry);

// The hidden row spans a caller is told of: all of them; on a sheet whose
// rows are hidden unless listed, those up to last_listed_row (the rows after
// it are hidden too, up to the sheet's end).
std::vector<Span> listed_hidden_rows(const SheetEntry& entry);

}  // namespace quarvid

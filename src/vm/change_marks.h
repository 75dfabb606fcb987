// The marks of what changed in a workbook since it was loaded (or created).
//
// The package writer reads them to decide which parts of the source package
// it writes again from the model and which it carries over as they were.
// Loading sets none of them; the editing operations and the structural edits
// set them, and nothing clears them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "types/cell_range.h"
#include "types/index_shift.h"
#include "vm/table.h"

namespace quarvid {

// A rectangle of a loaded sheet moved by an offset (a cut and paste).
struct SourceMove {
  CellRange moved;  // the rectangle before the move
  std::int64_t row_offset = 0;
  std::int64_t col_offset = 0;
  bool operator==(const SourceMove&) const = default;

  // Where an area lying on cells (a validation's, a conditional format's)
  // goes: one inside the moved rectangle moves with it, one inside the
  // destination that did not move is gone (none: the destination took the
  // source's place), any other stays.
  std::optional<CellRange> area(const CellRange& a) const {
    const auto shifted = [&](const CellRange& r) {
      return CellRange{static_cast<std::uint32_t>(r.r1 + row_offset), static_cast<std::uint32_t>(r.c1 + col_offset),
                       static_cast<std::uint32_t>(r.r2 + row_offset), static_cast<std::uint32_t>(r.c2 + col_offset)};
    };
    if (moved.encloses(a)) return shifted(a);
    if (shifted(moved).encloses(a)) return std::nullopt;
    return a;
  }
};

// The rows of a rectangle of a loaded sheet put in a new order (a sort):
// the cells of `block` (the sorted rows, the range's columns) went with
// their rows, the row block.r1 + i to the row to_row[i]. Nothing else moved
// and no reference changed.
struct SourceSort {
  CellRange block;
  // Shared and never changed once recorded: the marks are copied with the
  // workbook, and a sort of 100,000 rows need not copy its order.
  std::shared_ptr<const std::vector<std::uint32_t>> to_row;
  bool operator==(const SourceSort& other) const {
    return block == other.block &&
           (to_row == other.to_row || (to_row && other.to_row && *to_row == *other.to_row));
  }
};

// One row or column insert or delete on a sheet loaded from the source
// package, as that package knows the sheet; or, with `move`, `sort` or
// `band` set, one range move, sort or delete of cells with a shift left
// (a table losing a column) on it, whose `shift` then changes nothing (so a
// reader that follows positions through the shifts alone passes over it).
struct SourceSheetShift {
  std::string part_path;   // the sheet's worksheet part in the source package
  std::string source_key;  // the lower-cased name it bore when loaded
  bool columns = false;
  RefShift shift;
  std::optional<SourceMove> move;
  std::optional<SourceSort> sort;
  std::optional<BandShift> band;
  // The copy the edit was made on (its number in ChangeMarks::copied_sheets,
  // from 1; `part_path` and `source_key` are then those of the text the copy
  // carries); 0: the loaded sheet itself.
  std::uint32_t copy = 0;
  bool operator==(const SourceSheetShift&) const = default;
};

// A copy of a sheet whose part text a save carries: of a loaded sheet, or of
// such a copy. The copy's part is made from the same source text, which
// held the source's place until the copy was made (the edits recorded before
// it, of the sheet copied, move it) and the copy's from then on (the edits
// recorded with the copy's number move it); its references to its own sheet
// name the copy.
struct SourceSheetCopy {
  std::string part_path;      // the source part the text comes from
  std::string source_key;     // the lower-cased name at load of that part's sheet
  std::uint32_t copy_of = 0;  // the copy it was made of; 0: the loaded sheet
  std::size_t shifts_at = 0;  // the number of source_sheet_shifts when it was made
  std::size_t fates_at = 0;   // the number of table_fates then
  // The copy's tables, each under the display name the copied one had and
  // the one the copy's took (the texts' structured references follow them).
  std::vector<TableFate> tables;
  bool operator==(const SourceSheetCopy&) const = default;
};

struct ChangeMarks {
  // Keys of the sheets whose data-validation rules changed.
  std::set<std::string> validations_changed;
  // Keys of the sheets whose sheet-level autofilter was created, removed or changed.
  std::set<std::string> autofilters_changed;
  // Each renamed sheet: the lower-cased name it had at load time -> its current
  // name as written. The writer rewrites the defined names of the source
  // package with it.
  std::map<std::string, std::string> renamed_sheets;
  // The sheet order changed: the source's defined names, whose local sheet
  // ids are positions, can then not be carried over as they are.
  bool sheets_reordered = false;
  // Source table parts (entry names, "xl/tables/table1.xml") whose table a
  // structural edit removed: the writer leaves the part, its relationship
  // and its tablePart element out, so the table does not come back.
  std::set<std::string> dropped_table_parts;
  // The row and column edits, range moves and sorts of loaded sheets, in
  // order. What the writer carries over as source text (conditional formats,
  // hyperlinks, comments, defined names, charts) holds positions too; the
  // writer replays these over it, then the renames and deletes.
  std::vector<SourceSheetShift> source_sheet_shifts;
  // The lower-cased names, as loaded, of the loaded sheets deleted since:
  // a carried text's references to them become #REF!.
  std::set<std::string> deleted_sheets;
  // What the edits did to the tables whose part a save makes from source
  // text (loaded tables, and tables copied from them: renamed, deleted,
  // columns removed), in order: the texts a save carries name tables as
  // loaded, and their structured references follow these in turn.
  std::vector<TableFate> table_fates;
  // The copies of sheets whose text a save carries, in the order made.
  std::vector<SourceSheetCopy> copied_sheets;
};

}  // namespace quarvid

// Copy and Paste through the workbook's clipboard.
#include "vm/vba/range_copy.h"

#include <tuple>
#include <utility>

#include "types/merge_sort.h"
#include "vm/vba/cell_undo.h"
#include "vm/vba/exec.h"
#include "vm/vba/range_objects.h"
#include "vm/vba/range_values.h"
#include "vm/vba/values.h"

namespace quarvid::vba {

namespace {

using Rows = std::vector<std::vector<Value>>;

// Rows and columns of an area; 0 for a reversed one.
std::uint32_t height_of(const CellRange& a) { return a.r2 < a.r1 ? 0 : a.r2 - a.r1 + 1; }
std::uint32_t width_of(const CellRange& a) { return a.c2 < a.c1 ? 0 : a.c2 - a.c1 + 1; }

// Gives rows before columns, as in "3x2", for the failure messages.
std::string shape_text(std::uint64_t rows, std::uint64_t cols) {
  return std::to_string(rows) + "x" + std::to_string(cols);
}

std::unexpected<Failure> paste_fail(const std::string& message) { return run_fail("Paste error: " + message); }

// A merged rectangle relative to a corner, with rows and columns exchanged
// when transposing.
using RelativeMerge = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;

// Lists the merges lying wholly within the box, as offsets from its top-left cell, so that two
// boxes at different places can be compared. In box B2:D4 the merge C3:D3 becomes (1, 1, 1, 2), or
// (1, 1, 2, 1) when transposing. The enclosure test also keeps the unsigned subtractions from
// wrapping.
std::vector<RelativeMerge> merges_inside(const std::vector<CellRange>& merges, const CellRange& box, bool transpose) {
  std::vector<RelativeMerge> out;
  for (const CellRange& m : merges) {
    if (!box.encloses(m)) continue;
    RelativeMerge rel{m.r1 - box.r1, m.c1 - box.c1, m.r2 - box.r1, m.c2 - box.c1};
    if (transpose) rel = {std::get<1>(rel), std::get<0>(rel), std::get<3>(rel), std::get<2>(rel)};
    out.push_back(rel);
  }
  // Sorting makes the result independent of the order in which a sheet stores its merges;
  // check_merges compares two such lists with !=.
  merge_sort(out, [](const RelativeMerge& a, const RelativeMerge& b) { return a < b; });
  return out;
}

// A missing sheet counts as one without merges. The empty list is static because the function
// returns a reference, which must outlive the call.
const std::vector<CellRange>& sheet_merges(const Vm& vm, const std::string& key) {
  static const std::vector<CellRange> kNone;
  const SheetEntry* entry = vm.entry(key);
  return entry == nullptr ? kNone : entry->merges;
}

// Refuses a destination whose merged ranges do not suit the paste. It only reads, so a refusal
// leaves the sheet untouched.
Status check_merges(VbaRun& run, const VbaClipboard& clip, const CellRange& block, bool one_cell, bool transpose) {
  const std::vector<CellRange>& merges = run.vm.active_entry().merges;
  for (const CellRange& m : merges) {
    // Only the block's top-left cell is tested here. With A1:B2 merged, a paste at A1 passes this
    // test and one at B1 is refused.
    if (m.contains(block.r1, block.c1) && (m.r1 != block.r1 || m.c1 != block.c1)) {
      return paste_fail("destination cell is inside a merged range but isn't its top-left cell");
    }
  }
  // A one-cell block is exempt: placed on the top-left cell of a merge it meets the merge without
  // enclosing it, and the test below would wrongly refuse it.
  if (!block.is_single_cell()) {
    for (const CellRange& m : merges) {
      if (m.meets(block) && !block.encloses(m)) return paste_fail("destination partially overlaps a merged range");
    }
  }
  // A single value has no layout of its own to match, so it may fill a block with merges inside.
  if (one_cell) return {};
  // Only a copy of an address can be laid over the destination; a copy
  // through an object variable ("<v>") never resolves.
  const std::optional<CellRange> source = resolve_name_to_range(run, clip.label);
  if (!source) return {};
  // Only the destination's merges are turned. A source merge A1:B1 in A1:B1 gives (0, 0, 0, 1);
  // its transposed place D1:D2 gives (0, 0, 1, 0), which is swapped to the same tuple.
  if (merges_inside(sheet_merges(run.vm, clip.sheet), *source, false) != merges_inside(merges, block, transpose)) {
    return paste_fail("source and destination merge layouts differ");
  }
  return {};
}

// The block a one-area clipboard fills, with the checks before any write.
Result<CellRange> single_area_block(VbaRun& run, const VbaClipboard& clip, std::string_view destination,
                                    bool transpose) {
  const std::uint32_t height = height_of(clip.areas.front()), width = width_of(clip.areas.front());
  const bool one_cell = height == 1 && width == 1;
  const std::uint64_t out_rows = transpose ? width : height, out_cols = transpose ? height : width;
  CellRange block;
  // Without a colon the destination names only the top-left cell, and the block takes its size
  // from the source. With a colon the destination fixes the size, which must then match.
  if (destination.find(':') == std::string_view::npos) {
    const std::optional<CellRange> cell = parse_vba_area(destination);
    if (!cell) return paste_fail("invalid destination address '" + std::string(destination) + "'");
    // The sums are made in 64 bits, so they cannot wrap before the edge test. Three rows pasted at
    // row 5 end at 5 + 3 - 1 = 7.
    const std::uint64_t last_row = cell->r1 + out_rows - 1, last_col = cell->c1 + out_cols - 1;
    if (out_rows > 0 && out_cols > 0 && (last_row > kMaxSheetRows || last_col > kMaxSheetColumns)) {
      return paste_fail("a " + shape_text(out_rows, out_cols) + " block at " + std::string(destination) +
                        " reaches past the edge of the sheet");
    }
    block = CellRange{cell->r1, cell->c1, static_cast<std::uint32_t>(cell->r1 + out_rows - 1),
                      static_cast<std::uint32_t>(cell->c1 + out_cols - 1)};
  } else {
    const std::optional<CellRange> area = resolve_name_to_range(run, destination);
    if (!area) return paste_fail("invalid destination range '" + std::string(destination) + "'");
    // One copied cell fits a destination of any size and is repeated over it.
    if (!one_cell && (height_of(*area) != out_rows || width_of(*area) != out_cols)) {
      return paste_fail("shape mismatch (source " + shape_text(out_rows, out_cols) + ", destination " +
                        shape_text(height_of(*area), width_of(*area)) + ")");
    }
    block = *area;
  }
  // Needed although the copy was already capped: one copied cell can be spread over a far larger
  // destination.
  QV_TRY(check_cell_count(block.cell_count()));
  QV_TRY(check_merges(run, clip, block, one_cell, transpose));
  return block;
}

// Writes a one-area clipboard into the active sheet. The block is settled and checked before the
// undoable part begins, so a refused shape or merge never gets as far as a write.
Status paste_single_area(VbaRun& run, const VbaClipboard& clip, std::string_view destination, bool transpose) {
  QV_ASSIGN_OR_RETURN(const CellRange block, single_area_block(run, clip, destination, transpose));
  const Rows& rows = clip.area_rows.front();
  const bool one_cell = height_of(clip.areas.front()) == 1 && width_of(clip.areas.front()) == 1;
  Sheet& sheet = run.vm.active_sheet_mut();
  ArrayFormulas& arrays = run.vm.active_entry().array_formulas;
  // A paste the host stops is undone, as a range write is.
  return undone_if_stopped_following_headers(run.vm, run.vm.active_sheet_key(), std::span(&block, 1), sheet,
                                             [&](CellUndo& undo) -> Status {
    // Array formulas touching the block are dealt with before the first value is written, and
    // through the undo object, so a stopped paste can bring them back.
    QV_TRY(recode(undo.release_array_formulas(arrays, block), ErrorCode::Runtime));
    std::uint64_t written = 0;
    for (std::uint64_t r = block.r1; r <= block.r2; ++r) {
      for (std::uint64_t c = block.c1; c <= block.c2; ++c) {
        QV_TRY(interrupt_every(written++));
        const std::size_t i = r - block.r1, j = c - block.c1;
        // The offsets i and j count within the destination. For a 2x3 source transposed into a 3x2
        // block, the cell at i = 2, j = 1 reads rows[1][2].
        const Value& v = one_cell ? rows[0][0] : transpose ? rows[j][i] : rows[i][j];
        const auto row = static_cast<std::uint32_t>(r), col = static_cast<std::uint32_t>(c);
        // The cell must be kept before it is overwritten; afterwards its old content would be gone
        // and could not be restored.
        undo.keep(row, col);
        sheet.put_value(row, col, v);
      }
    }
    return {};
  });
}

// Handles the pastes with several areas on either side. Source and destination areas are paired by
// position, and their count and shapes must agree before anything is written.
Status paste_areas(VbaRun& run, const VbaClipboard& clip, std::string_view destination,
                   const std::optional<std::vector<CellRange>>& targets, bool transpose) {
  const std::size_t count = clip.areas.size();
  if (count > 1 && !targets) return paste_fail("invalid destination range '" + std::string(destination) + "'");
  const std::vector<CellRange>& dest = *targets;
  constexpr const char* kNotSupported = "multi-area paste is not yet supported by quarvid (diagnosed, not executed)";
  // A single source area arrives here only when range_paste found several destination areas.
  if (count == 1) return paste_fail(kNotSupported);
  if (dest.size() == 1) {
    return paste_fail("source has " + std::to_string(count) + " disjoint areas but the destination is a single area");
  }
  if (dest.size() != count) {
    return paste_fail("source has " + std::to_string(count) + " areas but destination has " +
                      std::to_string(dest.size()) + " areas");
  }
  // All pairs are checked before the first write, so a mismatch in the last area does not leave
  // the earlier ones pasted. The message counts areas from 1.
  for (std::size_t k = 0; k < count; ++k) {
    const CellRange& s = clip.areas[k];
    const CellRange& d = dest[k];
    if (height_of(s) != height_of(d) || width_of(s) != width_of(d)) {
      return paste_fail("area " + std::to_string(k + 1) + " shape mismatch (source " +
                        shape_text(height_of(s), width_of(s)) + ", destination " +
                        shape_text(height_of(d), width_of(d)) + ")");
    }
  }
  // Tested after the counts and shapes, so a mismatch there is reported in preference to this
  // refusal. The shapes are compared untransposed.
  if (transpose) return paste_fail(kNotSupported);
  Sheet& sheet = run.vm.active_sheet_mut();
  ArrayFormulas& arrays = run.vm.active_entry().array_formulas;
  return undone_if_stopped_following_headers(run.vm, run.vm.active_sheet_key(), dest, sheet,
                                             [&](CellUndo& undo) -> Status {
    // Every area checked before any lets an array formula go.
    for (const CellRange& area : dest) QV_TRY(recode(check_array_overwrite(arrays, area, ""), ErrorCode::Runtime));
    // A separate loop from the check above: releasing while still checking could drop one area's
    // array formula before a later area is refused.
    for (const CellRange& area : dest) QV_TRY(recode(undo.release_array_formulas(arrays, area), ErrorCode::Runtime));
    std::uint64_t written = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const Rows& rows = clip.area_rows[k];
      for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < rows[i].size(); ++j) {
          QV_TRY(interrupt_every(written++));
          const auto row = static_cast<std::uint32_t>(dest[k].r1 + i);
          const auto col = static_cast<std::uint32_t>(dest[k].c1 + j);
          undo.keep(row, col);
          sheet.put_value(row, col, rows[i][j]);
        }
      }
    }
    return {};
  });
}

// A copy, then the paste into its destination when one is given. A
// statement the host stops, in the copy or in the paste, leaves the
// clipboard as it was (the paste undoes its cells).
Status copy_then_paste(VbaRun& run, const std::string& sheet, const std::vector<CellRange>& areas, std::string label,
                       const std::optional<std::string>& destination) {
  // The old clipboard is moved aside, not copied, so each way out below must either put it back or
  // deliberately leave the new one.
  std::optional<VbaClipboard> previous = std::exchange(run.vm.vba.clipboard, std::nullopt);
  Status status;
  bool copied = false;
  try {
    status = copy_range_to_clipboard(run, sheet, areas, std::move(label));
    copied = status.has_value();
    if (copied && destination) status = range_paste(run, *destination, false);
  } catch (...) {
    run.vm.vba.clipboard = std::move(previous);
    throw;
  }
  // A paste that fails for a reason other than a stop, such as a shape mismatch, keeps the new
  // copy on the clipboard, ready for another paste.
  if (!copied || (!status && status.error().code == ErrorCode::Interrupted)) {
    run.vm.vba.clipboard = std::move(previous);
  }
  return status;
}

}  // namespace

// The snapshot is built in a local and moved into the clipboard only when complete. The label is
// kept beside the values because a later paste uses it to find the source's merges.
Status copy_range_to_clipboard(VbaRun& run, const std::string& sheet, const std::vector<CellRange>& areas,
                               std::string label) {
  // The cap comes first, before memory is reserved for the values.
  QV_TRY(check_cell_count(area_cells(areas)));
  const SheetEntry* entry = run.vm.entry(sheet);
  VbaClipboard clip{std::move(label), sheet, areas, {}};
  clip.area_rows.reserve(areas.size());
  std::uint64_t read = 0;
  for (const CellRange& area : areas) {
    Rows rows(height_of(area));
    for (std::uint32_t i = 0; i < rows.size(); ++i) {
      rows[i].reserve(width_of(area));
      for (std::uint32_t j = 0; j < width_of(area); ++j) {
        QV_TRY(interrupt_every(read++));  // a stopped copy leaves the clipboard as it was
        rows[i].push_back(entry == nullptr ? Value() : entry->cells.value_at(area.r1 + i, area.c1 + j));
      }
    }
    clip.area_rows.push_back(std::move(rows));
  }
  run.vm.vba.clipboard = std::move(clip);
  return {};
}

// The common end of every paste. The sheet's editability is tested before the clipboard, so a
// sheet that cannot be edited is reported even when there is nothing to paste.
Status range_paste(VbaRun& run, std::string_view destination, bool transpose) {
  const std::string key = run.vm.active_sheet_key();
  QV_TRY(recode(run.vm.check_sheet_editable(key, key), ErrorCode::Runtime));
  if (!run.vm.vba.clipboard) return paste_fail("Clipboard is empty");
  // A reference into the workbook's state, not a copy: nothing called during the paste may replace
  // the clipboard.
  const VbaClipboard& clip = *run.vm.vba.clipboard;
  const std::optional<std::vector<CellRange>> targets = parse_range_address(run, destination);
  // An unreadable destination also goes this way for a one-area clipboard, because the single-area
  // path tries the text itself and words the failure.
  if (clip.areas.size() == 1 && (!targets || targets->size() <= 1)) {
    return paste_single_area(run, clip, destination, transpose);
  }
  return paste_areas(run, clip, destination, targets, transpose);
}

// The source text doubles as the clipboard label, which lets the paste compare merge layouts.
Status exec_range_copy(VbaRun& run, const VbaStmt::RangeCopy& node) {
  const std::optional<std::vector<CellRange>> areas = parse_range_address(run, node.source);
  if (!areas) return run_fail("RangeCopy: invalid source range '" + node.source + "'");
  return copy_then_paste(run, run.vm.active_sheet_key(), *areas, node.source, node.destination);
}

// Copies from the sheet held in the range object, which need not be the active one; the
// destination is still on the active sheet. The label in angle brackets resolves to no address, so
// the merge layouts are not compared.
Status exec_object_copy(VbaRun& run, const VbaStmt::ObjectCopy& node) {
  QV_TRY(require_not_nothing(run, node.var));
  auto it = run.vm.vba.object_variables.find(node.var);
  if (it == run.vm.vba.object_variables.end()) {
    return run_fail("'" + node.var + "' is Nothing — Set was never called");
  }
  QV_ASSIGN_OR_RETURN(const VbaRangeRef range, expect_range_object(it->second, "Copy"));
  return copy_then_paste(run, range.sheet, range.areas, "<" + node.var + ">", node.destination);
}

Status exec_paste(VbaRun& run, const VbaStmt::Paste& node) {
  bool transpose = false;
  // Without the argument the paste is not transposed. The expression is evaluated before the
  // clipboard is looked at, so its failure comes first.
  if (node.transpose) {
    QV_ASSIGN_OR_RETURN(const Value v, eval(run, *node.transpose));
    transpose = value_truthy(v);
  }
  return range_paste(run, node.address, transpose);
}

// range_paste writes to whichever sheet is active, so the target is made active around the call.
// The sheet expression is resolved before that switch, while the caller's sheet is still the
// active one.
Status exec_sheet_paste(VbaRun& run, const VbaStmt::SheetPaste& node) {
  QV_ASSIGN_OR_RETURN(const std::string key, resolve_sheet_chain(run, *node.sheet));
  return into_ensured_sheet(
      run, key, [&] { return with_active_sheet(run, key, [&] { return range_paste(run, node.address, false); }); });
}

}  // namespace quarvid::vba

#include "vm/structure/range_move.h"

#include <set>

#include "formula/rewrite.h"
#include "types/checked_math.h"
#include "vm/sheet_areas.h"
#include "vm/structure/cell_relocation.h"
#include "vm/structure/grid_range.h"
#include "vm/structure/sheet_shift.h"
#include "vm/structure/table_headers.h"

namespace quarvid {

namespace {

// Validations go with their cells as conditional formats do (their formulas
// were rewritten with the cells'): an area inside the rectangle moves, one
// the destination covers goes, any other stays, and a rule left without
// areas goes. Whether any rule changed.
bool move_validations(std::vector<DataValidation>& rules, const SourceMove& move) {
  return relocate_validation_areas(rules, [&](const CellRange& area) { return move.area(area); });
}

// The move itself, the tables' column names left to the caller.
Status move_cells(Vm& vm, std::string_view key, const CellRange& rect, std::uint32_t dest_row,
                  std::uint32_t dest_col) {
  const std::int64_t dr = std::int64_t{dest_row} - rect.r1, dc = std::int64_t{dest_col} - rect.c1;
  if (dr == 0 && dc == 0) return {};
  SheetEntry* entry = vm.entry(key);
  if (!entry) return fail("unknown sheet: " + std::string(key));
  auto shifted = [&](std::uint32_t row, std::uint32_t col) {
    return CellPos{static_cast<std::uint32_t>(row + dr), static_cast<std::uint32_t>(col + dc)};
  };
  auto moved_range = [&](const CellRange& r) {
    const CellPos a = shifted(r.r1, r.c1), b = shifted(r.r2, r.c2);
    return CellRange{a.row, a.col, b.row, b.col};
  };
  const CellRange dest = moved_range(rect);

  // Phase 1: every check, and what will change; nothing changes yet.
  // Array formulas and data tables move whole with the rectangle; one it
  // holds in part, or one left in place that the destination covers in part,
  // refuses the move (applications do not split an array), before anything
  // else is looked at: that is the reason applications give. One the
  // destination covers whole goes with the cells there.
  std::vector<ArrayFormula> arrays;
  arrays.reserve(entry->array_formulas.size());
  for (ArrayFormula a : entry->array_formulas.items()) {
    if (rect.encloses(a.ref)) {
      a.ref = moved_range(a.ref);
    } else if (rect.meets(a.ref) || (dest.meets(a.ref) && !dest.encloses(a.ref))) {
      return fail("cannot move " + a1_range_text(rect) + ": it would change " + part_of_array_text(a));
    } else if (dest.encloses(a.ref)) {
      continue;
    }
    // A data table's input cells follow the moved cells, as references to
    // them do; a deleted one stays as it is.
    const auto follow = [&](CellPos& input, std::uint8_t deleted) {
      if (input.row != 0 && (a.table_flags & deleted) == 0 && rect.contains(input.row, input.col))
        input = shifted(input.row, input.col);
    };
    follow(a.input1, kInput1Deleted);
    follow(a.input2, kInput2Deleted);
    arrays.push_back(a);
  }

  // Every formula text of the workbook (cells, calculated columns,
  // validation formulas) is read; elsewhere only a reference qualified with
  // a sheet name can concern the moved sheet.
  FormulaTextEdit texts(vm, "cannot move " + a1_range_text(rect));
  StagedWorkbookFormulas staged = stage_workbook_formulas(
      vm, std::nullopt, [&](const std::string& host, const FormulaSite& site, std::string_view text) {
        if (texts.failed()) return std::optional<std::string>{};
        if (host != key && text.find('!') == std::string::npos) return std::optional<std::string>{};
        auto outcome = rewrite_refs_for_move(text, host, key, rect, dr, dc);
        // A range the move cuts could follow either corner, or stretch: the
        // move is refused rather than guessed at.
        if (outcome && outcome->kind == RewriteKind::Ambiguous) {
          const std::string& ref = outcome->reference;
          texts.refuse(host, site, text,
                       "refers to " + ref + ", which has one corner inside the moved area and one outside it; "
                       "move all of " + ref + " or none of it, or change the formula first");
          return std::optional<std::string>{};
        }
        Result<std::optional<std::string>> body = std::optional<std::string>{};
        if (!outcome) body = fail(outcome.error().message);
        else if (outcome->kind == RewriteKind::Rewritten) body = std::move(outcome->text);
        return texts.stored(host, site, text, std::move(body));
      });
  QV_TRY(texts.status());

  std::vector<CellRange> unmoved, relocated;
  for (const CellRange& merge : entry->merges) {
    const bool a = rect.contains(merge.r1, merge.c1), b = rect.contains(merge.r2, merge.c2);
    if (a != b)
      return fail("cannot move " + a1_range_text(rect) + ": the merged cells " + a1_range_text(merge) +
                  " have one corner inside the moved area and one outside it; move all of them or none of them, "
                  "or unmerge them first");
    if (a) relocated.push_back(moved_range(merge));
    else if (!dest.encloses(merge)) unmoved.push_back(merge);  // one wholly inside the destination goes
  }
  for (const CellRange& moved : relocated) {
    for (const CellRange& kept : unmoved)
      if (moved.meets(kept))
        return fail("cannot move: relocating merge " + a1_range_text(moved) + " would overlap an existing merge");
    // Tables stay where they are: a merge may not land on one.
    if (const Status free = check_merge_area(*entry, moved); !free) return fail("cannot move: " + free.error().message);
  }

  // Phase 2: the new state, built aside (the other sheets' new formula
  // texts, the moved sheet whole), so that an allocation failure changes
  // nothing; phase 3 swaps it in and cannot fail.
  std::optional<SourceSheetShift> source_edit = source_shift_of(vm.changes, *entry);
  if (source_edit) {
    source_edit->shift = RefShift{false, 1, 0};
    source_edit->move = SourceMove{rect, dr, dc};
    vm.changes.source_sheet_shifts.reserve(vm.changes.source_sheet_shifts.size() + 1);
  }
  SheetEntry after = *entry;
  // The moved sheet's texts go in before its cells move: they are staged by position.
  for (auto& [sheet, formulas] : staged.sheets)
    if (sheet == entry) commit_sheet_formulas(after, formulas);
  if (!after.merges.empty()) {
    unmoved.insert(unmoved.end(), relocated.begin(), relocated.end());
    after.merges = std::move(unmoved);
  }
  // The destination takes the source's place whole: what lay there and
  // receives nothing is gone, as after a cut and paste.
  auto where = [&](std::uint32_t row, std::uint32_t col) -> std::optional<CellPos> {
    if (rect.contains(row, col)) return shifted(row, col);
    if (dest.contains(row, col)) return std::nullopt;
    return CellPos{row, col};
  };
  if (!after.array_formulas.empty()) after.array_formulas.assign(std::move(arrays));
  relocate_cell_records(after, where);
  std::set<std::string> validations_moved;
  if (move_validations(after.data_validations, SourceMove{rect, dr, dc})) validations_moved.insert(std::string(key));
  after.cells.remap_cells([&](std::uint32_t row, std::uint32_t col, Cell&) { return where(row, col); });

  for (auto& [sheet, formulas] : staged.sheets)
    if (sheet != entry) commit_sheet_formulas(*sheet, formulas);
  std::swap(*entry, after);
  if (source_edit) vm.changes.source_sheet_shifts.push_back(std::move(*source_edit));
  vm.changes.validations_changed.merge(staged.validations_changed);
  vm.changes.validations_changed.merge(validations_moved);
  vm.mark_cells_changed();
  return {};
}

}  // namespace

Status move_range(Vm& vm, std::string_view key, const CellRange& rect, std::uint32_t dest_row,
                  std::uint32_t dest_col) {
  const SheetEntry* entry = vm.entry(key);
  if (dest_row == rect.r1 && dest_col == rect.c1) return {};
  const CellRange dest{dest_row, dest_col, static_cast<std::uint32_t>(dest_row + (rect.r2 - rect.r1)),
                       static_cast<std::uint32_t>(dest_col + (rect.c2 - rect.c1))};
  const CellRange areas[] = {rect, dest};
  // A header cell the move reaches holds what moved onto it, or nothing
  // when its cell moved away: the columns take the names that gives.
  static const Value kVacated;
  return write_following_headers(
      vm, key, areas,
      [&](std::uint32_t row, std::uint32_t col) -> const Value* {
        if (!dest.contains(row, col)) return &kVacated;
        return &entry->cells.value_ref(rect.r1 + (row - dest_row), rect.c1 + (col - dest_col));
      },
      [&] { return move_cells(vm, key, rect, dest_row, dest_col); });
}

Status move_range_checked(Vm& vm, std::string_view addr, std::int64_t rows, std::int64_t cols,
                          const std::optional<std::string>& sheet) {
  QV_ASSIGN_OR_RETURN(const CellRange rect, checked_grid_range(addr));
  // Saturating sums: an offset too large either way lands beyond the grid's
  // edge, never wraps back into it.
  const std::int64_t first_row = saturating_add<std::int64_t>(rect.r1, rows);
  const std::int64_t first_col = saturating_add<std::int64_t>(rect.c1, cols);
  if (first_row < 1 || first_col < 1) return fail("move destination is out of bounds (row/col must stay >= 1)");
  if (saturating_add<std::int64_t>(rect.r2, rows) > kMaxSheetRows ||
      saturating_add<std::int64_t>(rect.c2, cols) > kMaxSheetColumns)
    return fail("move destination exceeds sheet bounds (max row " + std::to_string(kMaxSheetRows) + ", max col " +
                std::to_string(kMaxSheetColumns) + ")");
  QV_ASSIGN_OR_RETURN(const std::string key, vm.resolve_sheet_arg(sheet));
  return move_range(vm, key, rect, static_cast<std::uint32_t>(first_row), static_cast<std::uint32_t>(first_col));
}

}  // namespace quarvid

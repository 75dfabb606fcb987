// The workbook record: every sheet with its cells and side tables, the sheet
// registry and the source package; beside it, in records of their own, the
// marks of what changed since loading (change_marks.h) and the state the VBA
// engine keeps between runs (vba_state.h).
//
// Sheets are keyed by their fully lower-cased name; the name as written
// survives only in the sheet's SheetSource.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/flat_map.h"

#include "types/cell_range.h"
#include "types/index_shift.h"
#include "types/result.h"
#include "types/text_pool.h"
#include "types/value.h"
#include "vm/array_formulas.h"
#include "vm/autofilter.h"
#include "vm/cache_slot.h"
#include "vm/cell_ids.h"
#include "vm/change_marks.h"
#include "vm/data_validation.h"
#include "vm/sheet.h"
#include "vm/sheet_defined_name.h"
#include "vm/source_defined_names.h"
#include "vm/style_patch.h"
#include "vm/table.h"
#include "vm/vba_state.h"

namespace quarvid {

struct TableEditRequest;       // vm/edit_ops.h
struct DataValidationRequest;  // vm/edit_ops.h

// A map from packed (row, col) to T (see pack_cell_key).
template <typename T>
using CellMap = FlatMap<std::uint64_t, T>;

// The most cells one request may copy out of a sheet (a rectangle read, a
// dense frame). Beyond it a request fails before allocating anything.
inline constexpr std::uint64_t kMaxMaterialisedCells = 50'000'000;

// The number of values a rectangle read materialises: rows x columns, where a
// row without columns still counts as one (its list exists).
std::uint64_t materialised_cells(const CellRange& range);

enum class SheetState : std::uint8_t { Visible, Hidden, VeryHidden };
std::string_view sheet_state_text(SheetState state);  // "visible", "hidden", "veryHidden"
std::optional<SheetState> sheet_state_from_text(std::string_view text);

// Where a loaded sheet lives in its source package, and its name as written.
struct SheetSource {
  std::optional<std::string> sheet_id;
  std::optional<std::string> rel_id;
  std::optional<std::string> part_path;
  std::optional<std::string> name;
  // The name the sheet bore when it was loaded (none for a sheet created
  // since): the identity that renames are recorded against, since the current
  // name and key change with every rename and a new sheet may take the old key.
  std::optional<std::string> loaded_name;
  // A copy of a sheet whose part text a save carries (a loaded sheet, or a
  // copy of one): its number in ChangeMarks::copied_sheets, from 1; 0 for
  // any other sheet. Its part is made from that text, never its own.
  std::uint32_t copy = 0;
  bool operator==(const SheetSource&) const = default;
};

// Inclusive (first, last) spans.
using Span = IndexSpan;
// Hidden rows and columns. `rows_hidden_by_default` is a file's zeroHeight:
// every row the file does not list is hidden. Its hidden rows are spans
// like any others (the loader makes every row but the listed, shown ones
// into spans), the last running to the sheet's last row; so edits, filters
// and everything that asks whether a row is hidden treat them alike, and a
// row shown since is listed when saved (hidden_spans.h).
struct HiddenSpans {
  std::vector<Span> rows;
  std::vector<Span> columns;
  bool rows_hidden_by_default = false;
  bool empty() const { return rows.empty() && columns.empty() && !rows_hidden_by_default; }
};
// A row's height in points. `custom` is the file's customHeight: the
// height was set rather than computed from the row's content. Applications
// show the row at this height either way, so both are kept, and written
// back with the flag as read.
struct RowHeight {
  double points = 0;
  bool custom = true;
  bool operator==(const RowHeight&) const = default;
};
// A column width (in characters, the file format's unit) over first..last;
// `custom` is the file's customWidth, kept as read for the same reason, and
// `best_fit` its bestFit: the width was fitted to the column's content, so
// an application fits it again as the content changes. Both go with the
// width wherever an edit moves it.
struct ColumnWidth {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  double width = 0;
  bool custom = true;
  bool best_fit = false;
  bool operator==(const ColumnWidth&) const = default;
};
// The outline (grouping) of rows or columns, as groups: a span with level
// k is a group of rows (columns) first..last at depth k, and the groups of
// one level never touch, so a row's outline level is the deepest group over
// it. A span with the collapsed mark is the row (column) an application
// marks as summing up a collapsed group (level 0: a mark only). As groups,
// they follow an insert or delete as hidden spans do: rows inserted inside a
// group join it.
inline constexpr std::uint8_t kMaxOutlineLevel = 7;
struct OutlineSpan {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint8_t level = 0;
  bool collapsed = false;
  bool operator==(const OutlineSpan&) const = default;
};
struct OutlineSpans {
  std::vector<OutlineSpan> rows;
  std::vector<OutlineSpan> columns;
  bool empty() const { return rows.empty() && columns.empty(); }
  bool operator==(const OutlineSpans&) const = default;
};
// The groups of spans each giving its rows (columns) a level and mark, as a
// file writes them (on each row, on each col element): for each level the
// maximal runs of indices at that level or deeper, then the runs of marked
// indices; by level, then position.
std::vector<OutlineSpan> outline_groups(const std::vector<OutlineSpan>& levels);
struct ColumnStyleSpan {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t style = 0;
};

// Everything the workbook keeps for one sheet besides the registry.
struct SheetEntry {
  Sheet cells;
  ArrayFormulas array_formulas;  // the ranges the array formulas and data tables among `cells` fill
  std::vector<CellRange> merges;
  HiddenSpans hidden;
  // Outlines follow row and column edits as hidden spans do, and stay where
  // they are through moves and sorts, as hidden rows do.
  OutlineSpans outlines;
  CellIds cell_style_ids;  // cellXfs index by cell
  // Number-format codes by cell, as indices into Vm::number_format_codes:
  // each distinct code is stored once for the workbook.
  CellIds number_formats;
  CellIds number_format_overrides;
  CellMap<StylePatch> cell_style_overrides;
  CellMap<CellPos> style_copies;
  std::map<std::uint32_t, StylePatch> row_style_overrides;
  std::map<std::uint32_t, StylePatch> column_style_overrides;
  std::optional<SheetState> state;  // none: visible
  std::map<std::uint32_t, RowHeight> row_heights;
  std::vector<ColumnWidth> column_widths;
  std::map<std::uint32_t, std::uint32_t> row_style_ids;
  std::vector<ColumnStyleSpan> column_style_ids;
  std::vector<Table> tables;
  std::vector<DataValidation> data_validations;
  std::optional<AutoFilter> autofilter;
  std::optional<SheetSource> source;  // none for a sheet never loaded or created by name
  // The names belonging to the sheet that the model holds (a copied
  // sheet's); a loaded sheet's own are the source package's
  // (Vm::source_defined_names).
  std::vector<SheetDefinedName> defined_names;
};

// An edit of the sheet as ChangeMarks::source_sheet_shifts records it, with
// only the sheet filled in: the part text a save carries for the sheet (its
// source part and its name at load, or for a copy the text it was made from
// and its number). None for a sheet a save writes from the model alone.
std::optional<SourceSheetShift> source_shift_of(const ChangeMarks& marks, const SheetEntry& entry);

// A text a file gave with what its characters alone do not hold (formatted
// runs, phonetic readings): the shared-strings item written back for the
// cells that still hold that very text (see Vm::rich_texts).
struct RichText {
  SharedText text;   // keeps the allocation, and so its identity, alive
  std::string item;  // the <si> element, as read (an inline string's runs made into one)
  // Its position in the source package's shared strings; none for an
  // inline string.
  std::optional<std::uint32_t> source_index;
};

// The last diagnostic a sheet lookup or edit left: the sheet it named, and
// for an unknown sheet every sheet key (sorted) and the likeliest one meant.
struct ErrorDetail {
  enum class Kind : std::uint8_t { UnknownSheet, ProtectedSheet };
  Kind kind = Kind::UnknownSheet;
  std::string text;  // Worksheets("name")
  std::string name;  // as the caller gave it
  std::vector<std::string> sheet_keys;
  std::optional<std::string> suggestion;
};

class Vm {
 public:
  Vm();

  // ---- sheet registry -------------------------------------------------
  // Full Unicode lower-casing: the key of a sheet name.
  static std::string sheet_key(std::string_view name);

  SheetEntry* entry(std::string_view key);  // by key, as given
  const SheetEntry* entry(std::string_view key) const;
  Sheet* sheet_by_name(std::string_view name);  // lower-cases; marks the cells changed
  const Sheet* sheet_by_name(std::string_view name) const;
  Result<std::string> resolve_sheet_arg(const std::optional<std::string>& name) const;
  Sheet& active_sheet_mut();
  const Sheet& active_sheet() const;
  SheetEntry& active_entry();
  const SheetEntry& active_entry() const;
  Status select_active_sheet(std::string_view name);
  std::vector<std::string> sorted_sheet_names() const;
  Status check_sheet_editable(std::string_view key, std::string_view name) const;
  // Registers a new empty sheet (appended, or at min(index, count)); an existing key is kept.
  void set_sheet(std::string_view name, std::optional<std::size_t> index = std::nullopt);
  // Removes every sheet, leaving no active sheet: only for a loader that
  // registers its sheets and selects one of them at once.
  void remove_all_sheets();
  Result<SheetState> sheet_state(std::string_view name) const;
  // Success when the key names a sheet; otherwise stores the unknown-sheet
  // diagnostic and fails with "Sheet '{name}' not found".
  Status require_sheet(std::string_view name, std::string_view key);

  // Registry primitives of the sheet operations (vm/structure/sheet_ops.h),
  // which check their arguments first; each keeps sheet_order_ listing every
  // key once and active_sheet_ naming a sheet.
  // Adds a sheet under a key not yet used, at min(index, count) of the order.
  SheetEntry& insert_sheet(std::string key, SheetEntry entry, std::optional<std::size_t> index);
  // Moves a sheet's key to min(index, count - 1) of the order.
  void place_sheet(std::string_view key, std::size_t index);
  // Removes a sheet (not the last one) with its change marks; when it was
  // active, the next sheet in tab order becomes active, or the previous one
  // when it was the last.
  void erase_sheet(std::string_view key);
  // Moves a sheet, its place in the order, the active mark and its change
  // marks from one key to another not in use.
  void rekey_sheet(std::string_view old_key, const std::string& new_key);

  const std::vector<std::string>& sheet_order() const { return sheet_order_; }
  const std::string& active_sheet_key() const { return active_sheet_; }
  const std::map<std::string, SheetEntry>& entries() const { return sheets_; }
  std::map<std::string, SheetEntry>& entries() { return sheets_; }

  // ---- cells and ranges -------------------------------------------------
  // Rows and columns are 1-based. The readers take any position (one
  // outside the sheet reads as empty); the callers that serve a user check
  // positions against the sheet's bounds first (check_grid_row, ...), and
  // the writers below refuse a block that would leave the sheet.
  // Operations that hand a whole rectangle back copy it cell by cell; callers
  // that serve a user request check `materialised_cells` against
  // kMaxMaterialisedCells before asking for one.
  Value active_cell_value(std::uint32_t row, std::uint32_t col) const;
  // Replaces one cell of the sheet `key` whole (an unknown key: nothing).
  // Fails, changing nothing, when the cell is part of an array formula over
  // several cells ("cannot change part of the array formula in E2:E4"); an
  // array formula of that one cell is overwritten.
  Status put_cell(std::string_view key, std::uint32_t row, std::uint32_t col, Cell cell);
  // Writes a block of rows into the named sheet (absent sheet: nothing), each
  // cell replaced whole by a plain value. Fails, writing nothing, when the
  // block would not lie inside the sheet (rows 1..kMaxSheetRows, columns
  // 1..kMaxSheetColumns), or when it would cover part of an array formula
  // and not all of it; the array formulas it covers whole are overwritten.
  Status write_value_block(std::string_view sheet, std::uint32_t top_row, std::uint32_t left_col,
                           const std::vector<std::vector<Value>>& rows);
  // The same for rows of `width` values one after another in `values` (one
  // allocation for a whole block, where a vector a row leaves a heap of
  // small blocks to free).
  Status write_value_block(std::string_view sheet, std::uint32_t top_row, std::uint32_t left_col,
                           std::span<const Value> values, std::size_t width);
  // The row append_row writes to: one past the last used row, 1 on an unused
  // or unknown sheet; fails when the sheet's last row is already used.
  Result<std::uint32_t> next_append_row(std::string_view sheet) const;
  std::vector<std::vector<Value>> get_range(std::string_view sheet, const CellRange& range) const;
  // The rectangle iter_rows / iter_cols read, or none for an empty result.
  std::optional<CellRange> iter_rows_rect(std::string_view sheet, std::uint32_t min_row,
                                          std::optional<std::uint32_t> max_row,
                                          std::uint32_t min_col,
                                          std::optional<std::uint32_t> max_col) const;
  std::optional<CellRange> iter_cols_rect(std::string_view sheet, std::uint32_t min_row,
                                          std::optional<std::uint32_t> max_row,
                                          std::uint32_t min_col,
                                          std::optional<std::uint32_t> max_col) const;
  std::vector<std::vector<Value>> iter_rows(std::string_view sheet, std::uint32_t min_row,
                                            std::optional<std::uint32_t> max_row,
                                            std::uint32_t min_col,
                                            std::optional<std::uint32_t> max_col) const;
  // One list per column, top to bottom.
  std::vector<std::vector<Value>> iter_cols(std::string_view sheet, std::uint32_t min_row,
                                            std::optional<std::uint32_t> max_row,
                                            std::uint32_t min_col,
                                            std::optional<std::uint32_t> max_col) const;
  // The number-format code a save writes for a cell of the active sheet:
  // its own, unless a named style set on it replaces it, or a style copy
  // gives it its source cell's (copies do not chain); none for General.
  std::optional<std::string> get_cell_number_format(std::uint32_t row, std::uint32_t col) const;
  // Records the code for every cell of the range, one entry per cell sharing
  // one copy of the code (the caller checks materialised_cells first); an
  // unknown key does nothing. All or nothing under an allocation failure.
  void set_number_format(std::string_view sheet_key, const CellRange& range, std::string_view code);
  // The distinct number-format codes of the cells (loaded or set through
  // set_number_format), indexed by the sheets' number_formats and
  // number_format_overrides.
  TextPool number_format_codes;

  // ---- styles -----------------------------------------------------------
  // Each takes the key of an existing sheet (an unknown key does nothing) and
  // records the request without checking bounds or protection; a reversed
  // range reaches no cell.
  void set_style(std::string_view sheet_key, const CellRange& range, const StylePatch& patch);
  void set_row_style(std::string_view sheet_key, std::uint32_t row, const StylePatch& patch);
  void set_column_style(std::string_view sheet_key, std::uint32_t col, const StylePatch& patch);
  void copy_style(std::string_view sheet_key, std::uint32_t source_row, std::uint32_t source_col,
                  const CellRange& range);

  // ---- hidden rows and columns -------------------------------------------
  // One row (column) hidden or shown; spans keep their arrival order.
  void set_row_hidden(std::string_view sheet_key, std::uint32_t row, bool hidden);
  void set_column_hidden(std::string_view sheet_key, std::uint32_t col, bool hidden);
  // The same outcome as set_row_hidden(first_row + i, hidden[i] != 0) for
  // each i in ascending order, in one pass over the span list.
  void set_rows_hidden(std::string_view sheet_key, std::uint32_t first_row,
                       const std::vector<std::uint8_t>& hidden);

  // ---- tables and data validations ----------------------------------------
  Status create_table(std::string_view sheet_key, const CellRange& range,
                      const std::optional<std::string>& name,
                      const std::optional<std::string>& display_name,
                      const std::optional<std::string>& style_name);
  // Editing a table moves cells and rewrites formulas:
  // vm/structure/table_edit.h's edit_table_checked.
  // The new rule's index.
  std::size_t add_data_validation(std::string_view sheet_key, std::vector<CellRange> areas,
                                  const DataValidationRequest& request);
  Status remove_data_validation(std::string_view sheet_key, std::uint64_t index);

  // ---- autofilters ----------------------------------------------------------
  // Refused when the range meets a table of the sheet (check_autofilter_area).
  Status add_autofilter(std::string_view sheet_key, const CellRange& ref);
  void remove_autofilter(std::string_view sheet_key);
  Status set_filter_column(std::string_view sheet_key, std::uint32_t col_offset, const FilterCriterion& criterion);
  Status clear_filter_column(std::string_view sheet_key, std::uint32_t col_offset);
  Status set_table_filter_column(std::string_view sheet_key, std::string_view table_name,
                                 std::uint32_t col_offset, const FilterCriterion& criterion);
  Status clear_table_filter_column(std::string_view sheet_key, std::string_view table_name,
                                   std::uint32_t col_offset);
  // Recompute which data rows of the filter range are hidden.
  void reapply_sheet_autofilter(std::string_view sheet_key);
  void reapply_table_filters(std::string_view sheet_key, std::size_t table_position);

  // ---- the source package ------------------------------------------------
  // The file the workbook was loaded from; none for a workbook made in memory.
  std::optional<std::string> source_path;
  // The source package's bytes, read once at load; every save patches this snapshot.
  std::optional<std::string> source_bytes;
  // The texts with runs a loaded file gave, by the allocation their cells
  // share (SharedText::identity). A cell still holding that allocation (as
  // loaded, or moved, copied or sorted since) is saved with the runs; a cell
  // written since holds a new allocation, and plain text. So a cell costs
  // nothing more for it.
  FlatMap<const void*, RichText> rich_texts;
  // The value a write stores: a text sharing the allocation of a loaded text
  // with runs (a macro writing what it read) gets one of its own, so the cell
  // written is saved plain as every written cell is. Any other value as it is.
  Value written_value(Value v) const;
  // The names of the cell styles a saved package can apply (a set_style
  // named_style must be one of them): those of the source package's styles
  // part, or, without a usable one, of the stylesheet a save writes, whose
  // one cell style is "Normal". In document order.
  std::vector<std::string> cell_style_names{"Normal"};
  // The number-format code each of those styles gives a cell a save applies
  // it to (replacing the cell's own); a style without one (General) is absent.
  FlatMap<std::string, std::string> cell_style_number_formats;
  // The source package's defined names (their texts are read again when
  // asked for): a table may not take one, since formulas name tables and
  // defined names alike; and a formula that names one is not evaluated
  // (formula/defined_name_uses.h).
  SourceDefinedNames source_defined_names;
  // The keys of the source package's sheets that hold no cells (chart,
  // macro and dialog sheets): a save keeps them in the tab bar, so no sheet
  // of the model may take their names.
  std::set<std::string> sheets_without_cells;

  // Keys of the sheets protected against edits (check_sheet_editable).
  std::set<std::string> protected_sheets;

  // What changed since loading; the package writer reads it.
  ChangeMarks changes;
  // The diagnostic of the last refused sheet lookup or edit that keeps one.
  std::optional<ErrorDetail> last_error_detail;
  // The VBA engine's state on this workbook.
  VbaState vba;
  // What recalculation keeps between runs (the parsed formulas of the sheet
  // it last computed, and their order); its type belongs to the formula
  // layer, which checks it against the sheet before each use (cache_slot.h).
  CacheSlot recalc_cache;
  // What the writer reads from the snapshot `source_bytes` and keeps between
  // calls (the conditional formats' formulas of its sheet parts, which a
  // copy's table names pass over); its owner checks it against the snapshot.
  CacheSlot source_cache;

  // The cells of a sheet, or which sheet is active, may have changed: caches
  // built from them (the VBA occupancy index) are out of date.
  void mark_cells_changed() { vba.occupancy_dirty = true; }

 private:
  template <typename Width, typename Put>
  Status write_block(std::string_view sheet, std::uint32_t top_row, std::uint32_t left_col, std::size_t rows,
                     std::size_t widest, Width width, Put put);

  std::map<std::string, SheetEntry> sheets_;
  std::vector<std::string> sheet_order_;
  std::string active_sheet_;
};

}  // namespace quarvid

#include "writer/worksheet_xml.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <utility>

#include "formula/file_prefixes.h"
#include "formula/parser.h"
#include "types/interrupt_watch.h"
#include "types/merge_sort.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "vm/hidden_spans.h"
#include "writer/filter_validation_xml.h"
#include "writer/schema_order.h"
#include "writer/sheet_bounds.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"
#include "xml/xml_well_formed.h"

namespace quarvid {
namespace {

// ---- rows and cells ----------------------------------------------------------

// Disjoint ascending spans covering the given spans, clipped to 1..limit.
std::vector<Span> normalized_spans(std::vector<Span> spans, std::uint32_t limit) {
  std::vector<Span> clipped;
  clipped.reserve(spans.size());
  for (Span s : spans) {
    s.first = std::max<std::uint32_t>(s.first, 1);
    s.last = std::min(s.last, limit);
    if (s.first <= s.last) clipped.push_back(s);
  }
  merge_sort(clipped, [](const Span& a, const Span& b) { return a.first < b.first; });
  std::vector<Span> out;
  for (const Span& s : clipped) {
    if (!out.empty() && std::uint64_t{s.first} <= std::uint64_t{out.back().last} + 1) {
      out.back().last = std::max(out.back().last, s.last);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

// The outline level and collapsed mark of the row at each index, asked in
// ascending order: the deepest group over it, and whether a marked span
// covers it.
class OutlineCursor {
 public:
  explicit OutlineCursor(const std::vector<OutlineSpan>& spans) {
    for (const OutlineSpan& s : spans)
      if (s.first <= s.last) order_.push_back(s);
    merge_sort(order_, [](const OutlineSpan& a, const OutlineSpan& b) { return a.first < b.first; });
  }
  // Level 0 and no mark when no span covers the index.
  OutlineSpan at(std::uint32_t index) {
    while (next_ < order_.size() && order_[next_].first <= index) open_.push_back(order_[next_++]);
    std::erase_if(open_, [&](const OutlineSpan& s) { return s.last < index; });
    OutlineSpan here{index, index, 0, false};
    for (const OutlineSpan& s : open_) {
      here.level = std::max(here.level, s.level);
      here.collapsed = here.collapsed || s.collapsed;
    }
    return here;
  }

 private:
  std::vector<OutlineSpan> order_;
  std::vector<OutlineSpan> open_;  // the spans begun that may still cover what comes
  std::size_t next_ = 0;
};

void append_outline(std::string& out, const OutlineSpan& outline) {
  if (outline.level != 0) {
    out.append(" outlineLevel=\"");
    append_decimal(out, std::uint32_t{outline.level});
    out.push_back('"');
  }
  if (outline.collapsed) out.append(" collapsed=\"1\"");
}

void append_cell_ref(std::string& out, std::uint32_t row, std::uint32_t col) {
  char letters[8];
  int n = 0;
  for (std::uint32_t c = col; c != 0 && n < 8; c = (c - 1) / 26) letters[n++] = static_cast<char>('A' + (c - 1) % 26);
  while (n > 0) out.push_back(letters[--n]);
  append_decimal(out, row);
}

// Days from 1900-01-00 to 1904-01-01 as serials count them: the same date is
// this much lower on the 1904 date system.
constexpr std::int64_t kDate1904Shift = 1462;

struct CellWriter {
  std::string& out;
  const SharedStringTable& strings;
  std::string formula_scratch;
  std::int64_t date_shift = 0;  // subtracted from a Date's serial (1462 on the 1904 date system)
  // The sheet's text cells' indices in the table, in the order they are
  // written (none: each text is looked up).
  const std::vector<std::uint32_t>* string_indices = nullptr;
  std::size_t next_string = 0;
  // The sheet's array formulas and data tables, met in anchor order as the
  // cells are written.
  const std::vector<ArrayFormula>* arrays = nullptr;
  std::size_t next_array = 0;
  // The unreadable shared formulas in anchor order, each written under its
  // position in this list as its si; those whose rows the walk has reached.
  std::vector<const ArrayFormula*> shared_groups;
  std::size_t next_shared = 0;
  std::vector<std::uint32_t> open_shared;

  // The si of the unreadable shared formula whose follower (row, col) is;
  // the cells come in (row, column) order.
  std::optional<std::uint32_t> follower_si(std::uint32_t row, std::uint32_t col) {
    if (shared_groups.empty()) return std::nullopt;
    while (next_shared < shared_groups.size() && shared_groups[next_shared]->ref.r1 <= row)
      open_shared.push_back(static_cast<std::uint32_t>(next_shared++));
    std::erase_if(open_shared, [&](std::uint32_t si) { return shared_groups[si]->ref.r2 < row; });
    for (const std::uint32_t si : open_shared)
      if (shared_groups[si]->is_shared_follower(row, col)) return si;
    return std::nullopt;
  }
  std::uint32_t si_of(const ArrayFormula& group) const {
    return static_cast<std::uint32_t>(std::find(shared_groups.begin(), shared_groups.end(), &group) -
                                      shared_groups.begin());
  }

  // The array formula anchored at (row, col), if any; the cells come in
  // (row, column) order.
  const ArrayFormula* array_at(std::uint32_t row, std::uint32_t col) {
    if (arrays == nullptr) return nullptr;
    const auto before = [&](const ArrayFormula& a) { return a.ref.r1 != row ? a.ref.r1 < row : a.ref.c1 < col; };
    while (next_array < arrays->size() && before((*arrays)[next_array])) ++next_array;
    if (next_array == arrays->size()) return nullptr;
    const ArrayFormula& a = (*arrays)[next_array];
    return a.ref.r1 == row && a.ref.c1 == col ? &a : nullptr;
  }

  std::uint32_t string_index(const std::string& text) {
    if (string_indices) {
      if (next_string >= string_indices->size()) throw InternalError("more text cells than the shared strings saw");
      return (*string_indices)[next_string++];
    }
    const auto index = strings.find(text);
    if (!index) throw InternalError("a text cell is missing from the shared strings");
    return *index;
  }

  void open(std::uint32_t row, std::uint32_t col, std::optional<std::uint32_t> style) {
    out.append("<c r=\"");
    append_cell_ref(out, row, col);
    out.push_back('"');
    if (style) {
      out.append(" s=\"");
      append_decimal(out, *style);
      out.push_back('"');
    }
  }

  // "E1:E3", a single cell as "E1".
  void append_area(const CellRange& ref) {
    append_cell_ref(out, ref.r1, ref.c1);
    if (!ref.is_single_cell()) {
      out.push_back(':');
      append_cell_ref(out, ref.r2, ref.c2);
    }
  }

  // A data table's anchor: <f t="dataTable" ref="B2:D5" dt2D="1" dtr="1"
  // r1="A1" r2="A2"/>, without text.
  void append_data_table(const ArrayFormula& table) {
    const auto flag = [&](const char* name, std::uint8_t bit, bool always) {
      const bool set = (table.table_flags & bit) != 0;
      if (!set && !always) return;
      out.append(name);
      out.append(set ? "=\"1\"" : "=\"0\"");
    };
    const auto input = [&](const char* name, const CellPos& cell) {
      if (cell.row == 0) return;
      out.append(name);
      out.append("=\"");
      append_cell_ref(out, cell.row, cell.col);
      out.push_back('"');
    };
    out.append("<f t=\"dataTable\" ref=\"");
    append_area(table.ref);
    out.push_back('"');
    flag(" dt2D", kTwoInputs, true);
    flag(" dtr", kRowInput, true);
    flag(" del1", kInput1Deleted, false);
    flag(" del2", kInput2Deleted, false);
    input(" r1", table.input1);
    input(" r2", table.input2);
    out.append("/>");
  }

  // An array formula's anchor is written with its range: <f t="array"
  // ref="E1:E3">; an unreadable shared formula's as the group it was read
  // as, <f t="shared" ref="B1:B4" si="0"> on its anchor and <f t="shared"
  // si="0"/> on each follower.
  void append_formula(const Cell& cell, const ArrayFormula* array, const std::optional<std::uint32_t>& follower) {
    if (array != nullptr && array->data_table()) return append_data_table(*array);
    if (follower) {
      out.append("<f t=\"shared\" si=\"");
      append_decimal(out, *follower);
      out.append("\"/>");
      return;
    }
    if (!cell.has_formula()) return;
    const std::string_view body = formula_body(cell.formula());
    if (body.empty()) return;
    formula_scratch.clear();
    if (const auto spelling = cell.file_spelling()) append_formula_spelt_as(formula_scratch, body, *spelling);
    else append_file_formula(formula_scratch, body);
    if (array != nullptr && array->unreadable_shared()) {
      out.append("<f t=\"shared\" ref=\"");
      append_area(array->ref);
      out.append("\" si=\"");
      append_decimal(out, si_of(*array));
      out.append("\">");
    } else if (array != nullptr) {
      out.append("<f t=\"array\" ref=\"");
      append_area(array->ref);
      out.append("\">");
    } else {
      out.append("<f>");
    }
    append_xml_text(out, formula_scratch);
    out.append("</f>");
  }

  void style_only(std::uint32_t row, std::uint32_t col, std::uint32_t style) {
    open(row, col, style);
    out.append("/>\n");
  }

  void write(std::uint32_t row, std::uint32_t col, const Cell& cell, std::optional<std::uint32_t> style) {
    // A data table's anchor holds a value, an array formula's its formula.
    const ArrayFormula* array = array_at(row, col);
    if (array != nullptr && !array->data_table() && !cell.has_formula()) array = nullptr;
    const std::optional<std::uint32_t> follower = array == nullptr ? follower_si(row, col) : std::nullopt;
    const auto append_formula = [&](const Cell& c) { this->append_formula(c, array, follower); };
    const auto open = [&](std::uint32_t r, std::uint32_t c, std::optional<std::uint32_t> s) {
      this->open(r, c, s);
      if (array != nullptr && array->cell_metadata != 0) {
        out.append(" cm=\"");
        append_decimal(out, array->cell_metadata);
        out.push_back('"');
      }
    };
    const Value* v = written_cell_value(cell.value);
    if (v && v->is_float() && !std::isfinite(v->as_float())) {
      // NaN and infinities have no spelling a reader accepts as a number.
      open(row, col, style);
      out.append(" t=\"e\">");
      append_formula(cell);
      out.append("<v>#NUM!</v></c>\n");
      return;
    }
    if (v && v->is_date()) {
      if (const auto text = date_text_in_file(v->as_date(), date_shift)) {
        open(row, col, style);
        if (cell.has_formula() || array != nullptr || follower) {
          out.append(" t=\"str\">");
          append_formula(cell);
          out.append("<v>").append(*text).append("</v></c>\n");
        } else {
          out.append(" t=\"inlineStr\"><is><t>").append(*text).append("</t></is></c>\n");
        }
        return;
      }
    }
    if (!v || v->is_empty()) {
      if (cell.has_formula() || array != nullptr || follower) {
        open(row, col, style);
        out.push_back('>');
        append_formula(cell);
        out.append("</c>\n");
      } else if (style) {
        style_only(row, col, *style);
      }
      return;
    }
    open(row, col, style);
    switch (v->kind()) {
      case ValueKind::Str: out.append(" t=\"s\">"); break;
      case ValueKind::Boolean: out.append(" t=\"b\">"); break;
      case ValueKind::Error: out.append(" t=\"e\">"); break;
      default: out.push_back('>'); break;
    }
    append_formula(cell);
    out.append("<v>");
    switch (v->kind()) {
      case ValueKind::Integer: append_decimal(out, v->as_integer()); break;
      case ValueKind::Date: append_decimal(out, v->as_date() - date_shift); break;
      case ValueKind::Float: append_float_text(out, v->as_float()); break;
      case ValueKind::Str: append_decimal(out, string_index(v->as_str())); break;
      case ValueKind::Boolean: out.push_back(v->as_boolean() ? '1' : '0'); break;
      case ValueKind::Error: out.append(error_kind_text(v->as_error())); break;
      default: break;
    }
    out.append("</v></c>\n");
  }
};

Status write_rows(std::string& out, std::string_view sheet_name, const Sheet& sheet, const SheetEntry& entry,
                  const SharedStringTable& strings, const CellIds* cell_styles,
                  const std::map<std::uint32_t, std::uint32_t>* row_styles, std::uint32_t style_count,
                  std::int64_t date_shift, const PartPieceSink& take) {
  // Cells and styles in (row, column) order, walked side by side, each row
  // by row from its own store. A cell at row or column 0 (which the model
  // accepts) fails the save as one beyond the sheet does.
  Sheet::RowCursor rows = sheet.rows_in(CellRange{0, 0, UINT32_MAX, UINT32_MAX});
  static const CellIds kNoStyles;
  CellIds::const_iterator styled = (cell_styles ? *cell_styles : kNoStyles).begin();
  const CellIds::const_iterator styles_end = kNoStyles.end();
  // A style at row or column 0 or past the list is not written; one beyond
  // the sheet is kept so that it fails the save below, like a value there
  // would, instead of vanishing.
  const auto skip_unwritten_styles = [&] {
    while (styled != styles_end && (styled.row() == 0 || styled.col() == 0 || styled.id() >= style_count)) ++styled;
  };
  skip_unwritten_styles();

  // Rows written even without cells: hidden, sized, outlined or styled ones.
  // Where rows are hidden unless listed (zeroHeight), the shown ones instead
  // of the hidden: an empty row element is what shows a row there.
  std::vector<Span> extra = entry.hidden.rows_hidden_by_default
                                ? uncovered_runs(entry.hidden.rows, 1, kMaxSheetRows)
                                : entry.hidden.rows;
  for (const auto& [row, height] : entry.row_heights) extra.push_back({row, row});
  for (const OutlineSpan& o : entry.outlines.rows) extra.push_back({o.first, o.last});
  if (row_styles)
    for (const auto& [row, style] : *row_styles)
      if (style < style_count) extra.push_back({row, row});
  extra = normalized_spans(std::move(extra), kMaxSheetRows);
  const std::vector<Span> hidden = normalized_spans(entry.hidden.rows, kMaxSheetRows);
  OutlineCursor outline(entry.outlines.rows);

  CellWriter writer{out, strings, {}, date_shift};
  if (!entry.array_formulas.empty()) writer.arrays = &entry.array_formulas.items();
  for (const ArrayFormula& a : entry.array_formulas.items())
    if (a.unreadable_shared()) writer.shared_groups.push_back(&a);
  if (const auto it = strings.cell_indices.find(Vm::sheet_key(sheet_name)); it != strings.cell_indices.end())
    writer.string_indices = &it->second;
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  std::size_t ei = 0, hi = 0;
  std::uint64_t last_row = 0;
  for (;;) {
    std::uint64_t row = kNone;
    if (!rows.at_end()) row = rows.row();
    if (styled != styles_end) row = std::min<std::uint64_t>(row, styled.row());
    while (ei < extra.size() && extra[ei].last <= last_row) ++ei;
    if (ei < extra.size()) row = std::min<std::uint64_t>(row, std::max<std::uint64_t>(extra[ei].first, last_row + 1));
    if (row == kNone) break;
    if (row == 0) return fail(outside_sheet_message(sheet_name, 0, (*rows.cells().begin()).col));
    if (row > kMaxSheetRows) {
      // Only a cell or a cell style can lie this far down; name the first.
      std::uint64_t first = kNone;
      if (!rows.at_end()) first = pack_cell_key(rows.row(), (*rows.cells().begin()).col);
      if (styled != styles_end) first = std::min(first, pack_cell_key(styled.row(), styled.col()));
      return fail(outside_sheet_message(sheet_name, key_row(first), key_col(first)));
    }
    const auto r = static_cast<std::uint32_t>(row);

    out.append("<row r=\"");
    append_decimal(out, r);
    out.push_back('"');
    if (auto it = entry.row_heights.find(r); it != entry.row_heights.end() && std::isfinite(it->second.points)) {
      if (it->second.custom) out.append(" customHeight=\"1\"");
      out.append(" ht=\"");
      append_float_text(out, it->second.points);
      out.push_back('"');
    }
    if (row_styles) {
      if (auto it = row_styles->find(r); it != row_styles->end() && it->second < style_count) {
        out.append(" s=\"");
        append_decimal(out, it->second);
        out.append("\" customFormat=\"1\"");
      }
    }
    while (hi < hidden.size() && hidden[hi].last < r) ++hi;
    if (hi < hidden.size() && hidden[hi].first <= r) out.append(" hidden=\"1\"");
    append_outline(out, outline.at(r));
    out.append(">\n");

    const bool cells_here = !rows.at_end() && rows.row() == r;
    const Sheet::RowCells cells = cells_here ? rows.cells() : Sheet::RowCells{};
    auto cell = cells.begin();
    for (;;) {
      const bool cell_here = cell != cells.end();
      const bool style_here = styled != styles_end && styled.row() == r;
      if (!cell_here && !style_here) break;
      if (cell_here && (!style_here || (*cell).col <= styled.col())) {
        const StoredCell here = *cell;
        if (!cell_fits_sheet(r, here.col)) return fail(outside_sheet_message(sheet_name, r, here.col));
        std::optional<std::uint32_t> cell_style;
        if (style_here && styled.col() == here.col) {
          cell_style = styled.id();
          ++styled;
          skip_unwritten_styles();
        }
        writer.write(r, here.col, here.cell, cell_style);
        ++cell;
      } else {
        if (styled.col() > kMaxSheetColumns) return fail(outside_sheet_message(sheet_name, r, styled.col()));
        writer.style_only(r, styled.col(), styled.id());
        ++styled;
        skip_unwritten_styles();
      }
    }
    out.append("</row>\n");
    if (out.size() >= kPartPieceBytes) {
      QV_TRY(take(out));
      out.clear();
    }
    if (cells_here) rows.next();
    last_row = r;
  }
  return {};
}

void append_columns(std::string& out, const SheetEntry& entry, const std::vector<ColumnStyleSpan>& styles) {
  const std::vector<ColumnSegment> segments =
      column_segments(entry.hidden.columns, entry.column_widths, styles, entry.outlines.columns);
  if (segments.empty()) return;
  out.append("<cols>\n");
  for (const ColumnSegment& s : segments) {
    out.append("<col min=\"");
    append_decimal(out, s.first);
    out.append("\" max=\"");
    append_decimal(out, s.last);
    out.push_back('"');
    if (s.width) {
      if (s.custom_width) out.append(" customWidth=\"1\"");
      out.append(" width=\"");
      append_float_text(out, *s.width);
      out.push_back('"');
      if (s.best_fit) out.append(" bestFit=\"1\"");
    }
    if (s.style) {
      out.append(" style=\"");
      append_decimal(out, *s.style);
      out.push_back('"');
    }
    if (s.hidden) out.append(" hidden=\"1\"");
    append_outline(out, OutlineSpan{s.first, s.last, s.outline_level, s.collapsed});
    out.append("/>\n");
  }
  out.append("</cols>\n");
}

void append_merges(std::string& out, const std::vector<CellRange>& merges) {
  std::size_t count = 0;
  auto placeable = [](const CellRange& m) {
    return m.r1 >= 1 && m.c1 >= 1 && m.r1 <= m.r2 && m.c1 <= m.c2 && m.r2 <= kMaxSheetRows &&
           m.c2 <= kMaxSheetColumns;
  };
  for (const CellRange& m : merges) count += placeable(m) ? 1 : 0;
  if (count == 0) return;
  out.append("<mergeCells count=\"");
  append_decimal(out, std::uint64_t{count});
  out.append("\">\n");
  for (const CellRange& m : merges) {
    if (!placeable(m)) continue;
    out.append("<mergeCell ref=\"");
    out.append(a1_range_text(m));
    out.append("\"/>\n");
  }
  out.append("</mergeCells>\n");
}

// The sheet's format properties with what the model says of every row and
// column: the outline depths applications size the outline's margin by (the
// deepest row and column levels of the sheet), and whether rows it does not
// list are hidden (zeroHeight). Kept as written when they already say so; a
// sheet that needs the element and has none (one made or copied since
// loading, one whose source had none) gets one, with the height a row of the
// workbook's default font has, which the element must state.
std::optional<std::string> written_format_pr(const std::optional<std::string>& format_pr, const SheetEntry& entry,
                                             double default_row_height) {
  const auto deepest = [](const std::vector<OutlineSpan>& spans) {
    std::uint32_t level = 0;
    for (const OutlineSpan& s : spans) level = std::max<std::uint32_t>(level, s.level);
    return level;
  };
  const std::uint32_t rows = deepest(entry.outlines.rows), columns = deepest(entry.outlines.columns);
  const bool zero_height = entry.hidden.rows_hidden_by_default;
  if (!format_pr) {
    if (rows == 0 && columns == 0 && !zero_height) return std::nullopt;
    std::string out = "<sheetFormatPr defaultRowHeight=\"";
    append_float_text(out, default_row_height);
    out.push_back('"');
    if (zero_height) out += " zeroHeight=\"1\"";
    if (rows != 0) out += " outlineLevelRow=\"" + std::to_string(rows) + "\"";
    if (columns != 0) out += " outlineLevelCol=\"" + std::to_string(columns) + "\"";
    return out + "/>";
  }
  std::string out = *format_pr;
  const auto said_zero_height = get_attribute(out, "zeroHeight");
  if (zero_height && !(said_zero_height && parse_xml_bool(*said_zero_height) == true))
    out = set_xml_attribute(out, "zeroHeight", "1");
  for (const auto& [name, level] : {std::pair{"outlineLevelRow", rows}, std::pair{"outlineLevelCol", columns}}) {
    // An absent attribute says 0.
    const auto written = get_attribute(out, name);
    const auto said = written ? parse_whole_number<std::uint32_t>(*written) : std::optional<std::uint32_t>(0);
    if (said != level) out = set_xml_attribute(out, name, std::to_string(level));
  }
  return out;
}

std::optional<std::string> changed_autofilter(const Vm& vm, const std::string& key, const SheetEntry& entry,
                                              const KeptSheetXml& kept) {
  if (!vm.changes.autofilters_changed.contains(key)) return kept.autofilter;
  if (!entry.autofilter) return std::nullopt;
  std::optional<std::string_view> kept_tag;
  if (kept.autofilter) kept_tag = *kept.autofilter;
  return rebuild_autofilter_tag(kept_tag, a1_range_text(entry.autofilter->ref),
                                write_kept_filter_columns(entry.autofilter->columns));
}

std::optional<std::string> changed_validations(const Vm& vm, const std::string& key, const SheetEntry& entry,
                                               const KeptSheetXml& kept) {
  if (!vm.changes.validations_changed.contains(key)) return kept.data_validations;
  if (entry.data_validations.empty()) return std::nullopt;
  std::string tag = "<dataValidations";
  if (kept.data_validations) tag.append(kept_start_tag_attributes(*kept.data_validations, "dataValidations"));
  tag.append("/>");
  std::string out = set_xml_attribute(tag, "count", std::to_string(entry.data_validations.size()));
  out.resize(trim_white_space_end(out).size());
  if (out.ends_with("/>")) out.resize(out.size() - 2);
  out.push_back('>');
  out.append(write_kept_validations(entry.data_validations));
  out.append("</dataValidations>");
  return out;
}

// ---- reading the kept fragments -------------------------------------------

// The prefix the part binds to the relationships namespace ("r" by default).
std::string relationships_prefix(std::string_view root_attrs) {
  AttributeWalker walker(root_attrs);
  RawAttribute raw;
  std::string scratch;
  while (walker.next(raw)) {
    if (raw.name.starts_with("xmlns:") && unescape_xml_view(raw.raw_value, scratch) == kRelationshipsNamespace)
      return std::string(raw.name.substr(6));
  }
  return "r";
}

// Every relationship reference of the fragment resolves among `rel_ids`
// (a fragment without any always does; none resolve when rel_ids is null).
bool relationships_resolve(std::string_view fragment, std::string_view rel_prefix,
                           const std::vector<std::string>* rel_ids) {
  XmlReader reader(fragment);
  std::string scratch;
  std::uint64_t turn = 0;
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
    // A stop leaves the fragment out; the save stops at its next point.
    if (!interrupt_every(turn++)) return false;
    if (!ev.is_start_or_empty()) continue;
    AttributeWalker walker(ev.attr_text);
    RawAttribute raw;
    while (walker.next(raw)) {
      if (name_prefix(raw.name) != rel_prefix) continue;
      if (!rel_ids) return false;
      const std::string_view id = unescape_xml_view(raw.raw_value, scratch);
      if (std::find(rel_ids->begin(), rel_ids->end(), id) == rel_ids->end()) return false;
    }
  }
  return true;
}

// The children the writer writes from the model alone (the dimension is
// left out: a stale one would mislead a reader that trusts it).
bool written_from_model(std::string_view name) {
  return name == "dimension" || name == "cols" || name == "sheetData" || name == "mergeCells" ||
         name == "hyperlinks";
}

}  // namespace

std::optional<std::string> date_text_in_file(std::int64_t serial, std::int64_t date_shift) {
  if (serial >= date_shift) return std::nullopt;
  return serial_to_date_text(serial);
}

std::optional<std::uint8_t> worksheet_child_slot(std::string_view local_name) {
  static constexpr std::string_view kOrder[] = {
      "sheetPr",        "dimension",     "sheetViews",   "sheetFormatPr",     "cols",
      "sheetData",      "sheetCalcPr",   "sheetProtection", "protectedRanges", "scenarios",
      "autoFilter",     "sortState",     "dataConsolidate", "customSheetViews", "mergeCells",
      "phoneticPr",     "conditionalFormatting", "dataValidations", "hyperlinks", "printOptions",
      "pageMargins",    "pageSetup",     "headerFooter", "rowBreaks",         "colBreaks",
      "customProperties", "cellWatches", "ignoredErrors", "smartTags",        "drawing",
      "legacyDrawing",  "legacyDrawingHF", "drawingHF",  "picture",           "oleObjects",
      "controls",       "webPublishItems", "tableParts", "extLst"};
  return schema_slot(kOrder, local_name);
}

std::vector<ColumnSegment> column_segments(const std::vector<Span>& hidden, const std::vector<ColumnWidth>& widths,
                                           const std::vector<ColumnStyleSpan>& styles,
                                           const std::vector<OutlineSpan>& outlines) {
  // One list of spans per attribute, each span tagged with its list position:
  // the highest position over a column wins (a later span replaces an earlier one).
  struct Tagged {
    std::uint32_t first, last;
    std::size_t order;
  };
  auto clip = [](std::uint32_t first, std::uint32_t last, std::size_t order, std::vector<Tagged>& into) {
    first = std::max<std::uint32_t>(first, 1);
    last = std::min(last, kMaxSheetColumns);
    if (first <= last) into.push_back({first, last, order});
  };
  std::vector<Tagged> h, w, s, o, c;
  for (std::size_t i = 0; i < hidden.size(); ++i) clip(hidden[i].first, hidden[i].last, i, h);
  for (std::size_t i = 0; i < widths.size(); ++i)
    if (std::isfinite(widths[i].width)) clip(widths[i].first, widths[i].last, i, w);
  for (std::size_t i = 0; i < styles.size(); ++i) clip(styles[i].first, styles[i].last, i, s);
  // Groups by depth, so that the deepest over a column is the last listed.
  std::vector<OutlineSpan> groups;
  for (const OutlineSpan& g : outlines)
    if (g.level != 0) groups.push_back(g);
  merge_sort(groups, [](const OutlineSpan& a, const OutlineSpan& b) { return a.level < b.level; });
  for (std::size_t i = 0; i < groups.size(); ++i) clip(groups[i].first, groups[i].last, i, o);
  for (std::size_t i = 0; i < outlines.size(); ++i)
    if (outlines[i].collapsed) clip(outlines[i].first, outlines[i].last, i, c);

  std::vector<std::uint32_t> bounds;  // every column where some attribute may change
  for (const auto* list : {&h, &w, &s, &o, &c}) {
    for (const Tagged& t : *list) {
      bounds.push_back(t.first);
      bounds.push_back(t.last + 1);  // last <= 16384, so no wrap
    }
  }
  merge_sort(bounds, [](std::uint32_t a, std::uint32_t b) { return a < b; });
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  // The span of highest order covering a column, by a sweep over starts with a
  // max-heap of the open spans; spans already ended are dropped lazily.
  struct Sweep {
    std::vector<Tagged> spans;
    std::size_t next = 0;
    std::priority_queue<std::pair<std::size_t, std::size_t>> open;  // (order, index in spans)
    explicit Sweep(std::vector<Tagged> list) : spans(std::move(list)) {
      merge_sort(spans, [](const Tagged& a, const Tagged& b) { return a.first < b.first; });
    }
    const Tagged* at(std::uint32_t col) {
      while (next < spans.size() && spans[next].first <= col) {
        open.push({spans[next].order, next});
        ++next;
      }
      while (!open.empty() && spans[open.top().second].last < col) open.pop();
      return open.empty() ? nullptr : &spans[open.top().second];
    }
  };
  Sweep hs(std::move(h)), ws(std::move(w)), ss(std::move(s)), os(std::move(o)), cs(std::move(c));

  std::vector<ColumnSegment> out;
  for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
    const std::uint32_t first = bounds[b], last = bounds[b + 1] - 1;
    ColumnSegment seg{first, last, std::nullopt, std::nullopt, false};
    seg.hidden = hs.at(first) != nullptr;
    if (const Tagged* t = ws.at(first)) {
      seg.width = widths[t->order].width;
      seg.custom_width = widths[t->order].custom;
      seg.best_fit = widths[t->order].best_fit;
    }
    if (const Tagged* t = ss.at(first)) seg.style = styles[t->order].style;
    if (const Tagged* t = os.at(first)) seg.outline_level = groups[t->order].level;
    seg.collapsed = cs.at(first) != nullptr;
    if (!seg.hidden && !seg.width && !seg.style && seg.outline_level == 0 && !seg.collapsed) continue;
    const auto same_attributes = [](ColumnSegment before, const ColumnSegment& after) {
      before.first = after.first;
      before.last = after.last;
      return before == after;
    };
    if (!out.empty() && out.back().last + 1 == first && same_attributes(out.back(), seg)) {
      out.back().last = last;
    } else {
      out.push_back(seg);
    }
  }
  return out;
}

Result<std::string> write_worksheet_xml(const Vm& vm, std::string_view sheet_name, const SharedStringTable& strings,
                                        const KeptSheetXml& kept, const SheetStyleIndices& replacements,
                                        bool date1904) {
  std::string whole;
  QV_TRY(write_worksheet_xml(vm, sheet_name, strings, kept, replacements, date1904, [&](std::string& piece) {
    whole.append(piece);
    return Status{};
  }));
  return whole;
}

Status write_worksheet_xml(const Vm& vm, std::string_view sheet_name, const SharedStringTable& strings,
                           const KeptSheetXml& kept, const SheetStyleIndices& replacements, bool date1904,
                           const PartPieceSink& take) {
  const std::string key = Vm::sheet_key(sheet_name);
  static const SheetEntry kNoEntry;
  const SheetEntry* found = vm.entry(key);
  const SheetEntry& entry = found ? *found : kNoEntry;
  const Sheet* sheet = vm.sheet_by_name(key);

  const CellIds* cell_styles = replacements.cells ? replacements.cells : &entry.cell_style_ids;
  const std::map<std::uint32_t, std::uint32_t>* row_styles =
      replacements.rows ? replacements.rows : &entry.row_style_ids;
  const std::uint32_t style_count = replacements.style_count.value_or(std::numeric_limits<std::uint32_t>::max());
  std::vector<ColumnStyleSpan> column_styles;
  for (const ColumnStyleSpan& span : replacements.columns ? *replacements.columns : entry.column_style_ids)
    if (span.style < style_count) column_styles.push_back(span);

  // Everything written besides the cell grid, columns, merges and links, in
  // schema order: at each slot the fragment the writer builds or patches,
  // then the kept ones of that slot in document order. Regenerated blocks
  // may carry kept attributes, so they take part in the prefix check.
  const std::optional<std::string> autofilter = changed_autofilter(vm, key, entry, kept);
  std::optional<std::string> protection = kept.sheet_protection;
  if (!protection && vm.protected_sheets.contains(key))
    protection = "<sheetProtection sheet=\"1\" objects=\"1\" scenarios=\"1\"/>";
  const std::optional<std::string> validations = changed_validations(vm, key, entry, kept);
  const std::optional<std::string> format_pr =
      written_format_pr(kept.sheet_format_pr, entry, replacements.default_row_height);
  std::vector<PlacedFragment> placed;
  // By pointer: the views must point at the fragments themselves, never at a copy.
  const auto place = [&](std::string_view name, const std::optional<std::string>* fragment) {
    if (*fragment) placed.push_back({*worksheet_child_slot(name), **fragment});
  };
  place("sheetPr", &kept.sheet_pr);
  place("sheetViews", &kept.sheet_views);
  place("sheetFormatPr", &format_pr);
  place("sheetProtection", &protection);
  place("autoFilter", &autofilter);
  place("phoneticPr", &kept.phonetic_pr);
  for (const std::string& cf : kept.conditional_formattings)
    placed.push_back({*worksheet_child_slot("conditionalFormatting"), cf});
  place("dataValidations", &validations);
  place("printOptions", &kept.print_options);
  place("pageMargins", &kept.page_margins);
  place("pageSetup", &kept.page_setup);
  place("headerFooter", &kept.header_footer);
  place("rowBreaks", &kept.row_breaks);
  place("colBreaks", &kept.col_breaks);
  place("drawing", &kept.drawing);
  place("legacyDrawing", &kept.legacy_drawing);
  place("tableParts", &kept.table_parts);
  place("extLst", &kept.ext_lst);
  for (const KeptSheetElement& other : kept.others) placed.push_back({other.slot, other.text});
  order_by_slot(placed);

  std::vector<std::string_view> all;
  for (const PlacedFragment& p : placed) all.push_back(p.text);
  all.insert(all.end(), kept.hyperlinks.begin(), kept.hyperlinks.end());
  // A damaged source root (a value cut short, attributes run together) is
  // not kept: the root is written as for a new sheet. Characters XML forbids
  // go first, so the declarations added below see the attributes as written.
  std::string root_attrs = kept.root_attributes.value_or("");
  drop_characters_xml_forbids(root_attrs);
  if (!is_well_formed_xml_attributes(root_attrs)) root_attrs.clear();
  ensure_default_namespace(root_attrs);
  std::vector<bool> unusable;
  root_attrs.append(missing_namespace_declarations(root_attrs, all, unusable));

  std::string out;
  out.reserve(kPartPieceBytes + 4096);
  std::size_t next = 0;
  // The placed fragments of the slots before `slot`.
  const auto append_until = [&](std::uint8_t slot) {
    for (; next < placed.size() && placed[next].slot < slot; ++next) {
      if (unusable[next]) continue;
      out.append(placed[next].text);
      out.push_back('\n');
    }
  };
  const auto slot_of = [](std::string_view name) { return *worksheet_child_slot(name); };
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
  out.append("<worksheet ").append(root_attrs).append(">\n");
  append_until(slot_of("cols"));
  append_columns(out, entry, column_styles);
  append_until(slot_of("sheetData"));
  out.append("<sheetData>\n");
  if (sheet) {
    QV_TRY(write_rows(out, sheet_name, *sheet, entry, strings, cell_styles, row_styles, style_count,
                      date1904 ? kDate1904Shift : 0, take));
  }
  out.append("</sheetData>\n");
  append_until(slot_of("mergeCells"));
  append_merges(out, entry.merges);
  append_until(slot_of("hyperlinks"));
  bool links_open = false;
  for (std::size_t i = 0; i < kept.hyperlinks.size(); ++i) {
    if (unusable[placed.size() + i]) continue;
    if (!links_open) out.append("<hyperlinks>\n");
    links_open = true;
    out.append(kept.hyperlinks[i]).push_back('\n');
  }
  if (links_open) out.append("</hyperlinks>\n");
  append_until(UINT8_MAX);
  out.append("</worksheet>\n");
  return take(out);
}

std::vector<std::string> read_hyperlink_elements(std::string_view source_part,
                                                 const std::vector<std::string>* rel_ids) {
  std::vector<std::string> out;
  const auto root = element_attributes_text(source_part, "worksheet");
  const std::string rel_prefix = relationships_prefix(root ? *root : std::string_view{});
  for (std::string_view link : collect_child_elements(source_part, "hyperlinks", "hyperlink")) {
    if (relationships_resolve(link, rel_prefix, rel_ids)) out.emplace_back(link);
  }
  return out;
}

KeptSheetXml read_kept_sheet_xml(std::string_view source_part, const std::vector<std::string>* rel_ids) {
  KeptSheetXml kept;
  const auto root = element_attributes_text(source_part, "worksheet");
  if (root) kept.root_attributes = ensure_r_namespace(*root);
  const std::string rel_prefix = relationships_prefix(root ? *root : std::string_view{});
  std::uint8_t last_slot = 0;  // of the last element the schema names
  for (const auto& [name, text] : xml_root_children(source_part)) {
    if (const std::optional<std::uint8_t> own_slot = worksheet_child_slot(name)) last_slot = *own_slot;
    if (name == "tableParts") {
      // Each table on its own: a table left out of the package takes only
      // its own element with it.
      std::string parts;
      std::size_t count = 0, dropped = 0;
      for (std::string_view part : collect_child_elements(text, "tableParts", "tablePart")) {
        if (!relationships_resolve(part, rel_prefix, rel_ids)) {
          ++dropped;
          continue;
        }
        parts.append(part);
        ++count;
      }
      if (kept.table_parts || count == 0) continue;
      kept.table_parts = dropped == 0 ? std::string(text)
                                      : "<tableParts count=\"" + std::to_string(count) + "\">" + parts + "</tableParts>";
      continue;
    }
    // What the model writes is never kept: its text (the cells, all of
    // them) need not be looked through.
    if (written_from_model(name)) continue;
    if (!relationships_resolve(text, rel_prefix, rel_ids)) continue;
    std::optional<std::string>* slot = nullptr;
    if (name == "sheetPr") slot = &kept.sheet_pr;
    else if (name == "sheetViews") slot = &kept.sheet_views;
    else if (name == "sheetFormatPr") slot = &kept.sheet_format_pr;
    else if (name == "sheetProtection") slot = &kept.sheet_protection;
    else if (name == "autoFilter") slot = &kept.autofilter;
    else if (name == "phoneticPr") slot = &kept.phonetic_pr;
    else if (name == "dataValidations") slot = &kept.data_validations;
    else if (name == "printOptions") slot = &kept.print_options;
    else if (name == "pageMargins") slot = &kept.page_margins;
    else if (name == "pageSetup") slot = &kept.page_setup;
    else if (name == "headerFooter") slot = &kept.header_footer;
    else if (name == "rowBreaks") slot = &kept.row_breaks;
    else if (name == "colBreaks") slot = &kept.col_breaks;
    else if (name == "drawing") slot = &kept.drawing;
    else if (name == "legacyDrawing") slot = &kept.legacy_drawing;
    else if (name == "extLst") slot = &kept.ext_lst;
    if (slot) {
      if (!*slot) *slot = std::string(text);
    } else if (name == "conditionalFormatting") {
      kept.conditional_formattings.emplace_back(text);
    } else {
      kept.others.push_back({last_slot, std::string(text)});
    }
  }
  kept.hyperlinks = read_hyperlink_elements(source_part, rel_ids);
  return kept;
}

}  // namespace quarvid

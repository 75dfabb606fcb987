// The worksheet part of a saved package ("xl/worksheets/sheetN.xml").
//
//   Result<std::string> write_worksheet_xml(const Vm&, std::string_view sheet_name,
//                                           const SharedStringTable&, const KeptSheetXml&,
//                                           const SheetStyleIndices& replacements = {})
//     The whole part text (or, with a sink, the same text in pieces). The cell grid, columns, rows, merges and, when
//     they changed since loading, the autofilter and the data validations are
//     written from the model; the other elements of the source part that the
//     model does not own come from `kept`, in schema order. Fails only when a
//     stored cell lies outside the sheet (row or column 0, row above 1,048,576
//     or column above 16,384), naming the first such cell in row order.
//
//   KeptSheetXml read_kept_sheet_xml(std::string_view source_part, const std::vector<std::string>* rel_ids)
//     The fragments of a source worksheet part worth keeping: every child of
//     the worksheet element but those written from the model. `rel_ids` are
//     the relationship ids of the sheet's relationships part when that part
//     is carried into the new package (null: not carried); a fragment that
//     refers to a relationship not among them is left out.
//
//   std::vector<std::string> read_hyperlink_elements(std::string_view source_part,
//                                                    const std::vector<std::string>* rel_ids)
//     every hyperlink element, whole, in document order (linked ones only when
//     their relationship is carried).
//
// One pass over the cells in (row, column) order; nothing is allocated per
// cell beyond the growth of the output text (a piece, when written in pieces).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"
#include "vm/vm.h"
#include "writer/shared_strings.h"
#include "xml/xml_out.h"

namespace quarvid {

// A child of the source's worksheet element that the writer neither builds
// nor patches, kept as written at `slot`: its element's position in the
// schema's sequence (worksheet_child_slot); an element the schema does not
// name (a markup-compatibility wrapper) takes the slot of the element
// before it, so it stays where it stood.
struct KeptSheetElement {
  std::uint8_t slot = 0;
  std::string text;
};

// The position of a worksheet child in the schema's sequence (sheetPr 0,
// ..., sheetData 5, ..., extLst 38); none for a name it does not hold.
std::optional<std::uint8_t> worksheet_child_slot(std::string_view local_name);

// Elements of the source worksheet part that the writer copies as they stood.
struct KeptSheetXml {
  // The source root's attribute text, with xmlns:r declared; none when the
  // sheet has no source part or the prefix r is bound to another namespace.
  std::optional<std::string> root_attributes;
  std::optional<std::string> sheet_pr;
  std::optional<std::string> sheet_views;
  std::optional<std::string> sheet_format_pr;
  std::optional<std::string> sheet_protection;
  std::optional<std::string> autofilter;
  std::optional<std::string> phonetic_pr;
  std::vector<std::string> conditional_formattings;
  std::optional<std::string> data_validations;
  std::vector<std::string> hyperlinks;  // whole hyperlink elements
  std::optional<std::string> print_options;
  std::optional<std::string> page_margins;
  std::optional<std::string> page_setup;
  std::optional<std::string> header_footer;
  std::optional<std::string> row_breaks;
  std::optional<std::string> col_breaks;
  std::optional<std::string> drawing;
  std::optional<std::string> legacy_drawing;
  std::optional<std::string> table_parts;  // the package writer may rebuild it with new tables
  std::optional<std::string> ext_lst;
  // Every other child but those the writer builds (dimension, cols,
  // sheetData, mergeCells, hyperlinks), in document order: protected
  // ranges, ignored errors, the background picture, header and footer
  // drawings, objects and controls, custom views, ...
  std::vector<KeptSheetElement> others;
};

// Style indices computed by the styles stages of a save; a given one replaces
// the sheet's model entry (cell_style_ids, row_style_ids, column_style_ids).
struct SheetStyleIndices {
  const CellIds* cells = nullptr;
  const std::map<std::uint32_t, std::uint32_t>* rows = nullptr;
  const std::vector<ColumnStyleSpan>* columns = nullptr;
  // The number of cellXfs entries of the styles part written, when known: an
  // index at or past it would point past the list and is not written (the
  // cell, row or column takes the default style).
  std::optional<std::uint32_t> style_count;
  // The height of a row of the workbook's default font, for a sheetFormatPr
  // the writer adds (it must state one); Calibri 11's when not given.
  double default_row_height = 15;
};

// `date1904`: the workbook part says its serials count from 1904, so a Date
// (which the model holds as a 1900-system serial) is written 1462 days lower.
Result<std::string> write_worksheet_xml(const Vm& vm, std::string_view sheet_name, const SharedStringTable& strings,
                                        const KeptSheetXml& kept, const SheetStyleIndices& replacements = {},
                                        bool date1904 = false);
// The same text in pieces (xml/xml_out.h), each ending between rows.
Status write_worksheet_xml(const Vm& vm, std::string_view sheet_name, const SharedStringTable& strings,
                           const KeptSheetXml& kept, const SheetStyleIndices& replacements, bool date1904,
                           const PartPieceSink& take);

// The text a Date is written as when the file has no serial for it (none
// when it has): a date before the first day of the workbook's date system
// (`date_shift` days after 1900's) would be a negative serial, which
// applications show as ####; they hold such dates as text themselves, so it
// is written as its date text, "1850-06-01".
std::optional<std::string> date_text_in_file(std::int64_t serial, std::int64_t date_shift);

KeptSheetXml read_kept_sheet_xml(std::string_view source_part, const std::vector<std::string>* rel_ids);
std::vector<std::string> read_hyperlink_elements(std::string_view source_part,
                                                 const std::vector<std::string>* rel_ids);

// The disjoint, ascending <col> segments of a sheet: every column gets the
// hidden mark of any hidden span over it, the width (with its flag) and
// style of the last listed span over it, the level of the deepest outline
// group over it and the collapsed mark of any marked span; neighbouring
// columns with equal attributes share one segment. Spans are clipped to the
// sheet's columns.
struct ColumnSegment {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::optional<double> width;
  std::optional<std::uint32_t> style;
  bool hidden = false;
  bool custom_width = true;  // the width's customWidth flag
  bool best_fit = false;     // and its bestFit flag
  std::uint8_t outline_level = 0;
  bool collapsed = false;
  bool operator==(const ColumnSegment&) const = default;
};
std::vector<ColumnSegment> column_segments(const std::vector<Span>& hidden, const std::vector<ColumnWidth>& widths,
                                           const std::vector<ColumnStyleSpan>& styles,
                                           const std::vector<OutlineSpan>& outlines = {});

}  // namespace quarvid

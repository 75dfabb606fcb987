/*
 * Turns pieces of worksheet and table XML into model records for validation rules, filter columns
 * and tables. The readers walk the events of an XmlReader, gather what they find in locals, and
 * complete their record from them. read_table_part goes over its part a second time through
 * read_filter_columns, which cuts out the filterColumn fragments and hands them one at a time to
 * read_filter_column. Rules and filter columns carry a copy of their fragment, a table the name of
 * its part. No state outlives a call.
 */
#include "reader/sheet_feature_readers.h"

#include "formula/file_prefixes.h"
#include "reader/worksheet_reader.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "xml/xml_fragment.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {

namespace {

// What lies between an element's start tag and its end tag; empty for a
// self-closing element.
std::string_view element_content(std::string_view element, const StartTagRecord& tag) {
  // A start tag that closes itself or is cut short has no content. Otherwise the end tag is looked
  // for from the back, so the end tags of nested elements stay inside the result.
  if (tag.self_closing() || !tag.closed) return {};
  const std::size_t end = element.rfind("</");
  // The length below is unsigned: an end mark lying before the end of the start tag would make it
  // wrap round.
  if (end == std::string_view::npos || end < tag.end()) return {};
  return element.substr(tag.end(), end - tag.end());
}

}  // namespace

// Takes one piece between white space at a time; "A1:B5 D3" gives two areas in the order written.
// Each turn moves pos on by at least one byte, so the loop ends.
std::vector<CellRange> read_sqref(std::string_view text) {
  std::vector<CellRange> areas;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (std::size_t n = white_space_length(text, pos)) {
      pos += n;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && white_space_length(text, end) == 0) ++end;
    if (auto pair = parse_range_address_pair(text.substr(pos, end - pos)))
      areas.push_back({pair->first.row, pair->first.col, pair->second.row, pair->second.col});
    pos = end;
  }
  return areas;
}

// The attributes are taken at the start tag and the formulas added at their end tags, so formula
// text is kept only when a dataValidation element came before it. Should the fragment hold several
// such elements, the last replaces the earlier rule, formulas included.
std::optional<DataValidation> read_data_validation(std::string_view fragment) {
  std::optional<DataValidation> rule;
  std::string formula1;
  std::string formula2;
  bool in1 = false;
  bool in2 = false;
  XmlReader reader(fragment);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
    const std::string_view name = local_name(ev.name);
    if (ev.is_start_or_empty()) {
      if (name == "dataValidation") {
        const std::string_view a = ev.attr_text;
        DataValidation v;
        v.validation_type = attribute_value(a, "type").value_or("none");
        v.operator_ = attribute_value(a, "operator");
        v.allow_blank = attr_bool(a, "allowBlank");
        v.show_input_message = attr_bool(a, "showInputMessage");
        v.show_error_message = attr_bool(a, "showErrorMessage");
        v.prompt_title = attribute_value(a, "promptTitle");
        v.prompt = attribute_value(a, "prompt");
        v.error_style = attribute_value(a, "errorStyle");
        v.error_title = attribute_value(a, "errorTitle");
        v.error = attribute_value(a, "error");
        if (auto sqref = attribute_value(a, "sqref")) v.sqref = read_sqref(*sqref);
        v.xml = std::string(fragment);
        rule = std::move(v);
      } else if (ev.kind == XmlEventKind::StartTag && name == "formula1") {
        formula1.clear();
        // Only a start tag opens the collection: a self-closing formula1 has no end tag event to
        // close it, and the field stays unset.
        in1 = true;
      } else if (ev.kind == XmlEventKind::StartTag && name == "formula2") {
        formula2.clear();
        in2 = true;
      }
    } else if (ev.kind == XmlEventKind::Text) {
      if (in1) formula1.append(ev.text);
      else if (in2) formula2.append(ev.text);
    } else if (ev.kind == XmlEventKind::EndTag) {
      if (name == "formula1") {
        if (in1 && rule) rule->formula1 = formula1;
        in1 = false;
      } else if (name == "formula2") {
        if (in2 && rule) rule->formula2 = formula2;
        in2 = false;
      }
    }
  }
  return rule;
}

// Works in two steps: the loop gathers what the fragment holds, then the criterion is chosen from
// it. None comes back without a start tag or a readable colId; a column without a criterion
// element is still returned, with a FilterKept.
std::optional<FilterColumn> read_filter_column(std::string_view fragment) {
  const auto tag = find_next_start_tag(fragment, 0);
  if (!tag) return std::nullopt;
  std::string_view attrs = trim_white_space_end(tag->attr_part);
  if (!attrs.empty() && attrs.back() == '/') attrs.remove_suffix(1);
  const auto col_id = attribute_value(attrs, "colId");
  const auto col_offset = col_id ? parse_whole_number<std::uint32_t>(*col_id) : std::nullopt;
  if (!col_offset) return std::nullopt;

  FilterColumn column;
  column.col_offset = *col_offset;
  // The comparisons settle absent attributes: an empty optional is not equal to true, so the
  // hidden flag is off, and it differs from false, so the show flag is on.
  column.hidden_button = attr_bool_opt(attrs, "hiddenButton") == true;
  column.show_button = attr_bool_opt(attrs, "showButton") != false;

  std::vector<std::string> values;
  bool blank = false;
  std::vector<std::pair<std::string, std::string>> conditions;
  bool and_flag = true;
  std::vector<DateGroupItem> groups;
  std::optional<FilterTop10> top10;
  // The elements directly inside the filterColumn, extensions aside: the
  // file format gives a column one criterion element.
  std::vector<std::string_view> criteria;
  bool other_calendar = false;
  std::size_t depth = 0;
  XmlReader reader(fragment);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
    // An end tag lowers depth before anything else, and a start tag raises it after the test at
    // depth 1. The filterColumn itself is thus met at depth 0, its filters element at 1 and a
    // filter inside that at 2, and of these only filters is listed in criteria.
    if (ev.kind == XmlEventKind::EndTag && depth > 0) --depth;
    if (!ev.is_start_or_empty()) continue;
    const std::string_view name = local_name(ev.name);
    const std::string_view a = ev.attr_text;
    if (depth == 1 && name != "extLst") criteria.push_back(name);
    if (ev.kind == XmlEventKind::StartTag) ++depth;
    if (name == "filters") {
      if (attr_bool_opt(a, "blank") == true) blank = true;
      // Date groups of another calendar name other days than the model's.
      const auto calendar = attribute_value(a, "calendarType");
      // A calendarType of "gregorianUs" leaves the flag off, "hijri" sets it, and an absent
      // attribute leaves it off.
      other_calendar = calendar && *calendar != "none" && !calendar->starts_with("gregorian");
    } else if (name == "filter") {
      if (auto val = attribute_value(a, "val")) values.push_back(std::move(*val));
    } else if (name == "customFilters") {
      // Without the attribute the conditions are joined by or.
      and_flag = attr_bool_opt(a, "and") == true;
    } else if (name == "customFilter") {
      conditions.emplace_back(attribute_value(a, "operator").value_or("equal"), attribute_value(a, "val").value_or(""));
    } else if (name == "dateGroupItem") {
      DateGroupItem item;
      auto u32 = [&](std::string_view attr) -> std::optional<std::uint32_t> {
        auto text = attribute_value(a, attr);
        return text ? parse_whole_number<std::uint32_t>(*text) : std::nullopt;
      };
      if (auto year = attribute_value(a, "year")) item.year = parse_whole_number<std::int32_t>(*year);
      item.month = u32("month");
      item.day = u32("day");
      item.hour = u32("hour");
      item.minute = u32("minute");
      item.second = u32("second");
      item.grouping = attribute_value(a, "dateTimeGrouping").value_or("");
      groups.push_back(std::move(item));
    } else if (name == "top10") {
      FilterTop10 t;
      t.top = attr_bool_opt(a, "top") != false;
      t.percent = attr_bool_opt(a, "percent") == true;
      const auto val = attribute_value(a, "val");
      t.val = val ? parse_decimal_float(*val).value_or(0.0) : 0.0;
      top10 = t;
    }
  }
  // A criterion is evaluated only when it stands alone and holds something to test. A filters
  // element with no value, blank flag or date group is not, nor is one with date groups in another
  // calendar, nor an element of another name, such as colorFilter.
  const bool evaluated = criteria.size() == 1 && !(other_calendar && !groups.empty()) &&
                         (criteria[0] == "top10" || (criteria[0] == "customFilters" && !conditions.empty()) ||
                          (criteria[0] == "filters" && (blank || !values.empty() || !groups.empty())));
  if (!evaluated) {
    // Kept as written: a save writes it back, and its rows stay as the file
    // had them (load_into_model fills hidden_rows).
    FilterKept kept;
    if (!criteria.empty()) kept.element = std::string(criteria.front());
    kept.xml = std::string(element_content(fragment, *tag));
    column.criterion = std::move(kept);
  } else if (top10) {
    column.criterion = *top10;
  } else if (!conditions.empty()) {
    FilterCustom custom;
    custom.operator_ = conditions[0].first;
    custom.value = conditions[0].second;
    custom.and_ = and_flag;
    // The record holds two conditions; further ones remain only in source_xml.
    if (conditions.size() > 1) {
      custom.operator2 = conditions[1].first;
      custom.value2 = conditions[1].second;
    }
    column.criterion = std::move(custom);
  } else if (values.empty() && !blank) {
    // Past the tests above the criterion is a filters element with something in it, so without
    // values and blank there must be date groups.
    column.criterion = FilterDateGroup{std::move(groups)};
  } else if (values.empty() && groups.empty()) {
    column.criterion = FilterBlank{};
  } else {
    // Values, blank and dates of one filters element are one criterion.
    column.criterion = FilterValues{std::move(values), blank, std::move(groups)};
  }
  column.source_xml = std::string(fragment);
  return column;
}

std::vector<FilterColumn> read_filter_columns(std::string_view xml) {
  std::vector<FilterColumn> out;
  for (std::string_view fragment : collect_child_elements(xml, "autoFilter", "filterColumn")) {
    if (auto column = read_filter_column(fragment)) out.push_back(std::move(*column));
  }
  return out;
}

// Columns pass through pending: a tableColumn start tag fills it, a calculatedColumnFormula adds
// to it, and the end tag moves it into the table. There are three outcomes: an error for a ref
// that parse_area_ref rejects, an empty optional when no table was read, and the table.
Result<std::optional<Table>> read_table_part(std::string_view xml, std::string source_part) {
  std::optional<Table> table;
  std::optional<TableColumn> pending;
  std::string buffer;
  bool collect = false;
  XmlReader reader(xml);
  auto close_pending = [&] {
    if (pending && table) table->columns.push_back(std::move(*pending));
    pending.reset();
  };
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
    const std::string_view name = local_name(ev.name);
    const std::string_view a = ev.attr_text;
    if (ev.is_start_or_empty()) {
      if (name == "table") {
        const auto ref_text = attribute_value(a, "ref");
        if (ref_text && !parse_area_ref(*ref_text))
          return fail(ErrorCode::File, outside_sheet_reference_error(source_part, "table", "ref", *ref_text));
        const auto ref = ref_text ? parse_range_ref(*ref_text) : std::nullopt;
        // The table is passed over, and with it the columns and filter that follow, as they need
        // table to be set.
        if (!ref) continue;
        Table t;
        t.name = attribute_value(a, "name").value_or("");
        t.display_name = attribute_value(a, "displayName").value_or(t.name);
        t.ref = *ref;
        const auto header = attribute_value(a, "headerRowCount");
        t.header_row_count = (header ? parse_whole_number<std::uint32_t>(*header) : std::nullopt).value_or(1);
        const auto totals = attribute_value(a, "totalsRowCount");
        t.totals_row_count = (totals ? parse_whole_number<std::uint32_t>(*totals) : std::nullopt).value_or(0);
        const auto shown = attribute_value(a, "totalsRowShown");
        t.totals_row_shown = !shown || *shown == "true" || *shown == "TRUE" || *shown == "1";
        table = std::move(t);
      } else if (name == "autoFilter") {
        if (!table) continue;
        const auto ref_text = attribute_value(a, "ref");
        if (ref_text && !parse_area_ref(*ref_text))
          return fail(ErrorCode::File, outside_sheet_reference_error(source_part, "autoFilter", "ref", *ref_text));
        table->autofilter_ref = ref_text ? parse_range_ref(*ref_text) : std::nullopt;
      } else if (name == "tableColumn") {
        TableColumn column;
        column.name = attribute_value(a, "name").value_or("");
        column.id = attribute_value(a, "id");
        column.totals_row_function = attribute_value(a, "totalsRowFunction");
        column.totals_row_label = attribute_value(a, "totalsRowLabel");
        pending = std::move(column);
        // A self-closing tableColumn brings no end tag event, so it is closed here.
        if (ev.kind == XmlEventKind::EmptyTag) close_pending();
      } else if (name == "tableStyleInfo") {
        if (table) table->style_name = attribute_value(a, "name");
      } else if (name == "calculatedColumnFormula" && ev.kind == XmlEventKind::StartTag) {
        buffer.clear();
        collect = true;
      }
    } else if (ev.kind == XmlEventKind::Text) {
      if (collect) buffer.append(ev.text);
    } else if (ev.kind == XmlEventKind::EndTag) {
      if (name == "tableColumn") {
        close_pending();
      } else if (name == "calculatedColumnFormula") {
        if (collect && pending) {
          // The model holds the formula without the prefixes; the file's spelling is kept beside
          // it only when stripping changed the text.
          pending->calculated_column_formula = strip_future_function_prefixes(buffer);
          if (*pending->calculated_column_formula != buffer) pending->calculated_column_file_spelling = buffer;
        }
        collect = false;
      }
    }
  }
  if (!table) return std::optional<Table>();
  // The filter columns take their own pass over the part, made only when the filter has a range.
  if (table->autofilter_ref) table->autofilter_columns = read_filter_columns(xml);
  // Moved last, since the error messages above still need the name.
  table->source_part = std::move(source_part);
  return table;
}

}  // namespace quarvid

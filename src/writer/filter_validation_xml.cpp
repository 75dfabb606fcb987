/*
 * Turns filter columns and validation rules into the XML text a save writes, in one of two ways: a
 * fresh element built from the model's fields, or the source's own element with only the changed
 * attribute or formulas replaced, which keeps whatever else that element held.
 * write_kept_filter_columns and write_kept_validations choose between the two for each entry,
 * falling back on write_filter_column_xml and data_validation_xml. rebuild_autofilter_tag wraps
 * child text its caller has already built. Entries come out in the order given, and no state is
 * kept between calls.
 */
#include "writer/filter_validation_xml.h"

#include <cmath>
#include <variant>

#include "types/number_text.h"
#include "types/unicode.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {
namespace {

// A value that is set but empty still writes its attribute; only an unset one leaves it out.
void append_opt_attr(std::string& out, std::string_view name, const std::optional<std::string>& value) {
  if (value) append_xml_attribute(out, name, *value);
}

template <typename T>
void append_number_attr(std::string& out, std::string_view name, T value) {
  out.push_back(' ');
  out.append(name);
  out.append("=\"");
  append_decimal(out, value);
  out.push_back('"');
}

void append_custom_filter(std::string& out, std::string_view op, std::string_view value) {
  out.append("<customFilter");
  append_xml_attribute(out, "operator", op);
  append_xml_attribute(out, "val", value);
  out.append("/>");
}

}  // namespace

std::string write_filter_values(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) {
    out.append("<filter");
    append_xml_attribute(out, "val", v);
    out.append("/>");
  }
  return out;
}

// Only the date parts an item holds are written: year 2024 and month 3 with grouping "month" give
// year, month and dateTimeGrouping attributes and nothing for day or time.
std::string write_date_group_items(const std::vector<DateGroupItem>& items) {
  std::string out;
  for (const DateGroupItem& item : items) {
    out.append("<dateGroupItem");
    if (item.year) append_number_attr(out, "year", *item.year);
    if (item.month) append_number_attr(out, "month", *item.month);
    if (item.day) append_number_attr(out, "day", *item.day);
    if (item.hour) append_number_attr(out, "hour", *item.hour);
    if (item.minute) append_number_attr(out, "minute", *item.minute);
    if (item.second) append_number_attr(out, "second", *item.second);
    append_xml_attribute(out, "dateTimeGrouping", item.grouping);
    out.append("/>");
  }
  return out;
}

std::string write_filter_column_xml(const FilterColumn& column) {
  std::string out = "<filterColumn";
  append_number_attr(out, "colId", column.col_offset);
  // Both attributes are written only where they differ from the format's defaults (button not
  // hidden, button shown), so a plain column carries just its colId.
  if (column.hidden_button) out.append(" hiddenButton=\"1\"");
  if (!column.show_button) out.append(" showButton=\"0\"");
  out.push_back('>');
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, FilterValues>) {
          out.append("<filters");
          if (c.blank) out.append(" blank=\"1\"");
          if (!c.groups.empty()) out.append(" calendarType=\"gregorian\"");
          out.push_back('>');
          // The schema puts the filter elements before the dateGroupItem ones, so the two calls
          // cannot be swapped.
          out.append(write_filter_values(c.values)).append(write_date_group_items(c.groups)).append("</filters>");
        } else if constexpr (std::is_same_v<T, FilterBlank>) {
          out.append("<filters blank=\"1\"/>");
        } else if constexpr (std::is_same_v<T, FilterCustom>) {
          out.append(c.and_ ? "<customFilters and=\"1\">" : "<customFilters and=\"0\">");
          append_custom_filter(out, c.operator_, c.value);
          // The second condition needs both its operator and its value; with either one unset the
          // element holds a single condition, and its "and" attribute is written all the same.
          if (c.operator2 && c.value2) append_custom_filter(out, *c.operator2, *c.value2);
          out.append("</customFilters>");
        } else if constexpr (std::is_same_v<T, FilterTop10>) {
          out.append(c.top ? "<top10 top=\"1\"" : "<top10 top=\"0\"");
          out.append(c.percent ? " percent=\"1\" val=\"" : " percent=\"0\" val=\"");
          // Non-finite counts in their XML Schema spellings, which read back.
          if (std::isnan(c.val)) out.append("NaN");
          else if (std::isinf(c.val)) out.append(c.val > 0 ? "INF" : "-INF");
          else append_float_text(out, c.val);
          out.append("\"/>");
        } else if constexpr (std::is_same_v<T, FilterDateGroup>) {
          out.append("<filters calendarType=\"gregorian\">")
              .append(write_date_group_items(c.groups))
              .append("</filters>");
        } else {
          // A criterion type added to the variant without a branch of its own stops the build here
          // instead of being taken for kept text.
          static_assert(std::is_same_v<T, FilterKept>);
          out.append(c.xml);  // as the source wrote it
        }
      },
      column.criterion);
  out.append("</filterColumn>");
  return out;
}

std::string write_kept_filter_columns(const std::vector<FilterColumn>& columns) {
  std::string out;
  for (const FilterColumn& column : columns) {
    if (!column.source_xml) {
      out.append(write_filter_column_xml(column));
    } else if (column.col_offset_changed) {
      // The kept text still has the column's old offset, so colId alone is replaced and the
      // criterion stays as the source wrote it.
      std::string id;
      append_decimal(id, column.col_offset);
      out.append(set_xml_attribute(*column.source_xml, "colId", id));
    } else {
      out.append(*column.source_xml);
    }
  }
  return out;
}

// The result is a view into `kept` and must not outlive it. It begins with the blank after the
// name, so it can be appended straight behind a new tag name: a prefixed autoFilter tag with ref
// "A1:B2" yields a blank and then the ref attribute.
std::string_view kept_start_tag_attributes(std::string_view kept, std::string_view name) {
  if (kept.empty() || kept.front() != '<') return {};
  const std::size_t close = kept.find('>');
  if (close == std::string_view::npos) return {};
  const std::string_view tag = kept.substr(1, close - 1);
  std::size_t name_end = 0;
  while (name_end < tag.size() && !is_ascii_xml_space(tag[name_end]) && tag[name_end] != '/') ++name_end;
  // Comparing the local name accepts any namespace prefix; a tag of another name counts as having
  // no attributes.
  if (local_name(tag.substr(0, name_end)) != name) return {};
  std::string_view attrs = tag.substr(name_end);
  const std::string_view trimmed = trim_white_space_end(attrs);
  if (!trimmed.empty() && trimmed.back() == '/') attrs = trimmed.substr(0, trimmed.size() - 1);
  return attrs;
}

std::string rebuild_autofilter_tag(std::optional<std::string_view> kept, std::string_view ref,
                                   std::string_view children) {
  // The tag is built self-closed first, so that set_xml_attribute gets a complete element to work
  // on. Its end is cut off again below, once `ref` has replaced the old value or been added, and
  // the right ending is then chosen by whether there are children. A kept prefix is not carried
  // over: the new element is plain autoFilter.
  std::string tag = "<autoFilter";
  if (kept) tag.append(kept_start_tag_attributes(*kept, "autoFilter"));
  tag.append("/>");
  std::string out = set_xml_attribute(tag, "ref", ref);
  out.resize(trim_white_space_end(out).size());
  if (out.ends_with("/>")) out.resize(out.size() - 2);
  if (children.empty()) return out + "/>";
  out.push_back('>');
  out.append(children);
  out.append("</autoFilter>");
  return out;
}

// The three flags are written only when true, since the format reads a missing one as false. A
// rule with neither formula becomes a self-closed element; one with only formula2 gets that child
// alone.
std::string data_validation_xml(const DataValidation& rule) {
  std::string out = "<dataValidation";
  append_xml_attribute(out, "type", rule.validation_type);
  append_opt_attr(out, "operator", rule.operator_);
  if (rule.allow_blank) out += " allowBlank=\"1\"";
  if (rule.show_input_message) out += " showInputMessage=\"1\"";
  if (rule.show_error_message) out += " showErrorMessage=\"1\"";
  append_opt_attr(out, "errorStyle", rule.error_style);
  append_opt_attr(out, "errorTitle", rule.error_title);
  append_opt_attr(out, "error", rule.error);
  append_opt_attr(out, "promptTitle", rule.prompt_title);
  append_opt_attr(out, "prompt", rule.prompt);
  append_xml_attribute(out, "sqref", sqref_string(rule.sqref));
  if (!rule.formula1 && !rule.formula2) return out + "/>";
  out += '>';
  if (rule.formula1) {
    out += "<formula1>";
    append_xml_escaped(out, *rule.formula1);
    out += "</formula1>";
  }
  if (rule.formula2) {
    out += "<formula2>";
    append_xml_escaped(out, *rule.formula2);
    out += "</formula2>";
  }
  return out + "</dataValidation>";
}

namespace {

// The kept element with its formula1 / formula2 replaced by the rule's texts.
std::string with_rule_formulas(std::string xml, const DataValidation& rule) {
  static const std::vector<std::string> kOrder = {"formula1", "formula2"};
  for (const auto& [name, text] : {std::pair{"formula1", &rule.formula1}, std::pair{"formula2", &rule.formula2}}) {
    // A formula is replaced only when the rule has a text for it and the element already has such
    // a child. Otherwise the element keeps what it had, so no formula child is added or removed
    // here.
    if (!*text || !find_element_xml(xml, name)) continue;
    std::string element = "<";
    element.append(name).append(">");
    append_xml_escaped(element, **text);
    element.append("</").append(name).append(">");
    // The next round must search the updated text, so `xml` is reassigned: views into the old
    // string would not survive the first replacement.
    xml = upsert_child_with_content(xml, name, kOrder, element);
  }
  return xml;
}

}  // namespace

std::string write_kept_validations(const std::vector<DataValidation>& rules) {
  std::string out;
  for (const DataValidation& rule : rules) {
    if (rule.xml.empty()) {
      out.append(data_validation_xml(rule));
      continue;
    }
    // The two edits build on each other: the formulas are replaced in the text that already has
    // the new sqref, so a rule with both changes keeps both. With neither flag set the source text
    // goes out unchanged.
    std::string xml = rule.sqref_changed ? set_xml_attribute(rule.xml, "sqref", sqref_string(rule.sqref)) : rule.xml;
    out.append(rule.formulas_changed ? with_rule_formulas(std::move(xml), rule) : xml);
  }
  return out;
}

std::vector<std::string> format_sqref(const std::vector<CellRange>& areas) {
  std::vector<std::string> out;
  out.reserve(areas.size());
  for (const CellRange& a : areas) out.push_back(a.is_single_cell() ? a1_cell_text(a.r1, a.c1) : a1_range_text(a));
  return out;
}

std::string sqref_string(const std::vector<CellRange>& areas) {
  std::string out;
  const std::vector<std::string> pieces = format_sqref(areas);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out.push_back(' ');
    out.append(pieces[i]);
  }
  return out;
}

std::string format_range_ref(const CellRange& range) { return a1_range_text(range); }

}  // namespace quarvid

// The text pieces of the autoFilter and dataValidations elements that a save
// rebuilds. All are pure text builders that cannot fail; every value written
// goes through append_xml_attr, so the result is legal XML.
//
//   write_filter_column_xml(const FilterColumn&)              one <filterColumn>
//   write_kept_filter_columns(const std::vector<FilterColumn>&)
//       each column: its kept source element (colId replaced when the column
//       moved), or a fresh element when it has none
//   rebuild_autofilter_tag(optional kept element, ref text, children)
//       the kept element's start-tag attributes (any prefix) with ref set,
//       around the given children
//   write_filter_values(const std::vector<std::string>&)
//   write_date_group_items(const std::vector<DateGroupItem>&)
//   data_validation_xml(const DataValidation&)
//       a fresh <dataValidation> element from the rule's fields; message
//       texts keep tab, line feed and carriage return as character
//       references (written raw, a parser would read them back as blanks)
//   write_kept_validations(const std::vector<DataValidation>&)
//       each rule's element as read, its sqref replaced when its areas
//       moved; a fresh element for a rule added since loading
//   sqref_string(areas)      "B2 D4:E5" (a single cell without colon)
//   format_sqref(areas)      the same texts one per area
//   format_range_ref(range)  "A1:A1" (always with colon)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/cell_range.h"
#include "vm/autofilter.h"
#include "vm/data_validation.h"

namespace quarvid {

std::string write_filter_column_xml(const FilterColumn& column);
std::string write_kept_filter_columns(const std::vector<FilterColumn>& columns);
std::string rebuild_autofilter_tag(std::optional<std::string_view> kept, std::string_view ref,
                                   std::string_view children);
std::string write_filter_values(const std::vector<std::string>& values);
std::string write_date_group_items(const std::vector<DateGroupItem>& items);
std::string data_validation_xml(const DataValidation& rule);
std::string write_kept_validations(const std::vector<DataValidation>& rules);
std::vector<std::string> format_sqref(const std::vector<CellRange>& areas);
std::string sqref_string(const std::vector<CellRange>& areas);
std::string format_range_ref(const CellRange& range);

// The attribute text of a kept start tag `<name ...>` or `<prefix:name ...>`
// (what lies between the name and the ">", one trailing "/" dropped); empty
// when the fragment does not begin with such a tag.
std::string_view kept_start_tag_attributes(std::string_view kept, std::string_view name);

}  // namespace quarvid

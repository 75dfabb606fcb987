// Text into XML and back, so that every text written is legal XML 1.0 and
// reads back as itself.
//
// SpreadsheetML carries characters that XML cannot (C0 controls other than
// tab, line feed and carriage return; U+FFFE and U+FFFF) as "_xHHHH_"
// escapes, and a literal "_xHHHH_" in the text as "_x005F_xHHHH_" so that it
// reads back as itself. Ill-formed UTF-8 is written as U+FFFD.
//
//   append_xml_text(out, text)   character data of cell texts and formulas:
//                                the five entities of xml_escape plus the
//                                "_xHHHH_" escapes above.
//   append_xml_attr(out, text)   attribute values: the five entities, tab,
//                                line feed and carriage return as character
//                                references (a parser would otherwise fold
//                                them to blanks), forbidden characters as
//                                "_xHHHH_"; literal "_xHHHH_" is left alone.
//   append_xml_attribute(out, name, value)
//                                ` name="value"`, the value as above.
//   append_decoded_cell_text     the reverse of the "_xHHHH_" part of
//                                append_xml_text, on text already unescaped.
#pragma once

#include <string>
#include <string_view>

namespace quarvid {

void append_xml_text(std::string& out, std::string_view text);
void append_xml_attr(std::string& out, std::string_view text);
void append_xml_attribute(std::string& out, std::string_view name, std::string_view value);
std::string xml_text(std::string_view text);
std::string xml_attr(std::string_view text);

// Decodes the "_xHHHH_" escapes that applications write for characters XML
// cannot carry ("_x005F_" is a literal underscore), appending to `out`. A
// sequence naming a surrogate is kept as written.
void append_decoded_cell_text(std::string& out, std::string_view text);

}  // namespace quarvid

// Writing text into XML parts so that every byte written is legal XML 1.0.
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
//   append_decimal(out, n)       integers in plain decimal, no allocation.
//
// The entity part is the reader's xml_escape (src/reader/xml_tokenizer.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarvid {

void append_xml_text(std::string& out, std::string_view text);
void append_xml_attr(std::string& out, std::string_view text);
std::string xml_text(std::string_view text);
std::string xml_attr(std::string_view text);

// Kept XML patched as text: the fragment's first start tag rebuilt with the
// attribute `name` (matched on its local name) set to `value` as its last
// attribute, every attribute value written by append_xml_attr; the rest of
// the fragment follows unchanged.
std::string set_xml_attribute(std::string_view fragment, std::string_view name, std::string_view value);

void append_decimal(std::string& out, std::int64_t n);
void append_decimal(std::string& out, std::uint64_t n);
inline void append_decimal(std::string& out, std::uint32_t n) { append_decimal(out, std::uint64_t{n}); }
inline void append_decimal(std::string& out, std::int32_t n) { append_decimal(out, std::int64_t{n}); }

}  // namespace quarvid

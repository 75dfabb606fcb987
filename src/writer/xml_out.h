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
#include <utility>
#include <vector>

namespace quarvid {

inline constexpr std::string_view kSpreadsheetNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

void append_xml_text(std::string& out, std::string_view text);
void append_xml_attr(std::string& out, std::string_view text);
std::string xml_text(std::string_view text);
std::string xml_attr(std::string_view text);

// Kept XML patched as text: the fragment's first start tag rebuilt with the
// attribute `name` (matched on its local name) set to `value` as its last
// attribute, every attribute value written by append_xml_attr; the rest of
// the fragment follows unchanged.
std::string set_xml_attribute(std::string_view fragment, std::string_view name, std::string_view value);

// The root element's children, in order: (local name, whole element text).
// Grandchildren (an extLst inside a conditional format, say) are not listed.
std::vector<std::pair<std::string_view, std::string_view>> xml_root_children(std::string_view text);

// Root attributes that bind the default namespace to SpreadsheetML: a source
// written with prefixed names ("<x:worksheet xmlns:x=...>") may not, and the
// regenerated elements are unprefixed. The declaration goes first when added.
void ensure_default_namespace(std::string& root_attributes);

// "x" of "x:name"; empty without a prefix.
std::string_view name_prefix(std::string_view name);

// The namespace declarations that make `fragments` legal under a root whose
// attribute text is `root_attributes`: for every prefix the fragments use and
// neither the root nor the fragment itself declares, a declaration of the
// usual namespace of that prefix (r, mc, x14ac, xr, ...; extension prefixes
// also listed in a new mc:Ignorable when the root has none). A fragment that
// uses a prefix of unknown namespace is marked in `unusable` (by index) so
// the caller leaves it out: no undeclared prefix is ever written.
std::string missing_namespace_declarations(std::string_view root_attributes,
                                           const std::vector<std::string_view>& fragments,
                                           std::vector<bool>& unusable);

void append_decimal(std::string& out, std::int64_t n);
void append_decimal(std::string& out, std::uint64_t n);
inline void append_decimal(std::string& out, std::uint32_t n) { append_decimal(out, std::uint64_t{n}); }
inline void append_decimal(std::string& out, std::int32_t n) { append_decimal(out, std::int64_t{n}); }

}  // namespace quarvid

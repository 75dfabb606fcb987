// Writing parts: text escaping (xml/xml_escape.h, shared with the model,
// which builds element text of its own), patching kept XML, namespaces and
// plain decimal integers.
//
//   append_decimal(out, n)       integers in plain decimal, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/functional/function_ref.h>

#include "types/result.h"
#include "xml/xml_escape.h"

namespace quarvid {

inline constexpr std::string_view kSpreadsheetNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Kept XML patched as text: the fragment's first start tag rebuilt with the
// attribute `name` (matched on its local name) set to `value` as its last
// attribute, every attribute value written by append_xml_attr; the rest of
// the fragment follows unchanged.
std::string set_xml_attribute(std::string_view fragment, std::string_view name, std::string_view value);

// The fragment with the character data of every element whose local name
// is `name` replaced by `replace(old text)` (texts read as a reader reads
// them, unescape_xml_text, and escaped again); none when `replace` changed
// nothing. Empty elements are skipped.
std::optional<std::string> replace_element_texts(
    std::string_view fragment, std::string_view name,
    absl::FunctionRef<std::optional<std::string>(const std::string&)> replace);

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
// is not well-formed (`is_well_formed_xml_content`; characters XML forbids
// pass, since the written part drops them) or that uses a prefix of unknown
// namespace is marked in `unusable` (by index) so the caller leaves it out:
// no malformed markup and no undeclared prefix is ever written.
std::string missing_namespace_declarations(std::string_view root_attributes,
                                           const std::vector<std::string_view>& fragments,
                                           std::vector<bool>& unusable);

// A written part with every character XML 1.0 forbids taken out: C0
// controls other than tab, line feed and carriage return, U+FFFE and U+FFFF,
// and character references to any of those, to a surrogate or past U+10FFFF.
// Text the writer escapes itself never holds them; kept source text can (a
// damaged file reads forgivingly), and one such character makes the whole
// part unreadable to every parser. Markup is otherwise left as it is.
void drop_characters_xml_forbids(std::string& part);
// The text holds something drop_characters_xml_forbids would take out.
bool holds_characters_xml_forbids(std::string_view text);
// A character (code point) XML 1.0 allows in a document.
bool xml_allows_character(std::uint64_t code_point);
// A numeric character reference at `at` ("&#65;", "&#x41;"; also "&#X41;",
// which is no reference to a parser, and so flagged): the code point it
// names (anything past U+10FFFF read as 0x110000) and its length.
struct CharacterReference {
  std::uint32_t code_point = 0;
  std::size_t length = 0;
  bool upper_x = false;
};
std::optional<CharacterReference> read_character_reference(std::string_view text, std::size_t at);

// A large part is handed over in pieces so that it is never held whole: the
// writer calls the sink with the text written since the last call whenever
// that passes kPartPieceBytes, at a point where no element or character is
// cut, and with the rest at the end. A failure of the sink stops the writing
// and is returned.
inline constexpr std::size_t kPartPieceBytes = 64 * 1024;
using PartPieceSink = std::function<Status(std::string& piece)>;

void append_decimal(std::string& out, std::int64_t n);
void append_decimal(std::string& out, std::uint64_t n);
inline void append_decimal(std::string& out, std::uint32_t n) { append_decimal(out, std::uint64_t{n}); }
inline void append_decimal(std::string& out, std::int32_t n) { append_decimal(out, std::int64_t{n}); }

}  // namespace quarvid

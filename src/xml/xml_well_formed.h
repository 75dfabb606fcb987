// Well-formedness of XML text the writer did not build itself: fragments of a
// source part that a save keeps, and source parts it patches. The readers are
// forgiving, so a damaged source still loads; markup copied from it must not
// make the written part unreadable, so the writer checks each piece before it
// splices it in, and leaves out (or rebuilds) a piece that fails.
//
// One linear pass without recursion: elements close in the order they opened
// (a stack of names); element and attribute names are XML names with at most
// one colon; attributes are name="value" or name='value', separated by white
// space, none twice in one tag; character data and attribute values hold only
// characters XML allows, no '<' in a value, and every '&' starts one of the
// five predefined entity references or a numeric reference to an allowed
// character; "]]>" only ends a CDATA section; comments, CDATA sections and
// processing instructions are closed and well-formed; a document type
// declaration is refused (kept text never needs one). Every namespace prefix
// is declared in the text (in scope) or bound where the text goes.
//
// Names are limited to ASCII: the names of these packages are, and parsers
// disagree about the wider set of name characters, so a piece with another
// name would be legal to some readers only.
#pragma once

#include <string_view>

#include <absl/functional/function_ref.h>

namespace quarvid {

// Whether characters XML forbids (C0 controls but tab and line breaks,
// U+FFFE, U+FFFF, and references to those, to surrogates or past U+10FFFF)
// make the text malformed. A part that goes through
// `drop_characters_xml_forbids` before it is written may let them pass.
enum class ForbiddenCharacters { Malformed, DroppedLater };

// Says whether a prefix the text uses without declaring it is bound where
// the text goes.
using PrefixBound = absl::FunctionRef<bool(std::string_view prefix)>;

// Element content: elements, character data, references, comments, CDATA
// sections and processing instructions, in any number and order (a kept
// fragment: one element, perhaps with white space around it).
bool is_well_formed_xml_content(std::string_view text, PrefixBound outer,
                                ForbiddenCharacters forbidden = ForbiddenCharacters::Malformed);
// As above, with no prefix bound outside the text.
bool is_well_formed_xml_content(std::string_view text, ForbiddenCharacters forbidden = ForbiddenCharacters::Malformed);

// A whole part: an optional UTF-8 byte-order mark, an optional XML
// declaration (version 1.x, encoding UTF-8 when one is named), comments,
// processing instructions and white space around exactly one root element.
bool is_well_formed_xml_document(std::string_view text, ForbiddenCharacters forbidden = ForbiddenCharacters::Malformed);

// The attribute text of a start tag (what follows its name), declaring every
// prefix it uses: a kept root element's attributes.
bool is_well_formed_xml_attributes(std::string_view attributes,
                                   ForbiddenCharacters forbidden = ForbiddenCharacters::Malformed);

}  // namespace quarvid

// The bottom of the XML layer: a pull tokenizer over text, the attribute
// parser, the entity unescaper and the escaper.
//
// No document tree, no well-formedness checks, no namespace resolution, and
// no failures: malformed input yields well-defined events, and an
// unterminated construct runs to the end of the text. Names are reported as
// written (prefix included); consumers compare local names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvid {

enum class XmlEventKind : std::uint8_t { EndOfInput, StartTag, EndTag, EmptyTag, Text };

// One token. Views point into the tokenized text, except the text of a Text
// event that needed unescaping, which lives in the tokenizer's scratch buffer
// until the next call.
struct XmlEvent {
  XmlEventKind kind = XmlEventKind::EndOfInput;
  std::string_view name;       // StartTag, EndTag, EmptyTag
  std::string_view attr_text;  // StartTag, EmptyTag: the raw attribute part after the name
  std::string_view text;       // Text: character data unescaped, or CDATA verbatim

  bool is_start_or_empty() const { return kind == XmlEventKind::StartTag || kind == XmlEventKind::EmptyTag; }
};

// Returns the next event and advances `cursor`; `scratch` holds unescaped text.
XmlEvent next_xml_event(std::string_view& cursor, std::string& scratch);

// The usual way to walk a part.
class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : cursor_(text) {}
  XmlEvent next() { return next_xml_event(cursor_, scratch_); }
  std::string_view rest() const { return cursor_; }
  // Passes over the first `n` bytes of the rest, read by the caller itself.
  void skip(std::size_t n) { cursor_.remove_prefix(n); }

 private:
  std::string_view cursor_;
  std::string scratch_;
};

// ---- attributes ----------------------------------------------------------

// One attribute as written: its full name and its value before unescaping.
struct RawAttribute {
  std::string_view name;
  std::string_view raw_value;
};

// Walks the attribute part of a tag pair by pair without allocating; stops at
// the first pair it cannot read (no '=', an empty name, an unquoted value).
class AttributeWalker {
 public:
  explicit AttributeWalker(std::string_view attr_text) : rest_(attr_text) {}
  bool next(RawAttribute& out);

 private:
  std::string_view rest_;
};

struct XmlAttribute {
  std::string name;
  std::string value;  // unescaped
  bool operator==(const XmlAttribute&) const = default;
};

// The attribute list of the attribute part of a tag, in document order.
std::vector<XmlAttribute> parse_attributes(std::string_view attr_text);

// The first attribute whose full name or local name equals `name`, raw.
std::optional<std::string_view> find_raw_attribute(std::string_view attr_text, std::string_view name);
// The same for several names in one walk: found[i] for names[i].
void find_raw_attributes(std::string_view attr_text, std::span<const std::string_view> names,
                         std::span<std::optional<std::string_view>> found);
// The same, unescaped; a view of the raw text when nothing needed unescaping,
// else a view of `scratch`.
std::optional<std::string_view> attribute_view(std::string_view attr_text, std::string_view name,
                                               std::string& scratch);
// The same, as an owned text.
std::optional<std::string> attribute_value(std::string_view attr_text, std::string_view name);
// The attribute is "1", "true" or "TRUE"; false when absent.
bool attr_bool(std::string_view attr_text, std::string_view name);
// The attribute read as a boolean that also accepts "0", "false", "FALSE";
// none when absent or not such a text.
std::optional<bool> attr_bool_opt(std::string_view attr_text, std::string_view name);

// Offset of the first '>' at or after `from` that is outside quoted runs, or npos.
std::size_t find_tag_close(std::string_view text, std::size_t from);

// ---- entities --------------------------------------------------------------

// The five predefined entities and numeric character references replaced;
// anything unrecognised is kept as written.
std::string unescape_xml(std::string_view text);
void append_unescaped_xml(std::string& out, std::string_view text);
// `text` itself when it holds no '&'; otherwise the unescaped text in `scratch`.
std::string_view unescape_xml_view(std::string_view text, std::string& scratch);
// Raw character data of an element as an XML reader reads it: its line ends
// normalised (CR LF and a lone CR read as LF; a CR written as a character
// reference stays), then unescaped as above. Applications write a line break
// inside a formula or a name as CR LF, which every reader takes as LF.
std::string unescape_xml_text(std::string_view raw);

// & < > " ' as their five predefined entities.
std::string xml_escape(std::string_view text);
void append_xml_escaped(std::string& out, std::string_view text);

}  // namespace quarvid

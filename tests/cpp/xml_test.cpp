// The XML tokenizer, attribute parser, entity handling and fragment helpers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "types/number_text.h"
#include "types/unicode.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"
#include "xml/xml_well_formed.h"

namespace quarvid {
namespace {

// Events as compact text: "S:name[attrs]", "E:name", "M:name[attrs]", "T:text".
std::vector<std::string> events(std::string_view xml) {
  // The views in an event are turned into strings at once, so a whole token sequence can be
  // compared with one vector of literals. End tags print their name only, and text events print no
  // attributes.
  std::vector<std::string> out;
  XmlReader reader(xml);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
    std::string attrs;
    // Attributes are parsed for each event whatever its kind. Parsing ends at a pair it can't
    // read, so "<a b=x/>" prints as "M:a" with no trace of b.
    for (const auto& a : parse_attributes(ev.attr_text)) attrs += "[" + a.name + "=" + a.value + "]";
    switch (ev.kind) {
      case XmlEventKind::StartTag: out.push_back("S:" + std::string(ev.name) + attrs); break;
      case XmlEventKind::EmptyTag: out.push_back("M:" + std::string(ev.name) + attrs); break;
      case XmlEventKind::EndTag: out.push_back("E:" + std::string(ev.name)); break;
      case XmlEventKind::Text: out.push_back("T:" + std::string(ev.text)); break;
      // The loop condition has already ruled this kind out; the case only keeps it named in the
      // switch.
      case XmlEventKind::EndOfInput: break;
    }
  }
  return out;
}

using Events = std::vector<std::string>;

TEST(XmlTokenizer, EventSequences) {
  // The reader is lenient and reports something even for broken markup. A quote that never closes
  // takes the rest of the input: "<a title='oops>text" is one start tag and no text event. A lone
  // "<" is a start tag with an empty name, and an unclosed comment swallows what follows. In
  // "<!-->" the opening dashes also count as the closing ones, so x after it is text. CDATA
  // content is not unescaped, and a byte order mark comes out as ordinary text.
  const std::vector<std::pair<std::string, Events>> cases = {
      {"", {}},
      {"abc", {"T:abc"}},
      {"<a>x</a>", {"S:a", "T:x", "E:a"}},
      {"<br/>", {"M:br"}},
      {"<br />", {"M:br"}},
      {"<br/ >", {"M:br"}},
      {"<a b=x/>", {"M:a"}},
      {"<a href='x/'>", {"S:a[href=x/]"}},
      {"<a title='1 > 0'>", {"S:a[title=1 > 0]"}},
      {"<a title='oops>text", {"S:a[title=oops>text]"}},
      {"< a>", {"S:"}},
      {"<", {"S:"}},
      {"</ a >", {"E:a"}},
      {"</a", {"E:a"}},
      {"</a b>", {"E:a b"}},
      {"<!-->x", {"T:x"}},
      {"<!-- x", {}},
      {"<![CDATA[]]>", {}},
      {"<![CDATA[a&amp;<b>]]>", {"T:a&amp;<b>"}},
      {"<?xml version='1.0'?><r/>", {"M:r"}},
      {"<r>\n  <c/>\n</r>", {"S:r", "T:\n  ", "M:c", "T:\n", "E:r"}},
      {"\xEF\xBB\xBF<r/>", {"T:\xEF\xBB\xBF", "M:r"}},
      {"<x:c r=\"A1\" s='2'>", {"S:x:c[r=A1][s=2]"}},
      {"<a b = \"1\"  c='2' d=3 e='4'>", {"S:a[b=1][c=2]"}},
      {"<t>a &lt; b</t>", {"S:t", "T:a < b", "E:t"}},
      // End-of-line handling: CR LF and CR read as LF; a CR written as a reference stays.
      {"<t>a\r\nb\rc&#13;</t>", {"S:t", "T:a\nb\nc\r", "E:t"}},
      {"<![CDATA[x\r\ny]]>", {"T:x\ny"}},
  };
  for (const auto& [xml, expected] : cases) EXPECT_EQ(events(xml), expected) << xml;
}

TEST(XmlTokenizer, TagCloseSkipsQuotedText) {
  // The end of a tag is the first '>' outside quotes, found however the text
  // falls into the eight-byte words the scan reads: each case at every shift.
  struct Case {
    std::string text;
    // Where the scan begins: index 1, just past the '<', in all but the case that starts on a '>'.
    std::size_t from;
    // Index of the closing '>' within the unshifted text, or npos when no '>' stands outside
    // quotes.
    std::size_t want;
  };
  const std::size_t npos = std::string_view::npos;
  // In the third case the '>' at 7 sits in double quotes and the one at 16 in single quotes. The
  // double quote at 15 is plain text inside the single-quoted value and must not end it, so the
  // answer is 19, not the later '>' after "rest".
  const Case cases[] = {
      {"<a>", 1, 2},
      {"<c r=\"A1\" s=\"3\">", 1, 15},
      {"<x a=\"1>2\" b='3\">4'>rest>", 1, 19},
      {"<x a='>'", 1, npos},           // the quote never closes
      {"<x a=\"unterminated>", 1, npos},
      {"<no close at all", 1, npos},
      {"> at the start", 0, 0},
      {"<a b=\"\"''>", 1, 9},
  };
  for (const Case& c : cases) {
    // Shifts 0 to 7 put each character at every offset of an eight-byte word, and 8 moves the text
    // on by one whole word.
    for (std::size_t shift = 0; shift < 9; ++shift) {
      const std::string text = std::string(shift, ' ') + c.text;
      // npos is the largest size_t, so adding the shift to it would wrap round to a small, wrong
      // index.
      const std::size_t want = c.want == npos ? npos : c.want + shift;
      EXPECT_EQ(find_tag_close(text, c.from + shift), want) << c.text << " shifted " << shift;
    }
  }
  // Random texts of the characters that matter against the plain rule.
  std::mt19937 rng(3);
  for (int round = 0; round < 2000; ++round) {
    // Lengths from 0 to 40 cover the empty text, texts shorter than one word and texts of several
    // words with a remainder. The 'x' filler is wholly overwritten by the next loop.
    std::string text(std::uniform_int_distribution<int>(0, 40)(rng), 'x');
    // The literal has six characters, so indexes 0 to 5 stay short of its terminating NUL.
    for (char& ch : text) ch = "ab\"'> "[std::uniform_int_distribution<int>(0, 5)(rng)];
    // Holds the quote character now open, or 0 outside quotes. This byte-by-byte loop is the
    // reference that the word-wise scan is measured against.
    char quote = 0;
    std::size_t want = npos;
    // want doubles as the "not found yet" mark: the loop ends at the first hit, and npos is left
    // standing when there is none.
    for (std::size_t i = 0; i < text.size() && want == npos; ++i) {
      // Only the character that opened the quote closes it; the other quote and '>' are skipped
      // meanwhile.
      if (quote) quote = text[i] == quote ? 0 : quote;
      else if (text[i] == '"' || text[i] == '\'') quote = text[i];
      else if (text[i] == '>') want = i;
    }
    EXPECT_EQ(find_tag_close(text, 0), want) << text;
  }
}

TEST(XmlTokenizer, EndOfInputRepeats) {
  // The caller holds the reading position: each call takes the same cursor and carries on from
  // where the one before left it.
  std::string_view cursor = "<a/>";
  std::string scratch;
  EXPECT_EQ(next_xml_event(cursor, scratch).kind, XmlEventKind::EmptyTag);
  // The end is a lasting state, so a caller may ask again after it without getting an older event
  // or an error.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(next_xml_event(cursor, scratch).kind, XmlEventKind::EndOfInput);
}

TEST(XmlTokenizer, AttributeParsingStopsAtUnreadablePair) {
  // A name is all the text before '=', trimmed but with inner spaces kept, hence "a b". The
  // unquoted c=2 then ends the parse, and d is lost although it is well formed by itself.
  const auto attrs = parse_attributes(" a b='1' c=2 d='3'");
  // Asserted rather than expected, because the next line indexes the first element.
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ(attrs[0], (XmlAttribute{"a b", "1"}));
  EXPECT_TRUE(parse_attributes("   ").empty());
  EXPECT_TRUE(parse_attributes("=\"1\"").empty());
  // The parser keeps duplicates and leaves it to the lookups to choose one.
  EXPECT_EQ(parse_attributes(" a=\"x&amp;y\" a='dup'").size(), 2u);
}

TEST(XmlEntities, Unescape) {
  // A reference that can't be decoded stays in the text character for character. 1114112 is
  // 0x110000, one past the last code point, and 0xD800 is a surrogate. 4294967296 is 2^32 and must
  // not wrap to 0 in 32-bit arithmetic, which would turn it into the NUL that "&#0;" does give.
  // Entity names are case-sensitive, and a stray '&' doesn't spoil the reference after it:
  // "&&amp;" becomes "&&".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a&lt;b", "a<b"},
      {"&#65;&#x42;&#X43;&#+68;", "ABCD"},
      {"&#xD800;", "&#xD800;"},
      {"&#1114112;", "&#1114112;"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&unknownentity1;", "&unknownentity1;"},
      {"& x;", "& x;"},
      {"&&amp;", "&&"},
      {"&;", "&;"},
      {"&nbsp;&LT;", "&nbsp;&LT;"},
      {"&#-5;&#;&#x;", "&#-5;&#;&#x;"},
      {"&#4294967296;", "&#4294967296;"},
      {"&#0;", std::string(1, '\0')},
      {"&quot;&apos;&gt;&amp;", "\"'>&"},
      {"no entities", "no entities"},
      {"trailing &amp", "trailing &amp"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unescape_xml(in), out) << in;
}

TEST(XmlEntities, ElementTextReadsLineEndsAsAReaderDoes) {
  // Applications write a line break as CR LF: every reader takes it as LF,
  // and so does a text patched in place; a CR written as a reference stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\r\nb", "a\nb"}, {"a\rb\r", "a\nb\n"}, {"a&#13;\nb&#xD;", "a\r\nb\r"}, {"\r\r\n&amp;", "\n\n&"}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(unescape_xml_text(in), out) << in;
  // The callback is given the text with its line end already read as LF, so it sees "A1,\nA2" and
  // the CR doesn't return in the patched element.
  EXPECT_EQ(replace_element_texts("<c><f>A1,\r\nA2</f></c>", "f", [](const std::string& t) { return t + "+1"; }),
            "<c><f>A1,\nA2+1</f></c>");
}

TEST(XmlEntities, EscapeRoundTrips) {
  EXPECT_EQ(xml_escape("a<b & 'c'"), "a&lt;b &amp; &apos;c&apos;");
  EXPECT_EQ(xml_escape("\"&amp;\""), "&quot;&amp;amp;&quot;");
  // All five characters that have a named entity, next to plain letters and a two-byte character
  // that must pass through untouched.
  const std::string all = "x<>&\"'y\xC3\xA9";
  EXPECT_EQ(unescape_xml(xml_escape(all)), all);
}

TEST(XmlAttributes, BooleansAndLocalNames) {
  // 'TRUE' counts as true but 'True' does not, and ' 1' is not trimmed first. The prefixed
  // x:date1904 is found by its local name.
  const std::string_view attrs = " x:date1904='1' r:id=\"rId1\" a='True' b='yes' c=' 1' d='' e='TRUE' f='false'";
  EXPECT_TRUE(attr_bool(attrs, "date1904"));
  EXPECT_TRUE(attr_bool(attrs, "e"));
  for (std::string_view name : {"a", "b", "c", "d", "f", "missing"}) EXPECT_FALSE(attr_bool(attrs, name)) << name;
  // The optional form tells a readable false from a value that is no boolean at all; attr_bool
  // reports both as false.
  EXPECT_EQ(attr_bool_opt(attrs, "f"), false);
  EXPECT_EQ(attr_bool_opt(attrs, "b"), std::nullopt);
  EXPECT_EQ(attribute_value(attrs, "r:id"), "rId1");
  EXPECT_EQ(attribute_value(attrs, "id"), "rId1");
}

TEST(XmlAttributes, SeveralFoundInOneWalkAsOneByOne) {
  // Prefixed names, a name given twice (the first counts), a name asked for
  // twice, absent names, and an empty attribute list.
  const std::string_view names[] = {"r", "hidden", "ht", "s", "id", "r", "missing"};
  for (std::string_view attrs : {" r='3' x:hidden='1' ht='20' r='4' s='&amp;' r:id='rId1'", "", " s=\"2\""}) {
    std::optional<std::string_view> found[std::size(names)];
    // Slot 2 belongs to "ht", which the second and third lists lack. The call must clear what it
    // doesn't find, or this old value would pass for an attribute.
    found[2] = "stale";
    find_raw_attributes(attrs, names, found);
    // The single lookup is the reference, so both ways have to agree on prefixes, duplicates and
    // absent names.
    for (std::size_t i = 0; i < std::size(names); ++i)
      EXPECT_EQ(found[i], find_raw_attribute(attrs, names[i])) << attrs << " " << names[i];
  }
}

TEST(XmlText, StrictNumbers) {
  // One leading plus is allowed, but spaces, fractions and a bare sign are refused. 4294967295 is
  // the largest 32-bit value; one more gives nullopt instead of wrapping to 0.
  EXPECT_EQ(parse_whole_number<std::uint32_t>("+7"), 7u);
  EXPECT_EQ(parse_whole_number<std::uint32_t>("4294967295"), 4294967295u);
  for (std::string_view bad : {"-1", " 7", "4294967296", "", "+", "1.0", "7 "})
    EXPECT_EQ(parse_whole_number<std::uint32_t>(bad), std::nullopt) << bad;
  // The negative range reaches one further than the positive: 2147483648 fits only with its minus
  // sign.
  EXPECT_EQ(parse_whole_number<std::int32_t>("-2147483648"), INT32_MIN);
  EXPECT_EQ(parse_whole_number<std::int32_t>("2147483648"), std::nullopt);
  EXPECT_EQ(parse_decimal_float("1e3"), 1000.0);
  EXPECT_EQ(parse_decimal_float(".5"), 0.5);
  EXPECT_EQ(parse_decimal_float("5."), 5.0);
  EXPECT_EQ(parse_decimal_float("+1.5E-1"), 0.15);
  // A number too large for a double is read as infinity, not refused as malformed.
  EXPECT_TRUE(std::isinf(*parse_decimal_float("1e400")));
  EXPECT_TRUE(std::isinf(*parse_decimal_float("-Infinity")));
  EXPECT_TRUE(std::isnan(*parse_decimal_float("NaN")));
  for (std::string_view bad : {"", ".", "1e", "e3", " 1", "1 ", "0x10", "nan(1)", "+-1", "1,5", "infinit"})
    EXPECT_EQ(parse_decimal_float(bad), std::nullopt) << bad;
  // 2^63 is one more than INT64_MAX, yet it is accepted and held to that maximum. The next double
  // above it, 2^63 + 2048, is refused.
  EXPECT_EQ(normalized_integer(9223372036854775808.0), INT64_MAX);
  EXPECT_EQ(normalized_integer(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(normalized_integer(9223372036854777856.0), std::nullopt);
  EXPECT_EQ(normalized_integer(3.5), std::nullopt);
}

TEST(XmlText, UnicodeTrimsAndUtf8) {
  // A no-break space in front and an ideographic space behind are trimmed as whole multi-byte
  // characters; the space between the letters stays.
  EXPECT_EQ(trim_white_space("\xC2\xA0 a b\xE3\x80\x80\t"), "a b");
  EXPECT_EQ(trim_white_space("\v"), "");  // VT is Unicode white space, unlike in tags
  EXPECT_EQ(trim_white_space("\xC3\xA9"), "\xC3\xA9");
  EXPECT_TRUE(is_valid_utf8("plain ascii text that is long enough \xC3\xA9 \xF0\x9F\x98\x80"));
  // In turn: an overlong NUL, an encoded surrogate, a value past U+10FFFF, a sequence cut off at
  // the end, and a continuation byte with no lead byte.
  for (std::string_view bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "abc\xC3", "\x80"})
    EXPECT_FALSE(is_valid_utf8(bad));
}

TEST(XmlFragment, AttributesOfFirstStartTag) {
  EXPECT_EQ(get_attribute("<c r='A1' s='3'/>", "s"), "3");
  EXPECT_EQ(get_attribute("<x:c x:r='B2'>", "r"), "B2");
  EXPECT_EQ(get_attribute("<!-- c --><c r='A1'>", "r"), "A1");
  // The XML declaration is passed over like a comment and is not a start tag, so its version can't
  // be found while b on the element after it can.
  EXPECT_EQ(get_attribute("<?xml version='1.0'?><a b='1'/>", "version"), std::nullopt);
  EXPECT_EQ(get_attribute("<?xml version='1.0'?><a b='1'/>", "b"), "1");
  EXPECT_EQ(get_attribute_u32("<a v='+7'/>", "v"), 7u);
  // Unreadable numbers come back as 0, so a caller can't tell them from a real zero.
  // element_id_u32 below returns nullopt for a missing id instead.
  for (std::string_view v : {"-1", " 7", "4294967296", ""})
    EXPECT_EQ(get_attribute_u32("<a v='" + std::string(v) + "'/>", "v"), 0u) << v;
  EXPECT_EQ(element_id_u32("<a/>"), std::nullopt);
  EXPECT_EQ(element_id_u32("<a id='12'/>"), 12u);
  EXPECT_TRUE(has_id_attribute("<t r:id='rId3'/>"));
  // The local name has to match whole: an attribute that merely ends in "Id" is no id.
  EXPECT_FALSE(has_id_attribute("<t sheetId='3'/>"));
  EXPECT_EQ(element_attributes_text("<worksheet xmlns='a' xmlns:r='b'>", "worksheet"), "xmlns='a' xmlns:r='b'");
  // Nullopt stands both for the element without attributes and for another element's name.
  EXPECT_EQ(element_attributes_text("<worksheet/>", "worksheet"), std::nullopt);
  EXPECT_EQ(element_attributes_text("<sheet a='1'/>", "worksheet"), std::nullopt);
}

TEST(XmlFragment, FindAndCollectElements) {
  EXPECT_EQ(find_element_xml("<a><b/><b>1</b></a>", "b"), "<b/>");
  EXPECT_EQ(find_element_xml("<a><b/><b>1</b></a>", "a"), "<a><b/><b>1</b></a>");
  // Same-named elements nested inside: the whole outer element, never a piece with an end tag missing.
  EXPECT_EQ(find_element_xml("<a><a></a></a>", "a"), "<a><a></a></a>");
  // Depth counted on a: the outer tag makes 1, "<a/>" adds nothing, "<a x='1'>" makes 2 and its
  // end tag 1 again. "<ab>" is a different name, and the next "</a>" brings 0 and ends the match.
  // The later "<a/>" lies outside.
  EXPECT_EQ(find_element_xml("<r><a><a/><a x='1'>t</a><ab></ab></a><a/></r>", "a"),
            "<a><a/><a x='1'>t</a><ab></ab></a>");
  // The inner pair is complete, but it is not offered in place of the outer element that never
  // closes.
  EXPECT_EQ(find_element_xml("<a><a></a>", "a"), std::nullopt);
  EXPECT_EQ(find_element_xml("<a><a x='open></a></a>", "a"), std::nullopt);
  // The search resumes after a match, so an i nested in a collected i is not listed again.
  EXPECT_EQ(collect_elements("<r><i><i/></i><i><i>1</i></i></r>", "i"),
            (std::vector<std::string_view>{"<i><i/></i>", "<i><i>1</i></i>"}));
  EXPECT_EQ(find_element_xml("<x:tbl ref='A1'>..</x:tbl>", "tbl"), "<x:tbl ref='A1'>..</x:tbl>");
  EXPECT_EQ(find_element_xml("<a><b>", "b"), std::nullopt);
  EXPECT_EQ(find_element_xml("<a><b x='unterminated", "b"), std::nullopt);
  EXPECT_EQ(collect_elements("<r><i/><i>2</i><j/><i/></r>", "i"), (std::vector<std::string_view>{"<i/>", "<i>2</i>", "<i/>"}));
  // An unclosed last element is left out, and the matches before it are kept.
  EXPECT_EQ(collect_elements("<r><i/><i>2", "i"), (std::vector<std::string_view>{"<i/>"}));
  // Only d elements inside dv count; the third one, after "</dv>", doesn't.
  EXPECT_EQ(collect_child_elements("<x/><dv><d a='1'/><d a='2'></d></dv><d/>", "dv", "d").size(), 2u);
  EXPECT_TRUE(collect_child_elements("<x/>", "dv", "d").empty());
}

// Kept source text may hold characters XML forbids; a written part never does.
TEST(XmlOut, CharactersXmlForbidsAreDropped) {
  // Explicit lengths keep NUL bytes in a std::string, which would otherwise stop at the first.
  // Some literals are split because a hex escape takes all the hex digits after it: "\xBE"
  // followed directly by b would be read as one longer escape. References to forbidden characters
  // go as well, but "&amp;#0;" stays, since its '&' is itself escaped, and so does "&#12 " with no
  // semicolon.
  const struct {
    std::string in, want;
  } cases[] = {
      {"<a b=\"x\x1by\"/>", "<a b=\"xy\"/>"},
      {std::string("<a>\0\x01\x1f</a>", 11), "<a></a>"},
      {"\t\n\r kept", "\t\n\r kept"},
      {"x&#0;y&#x1F;z&#1114112;&#xD800;&#xFFFE;&#xffff;", "xyz"},
      {"&#65;&#x41;&#9;&#xFFFD;&#x10FFFF;", "&#65;&#x41;&#9;&#xFFFD;&#x10FFFF;"},
      {"a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c\xEF\xBF\xBD" "d", "abc\xEF\xBF\xBD" "d"},
      {"&amp;#0; &#12 &#x; &# &#99999999999999999999;", "&amp;#0; &#12 &#x; &# "},
      {"\xEF\xBF", "\xEF\xBF"},
      {"<c>ab\x01" "cdefgh\x02ij&#0;kl</c>\n<c>\x03</c>\n", "<c>abcdefghijkl</c>\n<c></c>\n"},
  };
  for (const auto& c : cases) {
    // The function edits its argument in place, so it works on a copy and the failure message can
    // still show the input.
    std::string part = c.in;
    drop_characters_xml_forbids(part);
    EXPECT_EQ(part, c.want) << c.in;
  }
}

TEST(XmlFragment, Patching) {
  EXPECT_EQ(append_child_xml("<r></r>", "<i/>"), "<r><i/></r>");
  EXPECT_EQ(append_child_xml("<r/>", "<i/>"), "<r><i/></r>");
  EXPECT_EQ(append_child_xml("<cols a='1' />", "X"), "<cols a='1' >X</cols>");
  // The child goes before the end tag of the outer element, not before the first end tag of that
  // name.
  EXPECT_EQ(append_child_xml("<r><r></r></r>", "X"), "<r><r></r>X</r>");
  // Without an element to add to, the text comes back unchanged.
  EXPECT_EQ(append_child_xml("text", "X"), "text");
  // The schema order decides where a new child goes: b is put ahead of c, its first later sibling
  // present, and c goes last when nothing after it exists.
  const std::vector<std::string> order = {"a", "b", "c"};
  EXPECT_EQ(upsert_child_with_content("<p><a/><c/></p>", "b", order, "<b/>"), "<p><a/><b/><c/></p>");
  EXPECT_EQ(upsert_child_with_content("<p><a/></p>", "c", order, "<c/>"), "<p><a/><c/></p>");
  EXPECT_EQ(upsert_child_element("<p><a>1</a></p>", "a", "<a>2</a>"), "<p><a>2</a></p>");
  // A missing replacement means removal; on a parent with no such child it changes nothing, not
  // even the self-closing form.
  EXPECT_EQ(upsert_child_element("<p><a>1</a></p>", "a", std::nullopt), "<p></p>");
  EXPECT_EQ(upsert_child_element("<p/>", "a", std::nullopt), "<p/>");
  // The tag is written anew: the old s is dropped, the new one goes last, and all values get
  // double quotes.
  EXPECT_EQ(set_attribute("<c r='A1' s='2' t='s'>x</c>", "s", "5"), "<c r=\"A1\" t=\"s\" s=\"5\">x</c>");
  EXPECT_EQ(set_attribute("<numFmt numFmtId='164'/>", "formatCode", "0.0"),
            "<numFmt numFmtId=\"164\" formatCode=\"0.0\"/>");
  // Values are decoded and escaped again, so "&#65;" turns into a plain A while the apostrophe
  // stays an entity. The declaration before the tag is not part of the result.
  EXPECT_EQ(set_attribute("<?xml?><a v='&#65;&apos;'>", "b", "<"), "<a v=\"A&apos;\" b=\"&lt;\">");
  EXPECT_EQ(set_attribute("no tag", "b", "1"), "no tag");
  const std::string ns(kRelationshipsNamespace);
  EXPECT_EQ(ensure_r_namespace("xmlns:r=\"" + ns + "\""), "xmlns:r=\"" + ns + "\"");
  // When r is already bound to another namespace it can't be added or reused, so the caller gets
  // nullopt.
  EXPECT_EQ(ensure_r_namespace("xmlns:r=\"other\""), std::nullopt);
  EXPECT_EQ(ensure_r_namespace("a='1'"), "a='1' xmlns:r=\"" + ns + "\"");
}

TEST(XmlFragment, DefinedNamesAndPartPaths) {
  const auto names = find_defined_name_elements(
      "<workbook><definedNames><definedName name='a'>Sheet1!$A$1</definedName><definedName name='b'/>"
      "</definedNames></workbook>");
  ASSERT_EQ(names.size(), 2u);
  // Both offsets count from the start of the element's own xml, not from the start of the workbook
  // text.
  EXPECT_EQ(names[0].xml.substr(names[0].content_start, names[0].content_end - names[0].content_start), "Sheet1!$A$1");
  // A self-closing element has no content, so its start is set at the end of the element.
  EXPECT_EQ(names[1].content_start, names[1].xml.size());
  // Empty and "." segments vanish along with the leading slash, and ".." removes the segment
  // before it. At the root there is nothing to remove, so extra ".." segments are dropped.
  EXPECT_EQ(normalize_part_path("/xl/./worksheets//sheet1.xml"), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(normalize_part_path("xl/worksheets/../tables/table1.xml"), "xl/tables/table1.xml");
  EXPECT_EQ(normalize_part_path("../../a.xml"), "a.xml");
  EXPECT_EQ(normalize_part_path(""), "");
}

// Hostile texts (quotes never closed, '<' inside quoted values, thousands of
// tags) are walked in linear time: each of these would take hours if a walk
// rescanned the rest of the text per tag.
TEST(XmlFragment, WalksStayLinear) {
  // No '>' follows the one in "<r>", so a search for the end of any later tag runs to the end of
  // the text.
  std::string open_quotes = "<r>";
  for (int i = 0; i < 200000; ++i) open_quotes += "<a b='";
  // Each '<' here is inside one quoted value and must not be tried as the start of a tag.
  std::string inner_lt = "<r x='";
  inner_lt.append(400000, '<');
  inner_lt += "'><i/></r>";
  std::string many = "<dataValidations>";
  for (int i = 0; i < 200000; ++i) many += "<x y='1'>";
  many += "</dataValidations>";
  // Twice as many start tags as end tags: the inner half is balanced, but the outermost x never
  // closes, so x must yield no match at all.
  std::string nested = "<r>";
  for (int i = 0; i < 200000; ++i) nested += "<x y='1'>";
  for (int i = 0; i < 100000; ++i) nested += "</x>";
  for (const std::string* text : {&open_quotes, &inner_lt, &many, &nested}) {
    EXPECT_FALSE(find_element_xml(*text, "zz"));
    EXPECT_FALSE(find_element_xml(*text, "x"));
    EXPECT_TRUE(collect_elements(*text, "x").empty());
    EXPECT_TRUE(collect_elements(*text, "zz").empty());
    EXPECT_TRUE(collect_child_elements(*text, "dataValidations", "zz").empty());
    EXPECT_TRUE(find_defined_name_elements(*text).empty());
  }
  // Shows that the walk gets past the huge quoted value and still finds the element after it.
  EXPECT_EQ(find_element_xml(inner_lt, "i"), "<i/>");
}

TEST(XmlWellFormed, FragmentsAreCheckedAsXmlReadersReadThem) {
  // Content may be empty or hold several top-level elements, unlike a document. The check is
  // stricter than unescape_xml, which decodes "&#X41;" style references and leaves unknown ones
  // alone; here both are refused. The tag with ten attributes repeats b3 far from its first use,
  // so duplicates must be caught on longer lists too.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      // accepted: what kept source text looks like
      {"", true},
      {"<a/>", true},
      {"  <a b=\"1\" c='2'>text &amp; &lt;&gt;&apos;&quot; &#65;&#x1F600;</a>\n", true},
      {"<a><b/><c>x</c></a><d/>", true},
      {"<x:a xmlns:x=\"u\"><x:b x:c=\"1\"/></x:a>", true},
      {"<a xml:space=\"preserve\" xmlns=\"\"/>", true},
      {"<a><!-- a - comment --><![CDATA[<b> & ]]]><?pi data?></a>", true},
      {"<a b = \"1\"\n\tc='x\"y'/>", true},
      {"<a>caf\xC3\xA9</a>", true},
      {"<a></a >", true},
      // tags
      {"<a>", false},
      {"</a>", false},
      {"<a></b>", false},
      {"<a><b></a></b>", false},
      {"<a/></a>", false},
      {"< a/>", false},
      {"<a", false},
      {"<1a/>", false},
      // names
      {"<a b@c=\"1\"/>", false},
      {"<a-b.c_d:e xmlns:a-b.c_d=\"u\"/>", true},
      {"<a:b:c/>", false},
      {"<:a/>", false},
      {"<a:/>", false},
      {"<a\xC3\xA9/>", false},  // names are ASCII here
      // attributes
      {"<a b=\"1\"c=\"2\"/>", false},
      {"<a b=#1\"/>", false},
      {"<a b=1/>", false},
      {"<a b/>", false},
      {"<a b=\"1/>", false},
      {"<a b=\"1\" b=\"2\"/>", false},
      {"<a b1=\"\" b2=\"\" b3=\"\" b4=\"\" b5=\"\" b6=\"\" b7=\"\" b8=\"\" b9=\"\" b3=\"\"/>", false},
      {"<a b=\"<\"/>", false},
      {"<a b=\"&\"/>", false},
      // character data and references
      {"<a>&</a>", false},
      {"<a>&nbsp;</a>", false},
      {"<a>&amp</a>", false},
      {"<a>&#;</a>", false},
      {"<a>&#X41;</a>", false},
      {"<a>&#0;</a>", false},
      {"<a>&#xD800;</a>", false},
      {"<a>&#1114112;</a>", false},
      {"<a>&#99999999999999999999;</a>", false},
      {"<a>]]></a>", false},
      {"<a>\x1b</a>", false},
      {"<a>\xEF\xBF\xBE</a>", false},
      {"<a>\xC3</a>", false},
      {std::string("<a>\0</a>", 8), false},
      // comments, CDATA, processing instructions, declarations
      {"<a><!-- x -- y --></a>", false},
      {"<a><!-- x ---></a>", false},
      {"<a><!-- x </a>", false},
      {"<a><![CDATA[ x </a>", false},
      {"<a><?xml version=\"1.0\"?></a>", false},
      {"<a><?pi</a>", false},
      {"<!DOCTYPE a><a/>", false},
      // namespaces
      {"<x:a/>", false},
      {"<a x:b=\"1\"/>", false},
      {"<a><b xmlns:q=\"u\"><q:c/></b><q:d/></a>", false},
      {"<a xmlns:q=\"\"/>", false},
      {"<a xmlns:xmlns=\"u\"/>", false},
      {"<xmlns:a/>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_well_formed_xml_content(c.text), c.ok) << c.text;

  // A prefix the place binds; characters the part drops later.
  const auto r_only = [](std::string_view p) { return p == "r"; };
  EXPECT_TRUE(is_well_formed_xml_content("<drawing r:id=\"rId1\"/>", r_only));
  EXPECT_FALSE(is_well_formed_xml_content("<x14:a/>", r_only));
  EXPECT_TRUE(is_well_formed_xml_content("<a b=\"x\x1by&#0;\"/>", ForbiddenCharacters::DroppedLater));
  EXPECT_FALSE(is_well_formed_xml_content("<a b=\"x\x1by\"/>", ForbiddenCharacters::Malformed));
  // With characters dropped later, the text is judged as it will read afterwards: without the 0x01
  // this becomes "]]>", which character data may not contain.
  EXPECT_FALSE(is_well_formed_xml_content("<a>]\x01]></a>", ForbiddenCharacters::DroppedLater));
  // Dropping the inner "&#0;" would join the rest into a new "&#0;", so the fragment is refused.
  EXPECT_FALSE(is_well_formed_xml_content("<a>&#&#0;0;</a>", ForbiddenCharacters::DroppedLater));
}

TEST(XmlWellFormed, DocumentsAndRootAttributes) {
  // A document needs exactly one root, with only white space, comments and processing instructions
  // around it. A byte order mark may come before the declaration but a space may not, and version,
  // encoding and standalone must keep that order.
  const struct {
    std::string text;
    bool ok;
  } documents[] = {
      {"<a/>", true},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<a/>\n", true},
      {"<?xml version='1.0' encoding='utf-8'?><!-- c --><?pi?><a/><!-- c -->", true},
      {"<?xml version=\"1.0\"?><a/>", true},
      {"", false},
      {"junk<a/>", false},
      {"\xFF\xFE<a/>", false},
      {" <?xml version=\"1.0\"?><a/>", false},
      {"<a/><b/>", false},
      {"<a/>text", false},
      {"<![CDATA[x]]><a/>", false},
      {"<?xml encoding=\"UTF-8\"?><a/>", false},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", false},
      {"<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>", false},
      {"<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", false},
      {"<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><a/>", false},
      {"<?xml version=\"2.0\"?><a/>", false},
      {"<?xml version=\"1.0\"", false},
  };
  for (const auto& c : documents) EXPECT_EQ(is_well_formed_xml_document(c.text), c.ok) << c.text;

  // The mc prefix is declared by the same attribute text that uses it; alone, mc:Ignorable is
  // refused below.
  EXPECT_TRUE(is_well_formed_xml_attributes(
      "xmlns=\"u\" xmlns:r=\"v\" xmlns:mc=\"w\" mc:Ignorable=\"x14ac\""));
  EXPECT_TRUE(is_well_formed_xml_attributes(""));
  EXPECT_FALSE(is_well_formed_xml_attributes("xmlns:r=\"v\"xmlns=\"u\""));
  // The first value has lost its closing quote, so it runs on to the quote that opens the next
  // one, and v then follows with no space between.
  EXPECT_FALSE(is_well_formed_xml_attributes("xmlns=\"http://schemas.openxmlformats.org/spreadsh xmlns:r=\"v\""));
  EXPECT_FALSE(is_well_formed_xml_attributes("mc:Ignorable=\"x\""));
  EXPECT_FALSE(is_well_formed_xml_attributes("xmlns:x14ac=\"\""));
  // The text must remain attributes only: it may not close its tag and go on with more markup.
  EXPECT_FALSE(is_well_formed_xml_attributes("a=\"1\"/><b"));
  EXPECT_FALSE(is_well_formed_xml_attributes("a=\"1\"/>text"));
  EXPECT_FALSE(is_well_formed_xml_attributes("a=\"1\"><b"));
}

// One pass whatever the text: deep nesting, many attributes on one tag, many
// declarations in scope, long runs of references.
TEST(XmlWellFormed, ChecksStayLinear) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<q:x xmlns:q=\"u\">";
  for (int i = 0; i < 200000; ++i) deep += "</q:x>";
  EXPECT_TRUE(is_well_formed_xml_content(deep));
  // Cuts off the six characters of the last "</q:x>", leaving just the outermost of 200000
  // elements open.
  deep.resize(deep.size() - 6);
  EXPECT_FALSE(is_well_formed_xml_content(deep));
  std::string wide = "<a";
  for (int i = 0; i < 200000; ++i) wide += " b" + std::to_string(i) + "=\"1\"";
  EXPECT_TRUE(is_well_formed_xml_content(wide + "/>"));
  // b7 was used near the start of the tag, so the repeat is found only if all the earlier names
  // are still known.
  EXPECT_FALSE(is_well_formed_xml_content(wide + " b7=\"2\"/>"));
  std::string refs = "<a>";
  for (int i = 0; i < 200000; ++i) refs += "&amp;&#x41;";
  EXPECT_TRUE(is_well_formed_xml_content(refs + "</a>"));
  std::string open = "<r>";
  for (int i = 0; i < 200000; ++i) open += "<a b='";
  EXPECT_FALSE(is_well_formed_xml_content(open));
}

// Random mutations of XML-like text never crash, hang or read out of bounds
// (run under the sanitizer build for the full effect).
TEST(XmlFuzz, RandomMutationsAreHandled) {
  const std::string seeds[] = {
      "<?xml version='1.0'?><r a=\"1\" b='&amp;'><c r='A1'><v>1</v></c><![CDATA[x]]><!-- c --></r>",
      "<a><b x='1'/><b>2</b></a><definedNames><definedName name='n'>x</definedName></definedNames>",
  };
  const std::string alphabet = "<>/!?-[]'\"=&;#x: abc\n";
  // The generator's output is fixed by the standard and used only through remainders, so a failing
  // round can be repeated anywhere.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[round % 2];
    const int edits = 1 + static_cast<int>(rng() % 8);
    // Erasing can empty the text, and the remainder by its size would then divide by zero.
    for (int i = 0; i < edits && !text.empty(); ++i) {
      const std::size_t pos = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[pos] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.erase(pos, 1 + rng() % 4); break;
        default: text.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
      }
    }
    std::size_t count = 0;
    XmlReader reader(text);
    for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
      (void)parse_attributes(ev.attr_text);
      // An event should use up at least some input, so more than size + 1 of them means the reader
      // is stuck. The assertion then leaves the test instead of looping for good.
      ASSERT_LT(++count, text.size() + 2);
    }
    (void)find_element_xml(text, "b");
    (void)collect_elements(text, "c");
    (void)find_defined_name_elements(text);
    (void)set_attribute(text, "a", "v");
    (void)append_child_xml(text, "<x/>");
    (void)upsert_child_with_content(text, "b", {"a", "b", "c"}, std::string("<n/>"));
  }
}

}  // namespace
}  // namespace quarvid

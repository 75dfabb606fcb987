#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/unicode.h"

namespace quarvid {
namespace {

TEST(Unicode, FullCaseMappings) {
  const struct {
    const char* text;
    const char* upper;
    const char* lower;
  } cases[] = {
      {"abcXYZ 09", "ABCXYZ 09", "abcxyz 09"},
      {"stra\u00dfe", "STRASSE", "stra\u00dfe"},                 // ß upper-cases to SS
      {"\u0130stanbul", "\u0130STANBUL", "i\u0307stanbul"},      // dotted capital I
      {"\u0131", "I", "\u0131"},                                 // dotless small i
      {"\ufb03", "FFI", "\ufb03"},                               // ligature ffi
      {"\u039f\u0394\u039f\u03a3", "\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
      {"\U0001D400\U00010400", "\U0001D400\U00010400", "\U0001D400\U00010428"},  // astral planes
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
    EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
  }
  // Ill-formed UTF-8 maps as U+FFFD and never fails.
  EXPECT_EQ(to_upper("a\xff" "b\xe2\x82"), "A\ufffdB\ufffd");
  EXPECT_EQ(to_lower("\xc0\xaf"), "\ufffd\ufffd");
}

// Names one under case folding, however a reader compares them, and names
// that stay apart.
TEST(Unicode, CaselessKeysJoinEveryCaseVariant) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Sales", "sALES", true},
      {"\u03a3", "\u03c3", true},           // capital and small sigma
      {"\u03c3", "\u03c2", true},           // small and final sigma
      {"\ufb00", "FF", true},                // ligature ff
      {"stra\u00dfe", "STRASSE", true},      // sharp s
      {"\u1e9e", "ss", true},                // capital sharp s
      {"\u0131", "I", true},                 // dotless i, joined by upper-casing first
      {"\u212a", "k", true},                 // Kelvin sign
      {"\u017fales", "SALES", true},         // long s
      {"\u0130", "i", false},                // dotted capital I folds to i and a dot
      {"\u00e9", "e\u0301", false},         // composed and decomposed: no normalisation
      {"Sales", "Sales2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(caseless_key(c.a) == caseless_key(c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(caseless_equal(c.a, c.b), c.same) << c.a << " " << c.b;
  }
}

TEST(Unicode, DecodeReplacesIllFormedSequences) {
  const struct {
    std::string text;
    std::vector<char32_t> chars;
  } cases[] = {
      {"a\u00e9\u20ac\U0001F600", {'a', 0xE9, 0x20AC, 0x1F600}},
      {"\xff", {kReplacementChar}},
      {"\xc0\x80", {kReplacementChar, kReplacementChar}},             // overlong
      {"\xed\xa0\x80", {kReplacementChar, kReplacementChar, kReplacementChar}},  // surrogate
      {"\xe2\x82" "a", {kReplacementChar, 'a'}},                      // truncated
      {"\xf4\x90\x80\x80", {kReplacementChar, kReplacementChar, kReplacementChar, kReplacementChar}},
      {"\xf0\x9f\x98", {kReplacementChar}},                           // truncated at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_decode(c.text), c.chars);
    EXPECT_EQ(utf8_length(c.text), c.chars.size());
  }
  EXPECT_EQ(utf8_encode({'a', 0xE9, 0x1F600, 0xD800, 0x110000}), "a\u00e9\U0001F600\ufffd\ufffd");
}

TEST(Unicode, SubstringsByScalarPosition) {
  const std::string text = "h\u00e9\u20acl\U0001F600o";
  EXPECT_EQ(utf8_substr(text, 1, 2), "\u00e9\u20ac");
  EXPECT_EQ(utf8_substr(text, 4), "\U0001F600o");
  EXPECT_EQ(utf8_substr(text, 5, 100), "o");
  EXPECT_EQ(utf8_substr(text, 9, 1), "");
  EXPECT_EQ(utf8_substr(text, 0, 0), "");
  EXPECT_EQ(utf8_byte_offset(text, 2), 3u);
}

TEST(Unicode, Properties) {
  for (char32_t c : {U'a', U'Z', U'\u00e9', U'\u03a9', U'\u4e2d', U'\u02b0'}) {
    EXPECT_TRUE(is_alphabetic(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'1', U'_', U'$', U' ', U'\u0301'}) EXPECT_FALSE(is_alphabetic(c));
  for (char32_t c : {U'7', U'\u0663', U'\u2167', U'\u00bd', U'\u2460'}) {
    EXPECT_TRUE(is_numeric(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'.', U'-'}) EXPECT_FALSE(is_numeric(c));
  for (char32_t c : {U' ', U'\t', U'\n', U'\u00a0', U'\u2003', U'\u3000', U'\u0085', U'\u2028'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'\u200b', U'\ufeff', U'x'}) EXPECT_FALSE(is_white_space(c));
}

TEST(Unicode, TrimWhiteSpace) {
  EXPECT_EQ(trim_white_space("  a b \t"), "a b");
  EXPECT_EQ(trim_white_space("\u3000\u00a0x\u2003"), "x");
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space("\u00e9"), "\u00e9");
  EXPECT_EQ(trim_white_space(" \x80 "), "\x80");
  EXPECT_EQ(trim_white_space("\xe3\x80"), "\xe3\x80");  // truncated, not a blank
}

TEST(Unicode, AsciiHelpers) {
  EXPECT_EQ(ascii_upper("stra\u00dfe"), "STRA\u00dfE");
  EXPECT_EQ(ascii_lower("ABC\u00c9"), "abc\u00c9");
  EXPECT_TRUE(ascii_iequals("Hello", "hELLO"));
  EXPECT_FALSE(ascii_iequals("\u00e9", "\u00c9"));
  EXPECT_FALSE(ascii_iequals("a", "ab"));
}

}  // namespace
}  // namespace quarvid

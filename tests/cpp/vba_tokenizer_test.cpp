// The VBA tokenizer: token kinds, payloads, spans and the debug text that
// parse errors quote.
#include <gtest/gtest.h>

#include <string>

#include "vba_parser/vba_token.h"

namespace quarvid {
namespace {

// "Ident("x") Eq Int(1) Eof", the tokens' debug texts joined by blanks.
std::string vba_tokens_of(std::string_view source) {
  const TokenList list = tokenize(source);
  std::string out;
  for (const VbaToken& token : list.tokens) {
    if (!out.empty()) out.push_back(' ');
    out += token_debug_text(token);
  }
  return out;
}

std::string spans_of(std::string_view source) {
  const TokenList list = tokenize(source);
  std::string out;
  for (const TokenSpan& span : list.spans) {
    if (!out.empty()) out.push_back(' ');
    out += std::to_string(span.start) + "-" + std::to_string(span.end);
  }
  return out;
}

TEST(VbaTokenizer, Cases) {
  struct Case {
    const char* source;
    const char* tokens;
  };
  const Case cases[] = {
      {"", "Eof"},
      {"\r\n\r\nx", "Newline Ident(\"x\") Eof"},
      {"\nx", "Newline Ident(\"x\") Eof"},
      {"a = \"He said \"\"hi\"\"\"", "Ident(\"a\") Eq Str(\"He said \\\"hi\\\"\") Eof"},
      {"\"abc", "Str(\"abc\") Eof"},
      {"\"a\nb\"", "Str(\"a\\nb\") Eof"},
      {"x = 1 _\n + 2", "Ident(\"x\") Eq Int(1) Plus Int(2) Eof"},
      {"x = 1 _\r\n + 2", "Ident(\"x\") Eq Int(1) Plus Int(2) Eof"},
      {"x = 1 _\n\n+ 2", "Ident(\"x\") Eq Int(1) Newline Plus Int(2) Eof"},
      {"x = 1 _ ' note\n+ 2", "Ident(\"x\") Eq Int(1) Newline Plus Int(2) Eof"},
      {"x _", "Ident(\"x\") Eof"},
      {"_x", "Ident(\"x\") Eof"},
      {"my_var", "Ident(\"my_var\") Eof"},
      {"Dim S As String", "Ident(\"dim\") Ident(\"s\") Ident(\"as\") Ident(\"string\") Eof"},
      {"\"MiXeD\"", "Str(\"MiXeD\") Eof"},
      {"x := 5", "Ident(\"x\") ColonEq Int(5) Eof"},
      {"a: b", "Ident(\"a\") Colon Ident(\"b\") Eof"},
      {"9223372036854775807", "Int(9223372036854775807) Eof"},
      {"9223372036854775808", "Float(9.223372036854776e18) Eof"},
      {"1.5 2.0 0.5", "Float(1.5) Float(2.0) Float(0.5) Eof"},
      {"' only a comment", "Eof"},
      {"x ' c\ny", "Ident(\"x\") Newline Ident(\"y\") Eof"},
      {"a\n' comment\n\n  \nb", "Ident(\"a\") Newline Ident(\"b\") Eof"},
      {"x$ n% v# 1#", "Ident(\"x\") Ident(\"n\") Ident(\"v\") Int(1) Eof"},
      {"1. .5 1e5 &H1F 1.5.2",
       "Int(1) Dot Dot Int(5) Int(1) Ident(\"e5\") Amp Ident(\"h1f\") Float(1.5) Dot Int(2) Eof"},
      {"<> <= >= < > = + - * / \\ ^ & ( ) , .",
       "Ne Le Ge Lt Gt Eq Plus Minus Star Slash Backslash Caret Amp LParen RParen Comma Dot Eof"},
      {"a ; b [c] {d} ~ @ | ` ? ! %", "Ident(\"a\") Ident(\"b\") Ident(\"c\") Ident(\"d\") Eof"},
      {"s = \"tab\there\"", "Ident(\"s\") Eq Str(\"tab\\there\") Eof"},
      // A run of line breaks of any kind is one Newline.
      {"a\r\rb\r\n\nc", "Ident(\"a\") Newline Ident(\"b\") Newline Ident(\"c\") Eof"},
  };
  for (const Case& c : cases) EXPECT_EQ(vba_tokens_of(c.source), c.tokens) << c.source;
}

// Identifiers keep every letter, lower-cased with the full Unicode mapping.
TEST(VbaTokenizer, NonAsciiIdentifiersAreKeptWhole) {
  EXPECT_EQ(vba_tokens_of("Größe = 5"), "Ident(\"größe\") Eq Int(5) Eof");
  EXPECT_EQ(vba_tokens_of("GRÖSSE"), "Ident(\"grösse\") Eof");
  EXPECT_EQ(vba_tokens_of("Ärger_2 ÉTÉ"), "Ident(\"ärger_2\") Ident(\"été\") Eof");
  EXPECT_EQ(vba_tokens_of("Σύνολο"), "Ident(\"σύνολο\") Eof");
  EXPECT_EQ(vba_tokens_of("合計 = 1"), "Ident(\"合計\") Eq Int(1) Eof");
  // A combining accent continues the name it follows (e + U+0301).
  EXPECT_EQ(vba_tokens_of("Cafe\xcc\x81"), "Ident(\"cafe\\u{301}\") Eof");
  // Characters that are no letters still separate names and vanish.
  EXPECT_EQ(vba_tokens_of("a\xc2\xa0" "b €"), "Ident(\"a\") Ident(\"b\") Eof");
  // Spans count characters, not bytes.
  EXPECT_EQ(spans_of("größe = 5"), "0-5 6-7 8-9 9-9");
}

TEST(VbaTokenizer, DateLiteralsAreOneToken) {
  EXPECT_EQ(vba_tokens_of("#1/2/2024#"), "Date(#1/2/2024#) Eof");
  EXPECT_EQ(vba_tokens_of("d = #2024-01-02# + 1"), "Ident(\"d\") Eq Date(#2024-01-02#) Plus Int(1) Eof");
  EXPECT_EQ(vba_tokens_of("x=#1/2/2024 10:30:00 AM#"), "Ident(\"x\") Eq Date(#1/2/2024 10:30:00 AM#) Eof");
  EXPECT_EQ(vba_tokens_of("#10:30#"), "Date(#10:30#) Eof");
  EXPECT_EQ(spans_of("x=#1/2/2024#"), "0-1 1-2 2-12 12-12");
  // A "#" that ends a name or a number is a type suffix.
  EXPECT_EQ(vba_tokens_of("a# - b#"), "Ident(\"a\") Minus Ident(\"b\") Eof");
  EXPECT_EQ(vba_tokens_of("x = 1#/2#"), "Ident(\"x\") Eq Int(1) Slash Int(2) Eof");
  // Not a literal: no digit after it, no closing "#" on the line, another
  // character inside, or no date or time separator.
  EXPECT_EQ(vba_tokens_of("Print #1, x"), "Ident(\"print\") Int(1) Comma Ident(\"x\") Eof");
  EXPECT_EQ(vba_tokens_of("Print #1, a#"), "Ident(\"print\") Int(1) Comma Ident(\"a\") Eof");
  EXPECT_EQ(vba_tokens_of("#If Win64 Then"), "Ident(\"if\") Ident(\"win64\") Ident(\"then\") Eof");
  EXPECT_EQ(vba_tokens_of("#1/2\n/3#"), "Int(1) Slash Int(2) Newline Slash Int(3) Eof");
  EXPECT_EQ(vba_tokens_of("#12#"), "Int(12) Eof");
}

// «Rem» where a statement starts is a comment; elsewhere it is a name.
TEST(VbaTokenizer, RemStartsAComment) {
  EXPECT_EQ(vba_tokens_of("Rem a: b\nx"), "Newline Ident(\"x\") Eof");
  EXPECT_EQ(vba_tokens_of("x = 1: REM note\ny"), "Ident(\"x\") Eq Int(1) Colon Newline Ident(\"y\") Eof");
  EXPECT_EQ(vba_tokens_of("Rem"), "Eof");
  EXPECT_EQ(vba_tokens_of("x = rem + remark"), "Ident(\"x\") Eq Ident(\"rem\") Plus Ident(\"remark\") Eof");
  EXPECT_EQ(vba_tokens_of("Remark = 1"), "Ident(\"remark\") Eq Int(1) Eof");
}

TEST(VbaTokenizer, Spans) {
  EXPECT_EQ(spans_of("ab <= 10"), "0-2 3-5 6-8 8-8");
  EXPECT_EQ(spans_of("\r\n\r\nx"), "0-2 4-5 5-5");
  EXPECT_EQ(spans_of("s = \"a\"\"b\" ' c"), "0-1 2-3 4-10 14-14");
  EXPECT_EQ(spans_of("x _\n+1"), "0-1 4-5 5-6 6-6");
}

// A long module's tokens are gathered in pieces and joined: the list is the
// same as a short module's, repeated, with every span in place.
TEST(VbaTokenizer, ALongModuleKeepsEveryTokenAndSpanInOrder) {
  const std::string line = "x = \"\u00e9\" & 12 ' note\n";  // 6 tokens, 20 characters
  constexpr std::size_t kLines = 50'000;
  std::string source;
  for (std::size_t i = 0; i < kLines; ++i) source += line;
  const TokenList list = tokenize(source);
  ASSERT_EQ(list.tokens.size(), kLines * 6 + 1);
  ASSERT_EQ(list.spans.size(), list.tokens.size());
  const TokenList one = tokenize(line);
  for (std::size_t i = 0; i < kLines * 6; ++i) {
    const std::size_t k = i % 6;
    ASSERT_EQ(list.tokens[i], one.tokens[k]) << i;
    const auto shift = static_cast<std::uint32_t>(i / 6 * 20);
    ASSERT_EQ(list.spans[i], (TokenSpan{one.spans[k].start + shift, one.spans[k].end + shift})) << i;
  }
  EXPECT_EQ(list.spans.back(), (TokenSpan{kLines * 20, kLines * 20}));
  EXPECT_TRUE(list.tokens.back().is(VbaTokenKind::Eof));
}

TEST(VbaTokenizer, TokenEqualityAndDebugText) {
  const TokenList list = tokenize("x 1 1.5 \"s\" x");
  EXPECT_EQ(list.tokens[0], list.tokens[4]);
  EXPECT_FALSE(list.tokens[0] == list.tokens[1]);
  EXPECT_EQ(token_debug_text(tokenize("\"a\\b\x01\"").tokens[0]), "Str(\"a\\\\b\\u{1}\")");
  EXPECT_EQ(token_debug_text(tokenize("100000000000000000000").tokens[0]), "Float(1e20)");
}

}  // namespace
}  // namespace quarvid

// The tokens of a VBA module and the tokenizer that makes them.
//
// The tokenizer knows no keywords: Sub, If, Dim and every other keyword reach
// the parser as identifiers, lower-cased, so the whole front end is
// case-insensitive for names while string literals keep their case. It never
// fails: every character is part of a token, a separator or dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarvid {

// The kinds in their fixed order (the numbers are part of the interface).
enum class VbaTokenKind : std::uint8_t {
  Int, Float, Str, Ident, Eq, Ne, Lt, Le, Gt, Ge, Plus, Minus, Star, Slash, Amp, Backslash,
  Caret, LParen, RParen, Comma, Dot, ColonEq, Colon, Newline, Eof,
  // A «#...#» literal: its text between the two signs. The parser turns it
  // into a day serial or refuses it; it is never read as arithmetic.
  Date,
};

// The kind's name as the debug text writes it ("Int", "LParen", ...).
std::string_view token_kind_name(VbaTokenKind kind);

struct VbaToken {
  VbaTokenKind kind = VbaTokenKind::Eof;
  std::int64_t int_value = 0;  // Int
  double float_value = 0;      // Float
  std::string text;            // Str, Ident (lower-cased), Date (as written between the #)

  bool is(VbaTokenKind k) const { return kind == k; }
  // An identifier with exactly this (lower-case) text.
  bool is_ident(std::string_view word) const { return kind == VbaTokenKind::Ident && text == word; }

  // Same kind and, for Int, Float, Str, Ident and Date, the same payload.
  bool operator==(const VbaToken& other) const;
};

// «Int(42)», «Float(2.0)», «Str("a\"b")», «Ident("x")», «Date(#1/2/2024#)»,
// «Newline»: what parse errors insert where they name a token.
std::string token_debug_text(const VbaToken& token);
void append_token_debug_text(std::string& out, const VbaToken& token);

// Character offsets (Unicode scalar values from the start of the module
// text), end exclusive.
struct TokenSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const TokenSpan&) const = default;
};

// Parallel lists: one span per token. The last token is always one Eof whose
// span is (n, n), n being the text's length in characters.
struct TokenList {
  std::vector<VbaToken> tokens;
  std::vector<TokenSpan> spans;
};

// The caller keeps the text below 2^32 bytes, so every offset fits. When
// the host stops the work (an InterruptWatch on the thread), the list ends
// early with its Eof; the caller learns it from interrupt_point().
TokenList tokenize(std::string_view source);

}  // namespace quarvid

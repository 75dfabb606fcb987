// Worksheet functions ASC and JIS: full-width characters to half-width and
// half-width to full-width, one character at a time.
#include <array>
#include <string>

#include "formula/functions/families.h"
#include "formula/functions/scalar_args.h"
#include "types/unicode.h"

namespace quarvid {

namespace {

// The full-width katakana whose half-width forms are U+FF71 .. U+FF9D, in order.
constexpr std::array<char32_t, 45> kNarrowKatakana = {
    0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7,
    0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD,
    0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3};

// The full-width forms of the ASCII characters 0x21 to 0x7E lie in the same order 0xFEE0 higher,
// so U+FF21 becomes 0x41, "A". The full-width space is outside that run and has its own case.
char32_t full_to_half_width(char32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) return c - 0xFEE0;
  if (c == 0x3000) return U' ';
  // The index in the table is the distance from U+FF71: U+30AB is at index 5 and becomes U+FF76.
  // The table's order must therefore not change. A character not found is returned unchanged.
  for (std::size_t k = 0; k < kNarrowKatakana.size(); ++k)
    if (kNarrowKatakana[k] == c) return static_cast<char32_t>(0xFF71 + k);
  return c;
}

char32_t half_to_full_width(char32_t c) {
  if (c >= 0x21 && c <= 0x7E) return c + 0xFEE0;
  // The space needs its own case because adding 0xFEE0 to 0x20 would give 0xFF00, not the
  // full-width space U+3000.
  if (c == U' ') return 0x3000;
  return c;
}

EvalResult convert_width(FunctionArgs args, const EvalContext& ctx, const char* count_message,
                         char32_t (*convert)(char32_t)) {
  if (args.size() != 1) return fail_arity(count_message);
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  std::string out;
  // The reserved size is only a starting guess: a one-byte "A" becomes three bytes when widened,
  // and the string then grows as needed.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) utf8_append(out, convert(utf8_next(text, pos)));
  return Value::str(std::move(out));
}

EvalResult ws_asc(FunctionArgs args, const EvalContext& ctx) {
  return convert_width(args, ctx, "ASC requires 1 argument", full_to_half_width);
}

EvalResult ws_jis(FunctionArgs args, const EvalContext& ctx) {
  return convert_width(args, ctx, "JIS requires 1 argument", half_to_full_width);
}

}  // namespace

void register_width_conversion_functions(FunctionTable& table) {
  table.add("ASC", ws_asc);
  table.add("JIS", ws_jis);
}

}  // namespace quarvid

// Worksheet functions: measuring, cutting, finding, repeating, cleaning and
// converting texts (LEN, MID, FIND, REPT, TRIM, CHAR, CODE, LENB, MIDB,
// NUMBERVALUE, VALUETOTEXT, TEXTBEFORE, TEXTAFTER). Part of the text family.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formula/functions/scalar_args.h"
#include "formula/functions/text_shared.h"
#include "formula/text_limit.h"
#include "types/number_text.h"
#include "types/unicode.h"

namespace quarvid {

namespace {

// The length is counted in characters, not bytes: "é" takes two bytes in UTF-8 and counts as 1.
EvalResult ws_len(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("LEN requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  return Value::integer(static_cast<std::int64_t>(utf8_length(text)));
}

EvalResult ws_mid(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 3) return fail_arity("MID requires 3 arguments");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto start, arg_position(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto count, arg_u64(args[2], ctx));
  // Positions are 1-based in the sheet and 0-based here. The subtraction is unsigned, so it relies
  // on arg_position giving at least 1; a 0 would wrap to the largest value.
  const std::uint64_t skip = start - 1;
  // A text never has more characters than bytes, so a skip of at least the byte count is surely
  // past the end. The test also keeps the cast to size_t below from losing bits.
  if (skip >= text.size()) return Value::str("");
  return Value::str(std::string(utf8_substr(text, static_cast<std::size_t>(skip), count)));
}

// Positions go in and out in characters while the search itself runs on bytes. For "b" in "éb" the
// match is at byte 2, the part before it holds 1 character, and the result is 2.
EvalResult ws_find(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 3) return fail_arity("FIND requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto find_text, arg_text(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto within, arg_text(args[1], ctx));
  std::uint64_t start = 1;
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(auto s, arg_position(args[2], ctx));
    start = s;
  }
  const std::uint64_t v = start - 1;
  const std::uint64_t length = utf8_length(within);
  // Starting just past the last character is allowed only for an empty find_text: in "abc" a start
  // of 4 then gives 4, while 5 fails. For any other find_text, v is below length from here on.
  if (v > length || (v == length && !find_text.empty())) return fail("FIND: value not found");
  if (find_text.empty()) return Value::integer(static_cast<std::int64_t>(v + 1));
  const std::size_t from = utf8_byte_offset(within, static_cast<std::size_t>(v));
  // A byte search is enough because in valid UTF-8 the bytes of one character never match from the
  // middle of another.
  const std::size_t at = within.find(find_text, from);
  if (at == std::string::npos) return fail("FIND: value not found");
  return Value::integer(static_cast<std::int64_t>(utf8_length(std::string_view(within).substr(0, at)) + 1));
}

EvalResult ws_rept(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("REPT requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto count, arg_i64(args[1], ctx));
  if (count < 0) return Value::error(ErrorKind::Value);
  const std::uint64_t length = utf8_length(text);
  // Dividing the limit instead of multiplying count by length avoids overflow, and testing length
  // first avoids dividing by zero. With a limit of 10 and 3 characters, 10 / 3 = 3, so 3 repeats
  // pass and 4 are refused.
  if (length != 0 && static_cast<std::uint64_t>(count) > kMaxFormulaTextChars / length) {
    return fail_text_too_long("REPT");
  }
  std::string out;
  out.reserve(text.size() * static_cast<std::size_t>(length == 0 ? 0 : count));
  // An empty text skips the limit test above, so count may be huge here; the test on length ends
  // the loop at once.
  for (std::int64_t i = 0; i < count && length != 0; ++i) out += text;
  return Value::str(std::move(out));
}

EvalResult ws_trim(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("TRIM requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  std::string out;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    const char32_t c = utf8_next(text, pos);
    if (is_white_space(c)) {
      // White space is only remembered, not written. It becomes a single space when another
      // character follows, so runs shrink to one space and trailing ones vanish; leading ones are
      // dropped because out is still empty. "  a   b " gives "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(text, begin, pos - begin);
  }
  return Value::str(std::move(out));
}

EvalResult ws_char(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("CHAR requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto x, eval_number(args[0], ctx));
  const std::uint32_t code = saturating_u32(x);
  // Surrogates (0xD800 to 0xDFFF) and values above 0x10FFFF are not characters that UTF-8 can
  // encode, so they must be refused before utf8_append.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return fail("CHAR: invalid code " + std::to_string(code));
  }
  std::string out;
  utf8_append(out, static_cast<char32_t>(code));
  return Value::str(std::move(out));
}

EvalResult ws_code(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("CODE requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  // The decoding below needs at least one character to read; whatever follows the first character
  // is ignored.
  if (text.empty()) return fail("CODE: empty string");
  std::size_t pos = 0;
  return Value::integer(static_cast<std::int64_t>(utf8_next(text, pos)));
}

EvalResult ws_lenb(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("LENB requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  std::int64_t width = 0;
  // The loop header has no step because utf8_next moves pos past the character it reads. "aé"
  // measures 1 + 2 = 3.
  for (std::size_t pos = 0; pos < text.size();) width += static_cast<std::int64_t>(char_width(utf8_next(text, pos)));
  return Value::integer(width);
}

// Characters whose width offset is at least start - 1, as long as they fit
// the width budget; a character straddling the start is not taken.
EvalResult ws_midb(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 3) return fail_arity("MIDB requires 3 arguments");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto start, arg_position(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto count, arg_u64(args[2], ctx));
  const std::uint64_t first = start - 1;
  std::string out;
  std::uint64_t offset = 0, used = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    const char32_t c = utf8_next(text, pos);
    const std::uint64_t width = char_width(c);
    if (offset >= first) {
      // Stopping, rather than skipping the character, keeps the result one unbroken piece: with a
      // budget of 1, "éa" from the start gives an empty text, not "a".
      if (used + width > count) break;
      used += width;
      out.append(text, begin, pos - begin);
    }
    // The offset grows for skipped characters too. In "aéb" with start 3, first is 2: "é" begins
    // at offset 1 and is passed over, and "b" at offset 3 is the first one taken.
    offset += width;
  }
  return Value::str(std::move(out));
}

EvalResult ws_numbervalue(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty() || args.size() > 3) return fail_arity("NUMBERVALUE requires 1 to 3 arguments");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  std::string decimal = ".", group = ",";
  if (args.size() >= 2) {
    QV_ASSIGN_OR_RETURN(auto d, arg_text(args[1], ctx));
    decimal = std::move(d);
  }
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(auto g, arg_text(args[2], ctx));
    group = std::move(g);
  }
  // A separator given as several characters is its first one.
  decimal = std::string(utf8_substr(decimal, 0, 1));
  // An empty group separator is allowed and stays empty, which makes the removal below do nothing.
  group = std::string(utf8_substr(group, 0, 1));
  // The comparison comes after the cut to one character, so ",x" and ",y" clash as well. It also
  // comes before the blank test, so bad separators are an error even for a blank text.
  if (decimal.empty() || decimal == group) return Value::error(ErrorKind::Value);
  if (trim_white_space(text).empty()) return Value::integer(0);
  // Group separators must go before the decimal one becomes a point. With decimal "," and group
  // ".", "1.234,5" turns into "1234,5" and then "1234.5"; in the other order the new point would
  // be removed too.
  replace_all(text, group, "");
  replace_all(text, decimal, ".");
  const auto x = parse_decimal_float(text);
  if (!x) return Value::error(ErrorKind::Value);
  return normalize_number(*x);
}

EvalResult ws_valuetotext(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty() || args.size() > 2) return fail_arity("VALUETOTEXT requires 1 or 2 arguments");
  // The argument is evaluated without turning it into text, because the strict form must still
  // tell a text from other values.
  QV_ASSIGN_OR_RETURN(auto value, eval_node(args[0], ctx));
  bool strict = false;
  if (args.size() == 2) {
    QV_ASSIGN_OR_RETURN(auto format, eval_number(args[1], ctx));
    const std::int32_t code = saturating_i32(format);
    // 0 is the concise form, 1 the strict one (texts in quotes); no other.
    if (code != 0 && code != 1) return fail_cell(ErrorKind::Value, "VALUETOTEXT: format must be 0 or 1");
    strict = code == 1;
  }
  // The strict form differs only for texts; other values read the same in both forms.
  if (!value.is_str() || !strict) return Value::str(to_text(value));
  std::string out = "\"";
  for (char c : value.as_str()) {
    // A quote inside the text is doubled, so a"b becomes "a""b". Going byte by byte is fine, as no
    // byte of a multi-byte UTF-8 character equals a quote.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return Value::str(std::move(out));
}

// TEXTBEFORE (before = true) and TEXTAFTER(text, delimiter [, instance_num
// [, match_mode [, match_end [, if_not_found]]]]): the text before or after
// the instance_num-th delimiter, counted from the end when negative. With
// match_end the text's end (its start, counting from the end) serves as
// one more delimiter. An instance of 0 or beyond the text's length is
// #VALUE!; one the text does not hold gives if_not_found (#N/A).
EvalResult text_around(FunctionArgs args, const EvalContext& ctx, bool before, const char* name) {
  if (args.size() < 2 || args.size() > 6) return fail_arity(std::string(name) + " requires 2 to 6 arguments");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto delimiter, arg_text(args[1], ctx));
  if (delimiter.empty()) return fail(std::string(name) + ": delimiter cannot be empty");
  std::int64_t instance = 1;
  if (args.size() >= 3) {
    QV_ASSIGN_OR_RETURN(auto n, arg_i64(args[2], ctx));
    instance = n;
  }
  bool ignore_case = false;
  if (args.size() >= 4) {
    QV_ASSIGN_OR_RETURN(auto flag, arg_truthy(args[3], ctx));
    ignore_case = flag;
  }
  bool match_end = false;
  if (args.size() >= 5) {
    // A switch of 0 or 1 (TRUE or FALSE); any other number is #VALUE!, as
    // the applications answer, not a truth value.
    QV_ASSIGN_OR_RETURN(auto x, eval_number(args[4], ctx));
    const std::int64_t code = saturating_i64(x);
    if (code != 0 && code != 1) return fail_cell(ErrorKind::Value, std::string(name) + ": match_end must be 0 or 1");
    match_end = code == 1;
  }
  const auto length = static_cast<std::int64_t>(utf8_length(text));
  // The bound is the text's length in characters, tested before any search, so if_not_found does
  // not apply to it. An empty text has length 0 and refuses every instance.
  if (instance == 0 || instance > length || instance < -length)
    return fail_cell(ErrorKind::Value, std::string(name) + ": instance_num must be 1 to the text's length, or -1 to minus it");
  std::vector<Occurrence> found = find_occurrences(text, delimiter, ignore_case);
  // The extra delimiter is empty and sits at the end the count runs towards. For "a-b" split at
  // "-", instance 2 picks {3, 3}, so the text before it is "a-b" and the text after it is empty.
  if (match_end) {
    if (instance > 0) found.push_back({text.size(), text.size()});
    else found.insert(found.begin(), Occurrence{0, 0});
  }
  const auto k = static_cast<std::int64_t>(found.size());
  std::int64_t chosen = -1;  // 0-based
  if (instance >= 1 && instance <= k) chosen = instance - 1;
  // Negative instances count back from the last occurrence: with k = 3, -1 chooses index 2 and -3
  // index 0. If neither range fits, chosen stays -1.
  if (instance <= -1 && instance >= -k) chosen = k + instance;
  if (chosen < 0) {
    // The fallback is evaluated only when it is needed, and its value is returned as it is, not
    // turned into text.
    if (args.size() == 6) return eval_node(args[5], ctx);
    return Value::error(ErrorKind::NA);
  }
  const Occurrence& o = found[static_cast<std::size_t>(chosen)];
  // Occurrences hold byte offsets into the original text, so they can cut it directly, even after
  // a search that ignores case.
  return Value::str(before ? text.substr(0, o.start) : text.substr(o.end));
}

EvalResult ws_textbefore(FunctionArgs args, const EvalContext& ctx) {
  return text_around(args, ctx, true, "TEXTBEFORE");
}

EvalResult ws_textafter(FunctionArgs args, const EvalContext& ctx) {
  return text_around(args, ctx, false, "TEXTAFTER");
}

}  // namespace

void register_text_measure_functions(FunctionTable& table) {
  table.add("LEN", ws_len);
  table.add("MID", ws_mid);
  table.add("FIND", ws_find);
  table.add("REPT", ws_rept);
  table.add("TRIM", ws_trim);
  table.add("CHAR", ws_char);
  // UNICHAR and UNICODE share the functions of CHAR and CODE, so a change to either function
  // affects both names.
  table.add("UNICHAR", ws_char);
  table.add("CODE", ws_code);
  table.add("UNICODE", ws_code);
  table.add("LENB", ws_lenb);
  table.add("MIDB", ws_midb);
  table.add("NUMBERVALUE", ws_numbervalue);
  table.add("VALUETOTEXT", ws_valuetotext);
  table.add("TEXTBEFORE", ws_textbefore);
  table.add("TEXTAFTER", ws_textafter);
}

}  // namespace quarvid

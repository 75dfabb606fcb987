// Worksheet functions: comparing, casing, cutting, searching, replacing and
// joining texts (EXACT, LOWER, UPPER, PROPER, RIGHT, LEFTB, RIGHTB, VALUE,
// SEARCH, REPLACE, SUBSTITUTE, CONCAT, TEXTJOIN, TEXTSPLIT, FORMULATEXT).
// Positions and lengths count Unicode scalar values.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/functions/arg_helpers.h"
#include "formula/functions/arg_reading.h"
#include "formula/functions/criteria.h"
#include "formula/functions/families.h"
#include "formula/functions/scalar_args.h"
#include "formula/functions/text_shared.h"
#include "formula/text_limit.h"
#include "types/checked_math.h"
#include "types/number_text.h"
#include "types/typed_number.h"
#include "types/unicode.h"
#include "vm/sheet.h"

namespace quarvid {

// Implements the worksheet's text functions on UTF-8 strings, together with the case, search and
// replace helpers they rest on. A function checks its argument count, evaluates its arguments in
// order, returning at the first failure, and then builds a new text. Two units run side by side:
// formulas give positions in characters, while searching and cutting work on byte offsets, so each
// function converts before it cuts. Splitting and replacing a chosen instance share one occurrence
// search, and the joining functions charge a text budget before they append.
char32_t first_upper(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z' ? c - 32 : c;
  std::string one;
  utf8_append(one, c);
  const std::string mapped = to_upper(one);
  if (mapped.empty()) return c;
  std::size_t pos = 0;
  // One character must come back for one character, so if the mapping yields several, the first is
  // kept. SEARCH relies on this to keep its positions in step with the original text.
  return utf8_next(mapped, pos);
}

// The counterpart of first_upper, with the same shortcut for ASCII and the same rule of one
// character in, one character out.
char32_t first_lower(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z' ? c + 32 : c;
  std::string one;
  utf8_append(one, c);
  const std::string mapped = to_lower(one);
  if (mapped.empty()) return c;
  std::size_t pos = 0;
  return utf8_next(mapped, pos);
}

// Returns byte ranges of the haystack as it was passed in, left to right and without overlap, so
// callers can cut the original text with them. Searching "aaa" for "aa" gives the single range 0
// to 2.
std::vector<Occurrence> find_occurrences(std::string_view haystack, std::string_view needle,
                                         bool ignore_case) {
  std::vector<Occurrence> out;
  // An empty needle would match at the same place again and again, since the search moves on by
  // the needle's length.
  if (needle.empty()) return out;
  // Plain byte search is enough here. Lower-casing ASCII keeps the length, so offsets in the
  // folded copy are also offsets in the haystack.
  if (!ignore_case || (is_ascii(haystack) && is_ascii(needle))) {
    const std::string folded_hay = ignore_case ? ascii_lower(haystack) : std::string();
    const std::string folded_needle = ignore_case ? ascii_lower(needle) : std::string();
    // These views point into the haystack and needle or into the two folded strings above, which
    // therefore have to stay alive through the loop.
    const std::string_view hay = ignore_case ? std::string_view(folded_hay) : haystack;
    const std::string_view pin = ignore_case ? std::string_view(folded_needle) : needle;
    for (std::size_t at = hay.find(pin); at != std::string_view::npos; at = hay.find(pin, at + pin.size()))
      out.push_back({at, at + pin.size()});
    return out;
  }
  // Lower-case character by character, remembering where each haystack
  // character begins in the folded copy.
  std::string folded;
  std::vector<std::pair<std::size_t, std::size_t>> bounds;  // (folded offset, haystack offset)
  for (std::size_t pos = 0; pos < haystack.size();) {
    // Recorded before the character's folded form is appended, so the pair holds where that form
    // begins; folding can change the number of bytes.
    bounds.emplace_back(folded.size(), pos);
    const std::size_t begin = pos;
    utf8_next(haystack, pos);
    folded += to_lower(haystack.substr(begin, pos - begin));
  }
  // The closing entry lets a match that reaches the end of the text be mapped back as well.
  bounds.emplace_back(folded.size(), haystack.size());
  auto original = [&](std::size_t folded_offset) -> std::optional<std::size_t> {
    // The folded offsets are in ascending order, which the binary search needs. An offset that is
    // not in the table lies inside a character's folded form and has no place in the haystack.
    const auto it = std::lower_bound(bounds.begin(), bounds.end(), std::pair{folded_offset, std::size_t{0}});
    if (it == bounds.end() || it->first != folded_offset) return std::nullopt;
    return it->second;
  };
  const std::string pin = to_lower(needle);
  for (std::size_t at = folded.find(pin); at != std::string::npos;) {
    const auto start = original(at);
    const auto end = original(at + pin.size());
    // A match counts when both of its ends fall on character borders. If one character folds to
    // two, a needle equal to the first of them matches the folded copy but is turned down here, as
    // half a character cannot be cut out.
    if (start && end) {
      out.push_back({*start, *end});
      at = folded.find(pin, at + pin.size());
    } else {
      // After a rejected match the search moves by one byte, not by the needle's length, so that a
      // good match overlapping the rejected one is still found.
      at = folded.find(pin, at + 1);
    }
  }
  return out;
}

// Builds the result in a second string and leaves text unchanged until the end, so the search does
// not see inserted text: replacing "a" with "ab" in "aa" gives "abab" and stops.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + from.size())) {
    out.append(text, copied, at - copied);
    out += to;
    copied = at + from.size();
  }
  // Adds what follows the last occurrence, or the whole text when there was none.
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

namespace {

EvalResult ws_exact(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("EXACT requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto a, arg_text(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto b, arg_text(args[1], ctx));
  // Compares the texts byte for byte, so a difference in case makes them unequal.
  return Value::boolean(a == b);
}

EvalResult ws_lower(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("LOWER requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  return Value::str(to_lower(text));
}

EvalResult ws_upper(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("UPPER requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  return Value::str(to_upper(text));
}

// Every letter after a character that is neither alphabetic nor numeric is
// capitalised, every other letter lower-cased.
EvalResult ws_proper(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("PROPER requires 1 argument");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  std::string out;
  out.reserve(text.size());
  bool capitalise = true;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8_next(text, pos);
    utf8_append(out, capitalise ? first_upper(c) : first_lower(c));
    // Decided by the character read, not the one written. A digit does not start a new word but an
    // apostrophe does: "o'neil 2nd" becomes "O'Neil 2nd".
    capitalise = !(is_alphabetic(c) || is_numeric(c));
  }
  return Value::str(std::move(out));
}

// The optional count argument at `index` (default 1).
Result<std::uint64_t> count_arg(FunctionArgs args, std::size_t index, const EvalContext& ctx) {
  if (args.size() <= index) return std::uint64_t{1};
  return arg_u64(args[index], ctx);
}

EvalResult ws_right(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty() || args.size() > 2) return fail_arity("RIGHT requires 1 or 2 arguments");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto n, count_arg(args, 1, ctx));
  const std::size_t length = utf8_length(text);
  // The comparison comes first because length - n would wrap for a larger n. For "héllo" and 2,
  // the length is 5 characters and 3 are skipped, leaving "lo".
  const std::size_t skip = n >= length ? 0 : length - static_cast<std::size_t>(n);
  return Value::str(std::string(utf8_substr(text, skip)));
}

// LEFTB and RIGHTB: as many whole characters from one end as fit the budget.
EvalResult byte_budget_cut(FunctionArgs args, const EvalContext& ctx, const char* count_message,
                           bool from_end) {
  if (args.empty() || args.size() > 2) return fail_arity(count_message);
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto budget, count_arg(args, 1, ctx));
  // Decoded to whole characters so that the text can be walked from either end without splitting
  // one.
  const std::vector<char32_t> chars = utf8_decode(text);
  std::uint64_t used = 0;
  std::size_t taken = 0;
  for (; taken < chars.size(); ++taken) {
    const char32_t c = from_end ? chars[chars.size() - 1 - taken] : chars[taken];
    // Stops at the first character that does not fit, even if a narrower one follows. With widths
    // 2, 2, 1 and a budget of 3, one character is taken from the front, because the second would
    // bring the total to 4.
    if (used + char_width(c) > budget) break;
    used += char_width(c);
  }
  std::string out;
  // When cutting from the end, the characters were measured backwards but are written out in their
  // original order.
  const std::size_t first = from_end ? chars.size() - taken : 0;
  for (std::size_t i = first; i < first + taken; ++i) utf8_append(out, chars[i]);
  return Value::str(std::move(out));
}

EvalResult ws_leftb(FunctionArgs args, const EvalContext& ctx) {
  return byte_budget_cut(args, ctx, "LEFTB requires 1 or 2 arguments", false);
}

EvalResult ws_rightb(FunctionArgs args, const EvalContext& ctx) {
  return byte_budget_cut(args, ctx, "RIGHTB requires 1 or 2 arguments", true);
}

EvalResult ws_value(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("VALUE requires 1 argument");
  QV_ASSIGN_OR_RETURN(const Value value, eval_scalar(args[0], ctx));
  // A number or a date is already its number, and an empty cell reads as 0;
  // only a text is read.
  if (value.is_number() || value.is_date() || value.is_empty()) return normalize_number(*to_number(value));
  // A text reads as a number typed into a cell ("$1,000", "40%", a date).
  const std::string text = to_text(value);
  // Whatever was not returned above is judged by its text form, and one that does not read as a
  // number fails instead of becoming 0.
  const auto x = typed_number(text);
  if (!x) return fail("VALUE: cannot convert '" + text + "' to number");
  return normalize_number(*x);
}

EvalResult ws_search(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 3) return fail_arity("SEARCH requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto find_text, arg_text(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto within_text, arg_text(args[1], ctx));
  // Positions are counted from 1 here and from 0 in the pattern search, so 1 is taken off on the
  // way in and added on the way out. SEARCH("n", "Banana", 4) starts at offset 3, matches at
  // offset 4 and returns 5.
  std::uint64_t start = 1;
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(auto s, arg_position(args[2], ctx));
    start = s;
  }
  // The find text is a pattern as a criterion's is: "*" any run, "?" one
  // character, "~" making the next "*", "?" or "~" literal.
  const std::string find = to_upper(find_text);
  std::vector<char32_t> within = utf8_decode(within_text);
  // Folded one character at a time so that the count stays the same and a match position is also
  // the position in the original text.
  for (char32_t& c : within) c = first_upper(c);
  // A start just past the last character is still passed on to the pattern search; one further out
  // counts as not found.
  if (start - 1 <= within.size()) {
    if (const auto at = pattern_position(within, find, static_cast<std::size_t>(start - 1)))
      return Value::integer(static_cast<std::int64_t>(*at + 1));
  }
  return fail("SEARCH: value not found");
}

EvalResult ws_replace(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 4) return fail_arity("REPLACE requires 4 arguments");
  QV_ASSIGN_OR_RETURN(auto old_text, arg_text(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto start, arg_position(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto count, arg_u64(args[2], ctx));
  QV_ASSIGN_OR_RETURN(auto new_text, arg_text(args[3], ctx));
  const std::uint64_t length = utf8_length(old_text);
  // A start beyond the end appends.
  const std::uint64_t s = std::min(start - 1, length);
  // Compares the count with what is left instead of adding first, so a huge count cannot overflow.
  // REPLACE("abcdef", 3, 2, "X") has s = 2 and e = 4 and gives "abXef"; a count of 0 inserts
  // without removing.
  const std::uint64_t e = count >= length - s ? length : s + count;
  // The character positions are turned into byte offsets here, since substr cuts by bytes.
  const std::size_t s_byte = utf8_byte_offset(old_text, static_cast<std::size_t>(s));
  const std::size_t e_byte = utf8_byte_offset(old_text, static_cast<std::size_t>(e));
  return Value::str(old_text.substr(0, s_byte) + new_text + old_text.substr(e_byte));
}

// Occurrences are counted without overlap, for the replace-all form and for
// the instance form alike.
EvalResult ws_substitute(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3 || args.size() > 4) return fail_arity("SUBSTITUTE requires 3 or 4 arguments");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto old_text, arg_text(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto new_text, arg_text(args[2], ctx));
  // Nothing can match an empty text, so the input comes back as it is, before a fourth argument is
  // even evaluated.
  if (old_text.empty()) return Value::str(std::move(text));
  if (args.size() == 3) {
    // Each occurrence can grow by the whole new text: the length is known
    // before anything is built.
    std::uint64_t occurrences = 0;
    // Steps in the same way as replace_all, so the number counted is the number that will be
    // replaced.
    for (std::size_t at = text.find(old_text); at != std::string::npos; at = text.find(old_text, at + old_text.size()))
      ++occurrences;
    // Cannot go below zero, because the occurrences do not overlap. For "a-b-c" with "-" replaced
    // by "--", 5 - 2 * 1 = 3 characters are kept, and the new length is 3 + 2 * 2 = 7.
    const std::uint64_t kept = utf8_length(text) - occurrences * utf8_length(old_text);
    // Saturating arithmetic keeps an enormous product from wrapping to a small number that would
    // pass the limit.
    if (saturating_add(kept, saturating_mul(occurrences, static_cast<std::uint64_t>(utf8_length(new_text)))) > kMaxFormulaTextChars)
      return fail_text_too_long("SUBSTITUTE");
    replace_all(text, old_text, new_text);
    return Value::str(std::move(text));
  }
  QV_ASSIGN_OR_RETURN(auto instance, arg_position(args[3], ctx));
  const std::vector<Occurrence> found = find_occurrences(text, old_text, false);
  // Asking for an instance beyond the last one is not an error; the text is returned unchanged.
  if (instance > found.size()) return Value::str(std::move(text));
  const Occurrence& o = found[static_cast<std::size_t>(instance - 1)];
  return Value::str(text.substr(0, o.start) + new_text + text.substr(o.end));
}

// A range or array argument contributes the texts of all its values in
// order; an error anywhere is the outcome.
EvalResult ws_concat(FunctionArgs args, const EvalContext& ctx) {
  std::string out;
  FormulaTextBudget budget;
  for (const FormulaExpr& arg : args) {
    QV_ASSIGN_OR_RETURN(auto values, eval_arg_values(arg, ctx));
    for (const Value& v : values) {
      if (v.is_error()) return fail_with_error(v);
      const std::string piece = to_text(v);
      // The piece is charged before it is appended, so the result stops growing as soon as the
      // limit would be passed.
      if (!budget.take(piece)) return fail_text_too_long("CONCAT");
      out += piece;
    }
  }
  return Value::str(std::move(out));
}

EvalResult ws_textjoin(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3) return fail_arity("TEXTJOIN requires at least 3 arguments");
  QV_ASSIGN_OR_RETURN(auto delimiter, arg_text(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto ignore_empty, arg_truthy(args[1], ctx));
  // The values of all the remaining arguments are gathered before any joining, so an argument that
  // fails to evaluate is reported ahead of an error value inside an earlier one.
  std::vector<Value> values;
  for (std::size_t i = 2; i < args.size(); ++i) {
    QV_ASSIGN_OR_RETURN(auto part, eval_arg_values(args[i], ctx));
    values.insert(values.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  std::string out;
  FormulaTextBudget budget;
  bool first = true;
  for (const Value& v : values) {
    if (v.is_error()) return fail_with_error(v);
    std::string piece = to_text(v);
    // A skipped piece brings no delimiter with it, so the result has no doubled delimiters where
    // blanks were left out.
    if (ignore_empty && piece.empty()) continue;
    // The delimiter is charged just when it will be written, that is, from the second piece on.
    if ((!first && !budget.take(delimiter)) || !budget.take(piece)) return fail_text_too_long("TEXTJOIN");
    if (!first) out += delimiter;
    out += piece;
    // A flag is used instead of testing whether out is empty, because a leading empty piece still
    // counts: with ignore_empty off, joining "" and "a" by "," gives ",a".
    first = false;
  }
  return Value::str(std::move(out));
}

// The pieces of `text` between the occurrences of `delimiter` (empty
// pieces left out with `ignore_empty`).
std::vector<std::string> split_pieces(const std::string& text, const std::string& delimiter, bool ignore_empty,
                                      bool ignore_case) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  auto add_piece = [&](std::size_t end) {
    // The piece runs from the end of the last delimiter to the given offset. For "a,,b" the middle
    // one is empty, so the result is three pieces, or two with ignore_empty.
    if (end > from || !ignore_empty) pieces.push_back(text.substr(from, end - from));
  };
  for (const Occurrence& o : find_occurrences(text, delimiter, ignore_case)) {
    add_piece(o.start);
    from = o.end;
  }
  // The rest after the last delimiter is a piece too. A text without a delimiter comes back whole,
  // and an empty text gives one empty piece, or none with ignore_empty.
  add_piece(text.size());
  return pieces;
}

// TEXTSPLIT(text, col_delimiter [, row_delimiter [, ignore_empty
// [, match_mode [, pad_with]]]]): the text cut into rows at the row
// delimiter, each row into values at the column delimiter; the rows are
// listed one after the other, those shorter than the longest padded with
// pad_with (#N/A by default).
EvalResult ws_textsplit(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 6) return fail_arity("TEXTSPLIT requires 2 to 6 arguments");
  QV_ASSIGN_OR_RETURN(auto text, arg_text(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto delimiter, arg_text(args[1], ctx));
  // An empty delimiter would find no occurrence and quietly return the text uncut, so it is
  // refused, as is an empty row delimiter.
  if (delimiter.empty()) return fail("TEXTSPLIT: delimiter cannot be empty");
  std::optional<std::string> row_delimiter;
  if (args.size() >= 3) {
    QV_ASSIGN_OR_RETURN(row_delimiter, arg_text(args[2], ctx));
    if (row_delimiter->empty()) return fail("TEXTSPLIT: delimiter cannot be empty");
  }
  bool ignore_empty = false, ignore_case = false;
  if (args.size() >= 4) {
    QV_ASSIGN_OR_RETURN(ignore_empty, arg_truthy(args[3], ctx));
  }
  if (args.size() >= 5) {
    QV_ASSIGN_OR_RETURN(ignore_case, arg_truthy(args[4], ctx));
  }
  Value pad = Value::error(ErrorKind::NA);
  if (args.size() == 6) {
    QV_ASSIGN_OR_RETURN(pad, eval_scalar(args[5], ctx));
  }
  const std::vector<std::string> rows =
      row_delimiter ? split_pieces(text, *row_delimiter, ignore_empty, ignore_case) : std::vector<std::string>{text};
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  std::size_t width = 0;
  for (const std::string& row : rows) {
    cells.push_back(split_pieces(row, delimiter, ignore_empty, ignore_case));
    // The longest row sets the width that the shorter ones are padded to, so the rows must all be
    // cut before any output is written.
    width = std::max(width, cells.back().size());
  }
  // Checked before the output is reserved. Padding can make it much larger than the number of
  // pieces, as one long row widens all the others.
  QV_TRY(check_result_size("TEXTSPLIT", std::uint64_t{cells.size()} * width));
  std::vector<Value> out;
  out.reserve(cells.size() * width);
  for (auto& row : cells) {
    for (std::string& piece : row) out.push_back(Value::str(std::move(piece)));
    // Moving the pieces out leaves the row's size as it was, so it still says where padding
    // begins. "a,b;c" cut at "," and ";" has width 2 and lists a, b, c, #N/A.
    for (std::size_t k = row.size(); k < width; ++k) out.push_back(pad);
  }
  return list_result(std::move(out));
}

EvalResult ws_formulatext(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("FORMULATEXT requires 1 argument");
  // The text of a formula, not its value, is read.
  QV_ASSIGN_OR_RETURN(auto place, reference_place(args[0], ctx));
  // An argument that names no place on the sheet gives #VALUE!, while a place without a formula
  // gives #N/A below.
  if (!place) return Value::error(ErrorKind::Value);
  const Cell* cell = ctx.sheet.find(place->r1, place->c1);
  // The null test has to come first: a position without a stored cell is treated like a cell that
  // holds a plain value.
  if (cell == nullptr || !cell->has_formula()) return Value::error(ErrorKind::NA);
  // A formula read from a file is stored without its "=" (a caller may leave
  // it out too); applications always show one.
  const std::string_view stored = cell->formula();
  // Leading white space is passed over for the test alone; a formula that already has its "=" is
  // returned exactly as stored, spaces included.
  if (trim_white_space_start(stored).starts_with('=')) return Value::str(std::string(stored));
  std::string shown;
  shown.reserve(stored.size() + 1);
  shown += '=';
  shown += stored;
  return Value::str(std::move(shown));
}

}  // namespace

// Adds the functions above and then, through the last call, the text measuring functions defined
// elsewhere. CONCAT and CONCATENATE share one function, so both accept ranges, and both name
// CONCAT when the text grows too long.
void register_text_functions(FunctionTable& table) {
  table.add("EXACT", ws_exact);
  table.add("LOWER", ws_lower);
  table.add("UPPER", ws_upper);
  table.add("PROPER", ws_proper);
  table.add("RIGHT", ws_right);
  table.add("LEFTB", ws_leftb);
  table.add("RIGHTB", ws_rightb);
  table.add("VALUE", ws_value);
  table.add("SEARCH", ws_search);
  table.add("REPLACE", ws_replace);
  table.add("SUBSTITUTE", ws_substitute);
  table.add("CONCAT", ws_concat);
  table.add("CONCATENATE", ws_concat);
  table.add("TEXTJOIN", ws_textjoin);
  table.add("TEXTSPLIT", ws_textsplit);
  table.add("FORMULATEXT", ws_formulatext);
  register_text_measure_functions(table);
}

}  // namespace quarvid

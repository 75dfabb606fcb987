// The text built-ins: Len, Mid, Left, Right, Chr, Asc, UCase, LCase, the
// trims, InStr, Replace, Split and Join. Positions and lengths count
// characters (Unicode scalar values), never bytes.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/flat_map.h"

#include "types/checked_math.h"
#include "types/unicode.h"
#include "vm/vba/builtin_support.h"
#include "vm/vba/interruptible_text.h"
#include "vm/vba/values.h"

namespace quarvid::vba {
namespace {

// Each built-in checks its argument count, turns its arguments into text or counts through shared
// helpers, and returns a Result, so a failed conversion or an interrupt passes straight up to the
// caller. Mid, Left and Right compute a character range and share substring; the trims share
// trimmed, and the case functions share mapped_case. Replace and Join work out the exact byte
// length of the result before building it inside build_text, while Split counts its parts before
// storing them. add_text_builtins enters the functions in the table under lower-case names.
Result<Value> text_value(Result<std::string> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  return Value::str(std::move(*text));
}

// A Str holding a copy of `text`.
Result<Value> text_copy(std::string_view text) {
  return text_value(build_text(0, [&]() -> Result<std::string> {
    std::string out;
    // The whole size is reserved at once, so appending slice by slice does not reallocate.
    out.reserve(text.size());
    QV_TRY(append_sliced(out, text));
    return out;
  }));
}

// `count` characters from character `start` (both clamped to the text).
Result<Value> substring(std::string_view text, std::uint64_t start, std::uint64_t count) {
  QV_ASSIGN_OR_RETURN(const std::size_t from, char_byte_offset(text, start));
  const std::string_view rest = text.substr(from);
  std::size_t to = rest.size();
  // A text never has more characters than bytes, so a count of at least rest.size() takes the
  // whole rest without a scan. This also covers npos, which the callers pass for "to the end".
  // With a rest of "é1" (3 bytes) a count of 1 gives the offset 2 and so "é".
  if (count < rest.size()) {
    QV_ASSIGN_OR_RETURN(to, char_byte_offset(rest, count));
  }
  return text_copy(rest.substr(0, to));
}

Result<Value> vba_len(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "Len requires 1 argument"));
  const Value& v = args[0];
  // Empty answers 0 here, so its length does not depend on how such a value is displayed.
  if (v.is_empty()) return Value::integer(0);
  std::uint64_t count = 0;
  if (v.is_str()) {
    QV_ASSIGN_OR_RETURN(count, char_count(v.as_str()));
  } else {
    // A value that is not a Str is measured by the text it is displayed as.
    QV_ASSIGN_OR_RETURN(const std::string shown, value_display_string(v));
    QV_ASSIGN_OR_RETURN(count, char_count(shown));
  }
  return Value::integer(static_cast<std::int64_t>(count));
}

Result<Value> vba_mid(BuiltinArgs args) {
  QV_TRY(require_args(args, 2, "Mid requires at least 2 arguments"));
  QV_ASSIGN_OR_RETURN(const TextArg text, text_arg(args[0]));
  QV_ASSIGN_OR_RETURN(const std::uint64_t start, count_arg(args[1]));
  // Without a third argument the length is larger than any text, which substring reads as
  // everything from the start position on.
  std::uint64_t length = std::string_view::npos;
  if (args.size() > 2) {
    QV_ASSIGN_OR_RETURN(length, count_arg(args[2]));
  }
  // VBA positions begin at 1 and substring's at 0. Mid("abcdef", 3, 2) skips 2 characters and
  // takes 2, giving "cd".
  const std::uint64_t skip = start == 0 ? 0 : start - 1;  // a start of 0 counts as 1
  return substring(text.view(), skip, length);
}

Result<Value> vba_left(BuiltinArgs args) {
  QV_TRY(require_args(args, 2, "Left requires 2 arguments"));
  QV_ASSIGN_OR_RETURN(const TextArg text, text_arg(args[0]));
  QV_ASSIGN_OR_RETURN(const std::uint64_t n, count_arg(args[1]));
  return substring(text.view(), 0, n);
}

Result<Value> vba_right(BuiltinArgs args) {
  QV_TRY(require_args(args, 2, "Right requires 2 arguments"));
  QV_ASSIGN_OR_RETURN(const TextArg text, text_arg(args[0]));
  QV_ASSIGN_OR_RETURN(const std::uint64_t n, count_arg(args[1]));
  QV_ASSIGN_OR_RETURN(const std::uint64_t length, char_count(text.view()));
  // The numbers are unsigned, so the min keeps the subtraction from wrapping. Right("abcde", 2)
  // starts at character 3; with 9 instead of 2 it starts at 0 and returns the whole text.
  return substring(text.view(), length - std::min(n, length), std::string_view::npos);
}

Result<Value> vba_chr(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "Chr requires 1 argument"));
  QV_ASSIGN_OR_RETURN(const double x, value_to_number(args[0]));
  const std::uint32_t code = saturating_u32(x);  // clamped to 0 .. 2^32 - 1, truncated
  // Surrogates (0xD800 to 0xDFFF) and codes above 0x10FFFF are not Unicode scalar values and have
  // no UTF-8 form. A negative argument has become 0 by now and passes, giving a text of one NUL
  // character.
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    return fail("Chr: invalid code " + std::to_string(code));
  }
  std::string out;
  utf8_append(out, static_cast<char32_t>(code));
  return Value::str(std::move(out));
}

Result<Value> vba_asc(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "Asc requires 1 argument"));
  QV_ASSIGN_OR_RETURN(const TextArg text, text_arg(args[0]));
  // There is no first character to decode in an empty text, so this must come before utf8_next.
  if (text.view().empty()) return fail("Asc: empty string");
  std::size_t pos = 0;
  // Only the first character counts, and the result is its full code point: Asc("éa") is 233, not
  // the value of its first byte.
  return Value::integer(static_cast<std::int64_t>(utf8_next(text.view(), pos)));
}

// A case mapping can triple a text's bytes; ASCII keeps its length.
Result<Value> mapped_case(BuiltinArgs args, const char* arity_message, std::string (*map)(std::string_view)) {
  QV_TRY(require_args(args, 1, arity_message));
  QV_ASSIGN_OR_RETURN(const TextArg text, text_arg(args[0]));
  const std::string_view t = text.view();
  // The bound saturates, so a huge text cannot wrap round to a small bound. A 2-byte "é" gets a
  // bound of 6 bytes.
  const std::uint64_t bound = is_ascii(t) ? t.size() : saturating_mul<std::uint64_t>(t.size(), 3);
  return text_value(build_text(bound, [&] { return case_mapped(t, map); }));
}

Result<Value> vba_ucase(BuiltinArgs args) { return mapped_case(args, "UCase requires 1 argument", to_upper); }
Result<Value> vba_lcase(BuiltinArgs args) { return mapped_case(args, "LCase requires 1 argument", to_lower); }

Result<Value> trimmed(BuiltinArgs args, const char* arity_message, std::string_view (*trim)(std::string_view)) {
  QV_TRY(require_args(args, 1, arity_message));
  QV_ASSIGN_OR_RETURN(const TextArg text, text_arg(args[0]));
  // The trim function returns a view into the argument's text, so the copy has to be made while
  // `text` is still alive.
  return text_copy(trim(text.view()));
}

Result<Value> vba_trim(BuiltinArgs args) { return trimmed(args, "Trim requires 1 argument", trim_white_space); }
Result<Value> vba_ltrim(BuiltinArgs args) {
  return trimmed(args, "LTrim requires 1 argument", trim_white_space_start);
}
Result<Value> vba_rtrim(BuiltinArgs args) { return trimmed(args, "RTrim requires 1 argument", trim_white_space_end); }

// The text with every character replaced by the first character of its
// upper-case mapping: InStr's notion of equal characters. The character
// count stays the same, so positions carry over.
Result<std::string> first_upper_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  FlatMap<char32_t, char32_t> mapped;  // a text repeats few distinct characters
  std::string one;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The interrupt point comes between slices and not before the first, so a text of one slice
    // goes without it.
    if (pos) QV_TRY(interrupt_point());
    // A slice of ASCII is upper-cased whole; the slice ends on a character.
    std::size_t end = std::min(text.size(), pos + kInterruptTextSlice);
    // A slice that cuts through a multi-byte character holds a non-ASCII byte and so takes the
    // loop below.
    if (is_ascii(text.substr(pos, end - pos))) {
      out += ascii_upper(text.substr(pos, end - pos));
      pos = end;
      continue;
    }
    // utf8_next moves by whole characters, so the last one may carry pos past `end`; the next
    // slice then still begins on a character.
    while (pos < end) {
      const char32_t c = utf8_next(text, pos);
      if (c < 0x80) {
        out.push_back(ascii_upper(static_cast<char>(c)));
        continue;
      }
      // The entry starts as the character itself, which is what remains if the mapping comes back
      // empty. The mapping is computed only the first time a character is seen.
      auto [it, added] = mapped.try_emplace(c, c);
      if (added) {
        one.clear();
        utf8_append(one, c);
        const std::string upper = to_upper(one);
        std::size_t first = 0;
        // Only the first character of a longer mapping is kept: where "ß" maps to "SS", one "S"
        // stands for it, and the character count holds.
        if (!upper.empty()) it->second = utf8_next(upper, first);
      }
      utf8_append(out, it->second);
    }
  }
  return out;
}

Result<Value> vba_instr(BuiltinArgs args) {
  QV_TRY(require_args(args, 2, "InStr requires at least 2 arguments"));
  std::uint64_t start = 1;
  std::size_t text_index = 0;
  // With three or more arguments the first is the start position and the two texts move up by one;
  // with two the search starts at 1.
  if (args.size() >= 3) {
    QV_ASSIGN_OR_RETURN(start, count_arg(args[0]));
    text_index = 1;
  }
  QV_ASSIGN_OR_RETURN(const TextArg text, text_arg(args[text_index]));
  QV_ASSIGN_OR_RETURN(const TextArg sought, text_arg(args[text_index + 1]));
  // An empty sought text is found at the start position, even one beyond the end of the text. The
  // min keeps the value within a signed 64-bit integer.
  if (sought.view().empty()) return Value::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(start, INT64_MAX)));
  const std::uint64_t from = start == 0 ? 0 : start - 1;  // a start of 0 counts as 1
  QV_ASSIGN_OR_RETURN(const std::size_t begin, char_byte_offset(text.view(), from));
  if (begin >= text.view().size()) return Value::integer(0);
  // Only the part from the start position on is mapped, so hits are relative to `begin` and `from`
  // has to be added back.
  QV_ASSIGN_OR_RETURN(const std::string haystack, first_upper_chars(text.view().substr(begin)));
  QV_ASSIGN_OR_RETURN(const std::string needle, first_upper_chars(sought.view()));
  std::optional<std::size_t> found;
  // Returning false ends the search at the first hit.
  QV_TRY(for_each_occurrence(haystack, needle, [&](std::size_t hit) {
    found = hit;
    return false;
  }));
  if (!found) return Value::integer(0);
  // Both texts are well-formed UTF-8 now, so a match starts on a character.
  QV_ASSIGN_OR_RETURN(const std::uint64_t before, char_count(std::string_view(haystack).substr(0, *found)));
  // The hit is a byte offset in the mapped text, so the characters before it are counted. InStr(2,
  // "éaéb", "B") has from = 1 and searches "AÉB"; the hit at byte 3 has 2 characters before it,
  // giving 1 + 2 + 1 = 4.
  return Value::integer(static_cast<std::int64_t>(from + before) + 1);
}

Result<Value> vba_replace(BuiltinArgs args) {
  QV_TRY(require_args(args, 3, "Replace requires at least 3 arguments"));
  QV_ASSIGN_OR_RETURN(const TextArg text_arg0, text_arg(args[0]));
  QV_ASSIGN_OR_RETURN(const TextArg sought_arg, text_arg(args[1]));
  QV_ASSIGN_OR_RETURN(const TextArg replacement_arg, text_arg(args[2]));
  const std::string_view text = text_arg0.view();
  const std::string_view sought = sought_arg.view();
  const std::string_view replacement = replacement_arg.view();
  // With nothing to look for, the text comes back unchanged.
  if (sought.empty()) return Value::str(std::string(text));
  // Measured first, built second: the result is refused before it exists.
  std::uint64_t hits = 0;
  // The texts are compared as they stand, not through first_upper_chars as in InStr, so case
  // matters here.
  QV_TRY(for_each_occurrence(text, sought, [&](std::size_t) { return ++hits, true; }));
  // Hits do not overlap, so the subtraction cannot go below zero. Replacing "X" by "--" in "aXbXc"
  // gives 5 - 2 * 1 + 2 * 2 = 7 bytes.
  const std::uint64_t length =
      saturating_add(text.size() - hits * sought.size(), saturating_mul<std::uint64_t>(hits, replacement.size()));
  return text_value(build_text(length, [&]() -> Result<std::string> {
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    std::size_t done = 0;
    bool stopped = false;  // an append between two hits was interrupted
    QV_TRY(for_each_occurrence(text, sought, [&](std::size_t hit) {
      const std::string_view before = text.substr(done, hit - done);
      // Short stretches between hits are appended directly; only a long one is sliced. The
      // callback can return no error, only whether to go on, so a failed append is noted in
      // `stopped` and reported after the loop.
      if (before.size() < kInterruptTextSlice) {
        out.append(before);
      } else if (!append_sliced(out, before)) {
        stopped = true;
        return false;
      }
      out.append(replacement);
      done = hit + sought.size();
      return true;
    }));
    if (stopped) return interrupted();
    // The rest after the last hit; without a hit `done` is still 0 and this copies the whole text.
    QV_TRY(append_sliced(out, text.substr(done)));
    return out;
  }));
}

// Fails with "Out of memory" when `count` parts would not fit an array.
Status check_part_count(std::uint64_t count) {
  if (count > static_cast<std::uint64_t>(VbaArray::kMaxElements)) return std::unexpected(out_of_memory());
  return {};
}

Result<Value> vba_split(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "Split requires at least 1 argument"));
  QV_ASSIGN_OR_RETURN(const TextArg text_arg0, text_arg(args[0]));
  TextArg separator_arg = TextArg::owned(" ");
  if (args.size() > 1) {
    QV_ASSIGN_OR_RETURN(separator_arg, text_arg(args[1]));
  }
  const std::string_view text = text_arg0.view();
  const std::string_view separator = separator_arg.view();
  std::vector<Value> parts;
  // An empty text gives an array of one empty string, whatever the separator.
  if (text.empty()) {
    parts.push_back(Value::str(""));
  } else if (separator.empty()) {
    // A cut before and after every character: "", each character, "".
    QV_ASSIGN_OR_RETURN(const std::uint64_t chars, char_count(text));
    // Checked before the reserve, so too large a count fails without allocating. "ab" needs 2 + 2
    // = 4 parts.
    QV_TRY(check_part_count(saturating_add<std::uint64_t>(chars, 2)));
    parts.reserve(static_cast<std::size_t>(chars + 2));
    parts.push_back(Value::str(""));
    for (std::size_t pos = 0; pos < text.size();) {
      QV_TRY(interrupt_every(parts.size()));
      const std::size_t from = pos;
      utf8_next(text, pos);
      parts.push_back(Value::str(std::string(text.substr(from, pos - from))));
    }
    parts.push_back(Value::str(""));
  } else {
    // The first pass only counts, so the limit is checked and the space reserved before any part
    // is made. "a,b," has 2 cuts and so 3 parts: "a", "b" and "".
    std::uint64_t cuts = 0;
    QV_TRY(for_each_occurrence(text, separator, [&](std::size_t) { return ++cuts, true; }));
    QV_TRY(check_part_count(cuts + 1));
    parts.reserve(static_cast<std::size_t>(cuts + 1));
    std::size_t from = 0;
    QV_TRY(for_each_occurrence(text, separator, [&](std::size_t cut) {
      parts.push_back(Value::str(std::string(text.substr(from, cut - from))));
      from = cut + separator.size();
      return true;
    }));
    // The part after the last cut, or the whole text when the separator does not occur.
    parts.push_back(Value::str(std::string(text.substr(from))));
  }
  return Value::vba_array(VbaArray::from_vec(std::move(parts)));
}

Result<Value> vba_join(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "Join requires at least 1 argument"));
  TextArg separator_arg = TextArg::owned(" ");
  if (args.size() > 1) {
    QV_ASSIGN_OR_RETURN(separator_arg, text_arg(args[1]));
  }
  const std::string_view separator = separator_arg.view();
  const Value& list = args[0];
  // A value that is no array is treated as a list of one item, so Join returns its text without a
  // separator.
  const std::span<const Value> items = list.is_array()       ? std::span<const Value>(list.as_array())
                                       : list.is_vba_array() ? std::span<const Value>(list.as_vba_array().elements)
                                                             : std::span<const Value>(&list, 1);
  // The test for an empty list keeps size() - 1 from wrapping. Joining "a", "bc" and "d" with ", "
  // starts at 2 * 2 = 4 and ends at 8 bytes.
  std::uint64_t length = items.empty() ? 0 : saturating_mul<std::uint64_t>(items.size() - 1, separator.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    QV_TRY(interrupt_every(i));
    // text_length has to agree with what append_text writes below, since the length given to
    // build_text rests on it.
    QV_ASSIGN_OR_RETURN(const std::uint64_t part, text_length(items[i]));
    length = saturating_add(length, part);
  }
  return text_value(build_text(length, [&]() -> Result<std::string> {
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < items.size(); ++i) {
      QV_TRY(interrupt_every(i));
      if (i) out.append(separator);
      QV_TRY(append_text(out, items[i]));
    }
    return out;
  }));
}

}  // namespace

void add_text_builtins(BuiltinTable& table) {
  table.add("len", vba_len);
  table.add("mid", vba_mid);
  table.add("left", vba_left);
  table.add("right", vba_right);
  table.add("chr", vba_chr);
  table.add("asc", vba_asc);
  table.add("ucase", vba_ucase);
  table.add("lcase", vba_lcase);
  table.add("trim", vba_trim);
  table.add("ltrim", vba_ltrim);
  table.add("rtrim", vba_rtrim);
  table.add("instr", vba_instr);
  table.add("replace", vba_replace);
  table.add("split", vba_split);
  table.add("join", vba_join);
}

}  // namespace quarvid::vba

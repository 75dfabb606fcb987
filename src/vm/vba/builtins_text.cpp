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
#include "vm/vba/values.h"

namespace quarvid::vba {
namespace {

Result<Value> text_value(Result<std::string> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  return Value::str(std::move(*text));
}

Result<Value> vba_len(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "Len requires 1 argument"));
  const Value& v = args[0];
  if (v.is_empty()) return Value::integer(0);
  if (v.is_str()) return Value::integer(static_cast<std::int64_t>(utf8_length(v.as_str())));
  QV_ASSIGN_OR_RETURN(const std::string shown, value_display_string(v));
  return Value::integer(static_cast<std::int64_t>(utf8_length(shown)));
}

Result<Value> vba_mid(BuiltinArgs args) {
  QV_TRY(require_args(args, 2, "Mid requires at least 2 arguments"));
  QV_ASSIGN_OR_RETURN(const TextArg text, text_arg(args[0]));
  QV_ASSIGN_OR_RETURN(const std::uint64_t start, count_arg(args[1]));
  std::uint64_t length = std::string_view::npos;
  if (args.size() > 2) {
    QV_ASSIGN_OR_RETURN(length, count_arg(args[2]));
  }
  const std::uint64_t skip = start == 0 ? 0 : start - 1;  // a start of 0 counts as 1
  return Value::str(std::string(utf8_substr(text.view(), skip, length)));
}

Result<Value> vba_left(BuiltinArgs args) {
  QV_TRY(require_args(args, 2, "Left requires 2 arguments"));
  QV_ASSIGN_OR_RETURN(const TextArg text, text_arg(args[0]));
  QV_ASSIGN_OR_RETURN(const std::uint64_t n, count_arg(args[1]));
  return Value::str(std::string(utf8_substr(text.view(), 0, n)));
}

Result<Value> vba_right(BuiltinArgs args) {
  QV_TRY(require_args(args, 2, "Right requires 2 arguments"));
  QV_ASSIGN_OR_RETURN(const TextArg text, text_arg(args[0]));
  QV_ASSIGN_OR_RETURN(const std::uint64_t n, count_arg(args[1]));
  const std::uint64_t length = utf8_length(text.view());
  return Value::str(std::string(utf8_substr(text.view(), length - std::min(n, length))));
}

Result<Value> vba_chr(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "Chr requires 1 argument"));
  QV_ASSIGN_OR_RETURN(const double x, value_to_number(args[0]));
  const std::uint32_t code = saturating_u32(x);  // clamped to 0 .. 2^32 - 1, truncated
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
  if (text.view().empty()) return fail("Asc: empty string");
  std::size_t pos = 0;
  return Value::integer(static_cast<std::int64_t>(utf8_next(text.view(), pos)));
}

// A case mapping can triple a text's bytes; ASCII keeps its length.
Result<Value> mapped_case(BuiltinArgs args, const char* arity_message, std::string (*map)(std::string_view)) {
  QV_TRY(require_args(args, 1, arity_message));
  QV_ASSIGN_OR_RETURN(const TextArg text, text_arg(args[0]));
  const std::string_view t = text.view();
  const std::uint64_t bound = is_ascii(t) ? t.size() : saturating_mul<std::uint64_t>(t.size(), 3);
  return text_value(build_text(bound, [&] { return map(t); }));
}

Result<Value> vba_ucase(BuiltinArgs args) { return mapped_case(args, "UCase requires 1 argument", to_upper); }
Result<Value> vba_lcase(BuiltinArgs args) { return mapped_case(args, "LCase requires 1 argument", to_lower); }

Result<Value> trimmed(BuiltinArgs args, const char* arity_message, std::string_view (*trim)(std::string_view)) {
  QV_TRY(require_args(args, 1, arity_message));
  QV_ASSIGN_OR_RETURN(const TextArg text, text_arg(args[0]));
  return Value::str(std::string(trim(text.view())));
}

Result<Value> vba_trim(BuiltinArgs args) { return trimmed(args, "Trim requires 1 argument", trim_white_space); }
Result<Value> vba_ltrim(BuiltinArgs args) {
  return trimmed(args, "LTrim requires 1 argument", trim_white_space_start);
}
Result<Value> vba_rtrim(BuiltinArgs args) { return trimmed(args, "RTrim requires 1 argument", trim_white_space_end); }

// The text with every character replaced by the first character of its
// upper-case mapping: InStr's notion of equal characters. The character
// count stays the same, so positions carry over.
std::string first_upper_chars(std::string_view text) {
  if (is_ascii(text)) return ascii_upper(text);
  std::string out;
  out.reserve(text.size());
  FlatMap<char32_t, char32_t> mapped;  // a text repeats few distinct characters
  std::string one;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8_next(text, pos);
    if (c < 0x80) {
      out.push_back(ascii_upper(static_cast<char>(c)));
      continue;
    }
    auto [it, added] = mapped.try_emplace(c, c);
    if (added) {
      one.clear();
      utf8_append(one, c);
      const std::string upper = to_upper(one);
      std::size_t first = 0;
      if (!upper.empty()) it->second = utf8_next(upper, first);
    }
    utf8_append(out, it->second);
  }
  return out;
}

Result<Value> vba_instr(BuiltinArgs args) {
  QV_TRY(require_args(args, 2, "InStr requires at least 2 arguments"));
  std::uint64_t start = 1;
  std::size_t text_index = 0;
  if (args.size() >= 3) {
    QV_ASSIGN_OR_RETURN(start, count_arg(args[0]));
    text_index = 1;
  }
  QV_ASSIGN_OR_RETURN(const TextArg text, text_arg(args[text_index]));
  QV_ASSIGN_OR_RETURN(const TextArg sought, text_arg(args[text_index + 1]));
  if (sought.view().empty()) return Value::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(start, INT64_MAX)));
  const std::uint64_t from = start == 0 ? 0 : start - 1;  // a start of 0 counts as 1
  const std::string haystack = first_upper_chars(text.view());
  const std::size_t begin = utf8_byte_offset(haystack, from);
  if (begin >= haystack.size()) return Value::integer(0);
  const std::size_t found = haystack.find(first_upper_chars(sought.view()), begin);
  if (found == std::string::npos) return Value::integer(0);
  // Both texts are well-formed UTF-8 now, so a match starts on a character.
  return Value::integer(static_cast<std::int64_t>(utf8_length(std::string_view(haystack).substr(0, found))) + 1);
}

// The byte offsets of `sought` in `text`, left to right without overlap;
// `visit` returns false to stop.
template <typename Visit>
void for_each_occurrence(std::string_view text, std::string_view sought, Visit visit) {
  for (std::size_t pos = text.find(sought); pos != std::string_view::npos;
       pos = text.find(sought, pos + sought.size())) {
    if (!visit(pos)) return;
  }
}

Result<Value> vba_replace(BuiltinArgs args) {
  QV_TRY(require_args(args, 3, "Replace requires at least 3 arguments"));
  QV_ASSIGN_OR_RETURN(const TextArg text_arg0, text_arg(args[0]));
  QV_ASSIGN_OR_RETURN(const TextArg sought_arg, text_arg(args[1]));
  QV_ASSIGN_OR_RETURN(const TextArg replacement_arg, text_arg(args[2]));
  const std::string_view text = text_arg0.view();
  const std::string_view sought = sought_arg.view();
  const std::string_view replacement = replacement_arg.view();
  if (sought.empty()) return Value::str(std::string(text));
  // Measured first, built second: the result is refused before it exists.
  std::uint64_t hits = 0;
  for_each_occurrence(text, sought, [&](std::size_t) { return ++hits, true; });
  const std::uint64_t length =
      saturating_add(text.size() - hits * sought.size(), saturating_mul<std::uint64_t>(hits, replacement.size()));
  return text_value(build_text(length, [&] {
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    std::size_t done = 0;
    for_each_occurrence(text, sought, [&](std::size_t hit) {
      out.append(text.substr(done, hit - done));
      out.append(replacement);
      done = hit + sought.size();
      return true;
    });
    out.append(text.substr(done));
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
  if (text.empty()) {
    parts.push_back(Value::str(""));
  } else if (separator.empty()) {
    // A cut before and after every character: "", each character, "".
    QV_TRY(check_part_count(saturating_add<std::uint64_t>(utf8_length(text), 2)));
    parts.push_back(Value::str(""));
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t from = pos;
      utf8_next(text, pos);
      parts.push_back(Value::str(std::string(text.substr(from, pos - from))));
    }
    parts.push_back(Value::str(""));
  } else {
    std::uint64_t cuts = 0;
    for_each_occurrence(text, separator, [&](std::size_t) { return ++cuts, true; });
    QV_TRY(check_part_count(cuts + 1));
    parts.reserve(static_cast<std::size_t>(cuts + 1));
    std::size_t from = 0;
    for_each_occurrence(text, separator, [&](std::size_t cut) {
      parts.push_back(Value::str(std::string(text.substr(from, cut - from))));
      from = cut + separator.size();
      return true;
    });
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
  const std::span<const Value> items = list.is_array()       ? std::span<const Value>(list.as_array())
                                       : list.is_vba_array() ? std::span<const Value>(list.as_vba_array().elements)
                                                             : std::span<const Value>(&list, 1);
  std::uint64_t length = items.empty() ? 0 : saturating_mul<std::uint64_t>(items.size() - 1, separator.size());
  for (const Value& item : items) length = saturating_add(length, value_to_text_length(item));
  return text_value(build_text(length, [&] {
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out.append(separator);
      append_value_to_text(out, items[i]);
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

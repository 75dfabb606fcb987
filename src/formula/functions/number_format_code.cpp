/*
 * Turns a spreadsheet-style number format code into a NumberFormat made of up to four sections.
 * The code is first cut at its free semicolons, which also checks that quotes, brackets and
 * escapes are complete. A SectionReader then takes each piece in two passes: tokenize() makes raw
 * pieces, and classify() settles the section's kind and gives points, commas, slashes and "m"
 * their meaning from their neighbours. Both passes append text to one literals string in the
 * section, which tokens refer to by offset. Finally the conditions are checked and the sections
 * are shared out between number and text use.
 */
#include "formula/functions/number_format_code.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <utility>

#include "types/number_text.h"
#include "types/unicode.h"

namespace quarvid {

namespace {

constexpr std::size_t kMaxSections = 4;
constexpr std::uint32_t kMaxSubsecondDigits = 3;

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The word must be given in lower case, since only the text is folded. `pos` must not exceed the
// text's size, or the unsigned subtraction wraps round and the length test passes wrongly.
bool starts_with_nocase(std::string_view text, std::size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower_ascii(text[pos + i]) != word[i]) return false;
  return true;
}

// The byte after the UTF-8 character that starts at `pos`.
std::size_t char_end(std::string_view text, std::size_t pos) {
  // Moves on by at least one byte whatever length is reported, so loops that step with it cannot
  // stall.
  return pos + std::max<std::size_t>(1, utf8_sequence_length(text, pos));
}

// Splits a code at the ";" that are not quoted, escaped or bracketed.
Result<std::vector<std::string_view>> split_sections(std::string_view code) {
  // The returned pieces are views into `code`, which must outlive them. A trailing ";" yields an
  // empty last piece, so "0;" gives "0" and "".
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) return fail("number format: unclosed quote");
      // Jumping to the closing mark hides any ";" inside the quotes; the loop's own ++i then steps
      // past the mark.
      i = close;
    } else if (c == '[') {
      const std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) return fail("number format: unclosed bracket");
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      // These three marks take the next character with them, so one at the very end is an error.
      // Failing here lets tokenize() read the character after a mark without checking that there
      // is one.
      if (i + 1 >= code.size()) return fail(std::string("number format: nothing after '") + c + "'");
      i = char_end(code, i + 1) - 1;
    } else if (c == ';') {
      out.push_back(code.substr(start, i - start));
      start = i + 1;
      // The last piece is added after the loop, so the fourth ";" already means a fifth section,
      // even when nothing follows it: "0;0;0;0" passes and "0;0;0;0;" fails.
      if (out.size() == kMaxSections) return fail("number format: more than four sections");
    }
  }
  out.push_back(code.substr(start));
  return out;
}

// The raw pieces of a section before the section's kind decides what a
// point, a comma or a slash means.
enum class Raw : std::uint8_t {
  Literal, Digit, Point, Comma, Percent, Exponent, Slash, FixedDenominator, Text, General, Date
};

// `denominator` counts only for FixedDenominator. `token` is filled in for literals, digits,
// exponents and date codes, and stays at its defaults for pieces whose meaning depends on their
// neighbours.
struct RawToken {
  Raw raw = Raw::Literal;
  FormatToken token;
  std::uint64_t denominator = 0;
};

// Reads one section. The text must come from split_sections(), whose checks tokenize() depends on,
// and must outlive the reader. An object serves for a single read(), because the result is moved
// out of `section_`.
class SectionReader {
 public:
  explicit SectionReader(std::string_view text) : text_(text) {}

  Result<FormatSection> read() {
    QV_TRY(tokenize());
    return classify();
  }

 private:
  std::string_view text_;
  std::vector<RawToken> raw_;
  FormatSection section_;

  // Neighbouring text is joined into one token by moving its end: a quoted "ab" followed by a
  // plain x becomes one literal over the offsets 0 to 3. Empty text leaves no piece, so it does
  // not separate the pieces around it.
  void add_literal(std::string_view piece) {
    if (piece.empty()) return;
    if (!raw_.empty() && raw_.back().raw == Raw::Literal &&
        raw_.back().token.text_end == section_.literals.size()) {
      section_.literals += piece;
      raw_.back().token.text_end = static_cast<std::uint32_t>(section_.literals.size());
      return;
    }
    raw_.push_back(RawToken{Raw::Literal, new_literal(piece), 0});
  }

  void add(Raw raw, FormatToken token = {}) { raw_.push_back(RawToken{raw, token, 0}); }

  void add_date(DateField field, std::uint32_t width) {
    FormatToken t;
    t.kind = FormatTokenKind::Date;
    t.field = field;
    t.index = width;
    add(Raw::Date, t);
  }

  // Turns the text into raw pieces from left to right. Characters with no meaning of their own,
  // including the digits 1 to 9 outside a denominator, end up as literals.
  Status tokenize() {
    const std::string_view s = text_;
    for (std::size_t i = 0; i < s.size();) {
      const char c = s[i];
      switch (c) {
        case '"': {
          // The search cannot come back empty, as split_sections() has already refused unclosed
          // quotes; the same holds for "]" below.
          const std::size_t close = s.find('"', i + 1);
          add_literal(s.substr(i + 1, close - i - 1));
          i = close + 1;
          continue;
        }
        case '\\': {
          const std::size_t end = char_end(s, i + 1);
          add_literal(s.substr(i + 1, end - i - 1));
          i = end;
          continue;
        }
        case '_':
          // The character after "_" is dropped and a single space stands in for it, whatever its
          // width. The one after "*" is dropped with nothing in its place.
          add_literal(" ");
          i = char_end(s, i + 1);
          continue;
        case '*':
          i = char_end(s, i + 1);
          continue;
        case '[': {
          const std::size_t close = s.find(']', i + 1);
          QV_TRY(bracket(s.substr(i + 1, close - i - 1)));
          i = close + 1;
          continue;
        }
        case '0':
        case '#':
        case '?': {
          FormatToken t;
          t.kind = FormatTokenKind::Digit;
          t.placeholder = c;
          add(Raw::Digit, t);
          ++i;
          continue;
        }
        case '.': add(Raw::Point); ++i; continue;
        case ',': add(Raw::Comma); ++i; continue;
        case '%': add(Raw::Percent); ++i; continue;
        case '@': add(Raw::Text); ++i; continue;
        case '/': {
          add(Raw::Slash);
          ++i;
          // "?/16": digits after the bar of a fraction are its denominator.
          if (raw_.size() >= 2 && raw_[raw_.size() - 2].raw == Raw::Digit && i < s.size() && s[i] >= '1' &&
              s[i] <= '9') {
            std::uint64_t d = 0;
            while (i < s.size() && is_ascii_digit(s[i])) {
              // Tested before the multiplication, so the value cannot overflow: 16 digits are
              // accepted, and a 17th fails because the first 16 already exceed the limit. As the
              // first digit is not 0, "?/0" keeps its 0 as a placeholder.
              if (d > 999'999'999'999'999ULL) return fail("number format: fraction denominator too large");
              d = d * 10 + static_cast<unsigned>(s[i] - '0');
              ++i;
            }
            raw_.push_back(RawToken{Raw::FixedDenominator, {}, d});
          }
          continue;
        }
        default: break;
      }
      const char lc = lower_ascii(c);
      if (lc == 'e') {
        if (i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
          // The letter is stored as literal text before the kind is changed, so the token keeps
          // the case written in the code. The sign is kept only as a flag, true for "E+" and false
          // for "E-".
          FormatToken t = new_literal(s.substr(i, 1));
          t.kind = FormatTokenKind::Exponent;
          t.exponent_always_signed = s[i + 1] == '+';
          add(Raw::Exponent, t);
          i += 2;
          continue;
        }
        return fail("number format: 'E' without a sign");
      }
      if (lc == 'g') {
        if (!starts_with_nocase(s, i, "general")) return fail("number format: unknown code 'g'");
        add(Raw::General);
        i += 7;
        continue;
      }
      if (starts_with_nocase(s, i, "am/pm")) {
        add_date(DateField::AmPm, 5);
        i += 5;
        continue;
      }
      if (starts_with_nocase(s, i, "a/p")) {
        // The case of the first letter alone picks the field: "A/p" gives AP and "a/P" gives ap.
        add_date(c == 'A' ? DateField::AP : DateField::ap, 3);
        i += 3;
        continue;
      }
      if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 's') {
        std::size_t run = 1;
        while (i + run < s.size() && lower_ascii(s[i + run]) == lc) ++run;
        // The run ignores case, so "Mm" is one code of width 2. `i` moves past the whole run
        // before the code is recorded.
        i += run;
        date_code(lc, run);
        continue;
      }
      const std::size_t end = char_end(s, i);
      add_literal(s.substr(i, end - i));
      i = end;
    }
    return {};
  }

  void date_code(char letter, std::size_t run) {
    // Widths are reduced to the forms that exist: "y" becomes 2 and "yyy" becomes 4, while "hhh"
    // becomes 2. Month names keep widths 3, 4 and 5, but six or more letters fall back to 4;
    // weekday names stop at 4. A short "m" is recorded as Month here even if it means minutes,
    // which resolve_minutes() decides later.
    const auto w = static_cast<std::uint32_t>(std::min<std::size_t>(run, 5));
    switch (letter) {
      case 'y': add_date(DateField::Year, run <= 2 ? 2 : 4); return;
      case 'm':
        if (run <= 2) add_date(DateField::Month, w);
        else add_date(DateField::MonthName, run >= 6 ? 4 : w);
        return;
      case 'd':
        if (run <= 2) add_date(DateField::Day, w);
        else add_date(DateField::WeekdayName, std::min<std::uint32_t>(w, 4));
        return;
      case 'h': add_date(DateField::Hour, std::min<std::uint32_t>(w, 2)); return;
      default: add_date(DateField::Second, std::min<std::uint32_t>(w, 2)); return;
    }
  }

  // The content of "[...]": a condition, a colour, a currency or locale tag,
  // an elapsed-time code, or a digit-script tag (the digits stay ASCII).
  Status bracket(std::string_view body) {
    if (body.empty()) return fail("number format: empty brackets");
    // Spaces before the operator are allowed, and condition() receives the body from the operator
    // on.
    const std::size_t op_at = body.find_first_not_of(' ');
    if (op_at != std::string_view::npos && (body[op_at] == '<' || body[op_at] == '>' || body[op_at] == '='))
      return condition(body.substr(op_at));
    if (body[0] == '$') {
      // Only the text between "$" and the first "-" is shown. For "$USD-409" the dash is at 4, so
      // three characters from offset 1 give "USD"; for "$-409" the length is 0 and no piece is
      // added.
      const std::size_t dash = body.find('-');
      add_literal(body.substr(1, (dash == std::string_view::npos ? body.size() : dash) - 1));
      return {};
    }
    const char first = lower_ascii(body[0]);
    if (first == 'h' || first == 'm' || first == 's') {
      // All letters must match, so "[hh]" is elapsed hours, while "[magenta]" starts with "m" but
      // goes on to the colour names.
      bool same = true;
      for (char c : body) same = same && lower_ascii(c) == first;
      if (same) {
        const auto width = static_cast<std::uint32_t>(std::min<std::size_t>(body.size(), 32));
        add_date(first == 'h' ? DateField::ElapsedHours
                 : first == 'm' ? DateField::ElapsedMinutes
                                : DateField::ElapsedSeconds,
                 width);
        return {};
      }
    }
    static constexpr std::array<std::string_view, 8> kColours = {"black", "blue",  "cyan",  "green",
                                                                 "magenta", "red", "white", "yellow"};
    // A colour is accepted but leaves no trace in the section. Comparing sizes first turns the
    // prefix test into a whole-word match.
    for (std::string_view colour : kColours)
      if (body.size() == colour.size() && starts_with_nocase(body, 0, colour)) return {};
    for (std::string_view prefix : {std::string_view("color"), std::string_view("dbnum"), std::string_view("natnum")}) {
      if (!starts_with_nocase(body, 0, prefix)) continue;
      std::string_view digits = body.substr(prefix.size());
      while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
      // Spaces between the word and its number are allowed, as in "[Color 12]". A missing or
      // unreadable number leaves the loop and ends as an unknown bracket. Only "color" has a
      // range, 1 to 56.
      const auto n = parse_whole_number<std::uint32_t>(digits);
      if (!n) break;
      if (prefix == "color" && (*n < 1 || *n > 56)) return fail("number format: colour number out of range");
      return {};
    }
    return fail("number format: unknown bracket [" + std::string(body) + "]");
  }

  Status condition(std::string_view body) {
    if (section_.condition) return fail("number format: two conditions in one section");
    // The operator is used without a check because bracket() calls this only when the body starts
    // with "<", ">" or "=". Spaces on both sides of the number are trimmed, so "[> 100 ]" has the
    // bound 100.
    const auto op = leading_compare_op(body);
    std::string_view number = body.substr(op->length);
    while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
    while (!number.empty() && number.back() == ' ') number.remove_suffix(1);
    const auto bound = parse_decimal_float(number);
    if (!bound) return fail("number format: bad condition [" + std::string(body) + "]");
    section_.condition = FormatCondition{op->op, *bound};
    return {};
  }

  // ---- deciding what the pieces mean ------------------------------------

  bool has(Raw raw) const {
    for (const RawToken& t : raw_)
      if (t.raw == raw) return true;
    return false;
  }

  // A literal token for `piece`, which goes to the end of the literals.
  FormatToken new_literal(std::string_view piece) {
    // The token holds offsets and not pointers, so it stays valid as the string grows. Each call
    // lengthens the string.
    FormatToken t;
    t.text_begin = static_cast<std::uint32_t>(section_.literals.size());
    section_.literals += piece;
    t.text_end = static_cast<std::uint32_t>(section_.literals.size());
    return t;
  }

  // Literal text appended to `out`, joined to a literal just before it.
  void push_literal(std::vector<FormatToken>& out, std::string_view piece) {
    // The offset test matters because tokenize() has already stored all the quoted text. With
    // "a"%"b" the string is "ab" when "%" arrives; "a" ends at 1, not 2, so extending it would
    // take in the "b", and "%" gets its own token at 2 to 3. In 0"x"% the "x" does end the string
    // and grows to "x%".
    if (!out.empty() && out.back().kind == FormatTokenKind::Literal &&
        out.back().text_end == section_.literals.size()) {
      section_.literals += piece;
      out.back().text_end = static_cast<std::uint32_t>(section_.literals.size());
      return;
    }
    out.push_back(new_literal(piece));
  }

  // A point, comma, percent sign or slash that shows itself.
  void keep_as_literal(std::vector<FormatToken>& out, Raw raw) {
    push_literal(out, raw == Raw::Point ? "." : raw == Raw::Comma ? "," : raw == Raw::Percent ? "%" : "/");
  }

  // Tries the kinds from the most exclusive to the least. "@" and "General" each refuse date
  // codes, digits and exponents, and date codes come before numbers. An empty section, or one with
  // only literal text, falls through to number_section() and becomes a Number section without
  // placeholders.
  Result<FormatSection> classify() {
    const bool date = has(Raw::Date);
    if (has(Raw::Text)) {
      if (date || has(Raw::Digit) || has(Raw::General) || has(Raw::Exponent))
        return fail("number format: '@' among number codes");
      return plain(SectionKind::Text);
    }
    if (has(Raw::General)) {
      if (date || has(Raw::Digit) || has(Raw::Exponent)) return fail("number format: 'General' among other codes");
      return plain(SectionKind::General);
    }
    if (date) return date_section();
    return number_section();
  }

  // A section whose only codes are "@" or "General": everything else shows itself.
  Result<FormatSection> plain(SectionKind kind) {
    section_.kind = kind;
    for (const RawToken& r : raw_) {
      switch (r.raw) {
        case Raw::Literal: section_.tokens.push_back(r.token); break;
        case Raw::Text:
        case Raw::General: {
          FormatToken t;
          t.kind = r.raw == Raw::Text ? FormatTokenKind::Text : FormatTokenKind::General;
          section_.tokens.push_back(t);
          ++section_.text_inserts;
          break;
        }
        case Raw::FixedDenominator: break;  // only after a digit placeholder, which these sections lack
        default: keep_as_literal(section_.tokens, r.raw);
      }
    }
    return std::move(section_);
  }

  // Copies date codes and text, joins a point and its zeros into a SubSecond token, and settles
  // "m" once all tokens are in place. Digits outside such a fraction, percent signs and exponents
  // are errors.
  Result<FormatSection> date_section() {
    section_.kind = SectionKind::DateTime;
    std::vector<FormatToken>& out = section_.tokens;
    int elapsed = 0;
    for (std::size_t i = 0; i < raw_.size(); ++i) {
      const RawToken& r = raw_[i];
      switch (r.raw) {
        case Raw::Literal: out.push_back(r.token); break;
        case Raw::Comma:
        case Raw::Slash: keep_as_literal(out, r.raw); break;
        case Raw::Date: {
          const DateField f = r.token.field;
          if (f == DateField::ElapsedHours || f == DateField::ElapsedMinutes || f == DateField::ElapsedSeconds) {
            // The limit is for the whole section, so "[h]:mm:ss" is accepted and "[h]:[mm]" is
            // refused.
            if (++elapsed > 1) return fail("number format: more than one elapsed-time code");
            section_.elapsed = true;
          }
          if (f == DateField::AmPm || f == DateField::AP || f == DateField::ap) section_.twelve_hour = true;
          out.push_back(r.token);
          break;
        }
        case Raw::Point: {
          // ".0" to ".000" after seconds: a fraction of a second.
          std::size_t zeros = 0;
          // Only "0" counts here, not "#" or "?". In "ss.00" two zeros are found, the token gets
          // index 2, and `i` skips both digits so that they don't reach the error in the default
          // case.
          while (i + 1 + zeros < raw_.size() && raw_[i + 1 + zeros].raw == Raw::Digit &&
                 raw_[i + 1 + zeros].token.placeholder == '0')
            ++zeros;
          if (zeros == 0) {
            keep_as_literal(out, r.raw);
            break;
          }
          if (!follows_seconds(out)) return fail("number format: a fraction of a second without seconds");
          if (zeros > kMaxSubsecondDigits) return fail("number format: more than three digits of a second");
          FormatToken t;
          t.kind = FormatTokenKind::Date;
          t.field = DateField::SubSecond;
          t.index = static_cast<std::uint32_t>(zeros);
          out.push_back(t);
          // With several fractions in a section, the widest one sets the section's precision.
          section_.subsecond_digits = std::max(section_.subsecond_digits, t.index);
          i += zeros;
          break;
        }
        default: return fail("number format: number codes among date codes");
      }
    }
    // Has to wait until the loop is done, since an "m" may depend on a seconds code further on.
    // Setting `calendar` before this would make "h:mm" look as if it showed a month.
    resolve_minutes(out);
    // Whether a date is shown at all, counted once "m" has become minutes
    // where it is.
    for (const FormatToken& t : out)
      if (t.kind == FormatTokenKind::Date &&
          (t.field == DateField::Year || t.field == DateField::Month || t.field == DateField::MonthName ||
           t.field == DateField::Day || t.field == DateField::WeekdayName))
        section_.calendar = true;
    return std::move(section_);
  }

  // AM/PM markers are date tokens but are passed over like literals when looking for a
  // neighbouring code.
  static bool is_code(const FormatToken& t) {
    return t.kind == FormatTokenKind::Date && t.field != DateField::AmPm && t.field != DateField::AP &&
           t.field != DateField::ap;
  }

  // Only the nearest code before the point is examined. "ss AM/PM.0" is therefore accepted, and
  // "ss:mm.0" is not.
  static bool follows_seconds(const std::vector<FormatToken>& out) {
    for (std::size_t k = out.size(); k-- > 0;) {
      if (!is_code(out[k])) continue;
      return out[k].field == DateField::Second || out[k].field == DateField::ElapsedSeconds;
    }
    return false;
  }

  // "m" and "mm" are minutes right after an hour code or right before a
  // seconds code (literals and AM/PM in between do not count), months
  // everywhere else.
  static void resolve_minutes(std::vector<FormatToken>& out) {
    for (std::size_t k = 0; k < out.size(); ++k) {
      // Only one or two letters can turn into minutes; "mmm" is already a MonthName. In
      // "yyyy-mm-dd hh:mm:ss" the first "mm" stands between year and day and stays a month, and
      // the second follows the hour and becomes minutes.
      if (out[k].kind != FormatTokenKind::Date || out[k].field != DateField::Month) continue;
      bool minute = false;
      // The nearest code on each side decides. Earlier tokens are already settled, so in "h:mm:mm"
      // the second "mm" sees Minute before it, finds no code after it, and stays a month.
      for (std::size_t j = k; j-- > 0;) {
        if (!is_code(out[j])) continue;
        minute = out[j].field == DateField::Hour || out[j].field == DateField::ElapsedHours;
        break;
      }
      for (std::size_t j = k + 1; !minute && j < out.size(); ++j) {
        if (!is_code(out[j])) continue;
        minute = out[j].field == DateField::Second || out[j].field == DateField::ElapsedSeconds ||
                 out[j].field == DateField::SubSecond;
        break;
      }
      if (minute) out[k].field = DateField::Minute;
    }
  }

  Result<FormatSection> number_section() {
    // The size of `raw_` stands for "not found". A slash makes a fraction only with a placeholder
    // directly before it and a placeholder or fixed denominator directly after it, so "0 / 0" is a
    // plain number with a literal slash. An exponent takes precedence over a fraction.
    std::size_t exponent_at = raw_.size();
    std::size_t slash_at = raw_.size();
    for (std::size_t i = 0; i < raw_.size(); ++i) {
      if (raw_[i].raw == Raw::Exponent && exponent_at == raw_.size()) exponent_at = i;
      if (raw_[i].raw == Raw::Slash && slash_at == raw_.size() && i > 0 && raw_[i - 1].raw == Raw::Digit &&
          i + 1 < raw_.size() && (raw_[i + 1].raw == Raw::Digit || raw_[i + 1].raw == Raw::FixedDenominator))
        slash_at = i;
    }
    if (exponent_at < raw_.size()) return scientific_section(exponent_at);
    if (slash_at < raw_.size()) return fraction_section(slash_at);
    return decimal_section();
  }

  // Numbers the placeholders of a part from 0, left to right. The counter is the section's own
  // field, so it ends up as the number of digits in that part.
  FormatToken digit_of(const RawToken& r, DigitPart part, std::uint32_t& counter) {
    FormatToken t = r.token;
    t.part = part;
    t.index = counter++;
    return t;
  }

  // Digits, a decimal point, commas and percent signs over raw_[begin, end):
  // the plain number and the mantissa of a scientific one.
  void number_run(std::size_t begin, std::size_t end, bool allow_grouping) {
    std::vector<FormatToken>& out = section_.tokens;
    // The last placeholder of the whole part: a comma after it scales.
    std::size_t last_whole_digit = begin;
    // Stops at the first point, since a comma after the point needs no such comparison.
    for (std::size_t i = begin; i < end && raw_[i].raw != Raw::Point; ++i)
      if (raw_[i].raw == Raw::Digit) last_whole_digit = i;
    bool after_point = false;
    bool scaling_run = false;  // the previous piece was a placeholder or a scaling comma
    for (std::size_t i = begin; i < end; ++i) {
      const RawToken& r = raw_[i];
      const bool was_scaling_run = scaling_run;
      scaling_run = false;
      switch (r.raw) {
        case Raw::Digit:
          if (after_point) section_.fraction_placeholders += r.token.placeholder;
          out.push_back(after_point ? digit_of(r, DigitPart::Fraction, section_.fraction_digits)
                                    : digit_of(r, DigitPart::Integer, section_.integer_digits));
          scaling_run = true;
          break;
        case Raw::Point:
          if (after_point) {
            keep_as_literal(out, r.raw);
            break;
          }
          after_point = true;
          section_.has_point = true;
          out.push_back(FormatToken{.kind = FormatTokenKind::Point});
          break;
        case Raw::Comma: {
          // Looks at the immediate neighbours, so a literal between comma and digit prevents
          // grouping. The comma leaves no token in either case; in a mantissa, where grouping is
          // not allowed, it has no effect at all.
          const bool between_digits =
              !after_point && i > begin && raw_[i - 1].raw == Raw::Digit && i + 1 < end && raw_[i + 1].raw == Raw::Digit;
          if (between_digits) {
            section_.grouping = section_.grouping || allow_grouping;
          } else if (was_scaling_run && (after_point || i > last_whole_digit)) {
            ++section_.scaling_commas;
            scaling_run = true;
          } else {
            keep_as_literal(out, r.raw);
          }
          break;
        }
        case Raw::Percent:
          // The sign is counted and also kept as visible text.
          ++section_.percent_signs;
          keep_as_literal(out, r.raw);
          break;
        case Raw::Literal: out.push_back(r.token); break;
        case Raw::FixedDenominator:
          // Only after a bar that is no fraction's: the digits show themselves.
          push_literal(out, std::to_string(r.denominator));
          break;
        default: keep_as_literal(out, r.raw);
      }
    }
  }

  Result<FormatSection> decimal_section() {
    section_.kind = SectionKind::Number;
    number_run(0, raw_.size(), true);
    // Has to follow number_run(), because only then are both digit counts known.
    if (section_.integer_digits == 0 && section_.fraction_digits == 0 && section_.has_point) {
      // Without placeholders the number is not shown, and its point is text.
      section_.has_point = false;
      for (FormatToken& t : section_.tokens)
        if (t.kind == FormatTokenKind::Point) t = new_literal(".");
    }
    return std::move(section_);
  }

  Result<FormatSection> scientific_section(std::size_t exponent_at) {
    section_.kind = SectionKind::Scientific;
    // The mantissa follows the same rules as a plain number except for grouping, so a comma at its
    // end still scales. After the exponent, commas and points are only text.
    number_run(0, exponent_at, false);
    section_.tokens.push_back(raw_[exponent_at].token);
    for (std::size_t i = exponent_at + 1; i < raw_.size(); ++i) {
      const RawToken& r = raw_[i];
      if (r.raw == Raw::Digit) {
        section_.tokens.push_back(digit_of(r, DigitPart::Exponent, section_.exponent_digits));
      } else if (r.raw == Raw::Literal) {
        section_.tokens.push_back(r.token);
      } else if (r.raw == Raw::Exponent) {
        return fail("number format: two exponents");
      } else if (r.raw == Raw::Percent) {
        ++section_.percent_signs;
        keep_as_literal(section_.tokens, r.raw);
      } else {
        keep_as_literal(section_.tokens, r.raw);
      }
    }
    return std::move(section_);
  }

  Result<FormatSection> fraction_section(std::size_t slash_at) {
    section_.kind = SectionKind::Fraction;
    // The numerator is the run of placeholders right before the bar; the
    // placeholders before it, if any, show the whole part.
    std::size_t numerator_from = slash_at;
    while (numerator_from > 0 && raw_[numerator_from - 1].raw == Raw::Digit) --numerator_from;
    std::vector<FormatToken>& out = section_.tokens;
    for (std::size_t i = 0; i < raw_.size(); ++i) {
      const RawToken& r = raw_[i];
      switch (r.raw) {
        case Raw::Digit:
          if (i < numerator_from) out.push_back(digit_of(r, DigitPart::Integer, section_.integer_digits));
          else if (i < slash_at) out.push_back(digit_of(r, DigitPart::Numerator, section_.numerator_digits));
          else if (i == slash_at + 1 || (i > slash_at && raw_[i - 1].raw == Raw::Digit))
            out.push_back(digit_of(r, DigitPart::Denominator, section_.denominator_digits));
          else return fail("number format: digit placeholders after a fraction");
          break;
        case Raw::Slash:
          if (i == slash_at) out.push_back(FormatToken{.kind = FormatTokenKind::Slash});
          else keep_as_literal(out, r.raw);
          break;
        case Raw::FixedDenominator:
          if (i == slash_at + 1) {
            section_.fixed_denominator = r.denominator;
            // One token stands for the entire fixed denominator, while the digit count gives its
            // printed length: 16 counts as 2.
            section_.denominator_digits = static_cast<std::uint32_t>(std::to_string(r.denominator).size());
            FormatToken t;
            t.kind = FormatTokenKind::Digit;
            t.part = DigitPart::Denominator;
            t.placeholder = '0';
            out.push_back(t);
          }
          break;
        case Raw::Point: return fail("number format: a decimal point in a fraction");
        case Raw::Percent:
          ++section_.percent_signs;
          keep_as_literal(out, r.raw);
          break;
        case Raw::Literal: out.push_back(r.token); break;
        default: keep_as_literal(out, r.raw);
      }
    }
    return std::move(section_);
  }
};

}  // namespace

Result<NumberFormat> parse_number_format(std::string_view code) {
  NumberFormat format;
  // An empty code is valid and is marked by a flag, with no sections at all.
  if (code.empty()) {
    format.empty_code = true;
    return format;
  }
  QV_ASSIGN_OR_RETURN(auto pieces, split_sections(code));
  std::vector<FormatSection> sections;
  sections.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    QV_ASSIGN_OR_RETURN(auto section, SectionReader(piece).read());
    sections.push_back(std::move(section));
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // Conditions are allowed on the first section, or on the first and second together.
    if (!sections[i].condition) continue;
    if (i >= 2) return fail("number format: a condition on the third or fourth section");
    if (i == 1 && !sections[0].condition) return fail("number format: a condition on the second section only");
  }
  // A fourth section becomes the text section whatever its kind, and an "@" in any of the first
  // three is then refused below.
  if (sections.size() == kMaxSections) {
    format.text = std::move(sections.back());
    sections.pop_back();
  }
  // With fewer than four sections, the one with "@" becomes the text section wherever it stands,
  // and the rest keep their order. "@" alone therefore leaves `numbers` empty.
  for (FormatSection& s : sections) {
    if (s.kind != SectionKind::Text) {
      format.numbers.push_back(std::move(s));
    } else if (format.text) {
      return fail("number format: '@' in more than one section");
    } else {
      format.text = std::move(s);
    }
  }
  return format;
}

}  // namespace quarvid

// The small criteria language of the conditional functions (SUMIF, COUNTIF,
// COUNTIFS, the database functions, ...): '>=10', "<>done", "a*", or a plain
// value. A criteria argument is parsed once per call and then tested against
// every candidate; neither step fails.
//
// A criterion is an operator and an operand, and the operand's kind says
// which values it compares with, as the applications that write workbooks
// compute it:
// - a number (23, "23", "=23", a reference to an empty cell, which is 0):
//   the numbers (and Dates) equal to it, each taken as a double and
//   compared exactly (0.1+0.2 is not 0.3, as with the formula operator
//   "="), and the texts that read as it; "<23" the numbers below it, never
//   Booleans, texts or blanks;
// - "TRUE"/"FALSE" in any case, or a Boolean: Booleans only (FALSE < TRUE);
// - an error value or its text ("#N/A"): the cells holding that error;
// - a pattern ("a*", "?b", "~*" a literal star, "a~~b" the text "a~b": any
//   text holding "*", "?" or "~"), after "=", "<>" or none: the texts
//   matching it (or, after "<>", every value but those);
// - any other text: texts equal to it with A-Z folded ("" also selects
//   blanks), or ordered against it; "=" alone selects blanks, "<>" alone
//   every value that is not blank (a formula's "" included).
// "<>" before an operand selects exactly the values "=" with it does not,
// so the two split every range between them, but for a number: "<>23"
// leaves out the numbers equal to 23 only, so the texts that read as 23 are
// selected by both "23" and "<>23", as the applications count them. In a
// database's criteria range a plain text (no operator) selects the texts
// beginning with it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/compare_op.h"
#include "types/unicode.h"
#include "types/value.h"

namespace quarvid {

// A wildcard pattern split once into its matching steps.
struct WildcardProgram;

struct Criterion {
  // The operand's kind, which decides the values the criterion compares with.
  enum class Kind : std::uint8_t {
    Blank = 0,  // "=" alone (Eq) or "<>" alone (Ne)
    Number,     // `number`
    Boolean,    // `value`
    Error,      // `value`
    Text,       // `text` as written
    Wildcard,   // `text`: the pattern, upper-cased (Eq or Ne)
    Prefix,     // `text` as written: texts beginning with it (Eq)
    Other,      // `value` of another kind (an array): lookup_equal (Eq)
  };

  Kind kind = Kind::Blank;
  CompareOp op = CompareOp::Eq;
  Value value;
  double number = 0;
  std::string text;
  std::shared_ptr<const WildcardProgram> program;  // Wildcard: `text` compiled
};

// A criteria argument of COUNTIF, SUMIF, ... (the evaluated value).
Criterion parse_criterion(const Value& criteria);
// A cell below a database's criteria header (not empty).
Criterion parse_database_criterion(const Value& criteria);

// A wildcard over long texts may work long: every so many of its steps are
// an interrupt point (types/interrupt_watch.h), and once the host said stop
// it answers false without finishing. A scan that matches wildcards checks
// interrupt_seen() before its answers count.
bool criterion_matches(const Value& value, const Criterion& criterion);
// The pattern an exact lookup's value stands for (MATCH with 0, VLOOKUP and
// HLOOKUP with FALSE, XMATCH and XLOOKUP with match mode 2): a text holding
// "*", "?" or "~" is a Wildcard criterion ("=" and no other operator: its "<"
// or "=" is a character of the text), which criterion_matches tests as
// the conditional functions do; any other value is no pattern.
std::optional<Criterion> lookup_pattern(const Value& lookup);
// Whether a text matches a Wildcard criterion's pattern ("<>" aside), with
// the same interrupt points.
bool pattern_matches(std::string_view text, const Criterion& criterion);

// The literal beginning every text a Wildcard criterion's pattern matches
// has once upper-cased (the pattern's characters up to its first "*" or
// "?", "~" escapes read), and whether the pattern is that beginning and
// stars only, so that every text whose upper-case form begins with it
// matches.
struct PatternHead {
  std::string text;
  bool then_anything = false;
};
PatternHead pattern_head(const Criterion& criterion);

// Whole-text match: "*" any run, "?" one character, "~" makes the next "*",
// "?" or "~" literal. The caller upper-cases both sides.
bool wildcard_match(std::string_view text, std::string_view pattern);
// The first position, in characters from 0 and at or after `from`, at which
// a run of `text` matches `pattern`, read as wildcard_match reads it but
// free to end before the text does (SEARCH). The caller upper-cases both
// sides.
std::optional<std::size_t> pattern_position(const std::vector<char32_t>& text, std::string_view pattern,
                                            std::size_t from);

// The case rule of criteria texts and database field names: same byte length,
// equal once A-Z are folded (wildcards use the full Unicode upper-case
// mapping on both sides).
inline bool ascii_ieq(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

}  // namespace quarvid

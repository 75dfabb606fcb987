// Random and adversarial formula texts through the parser and the evaluator:
// every one must give a tree or a message, never a crash or a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "formula/eval.h"
#include "formula/functions/registry.h"
#include "formula/parser.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

// Parses and, when that succeeds, evaluates; true when a tree was built.
bool exercise(const Sheet& sheet, const std::string& text) {
  // Both entry points must accept or refuse the same texts, since one returns only the tree and
  // the other also the references found in it.
  auto tree = parse_formula(text);
  auto with_refs = parse_formula_with_refs(text);
  EXPECT_EQ(tree.has_value(), with_refs.has_value()) << text;
  if (!tree) {
    // A refusal has to carry a message. It is a normal outcome here, so callers that care about
    // acceptance check the returned flag themselves.
    EXPECT_FALSE(tree.error().message.empty());
    return false;
  }
  EvalContext ctx{sheet, nullptr, worksheet_functions()};
  auto value = eval_node(*tree, ctx);
  if (!value) {
    EXPECT_FALSE(value.error().message.empty());
  }
  // The root's children are also evaluated one by one as arguments, even when the root itself gave
  // an error. That reaches operands the root may have skipped, and parts of a LET outside its
  // bindings. The results are dropped because only returning matters.
  for (const FormulaExpr& arg : tree->children) (void)eval_arg_values(arg, ctx);
  return true;
}

// Arguments are row, then column, so column A holds 1, 2.5 and "text", and column B holds #N/A,
// TRUE, an array and NaN in B4. The texts below name these cells on purpose: "B3&B3" joins arrays
// and "MAX(B4)" meets the NaN.
Sheet sample_sheet() {
  Sheet sheet;
  sheet.put_value(1, 1, Value::integer(1));
  sheet.put_value(2, 1, Value::floating(2.5));
  sheet.put_value(3, 1, Value::str("text"));
  sheet.put_value(1, 2, Value::error(ErrorKind::NA));
  sheet.put_value(2, 2, Value::boolean(true));
  sheet.put_value(3, 2, Value::array({Value::integer(1), Value::str("x")}));
  sheet.put_value(4, 2, Value::floating(std::numeric_limits<double>::quiet_NaN()));
  return sheet;
}

std::string repeated(const std::string& piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(FormulaFuzz, AdversarialTexts) {
  const Sheet sheet = sample_sheet();
  // The long cases stress different dimensions: nesting (calls, parentheses, signs), operator
  // chains that are flat text but nest to the left as trees, the width of one call (100,001
  // arguments), and the length of single numbers, names and texts.
  const std::string deep_calls = repeated("SUM(", 5000) + "1" + repeated(")", 5000);
  const std::string deep_parens = repeated("(", 200000) + "1" + repeated(")", 200000);
  const std::string deep_neg = repeated("-(", 100000) + "1";
  const std::string chain = "A1" + repeated("+A1", 100000);
  const std::string concat_chain = "\"x\"" + repeated("&A2", 100000);
  const std::string compare_chain = "1" + repeated("=1", 100000);
  const std::string wide_call = "SUM(" + repeated("1,", 100000) + "1)";
  const std::string huge_number = repeated("9", 100000);
  const std::string huge_fraction = "0." + repeated("0", 100000) + "1";
  const std::string huge_row = "A" + repeated("9", 1000);
  const std::string huge_column = repeated("Z", 10000) + "1";
  const std::string long_name = repeated("ABC", 10000) + "(1)";
  const std::string long_text = "\"" + repeated("ab\"\"", 50000) + "\"";
  const std::string unterminated = "\"" + repeated("a", 100000);
  // Every apostrophe after the first belongs to a doubled pair, which stands for one apostrophe
  // inside the name, so the quoted name never closes.
  const std::string unterminated_sheet = "'" + repeated("a''", 10000);
  const std::string blanks = repeated(" \t", 50000) + "1" + repeated(" ", 50000);
  const std::string equals = repeated("=", 100000) + "1";
  const std::string* long_cases[] = {&deep_calls,   &deep_parens,  &deep_neg,    &chain,
                                     &concat_chain, &compare_chain, &wide_call,  &huge_number,
                                     &huge_fraction, &huge_row,    &huge_column, &long_name,
                                     &long_text,    &unterminated, &unterminated_sheet,
                                     &blanks,       &equals};
  for (const std::string* text : long_cases) exercise(sheet, *text);

  // The bounded depth still leaves room for long legitimate chains, and
  // evaluating the deepest accepted tree is safe.
  const std::size_t depth = kMaxFormulaDepth;
  // One operand plus depth - 1 operators makes exactly the allowed number of levels.
  EXPECT_TRUE(exercise(sheet, "A1" + repeated("+A1", depth - 1)));
  EXPECT_TRUE(exercise(sheet, repeated("SUM(1+", kMaxCallNesting) + "1" + repeated(")", kMaxCallNesting)));
  EXPECT_TRUE(exercise(sheet, repeated("MAX(A1:B2,", kMaxCallNesting) + "1" + repeated(")", kMaxCallNesting)));
  // Each repetition spends a level on the operator and one on the parenthesis, hence half the
  // depth.
  EXPECT_TRUE(exercise(sheet, repeated("1+(", depth / 2 - 1) + "1" + repeated(")", depth / 2 - 1)));
  EXPECT_TRUE(exercise(sheet, repeated("-(", depth / 2 - 1) + "1" + repeated(")", depth / 2 - 1)));
  // Every LET binds X again, so the innermost X is looked up under kMaxCallNesting bindings of the
  // same name.
  EXPECT_TRUE(exercise(sheet, repeated("LET(X,1,", kMaxCallNesting) + "X" + repeated(")", kMaxCallNesting)));
  EXPECT_TRUE(exercise(sheet, repeated("(", depth - 1) + "1" + repeated(")", depth - 1)));

  // Half-written references, cut-off UTF-8 sequences, rows at the 32-bit limit and calls with
  // empty or surplus arguments. Some parse and some do not, so the result is ignored.
  const char* odd[] = {
      "", "=", "==", "'", "''", "'!", "''!", "!A1", "$", "$$", "A$$1", "$A$", "A1:", "A1:$", ":", "A1::B2",
      "SUM(A1:B2", "SUM(,)", "()", ")(", "\"", "\"\"\"", "1.", "1..", "..", "1e", "A1!", "Sheet!",
      "Sheet!A", "'a'!$", "\xff\xfe", "\xc3", "\xe2\x82", "A1\xc3", "\"\xff\"", "\xf0\x9f\x98\x80!A1",
      "_!A1", "_", "\x01", "1\x00", "SUM(A0:A0)", "A4294967295:XFD1", "A1:ZZZZZZZZZZZ4294967295",
      "SUM(A1:ZZZZZZZZZZZ4294967295)", "MAX(B4)", "-B3", "B3&B3", "A3<A3", "1/0/0", "LET(X,1/0,X+X)",
      "LET(,1,2)", "LET(X,,X)", "FOO(1,2,3)", "TRUE(1)", "FALSE()", "PI(", "A1 (", "A1 ()", "-\"\"",
  };
  for (const char* text : odd) exercise(sheet, text);
}

TEST(FormulaFuzz, RandomTexts) {
  const Sheet sheet = sample_sheet();
  // Pieces that build mostly well-formed formulas, mixed with stray bytes.
  const char* pieces[] = {"A1", "B2", "$C$3", "A1:B3", "B4:A1", "1", "2.5", "0", "99999999999999999999",
                          "\"t\"", "\"\"", "TRUE", "FALSE", "+", "-", "*", "/", "&", "=", "<>", "<", "<=",
                          ">", ">=", "(", ")", ",", "SUM(", "MAX(", "MIN(", "LET(", "X", "FOO(", " ", "'S'!",
                          "S!", "$", ":", ".", "\"", "'", "\xc3\xa9", "\n", "\t", "A0", "XFD1048576",
                          // Every family gets random arguments too.
                          "IF(", "AND(", "ROUND(", "ABS(", "MOD(", "AVERAGE(", "COUNTIF(", "SUMIF(",
                          "INDEX(", "MATCH(", "VLOOKUP(", "CHOOSE(", "OFFSET(", "SEQUENCE(", "MAP(",
                          "LAMBDA(", "SCAN(", "SORT(", "UNIQUE(", "TEXT(", "MID(", "CONCAT(", "DATE(",
                          "EDATE(", "NPV(", "DSUM(", "ISERROR(", "IFERROR(", "RANK(", "NORM.INV("};
  // The fixed seed and plain remainders instead of library distributions give the same sequence of
  // texts on each run; the deadline changes only how many of them are reached.
  std::mt19937_64 rng(20261214);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int built = 0, runs = 0;
  // The clock is read only between texts, so it limits the total time but cannot interrupt a text
  // that hangs.
  for (; runs < 200000 && std::chrono::steady_clock::now() < deadline; ++runs) {
    std::string text;
    // From 0 to 23 pieces; 0 gives the empty text.
    const std::size_t n = rng() % 24;
    for (std::size_t i = 0; i < n; ++i) {
      // About one piece in sixteen is a raw byte from 0 to 255, which may break a UTF-8 sequence
      // or put a NUL inside the text.
      if (rng() % 16 == 0) {
        text.push_back(static_cast<char>(rng() % 256));
      } else {
        text += pieces[rng() % std::size(pieces)];
      }
    }
    if (exercise(sheet, text)) ++built;
  }
  // Guards against a loop that passes by doing nothing: too few runs means texts became very slow,
  // and no tree built means the evaluator was never reached.
  EXPECT_GT(runs, 1000);
  EXPECT_GT(built, 0);
}

}  // namespace
}  // namespace quarvid

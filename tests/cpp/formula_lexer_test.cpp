#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formula/formula_lexer.h"

namespace quarvid {
namespace {

// Each token as "<kind letter>:<text>", joined by blanks.
std::string tokens_of(std::string_view text) {
  static const char kKinds[] = {'T', 'Q', 'B', 'E', 'N', 'I', 'O'};
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const FormulaToken t = next_formula_token(text, pos);
    if (t.kind == FormulaTokenKind::Other && text[pos] == ' ') {
      pos = t.end;
      continue;
    }
    if (!out.empty()) out.push_back(' ');
    out.push_back(kKinds[static_cast<int>(t.kind)]);
    out.push_back(':');
    out.append(text.substr(t.start, t.end - t.start));
    pos = t.end;
  }
  return out;
}

TEST(FormulaLexer, TokensOfStoredFormulas) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  const Case cases[] = {
      {R"(SUM(A1:B2)&"a""b")", R"(I:SUM O:( I:A1 O:: I:B2 O:) O:& T:"a""b")"},
      {"'It''s'!A1+Data!$B$2", "Q:'It''s' O:! I:A1 O:+ I:Data O:! O:$ I:B O:$ N:2"},
      {"Table1[[#This Row],[Qty]]*2.5E+10", "I:Table1 B:[[#This Row],[Qty]] O:* N:2.5E+10"},
      {"IFERROR(#N/A,#DIV/0!)", "I:IFERROR O:( E:#N/A O:, E:#DIV/0! O:)"},
      // An error value ends where its text does, and a spill's "#" is alone:
      // "/" after either divides.
      {"#N/A/A2+#div/0!/B3-#GETTING_DATA/2", "E:#N/A O:/ I:A2 O:+ E:#div/0! O:/ I:B3 O:- E:#GETTING_DATA O:/ N:2"},
      {"A1#/B2", "I:A1 E:# O:/ I:B2"},
      {".5+1e3+2E", "N:.5 O:+ N:1e3 O:+ N:2 I:E"},
      {"_xlfn.XLOOKUP(x,\\y,z?)", "I:_xlfn.XLOOKUP O:( I:x O:, I:\\y O:, I:z? O:)"},
      {"{1,2;3,4}", "O:{ N:1 O:, N:2 O:; N:3 O:, N:4 O:}"},
      {"\"open", "T:\"open"},
      {"'open", "Q:'open"},
      {"[a[b]", "B:[a[b]"},
      // A workbook named by a quoted text closes after the quote; a table's
      // column keeps the escape reading.
      {"['file:///C:/x.ods']Tabelle1!A2", "B:['file:///C:/x.ods'] I:Tabelle1 O:! I:A2"},
      {"['C:/a]b''s [x].ods']!N", "B:['C:/a]b''s [x].ods'] O:! I:N"},
      {"T['[x']]+['#a]", "I:T B:['[x']] O:+ B:['#a]"},
      {"['open", "B:['open"},
      {"\xC3\xA9t\xC3\xA9!A1", "I:\xC3\xA9t\xC3\xA9 O:! I:A1"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text), c.tokens) << c.text;
}

// Tokens tile any text: each starts where the previous ended and is not empty.
TEST(FormulaLexer, TokensTileArbitraryText) {
  std::mt19937 rng(7);
  const std::string alphabet = "\"'[]#!/.eE+-09aZ_\\?(),{} \xC3\xA9";
  for (int round = 0; round < 2000; ++round) {
    std::string text(rng() % 24 + 1, ' ');
    for (char& ch : text) ch = alphabet[rng() % alphabet.size()];
    std::size_t pos = 0;
    while (pos < text.size()) {
      const FormulaToken t = next_formula_token(text, pos);
      ASSERT_EQ(t.start, pos) << text;
      ASSERT_GT(t.end, t.start) << text;
      ASSERT_LE(t.end, text.size()) << text;
      pos = t.end;
    }
  }
}

TEST(FormulaLexer, QuotedRunsAndSheetNames) {
  EXPECT_EQ(quoted_run_end(R"("a""b"&1)", 0), 6u);
  EXPECT_EQ(quoted_run_end("''''!A1", 0), 4u);
  EXPECT_FALSE(quoted_run_end("'a''", 0).has_value());
  EXPECT_FALSE(quoted_run_end("\"", 0).has_value());
  std::string out;
  append_unquoted(out, "It''s ''x''", '\'');
  EXPECT_EQ(out, "It's 'x'");

  EXPECT_EQ(bare_sheet_name_end("Sheet_2!A1", 0), 7u);
  EXPECT_EQ(bare_sheet_name_end("_x\xC3\xA9\xC2\xB2!A1", 0), 6u);  // letters and numerals of any script
  EXPECT_EQ(bare_sheet_name_end("2nd!A1", 0), 0u);                   // no digit first
  EXPECT_EQ(bare_sheet_name_end("a b", 0), 1u);
  EXPECT_EQ(bracketed_run_end("[[a]b]c", 0), 6u);
}

}  // namespace
}  // namespace quarvid

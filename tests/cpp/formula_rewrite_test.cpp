#include <gtest/gtest.h>

#include <map>
#include <random>

#include "formula/formula_refs.h"
#include "formula/rewrite.h"
#include "formula/shared_formula.h"

namespace quarvid {
namespace {

constexpr const char* kUnchanged = "<unchanged>";

// Each reference as "<shape><prefix>:<its text>", joined by blanks; a prefix
// also shows the sheet names it was read as. "!<reason>" when the text
// cannot be read.
std::string refs_of(std::string_view body) {
  std::vector<FormulaRef> refs;
  if (auto read = scan_formula_refs(body, refs); !read) return "!" + read.error().message;
  static const char kShapes[] = {'C', 'A', 'K', 'R', 'N'};  // cell, area, columns (K), rows, name
  static const char kPrefixes[] = {'-', 'S', '3', 'X'};
  std::string out;
  for (const FormulaRef& r : refs) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kShapes[static_cast<int>(r.shape)]);
    out.push_back(kPrefixes[static_cast<int>(r.prefix)]);
    out.push_back(':');
    out.append(body.substr(r.start(), r.end() - r.start()));
    if (r.prefix == RefPrefix::Sheet) out.append("<" + r.sheet + ">");
    if (r.prefix == RefPrefix::Sheets) out.append("<" + r.sheet + "|" + r.last_sheet + ">");
  }
  return out;
}

TEST(FormulaRefs, ReadsTheApplicationsWholeSyntax) {
  struct Case {
    const char* body;
    const char* refs;
  };
  const Case cases[] = {
      // Operators and literals the evaluator refuses.
      {"A1^2", "C-:A1"},
      {"A1*1E-6+2.5E+3*B2", "C-:A1 C-:B2"},
      {"A1*5%", "C-:A1"},
      {"IF(A1>1,A1,)", "C-:A1 C-:A1"},
      {"{1,2;3,4}*A1+{\"x\",TRUE}", "C-:A1"},
      {"IFERROR(#N/A,#DIV/0!)+#REF!+#NAME?", ""},
      {"#REF!$A$1+#REF!A1:B2+C3", "C-:C3"},  // an error's coordinates belong to it
      {"IFERROR(#N/A/A2,0)+#N/A/$B$3+C1#/D4", "C-:A2 C-:$B$3 C-:C1 C-:D4"},  // errors and a spill divided
      // Whole columns and rows, areas, blanks around ":", line breaks.
      {"SUM(A:A)+SUM($B:$XFD)+SUM(3:3)+SUM($3:$5)", "K-:A:A K-:$B:$XFD R-:3:3 R-:$3:$5"},
      {"SUM(A1 : B2)+A1:$C$3", "A-:A1 : B2 A-:A1:$C$3"},
      {"A1\n+\r\nB2", "C-:A1 C-:B2"},
      {"SUM(A1:B2 B1:C3)+SUM((A1,B1))", "A-:A1:B2 A-:B1:C3 C-:A1 C-:B1"},
      // Prefixes: quoted, doubled quotes, ranges of sheets, other workbooks.
      {"'My Sheet'!A1+'It''s'!$B$2+Data!A:A", "CS:'My Sheet'!A1<My Sheet> CS:'It''s'!$B$2<It's> KS:Data!A:A<Data>"},
      {"Sheet1:Sheet3!A1+'Jan 1:Mar 1'!B2:C3", "C3:Sheet1:Sheet3!A1<Sheet1|Sheet3> A3:'Jan 1:Mar 1'!B2:C3<Jan 1|Mar 1>"},
      {"SUM(Jan:'Mar 1'!A1)+SUM('It''s':x!B1)", "C3:Jan:'Mar 1'!A1<Jan|Mar 1> C3:'It''s':x!B1<It's|x>"},
      {"[1]Sheet1!A1+'[Book.xlsx]S'!B1+'C:\\x\\[B.xlsx]S'!$C$1+[1]!Name",
       "CX:[1]Sheet1!A1 CX:'[Book.xlsx]S'!B1 CX:'C:\\x\\[B.xlsx]S'!$C$1 NX:[1]!Name"},
      {"[1]'my data'!B5+'[1]my data'!B5:C6+[1]Jan:'Mar 1'!A1+[2]Jan:Mar!A:A",
       "CX:[1]'my data'!B5 AX:'[1]my data'!B5:C6 CX:[1]Jan:'Mar 1'!A1 KX:[2]Jan:Mar!A:A"},
      {"['file:///C:/x.ods']Tabelle1!A2+['file:///C:/x.ods']'my data'!B1+['file:///x.ods']!N+B3",
       "CX:['file:///C:/x.ods']Tabelle1!A2 CX:['file:///C:/x.ods']'my data'!B1 NX:['file:///x.ods']!N C-:B3"},
      {"Data!LocalName+Data!#REF!+\xC3\x89t\xC3\xA9!A1",
       "NS:Data!LocalName<Data> NS:Data!#REF!<Data> CS:\xC3\x89t\xC3\xA9!A1<\xC3\x89t\xC3\xA9>"},
      // Names that look like references but are not.
      {"A1B+LOG10(A1)+ROUND(A1,0)+A1 (2)+_xlfn.XLOOKUP(A1,B:B,C:C)", "C-:A1 C-:A1 C-:A1 K-:B:B K-:C:C"},
      {"LOG10+R1C1+RC+R1C+A0+XFE1+A1048577+XFD1048576+ABCD1", "C-:LOG10 C-:XFD1048576"},
      {"Table1[Col]+Table1[[#This Row],[A]]+[@Qty]*T1[a']b]", ""},
      {"\"A1\"&A1&\"'\"", "C-:A1"},
  };
  for (const Case& c : cases) EXPECT_EQ(refs_of(c.body), c.refs) << c.body;
}

TEST(FormulaRefs, RefusesTextsItCannotRead) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"abc", "a text in double quotes is not closed"}, {"'abc", "a quoted sheet name is not closed"},
      {"SUM(A1", "a '(' is not closed"},                  {"SUM(A1))", "a ')' has no '('"},
      {"T[Col", "a '[' is not closed"},                  {"A1]", "a ']' has no '['"},
      {"{1,2", "a '{' is not closed"},                    {"1}", "a '}' has no '{'"},
  };
  for (const auto& [body, why] : cases) EXPECT_EQ(refs_of(body), std::string("!") + why) << body;
  // Brackets, quotes and parentheses inside texts and quoted names do not count.
  EXPECT_EQ(refs_of("\"(\"&'a)'!A1&\"[\""), "CS:'a)'!A1<a)>");
}

// Any text: the references come in order, inside the text, never
// overlapping, and every rewrite of a text that was read succeeds.
TEST(FormulaRefs, AnyTextReadsSafely) {
  std::mt19937 rng(11);
  const std::string alphabet = "AZaz019$:!'\"[](){},;#^%.E- \n_\xC3\xA9";
  std::vector<FormulaRef> refs;
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 20 + 1, ' ');
    for (char& ch : text) ch = alphabet[rng() % alphabet.size()];
    refs.clear();
    const bool read = scan_formula_refs(text, refs).has_value();
    std::size_t last_end = 0;
    for (const FormulaRef& r : refs) {
      ASSERT_LE(last_end, r.start()) << text;
      ASSERT_LE(r.first.start, r.first.end) << text;
      ASSERT_LE(r.second.end, text.size()) << text;
      last_end = r.end();
    }
    const auto shifted = rewrite_refs_for_shift(text, "s", "s", rng() % 2, RefShift{rng() % 2 == 0, 2, 1, kMaxSheetRows});
    const auto moved = rewrite_refs_for_move(text, "s", CellRange{1, 1, 3, 3}, 1, 1);
    const auto renamed = rewrite_refs_for_rename(text, "a", "B c");
    EXPECT_EQ(shifted.has_value(), read) << text;
    EXPECT_EQ(moved.has_value(), read) << text;
    EXPECT_EQ(renamed.has_value(), read) << text;
  }
}

struct ShiftCase {
  const char* formula;
  const char* host;
  bool columns;
  bool del;
  std::uint32_t first, count;
  const char* out;  // "<unchanged>", or "!" for a text that cannot be read
};

TEST(FormulaRewrite, ShiftFollowsEverySyntax) {
  const ShiftCase cases[] = {
      // The references edited sheet "data" holds, unqualified or qualified.
      {"=A2+A3+$A$10", "data", false, false, 3, 2, "A2+A5+$A$12"},
      {"=data!A3", "other", false, false, 3, 2, "data!A5"},
      {"=A3", "other", false, false, 3, 2, kUnchanged},
      {"=A1^2", "data", false, false, 1, 1, "A2^2"},
      {"=A1*1E-6", "data", false, false, 1, 1, "A2*1E-6"},
      {"=IF(A1>1,A1,)", "data", false, false, 1, 1, "IF(A2>1,A2,)"},
      {"=A1*5%", "data", false, false, 1, 1, "A2*5%"},
      {"=Table1[Col]*A1+{1,2;3,4}", "data", false, false, 1, 1, "Table1[Col]*A2+{1,2;3,4}"},
      {"=A1\n+ B1", "data", false, false, 1, 1, "A2\n+ B2"},
      {"=A1B+LOG10(A1)+LOG10", "data", false, false, 1, 1, "A1B+LOG10(A2)+LOG11"},
      {"='DATA'!A1+'Data'!A1:B2", "other", false, false, 1, 1, "'DATA'!A2+'Data'!A2:B3"},
      {"OFFSET(data!$A$1,0,0,COUNTA(data!$A:$A),1)", "", false, false, 1, 1,
       "OFFSET(data!$A$2,0,0,COUNTA(data!$A:$A),1)"},
      // Whole rows and columns follow their own axis only; a whole axis stays.
      {"=SUM(A:A)", "data", false, false, 1, 1, kUnchanged},
      {"=SUM(A:A)", "data", true, false, 1, 1, "SUM(B:B)"},
      {"=SUM($B:$C)", "data", true, true, 2, 1, "SUM($B:$B)"},
      {"=SUM($3:$5)", "data", false, false, 4, 2, "SUM($3:$7)"},
      {"=SUM($3:$5)", "data", true, false, 1, 2, kUnchanged},
      {"=SUM(3:5)", "data", false, true, 3, 3, "SUM(#REF!)"},
      {"=SUM(1:1048576)+SUM(A1:A1048576)+SUM(A:XFD)", "data", false, false, 1, 1, kUnchanged},
      {"=SUM(A:XFD)", "data", true, true, 3, 1, kUnchanged},
      // Deletes: a cell in the band and a range inside it become #REF!, the prefix kept.
      {"=A5", "data", false, true, 3, 2, "A3"},
      {"=A3", "data", false, true, 3, 2, "#REF!"},
      {"=Data!A3", "data", false, true, 3, 2, "Data!#REF!"},
      {"=SUM(A1:A10)", "data", false, true, 3, 2, "SUM(A1:A8)"},
      {"=SUM(A3:A4)", "data", false, true, 3, 2, "SUM(#REF!)"},
      {"=SUM(A4:A9)", "data", false, true, 3, 2, "SUM(A3:A7)"},
      // Corner order and "$" marks are kept; only the corners that change are written.
      {"=SUM(B1:A1)", "data", true, false, 2, 1, "SUM(C1:A1)"},
      {"=$B$1", "data", true, false, 2, 1, "$C$1"},
      {"= A1+1", "data", false, false, 1, 1, "A2+1"},
      {"=A1", "data", false, false, 1, 0, kUnchanged},
      // What names other sheets, ranges of sheets or other workbooks stays.
      {"=Jan:Mar!A1+data:x!A1+[1]data!A1+'[B.xlsx]data'!A1", "data", false, false, 1, 1, kUnchanged},
      {"=[1]'data'!A1+'[1]data'!A1+[1]data:x!A1+['file:///C:/x.ods']data!A1", "data", false, true, 1, 1, kUnchanged},
      {"=[1]data!A1:A3+data!A1:A3", "data", false, true, 1, 1, "[1]data!A1:A3+data!A1:A2"},
      {"=#REF!$A$1+data!#REF!+data!Name", "data", false, false, 1, 1, kUnchanged},
      // Cannot be read: refused whatever it holds.
      {"=SUM(A1", "data", false, false, 1, 1, "!"},
      {"=\"a", "other", false, false, 1, 1, "!"},
  };
  for (const ShiftCase& c : cases) {
    const RefShift shift{c.del, c.first, c.count, c.columns ? kMaxSheetColumns : kMaxSheetRows};
    auto r = rewrite_refs_for_shift(c.formula, c.host, "data", c.columns, shift);
    const std::string got = !r ? "!" : *r ? **r : kUnchanged;
    EXPECT_EQ(got, c.out) << c.formula << " first " << c.first;
  }
}

TEST(FormulaRewrite, InsertsPushReferencesPastTheLastRowToRef) {
  const RefShift one_row{false, 1, 1, kMaxSheetRows};
  EXPECT_EQ(**rewrite_refs_for_shift("A1048576+A1048575", "s", "s", false, one_row), "#REF!+A1048576");
  EXPECT_EQ(**rewrite_refs_for_shift("SUM(A5:A1048576)", "s", "s", false, one_row), "SUM(A6:A1048576)");
  EXPECT_EQ(**rewrite_refs_for_shift("SUM(A1048576:B1048576)", "s", "s", false, one_row), "SUM(#REF!)");
  const RefShift one_col{false, 1, 1, kMaxSheetColumns};
  EXPECT_EQ(**rewrite_refs_for_shift("XFD1+SUM(XFC:XFD)", "s", "s", true, one_col), "#REF!+SUM(XFD:XFD)");
}

TEST(FormulaRewrite, MoveFollowsTheCutAndPasteRule) {
  const CellRange b2c3{2, 2, 3, 3};
  struct Case {
    const char* formula;
    const char* host;
    CellRange moved;
    std::int64_t dr, dc;
    RewriteKind kind;
    const char* out;
  };
  const CellRange column_a{1, 1, kMaxSheetRows, 1};
  const Case cases[] = {
      {"=B2*2", "s", b2c3, 1, 0, RewriteKind::Rewritten, "B3*2"},
      {"=B2^2+$C$3*5%", "s", b2c3, 1, 1, RewriteKind::Rewritten, "C3^2+$D$4*5%"},
      {"=SUM(B2:C3)", "s", b2c3, 1, 0, RewriteKind::Rewritten, "SUM(B3:C4)"},
      {"=SUM(A1:D9)", "s", b2c3, 1, 0, RewriteKind::Unchanged, ""},
      {"=SUM(A1:B2)", "s", b2c3, 1, 0, RewriteKind::Ambiguous, ""},
      {"=s!B2+'S'!C3+B2", "t", b2c3, 1, 0, RewriteKind::Rewritten, "s!B3+'S'!C4+B2"},
      // Another workbook's sheet of the same name: neither moved nor ambiguous.
      {"=[1]s!A1:B2+[1]'s'!B2+'[B.xlsx]s'!B2+['file:///C:/x.ods']s!A1:B2", "t", b2c3, 1, 0, RewriteKind::Unchanged, ""},
      {"=SUM([1]s!A1:B2)+s!B2", "t", b2c3, 1, 0, RewriteKind::Rewritten, "SUM([1]s!A1:B2)+s!B3"},
      // Whole columns move only with the whole column.
      {"=SUM(A:A)+SUM(1:2)", "s", CellRange{1, 1, 5, 1}, 1, 0, RewriteKind::Unchanged, ""},
      {"=SUM(A:A)+A7", "s", column_a, 0, 2, RewriteKind::Rewritten, "SUM(C:C)+C7"},
  };
  for (const Case& c : cases) {
    auto r = rewrite_refs_for_move(c.formula, c.host, "s", c.moved, c.dr, c.dc);
    ASSERT_TRUE(r) << c.formula;
    EXPECT_EQ(r->kind, c.kind) << c.formula;
    EXPECT_EQ(r->text, c.out) << c.formula;
  }
  EXPECT_FALSE(rewrite_refs_for_move("=(B2", "s", b2c3, 1, 0));
  EXPECT_EQ(rewrite_refs_for_move("=(B2", "s", b2c3, 0, 0)->kind, RewriteKind::Unchanged);  // no offset: not read
}

TEST(FormulaRewrite, SheetRenamesAndDeletes) {
  const std::map<std::string, std::string> renamed{{"sheet1", "Totals"}, {"a", "B"}, {"b", "A"}, {"old", "My Sheet"}};
  const auto fate = [&](std::string_view key) -> std::optional<SheetFate> {
    if (key == "gone") return SheetFate{true, {}};
    if (auto it = renamed.find(std::string(key)); it != renamed.end()) return SheetFate{false, it->second};
    return std::nullopt;
  };
  const std::pair<const char*, const char*> cases[] = {
      {"Sheet1!$A$1:$B$4", "Totals!$A$1:$B$4"},
      {"Sheet1!$A:$A", "Totals!$A:$A"},
      {"Sheet1!$1:$1,Sheet2!$A$1", "Totals!$1:$1,Sheet2!$A$1"},
      {"OFFSET(Sheet1!$A$1,0,0,COUNTA(Sheet1!$A:$A),1)", "OFFSET(Totals!$A$1,0,0,COUNTA(Totals!$A:$A),1)"},
      {"MySheet1!$A$1&\"Sheet1!\"", kUnchanged},  // the old name inside another name or a text is no prefix
      {"a!A1+b!B2^2", "B!A1+A!B2^2"},              // two sheets that swapped names, in one pass
      {"=Data!A1+'old'!B2+A3", "Data!A1+'My Sheet'!B2+A3"},
      {"old!Name+Sheet1!#REF!", "'My Sheet'!Name+Totals!#REF!"},
      {"Sheet1:Sheet3!A1+SUM(sheet2:OLD!B1)+Jan:'old'!A1", "Totals:Sheet3!A1+SUM('sheet2:My Sheet'!B1)+'Jan:My Sheet'!A1"},
      // A reference to a deleted sheet becomes #REF! whole.
      {"Gone!A1+SUM('GONE'!A1:B2)*2+gone!Name", "#REF!+SUM(#REF!)*2+#REF!"},
      {"SUM(Gone:Sheet3!A1)", "SUM(#REF!)"},
      {"[1]Sheet1!A1+'[B.xlsx]gone'!A1+[1]'gone'!A1+[1]Sheet1:Gone!A1+['file:///x.ods']Sheet1!A1", kUnchanged},
  };
  for (const auto& [in, out] : cases) {
    auto r = rewrite_sheet_prefixes(in, fate);
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(r->value_or(kUnchanged), out) << in;
  }
  auto r = rewrite_refs_for_rename("=Data!A1+'DATA'!B2+A3", "data", "Q1 Sales");
  EXPECT_EQ(**r, "'Q1 Sales'!A1+'Q1 Sales'!B2+A3");
  EXPECT_FALSE(*rewrite_refs_for_rename("=A1", "data", "Sales"));
  EXPECT_FALSE(rewrite_refs_for_rename("='Data!A1", "data", "Sales"));
}

TEST(FormulaRewrite, ACopyTakesTheSourcesOwnReferencesNotItsRanges) {
  // The source "S1" copied as "My Copy": what named S1 alone names the copy;
  // a range of sheets with S1 at an end still spans from S1.
  const std::pair<const char*, const char*> cases[] = {
      {"=S1!$A$1", "'My Copy'!$A$1"},
      {"SUM('S1:S2'!$A$1)+'s1'!B2+S2!A1", "SUM('S1:S2'!$A$1)+'My Copy'!B2+S2!A1"},
      {"SUM(S3:S1!A1,S1:S1!A1)", kUnchanged},
      {"S1!Local+[1]S1!A1+MyS1!A1&\"S1!A1\"", "'My Copy'!Local+[1]S1!A1+MyS1!A1&\"S1!A1\""},
  };
  for (const auto& [in, out] : cases) {
    auto r = rewrite_refs_for_copy(in, "s1", "My Copy");
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(r->value_or(kUnchanged), out) << in;
  }
  EXPECT_FALSE(rewrite_refs_for_copy("SUM(S1!A1", "s1", "Copy"));
}

TEST(FormulaRewrite, QuotingAndEdits) {
  const std::pair<const char*, const char*> names[] = {
      {"Sales", "Sales"},   {"My Sheet", "'My Sheet'"}, {"It's", "'It''s'"},     {"2024", "'2024'"},
      {"", "''"},           {"Été_1", "Été_1"},         {"A1", "'A1'"},           {"xfd9", "'xfd9'"},
      {"R1C1", "'R1C1'"},   {"rc", "'rc'"},             {"Jan", "Jan"},           {"A1B", "A1B"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(quote_sheet_name(in), out) << in;
  EXPECT_EQ(format_cell_ref(2, 7, true, true), "$B$7");
  EXPECT_EQ(format_cell_ref(0, 7, false, true), "$7");
  EXPECT_EQ(format_cell_ref(2, 0, true, false), "$B");
  // Offsets are bytes.
  EXPECT_EQ(apply_ref_edits("é+A1", {{3, 5, "B2"}}), "é+B2");
}

TEST(SharedFormula, MovesRelativePartsOfEveryReference) {
  auto f = SharedFormula::read("=A1^2+$B$1+C:C+3:3+S!A$1+[1]S!B1+T1[Col]&\"A1\"");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->moved(1, 1), "=B2^2+$B$1+D:D+4:4+S!B$1+[1]S!C2+T1[Col]&\"A1\"");
  EXPECT_EQ(f->moved(0, 0), "=A1^2+$B$1+C:C+3:3+S!A$1+[1]S!B1+T1[Col]&\"A1\"");
  EXPECT_FALSE(f->moved(-1, 0));  // A1 would leave the sheet
  EXPECT_EQ(SharedFormula::read("=SUM(A1").error().message, "a '(' is not closed");
  EXPECT_EQ(translate_shared_formula("IF(A1>1,A1,)", 2, 0), "IF(A3>1,A3,)");
}

}  // namespace
}  // namespace quarvid

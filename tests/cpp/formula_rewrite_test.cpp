#include <gtest/gtest.h>

#include "formula/rewrite.h"

namespace quarvid {
namespace {

std::string shifted(std::string_view f, bool columns, bool del, std::uint32_t first, std::uint32_t count,
                    std::string_view host = "data") {
  auto r = rewrite_refs_for_shift(f, host, "data", columns, RefShift{del, first, count});
  EXPECT_TRUE(r.has_value()) << f;
  return r && *r ? **r : "<unchanged>";
}

TEST(FormulaRewrite, ShiftRowsAndColumns) {
  EXPECT_EQ(shifted("=A2+A3+$A$10", false, false, 3, 2), "A2+A5+$A$12");
  EXPECT_EQ(shifted("=data!A3", false, false, 3, 2, "other"), "data!A5");
  EXPECT_EQ(shifted("=A3", false, false, 3, 2, "other"), "<unchanged>");
  EXPECT_EQ(shifted("=A5", false, true, 3, 2), "A3");
  EXPECT_EQ(shifted("=A3", false, true, 3, 2), "#REF!");
  EXPECT_EQ(shifted("=Data!A3", false, true, 3, 2), "Data!#REF!");
  EXPECT_EQ(shifted("=SUM(A1:A10)", false, true, 3, 2), "SUM(A1:A8)");
  EXPECT_EQ(shifted("=SUM(A3:A4)", false, true, 3, 2), "SUM(#REF!)");
  EXPECT_EQ(shifted("=SUM(A4:A9)", false, true, 3, 2), "SUM(A3:A7)");
  EXPECT_EQ(shifted("=SUM(B1:A1)", true, false, 2, 1), "SUM(C1:A1)");
  EXPECT_EQ(shifted("=$B$1", true, false, 2, 1), "$C$1");
  EXPECT_EQ(shifted("= A1+1", false, false, 1, 1), "A2+1");
  EXPECT_EQ(shifted("=A1", false, false, 1, 0), "<unchanged>");
  EXPECT_FALSE(rewrite_refs_for_shift("=SUM(", "data", "data", false, RefShift{false, 1, 1}).has_value());
}

TEST(FormulaRewrite, RenameAndMove) {
  auto r = rewrite_refs_for_rename("=Data!A1+'DATA'!B2+A3", "data", "Q1 Sales");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, "'Q1 Sales'!A1+'Q1 Sales'!B2+A3");
  r = rewrite_refs_for_rename("=data!A1", "data", "Sales");
  EXPECT_EQ(**r, "Sales!A1");
  r = rewrite_refs_for_rename("=A1", "data", "Sales");
  EXPECT_FALSE(*r);

  const CellRange moved{2, 2, 3, 3};
  auto m = rewrite_refs_for_move("=B2*2", "s", moved, 1, 0);
  EXPECT_EQ(m->kind, RewriteKind::Rewritten);
  EXPECT_EQ(m->text, "B3*2");
  EXPECT_EQ(rewrite_refs_for_move("=SUM(B2:C3)", "s", moved, 1, 0)->text, "SUM(B3:C4)");
  EXPECT_EQ(rewrite_refs_for_move("=SUM(A1:D9)", "s", moved, 1, 0)->kind, RewriteKind::Unchanged);
  EXPECT_EQ(rewrite_refs_for_move("=SUM(A1:B2)", "s", moved, 1, 0)->kind, RewriteKind::Ambiguous);
}

TEST(FormulaRewrite, QuotingAndEdits) {
  EXPECT_EQ(quote_sheet_name("Sales"), "Sales");
  EXPECT_EQ(quote_sheet_name("My Sheet"), "'My Sheet'");
  EXPECT_EQ(quote_sheet_name("It's"), "'It''s'");
  EXPECT_EQ(quote_sheet_name("2024"), "'2024'");
  EXPECT_EQ(quote_sheet_name(""), "''");
  EXPECT_EQ(quote_sheet_name("Été_1"), "Été_1");
  EXPECT_EQ(format_cell_ref(2, 7, true, true), "$B$7");
  // Positions count characters, not bytes.
  EXPECT_EQ(apply_ref_edits("é+A1", {{2, 4, "B2"}}), "é+B2");
}

TEST(FormulaRewrite, DefinedNamesAfterRenames) {
  const std::map<std::string, std::string> renamed{{"sheet1", "Totals"}};
  struct Case {
    const char* in;
    RewriteKind kind;
    const char* out;
  };
  const Case cases[] = {
      {"Sheet1!$A$1:$B$4", RewriteKind::Rewritten, "Totals!$A$1:$B$4"},
      {"Sheet1!$A:$A", RewriteKind::Rewritten, "Totals!$A:$A"},
      {"Sheet1!$1:$1,Sheet2!$A$1", RewriteKind::Rewritten, "Totals!$1:$1,Sheet2!$A$1"},
      {"Sheet2!$A:$A , Sheet3!$B:$B", RewriteKind::Rewritten, "Sheet2!$A:$A,Sheet3!$B:$B"},
      {"Sheet2!$A$1", RewriteKind::Unchanged, ""},
      // Neither parsed nor split: the prefixes that name the sheet are renamed.
      {"OFFSET(Sheet1!$A$1,0,0,COUNTA(Sheet1!$A:$A),1)", RewriteKind::Rewritten,
       "OFFSET(Totals!$A$1,0,0,COUNTA(Totals!$A:$A),1)"},
      // The old name as a mere substring is no reference to it.
      {"OFFSET(MySheet1!$A$1,0,0,COUNTA(X!$A:$A),1)&\"Sheet1!\"", RewriteKind::Unchanged, ""},
  };
  for (const Case& c : cases) {
    const DefinedNameRewrite r = rewrite_defined_name_for_renames(c.in, renamed);
    EXPECT_EQ(r.kind, c.kind) << c.in;
    EXPECT_EQ(r.text, c.out) << c.in;
  }
  // Two sheets that swapped names come out right in one pass.
  const std::map<std::string, std::string> swapped{{"a", "B"}, {"b", "A"}};
  EXPECT_EQ(rewrite_defined_name_for_renames("a!A1+b!B2", swapped).text, "B!A1+A!B2");
  EXPECT_EQ(rewrite_defined_name_for_renames("a!$A:$A,b!$B:$B", swapped).text, "B!$A:$A,A!$B:$B");
  EXPECT_EQ(rewrite_defined_name_for_renames("Sheet1!A1", {}).kind, RewriteKind::Unchanged);
}

}  // namespace
}  // namespace quarvid

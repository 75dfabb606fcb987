// Structured references: what the reference reader reads as one, and how
// they follow a table's deletion, rename and lost columns.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "formula/formula_refs.h"
#include "formula/rewrite.h"

namespace quarvid {
namespace {

// Each table reference as "<table>{columns}", a span's ends joined by ":",
// a reference without a table name as "@", a bare name as "=<name>".
std::string tables_of(std::string_view body) {
  std::vector<FormulaRef> refs;
  std::vector<TableRef> tables;
  if (auto read = scan_formula_refs(body, refs, &tables); !read) return "!" + read.error().message;
  std::string out;
  for (const TableRef& t : tables) {
    if (!out.empty()) out.push_back(' ');
    if (t.bare) {
      out += "=" + std::string(body.substr(t.start, t.end - t.start));
      continue;
    }
    out += t.name_end > t.start ? std::string(body.substr(t.start, t.name_end - t.start)) : "@";
    out += "{";
    for (std::size_t i = 0; i < t.columns.size(); ++i) out += (i ? (t.span ? ":" : ",") : "") + t.columns[i].name;
    out += "}";
  }
  return out;
}

TEST(TableRefs, ReadsEveryFormOfStructuredReference) {
  struct Case {
    const char* body;
    const char* tables;
  };
  const Case cases[] = {
      {"SUM(Tbl[B])", "Tbl{B}"},
      {"SUM(Tbl[[A]:[C]])+SUM(Tbl[[#Data],[C]:[A]])", "Tbl{A:C} Tbl{C:A}"},
      {"Tbl[[#This Row],[Qty]]*2+Tbl[@Qty]+Tbl[@[Unit Price]]", "Tbl{Qty} Tbl{Qty} Tbl{Unit Price}"},
      {"SUM(Tbl[])+COUNTA(Tbl[#All])+ROWS(Tbl[[#Headers],[#Data]])", "Tbl{} Tbl{} Tbl{}"},
      {"[@Qty]*[[#This Row],[Price]]", "@{Qty} @{Price}"},
      {"[[#This Row],Count]*2", "@{Count}"},  // a bare column item, as some writers store it
      // Escaped names: "'" before "[", "]", "#", "'".
      {"SUM(T[[a']b]:['#n]])+T[It''s]", "T{a]b:#n} T{It's}"},
      // A table named alone may be one; functions, cells and prefixed names are not.
      {"SUM(Tbl)+ROWS(Tbl)+A1+LOG10(A2)+Data!Name", "=Tbl =Tbl"},
      // Another workbook's tables are never this workbook's.
      {"SUM([1]Tbl[Col])+SUM(Book.xlsx!Tbl[Col])", ""},
      // Inside texts and array constants nothing is a reference.
      {"\"Tbl[B]\"&{1,2}", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tables_of(c.body), c.tables) << c.body;
  EXPECT_EQ(tables_of("SUM(Tbl[B)"), "!a '[' is not closed");
}

std::string rewrite(std::string_view formula, std::vector<TableFate> fates, std::string_view host = {}) {
  auto r = rewrite_table_refs(formula, host, fates);
  if (!r) return "!" + r.error().message;
  return *r ? **r : std::string("<unchanged>");
}

TableFate columns_gone(std::string name, std::vector<std::pair<std::string, bool>> columns) {
  TableFate fate{std::move(name), false, std::nullopt, {}};
  for (auto& [column, removed] : columns) fate.columns.push_back({column, removed});
  return fate;
}

TEST(TableRefs, ReferencesFollowTheColumnsThatWent) {
  // Columns A, B, C, D.
  const auto without = [](std::initializer_list<const char*> gone) {
    std::vector<std::pair<std::string, bool>> columns;
    for (const char* name : {"A", "B", "C", "D"}) {
      bool removed = false;
      for (const char* g : gone) removed |= std::string(g) == name;
      columns.emplace_back(name, removed);
    }
    return std::vector<TableFate>{columns_gone("Tbl", columns)};
  };
  struct Case {
    std::initializer_list<const char*> gone;
    const char* formula;
    const char* expected;
  };
  const Case cases[] = {
      // A single column that went: the whole reference is #REF!, as applications write it.
      {{"B"}, "=SUM(Tbl[B])+Tbl[@b]+tbl[[#This Row],[B]]", "SUM(#REF!)+#REF!+#REF!"},
      {{"B"}, "=SUM(Tbl[C])+SUM(Tbl)+SUM(Tbl[#All])", "<unchanged>"},
      // A span keeps the columns left in it: an end that went moves inwards.
      {{"B"}, "=SUM(Tbl[[A]:[C]])", "<unchanged>"},
      {{"C"}, "=SUM(Tbl[[A]:[C]])", "SUM(Tbl[[A]:[B]])"},
      {{"A"}, "=SUM(Tbl[[#Data],[A]:[C]])", "SUM(Tbl[[#Data],[B]:[C]])"},
      {{"A", "D"}, "=SUM(Tbl[[D]:[A]])", "SUM(Tbl[[C]:[B]])"},  // written right to left, it stays so
      {{"B", "C"}, "=SUM(Tbl[[B]:[C]])+SUM(Tbl[[B]:[B]])", "SUM(#REF!)+SUM(#REF!)"},
      // A column the table never had is left as written.
      {{"B"}, "=SUM(Tbl[[Nope]:[B]])+Other[B]", "<unchanged>"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite(c.formula, without(c.gone)), c.expected) << c.formula;

  // The new end's name is written with its escapes.
  const std::vector<TableFate> odd{columns_gone("T", {{"a]b", false}, {"#n", false}, {"z", true}})};
  EXPECT_EQ(rewrite("SUM(T[[a']b]:[z]])", odd), "SUM(T[[a']b]:['#n]])");
}

TEST(TableRefs, ReferencesFollowRenamedColumns) {
  // Columns A, B, C, D; the renames of each case at once.
  const auto renaming = [](std::initializer_list<std::pair<const char*, const char*>> renames) {
    TableFate fate{"Tbl", false, std::nullopt, {}};
    for (const char* name : {"A", "B", "C", "D"}) {
      std::optional<std::string> to;
      for (const auto& [from, next] : renames)
        if (std::string(from) == name) to = next;
      fate.columns.push_back({name, false, to});
    }
    return std::vector<TableFate>{fate};
  };
  struct Case {
    std::initializer_list<std::pair<const char*, const char*>> renames;
    const char* formula;
    const char* expected;
  };
  const Case cases[] = {
      {{{"B", "Amount"}}, "=SUM(Tbl[B])+tbl[@b]+Tbl[[#This Row],[B]]+Tbl[[#Headers],[B]]",
       "SUM(Tbl[Amount])+tbl[@Amount]+Tbl[[#This Row],[Amount]]+Tbl[[#Headers],[Amount]]"},
      {{{"B", "Amount"}}, "=SUM(Tbl[C])+SUM(Tbl)+Tbl[#All]+Other[B]", "<unchanged>"},
      // A span's ends, in either order.
      {{{"A", "First"}, {"C", "Third"}}, "=SUM(Tbl[[A]:[C]])+SUM(Tbl[[C]:[A]])+SUM(Tbl[[B]:[D]])",
       "SUM(Tbl[[First]:[Third]])+SUM(Tbl[[Third]:[First]])+SUM(Tbl[[B]:[D]])"},
      // Two columns trading names in one write.
      {{{"B", "C"}, {"C", "B"}}, "=Tbl[B]-Tbl[C]+SUM(Tbl[[B]:[C]])", "Tbl[C]-Tbl[B]+SUM(Tbl[[C]:[B]])"},
      // A name written alone takes brackets where the new one needs them;
      // escapes where a bracketed one does.
      {{{"B", "a-b"}, {"C", "x]y"}}, "=Tbl[B]+Tbl[@B]+Tbl[[#This Row],[C]]+Tbl[C]",
       "Tbl[[a-b]]+Tbl[@[a-b]]+Tbl[[#This Row],[x']y]]+Tbl[[x']y]]"},
      {{{"B", "Unit Price"}}, "=Tbl[B]", "Tbl[Unit Price]"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite(c.formula, renaming(c.renames)), c.expected) << c.formula;
  // A reference without a table name, in the table.
  EXPECT_EQ(rewrite("[@B]*2", renaming({{"B", "Qty"}}), "tbl"), "[@Qty]*2");
  EXPECT_EQ(rewrite("[@B]*2", renaming({{"B", "Qty"}}), "Other"), "<unchanged>");
  // A span whose end went moves inwards to a column that took another name.
  TableFate both = columns_gone("Tbl", {{"A", false}, {"B", false}, {"C", true}});
  both.columns[1].new_name = "Second";
  EXPECT_EQ(rewrite("SUM(Tbl[[A]:[C]])+Tbl[B]", {both}), "SUM(Tbl[[A]:[Second]])+Tbl[Second]");
}

TEST(TableRefs, DeletedAndRenamedTables) {
  const std::vector<TableFate> deleted{TableFate{"Tbl", true, std::nullopt, {}}};
  EXPECT_EQ(rewrite("=SUM(Tbl[Val])+ROWS(tbl)+Other[X]+Tbl2[X]", deleted), "SUM(#REF!)+ROWS(#REF!)+Other[X]+Tbl2[X]");
  const std::vector<TableFate> renamed{TableFate{"Tbl", false, std::string("Sales"), {}}};
  EXPECT_EQ(rewrite("=SUM(TBL[Val])+ROWS(Tbl)+Tbl[[#This Row],[Val]]", renamed),
            "SUM(Sales[Val])+ROWS(Sales)+Sales[[#This Row],[Val]]");
  // Without a table name a reference names the table the formula lies in.
  EXPECT_EQ(rewrite("[@Val]*2", renamed, "Tbl"), "<unchanged>");
  EXPECT_EQ(rewrite("[@Val]*2", deleted, "Tbl"), "#REF!*2");
  EXPECT_EQ(rewrite("[@Val]*2", {columns_gone("Tbl", {{"Val", true}})}, "tbl"), "#REF!*2");
  EXPECT_EQ(rewrite("[@Val]*2", deleted), "<unchanged>");
  // Renamed and losing a column in one edit.
  TableFate both = columns_gone("Tbl", {{"A", false}, {"B", true}, {"C", false}});
  both.new_name = "New";
  EXPECT_EQ(rewrite("Tbl[B]+SUM(Tbl[[B]:[C]])+Tbl[A]", {both}), "#REF!+SUM(New[[C]:[C]])+New[A]");
  // A text the reader cannot read is refused, not guessed at.
  EXPECT_EQ(rewrite("SUM(Tbl[Val]", deleted), "!a '(' is not closed");
}

}  // namespace
}  // namespace quarvid

#include <gtest/gtest.h>

#include <cstdint>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formula/file_prefixes.h"
#include "formula/formula_lexer.h"
#include "formula/rewrite.h"

namespace quarvid {
namespace {

// Twelve of the pieces one after another, picked by a fixed sequence that
// `seed` carries from one text to the next.
template <std::size_t N>
std::string pieced_text(const char* const (&pieces)[N], std::uint32_t& seed) {
  std::string text;
  for (int k = 0; k < 12; ++k) {
    seed = seed * 1103515245u + 12345u;
    text += pieces[(seed >> 16) % N];
  }
  return text;
}

// The prefixes go from the start of names only: a sheet, defined name or
// table column that holds "_xlfn." keeps it, or a load and a save would
// point the formula elsewhere.
TEST(FilePrefixes, ComeOffNamesOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"_xlfn._xlws.SORT(A1:A3)+_XLFN.IFS(TRUE,1)", "SORT(A1:A3)+IFS(TRUE,1)"},
      {"_xlfn.LET(_xlpm.x,1,_xlpm.x*2)", "LET(x,1,x*2)"},
      {"'X_xlfn.Y'!A1+'_xlfn.Z'!B2", "'X_xlfn.Y'!A1+'_xlfn.Z'!B2"},
      {"_xlfn.Q!A1+_xlfn.Q!B2:B3", "_xlfn.Q!A1+_xlfn.Q!B2:B3"},
      {"SUM(T[_xlfn.c])+T[[#This Row],[_xlws.d]]", "SUM(T[_xlfn.c])+T[[#This Row],[_xlws.d]]"},
      {"a_xlfn.b+1", "a_xlfn.b+1"},
      {"\"_xlfn.\"&_xlfn.CONCAT(\"_xlpm.x\")", "\"_xlfn.\"&CONCAT(\"_xlpm.x\")"},
      {"_xlfn.+1", "_xlfn.+1"},
      {"_xlfn.1+1", "_xlfn.1+1"},
      // A sheet's name, also in a span, and a name a sheet qualifies.
      {"SUM(_xlfn.S:S2!A1)+Data!_xlfn.X", "SUM(_xlfn.S:S2!A1)+Data!_xlfn.X"},
      // A name that would read as a reference without its prefix keeps it:
      // the parameter AB1 is no cell, the column B no parameter.
      {"_xlfn.LET(_xlpm.AB1,1,_xlpm.AB1+AB1)", "LET(_xlpm.AB1,1,_xlpm.AB1+AB1)"},
      {"_xlfn.LET(_xlpm.b,1,_xlpm.b+SUM(B:B))", "LET(b,1,b+SUM(B:B))"},
      {"SUM(_xlpm.B:_xlpm.B)+A1:_xlpm.B2", "SUM(_xlpm.B:_xlpm.B)+A1:_xlpm.B2"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_future_function_prefixes(c.in), c.out) << c.in;
}

TEST(FilePrefixes, EnteredFormulasGetThePrefixesOfTheList) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"SUM(A1:A3)", "SUM(A1:A3)"},
      {"XLOOKUP(1,A:A,B:B)", "_xlfn.XLOOKUP(1,A:A,B:B)"},
      {"ifs(a1>1,\"x\")", "_xlfn.ifs(a1>1,\"x\")"},
      {"NORM.S.DIST(1,TRUE)+CONCAT(\"IFS(\",A1)", "_xlfn.NORM.S.DIST(1,TRUE)+_xlfn.CONCAT(\"IFS(\",A1)"},
      {"SORT(FILTER(A1:A9,A1:A9>0))", "_xlfn._xlws.SORT(_xlfn._xlws.FILTER(A1:A9,A1:A9>0))"},
      {"_xlfn.XLOOKUP(1,A:A,B:B)", "_xlfn.XLOOKUP(1,A:A,B:B)"},
      {"LET(x,1,y,x+1,x*y)", "_xlfn.LET(_xlpm.x,1,_xlpm.y,_xlpm.x+1,_xlpm.x*_xlpm.y)"},
      {"LET(x, 2, total)", "_xlfn.LET(_xlpm.x, 2, total)"},  // the body is no name
      {"LAMBDA(a,b,a+b)(1,2)", "_xlfn.LAMBDA(_xlpm.a,_xlpm.b,_xlpm.a+_xlpm.b)(1,2)"},
      {"MAP(A1:A3,LAMBDA(v,v*2))+v", "_xlfn.MAP(A1:A3,_xlfn.LAMBDA(_xlpm.v,_xlpm.v*2))+v"},
      {"LET(f,LAMBDA(n,n+1),f(2))", "_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.n,_xlpm.n+1),_xlpm.f(2))"},
      // Written with some of the prefixes already: the others are added.
      {"_xlfn.LET(x,1,x*2)", "_xlfn.LET(_xlpm.x,1,_xlpm.x*2)"},
      {"LET(_xlpm.x,2,x*3)", "_xlfn.LET(_xlpm.x,2,_xlpm.x*3)"},
      {"_XLFN.LAMBDA(_xlpm.a,a+1)(2)", "_XLFN.LAMBDA(_xlpm.a,_xlpm.a+1)(2)"},
      // An optional parameter is bound as "_xlop.b" and used as "_xlpm.b".
      {"LAMBDA(a,_xlop.b,IF(ISOMITTED(b),a,a*b))(2)",
       "_xlfn.LAMBDA(_xlpm.a,_xlop.b,IF(_xlfn.ISOMITTED(_xlpm.b),_xlpm.a,_xlpm.a*_xlpm.b))(2)"},
      {"'IFS Sheet'!A1+IFS!B2+\"LET(x,1,x)\"", "'IFS Sheet'!A1+IFS!B2+\"LET(x,1,x)\""},
      {"Table1[IFS]+1.5E+3+#N/A", "Table1[IFS]+1.5E+3+#N/A"},
      // A parameter's prefix goes on names only: never on a reference spelt
      // like a parameter (whole columns, a corner, a cell, a sheet alone or
      // opening a span, a table, a text).
      {"LET(b,SUM(B:B),b*2)", "_xlfn.LET(_xlpm.b,SUM(B:B),_xlpm.b*2)"},
      {"LAMBDA(b,SUM(A:A)+b)(1)", "_xlfn.LAMBDA(_xlpm.b,SUM(A:A)+_xlpm.b)(1)"},
      {"LET(b,1,SUM($B:$B,b1:B2,b:S2!A1,b!A1,'b:S2'!A1,b[x],T[b],\"b\",1:1)+b)",
       "_xlfn.LET(_xlpm.b,1,SUM($B:$B,b1:B2,b:S2!A1,b!A1,'b:S2'!A1,b[x],T[b],\"b\",1:1)+_xlpm.b)"},
      {"LET(_xlpm.AB1,1,_xlpm.AB1+AB1)", "_xlfn.LET(_xlpm.AB1,1,_xlpm.AB1+AB1)"},
      {"LET(x,1,#REF!x+x)", "_xlfn.LET(_xlpm.x,1,#REF!x+_xlpm.x)"},
      // A LET's value does not see its own name, nor the names after it:
      // there a name spelt alike is another (a table, a defined name).
      {"LET(x,x+1,x)", "_xlfn.LET(_xlpm.x,x+1,_xlpm.x)"},
      {"LET(data,ROWS(Data),data*2)", "_xlfn.LET(_xlpm.data,ROWS(Data),_xlpm.data*2)"},
      {"LET(x,1,y,x+y,LAMBDA(z,x+y+z)(z))",
       "_xlfn.LET(_xlpm.x,1,_xlpm.y,_xlpm.x+y,_xlfn.LAMBDA(_xlpm.z,_xlpm.x+_xlpm.y+_xlpm.z)(z))"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_formula(c.in), c.out) << c.in;
}

TEST(FilePrefixes, StrippingThePrefixesGivesTheFormulaBack) {
  // Random formula-like texts: whatever the prefixer adds, the reader's
  // stripping removes, and nothing else changes (no crash on broken input).
  const char* pieces[] = {"LET(", "LAMBDA(", "x", "y", ",", ")", "(", "+", "\"s,(\"", "'a b'!", "Sheet!", "A1",
                          "IFS(", "SORT(", "T.TEST(", "[c]", "1.5E+3", "#N/A", " ", "{1,2}", "MAP(", "é"};
  std::uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    const std::string f = pieced_text(pieces, seed);
    EXPECT_EQ(strip_future_function_prefixes(file_formula(f)), f) << f;
  }
}

// A read formula keeps its file's text only where a save that spells the
// model's text by the list would write something else.
TEST(FilePrefixes, AReadFormulaKeepsItsSpellingWhereTheListWouldDiffer) {
  const struct {
    const char* file;
    bool list_spells_it;
  } cases[] = {
      {"SUM(A1:A3)*2", true},
      {"_xlfn.XLOOKUP(1,A:A,B:B)", true},
      {"_xlfn._xlws.SORT(A1:A3)", true},
      {"2SORT(A1:A3)", false},  // the list would spell the name after the number
      {"_xlfn.LET(_xlpm.x,1,_xlpm.x*2)", true},
      {"_xlfn.LAMBDA(_xlpm.a,_xlop.b,IF(_xlfn.ISOMITTED(_xlpm.b),_xlpm.a,_xlpm.a*_xlpm.b))(2)", true},
      {"CONCATENATE(\"IFS(\",A1)", true},  // a text that looks like a call
      {"  SUM(A1) ", true},                   // blanks around are no spelling
      {"_xlfn.SINGLE(A1:A3)", false},         // a name the list does not know
      {"_xlfn.ORG.OPENOFFICE.EASTERSUNDAY(2024)", false},
      {"_xlfn._xlws.PY(0,0,A1)", false},
      {"XLOOKUP(1,A:A,B:B)", false},          // written without the prefix the list gives it
      {"LET(x,1,x*2)", false},
      {"_XLFN.XLOOKUP(1,A:A,B:B)", false},    // another case
      {"_xlfn.SORT(A1:A3)", false},           // without "_xlws."
  };
  std::string scratch;
  for (const auto& c : cases)
    EXPECT_EQ(writer_spells_as(c.file, strip_future_function_prefixes(c.file), scratch), c.list_spells_it) << c.file;
}

TEST(FilePrefixes, TheQuickLookAgreesWithTheWriter) {
  // Most read formulas are judged without running the writer: whatever the
  // text, the judgement is the writer's.
  const char* pieces[] = {"IFS(", "COUNTIFS(", "SUM(", "sort (", "2", "1.5E+3", "A1", "LET(", "x", ",", ")", "(",
                          "\"IFS(\"", "'IFS'!", "Sheet!", "[c]", "\n", " ", "_xlfn.", "T.TEST(", "XLOOKUP"};
  std::uint32_t seed = 777;
  std::string scratch;
  for (int round = 0; round < 3000; ++round) {
    const std::string f = pieced_text(pieces, seed);
    const std::string text = strip_future_function_prefixes(f);
    EXPECT_EQ(writer_spells_as(f, text, scratch), file_formula(formula_body(text)) == formula_body(f)) << f;
  }
}

// The formula as edits left it (references rewritten, names as they were)
// is written with the prefixes its file gave each name, and no others.
TEST(FilePrefixes, TheFileSpellingFollowsTheNamesThroughRewrites) {
  const struct {
    const char* file;
    const char* now;
    const char* written;
  } cases[] = {
      {"_xlfn.ANCHORARRAY(A1)", "ANCHORARRAY(A1)", "_xlfn.ANCHORARRAY(A1)"},
      {"_xlfn.ANCHORARRAY(A1)", "ANCHORARRAY(A3)", "_xlfn.ANCHORARRAY(A3)"},
      {"_xlfn.SINGLE(A1:A3)+B1", "SINGLE(#REF!)+B1", "_xlfn.SINGLE(#REF!)+B1"},
      {"_xlfn.SINGLE(Data!A1)", "SINGLE('My Data'!A1)", "_xlfn.SINGLE('My Data'!A1)"},
      // A sheet named like the function is no name of the formula.
      {"_xlfn.SINGLE(SINGLE!A1)", "SINGLE(SINGLE!A2)", "_xlfn.SINGLE(SINGLE!A2)"},
      {"XLOOKUP(1,A:A,B:B)", "XLOOKUP(1,B:B,C:C)", "XLOOKUP(1,B:B,C:C)"},
      {"_XLFN.xlookup(1,A1:A2,B1)", "xlookup(1,A2:A3,B2)", "_XLFN.xlookup(1,A2:A3,B2)"},
      {"_xlfn._xlws.PY(0,0,A1)+_xlfn.COM.MICROSOFT.X(1)", "PY(0,0,A2)+COM.MICROSOFT.X(1)",
       "_xlfn._xlws.PY(0,0,A2)+_xlfn.COM.MICROSOFT.X(1)"},
      {"_xlfn.LAMBDA(_xlpm.a,_xlop.b,IF(_xlfn.ISOMITTED(_xlpm.b),_xlpm.a/2,_xlpm.a*_xlpm.b))(A5)",
       "LAMBDA(a,_xlop.b,IF(ISOMITTED(b),a/2,a*b))(A7)",
       "_xlfn.LAMBDA(_xlpm.a,_xlop.b,IF(_xlfn.ISOMITTED(_xlpm.b),_xlpm.a/2,_xlpm.a*_xlpm.b))(A7)"},
      // The same name with a prefix and without: told apart by their places
      // among the names spelt alike.
      {"_xlfn.LET(_xlpm.x,x,_xlpm.x+A1)", "LET(x,x,x+A2)", "_xlfn.LET(_xlpm.x,x,_xlpm.x+A2)"},
      {"SINGLE+_xlfn.SINGLE(A1)", "SINGLE+SINGLE(A2)", "SINGLE+_xlfn.SINGLE(A2)"},
      // Texts and quoted names are no names.
      {"_xlfn.CONCAT(\"_xlfn.X(\",'_xlfn.S'!A1)", "CONCAT(\"_xlfn.X(\",'_xlfn.S'!A2)",
       "_xlfn.CONCAT(\"_xlfn.X(\",'_xlfn.S'!A2)"},
      {"_xlfn.+1", "_xlfn.+2", "_xlfn.+2"},
      // Names only are paired: the letters of whole columns, the sheets of a
      // span and a table's name are none, so an edit that changes them
      // moves no prefix to another name.
      {"_xlfn.LET(_xlpm.B,1,SUM(B:B)+_xlpm.B)", "LET(B,1,SUM(C:C)+B)", "_xlfn.LET(_xlpm.B,1,SUM(C:C)+_xlpm.B)"},
      {"_xlfn.LET(_xlpm.B,1,SUM($B:$B)+_xlpm.B)", "LET(B,1,SUM(#REF!)+B)", "_xlfn.LET(_xlpm.B,1,SUM(#REF!)+_xlpm.B)"},
      {"SUM(A:A)+_xlfn.SINGLE(_xlfn.LAMBDA(_xlpm.B,_xlpm.B)(1))", "SUM(B:B)+SINGLE(LAMBDA(B,B)(1))",
       "SUM(B:B)+_xlfn.SINGLE(_xlfn.LAMBDA(_xlpm.B,_xlpm.B)(1))"},
      {"SUM(SINGLE:S2!A1)+_xlfn.SINGLE(A5)", "SUM('Zed:S2'!A1)+SINGLE(A5)", "SUM('Zed:S2'!A1)+_xlfn.SINGLE(A5)"},
      {"SUM(SINGLE:S2!A1)+_xlfn.SINGLE(A5)", "SUM(#REF!)+SINGLE(A5)", "SUM(#REF!)+_xlfn.SINGLE(A5)"},
      {"SUM(S1:SINGLE!A1)+_xlfn.SINGLE(A5)", "SUM(#REF!)+SINGLE(A5)", "SUM(#REF!)+_xlfn.SINGLE(A5)"},
      {"SINGLE!A1+Data!SINGLE+_xlfn.SINGLE(A5)", "#REF!+#REF!+SINGLE(A5)", "#REF!+#REF!+_xlfn.SINGLE(A5)"},
      {"_xlfn.LET(_xlpm.Tbl,1,SUM(Tbl[B])+_xlpm.Tbl)", "LET(Tbl,1,SUM(#REF!)+Tbl)",
       "_xlfn.LET(_xlpm.Tbl,1,SUM(#REF!)+_xlpm.Tbl)"},
      {"_xlfn.LET(_xlpm.AB1,1,_xlpm.AB1+AB1)", "LET(_xlpm.AB1,1,_xlpm.AB1+AC1)", "_xlfn.LET(_xlpm.AB1,1,_xlpm.AB1+AC1)"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_formula_spelt_as(out, c.now, c.file);
    EXPECT_EQ(out, c.written) << c.file << " / " << c.now;
  }
}

TEST(FilePrefixes, AFormulaSpeltAsItsFileIsTheFileText) {
  // Random formula-like texts with prefixes anywhere a name may carry them:
  // the model's text spelt as the file gives the file's text back.
  const char* pieces[] = {"+_xlfn.", "(_xlpm.", ",_xlws.", "+_XLFN.", "LET(", "x", "X", "y", ",", ")", "(", "+",
                          "\"_xlfn.s,(\"", "'a b'!", "Sheet!", "A1", "SINGLE(", "SINGLE", "_xlop.b", "[c]",
                          "1.5E+3", "#N/A", " ", "{1,2}", "é"};
  std::uint32_t seed = 4321;
  for (int round = 0; round < 3000; ++round) {
    const std::string f = pieced_text(pieces, seed);
    std::string out;
    append_formula_spelt_as(out, strip_future_function_prefixes(f), f);
    EXPECT_EQ(out, f) << f;
  }
}

// A table renamed or deleted: its references follow, and the names a LET or
// LAMBDA binds spelt like it (names ignore case) stay, as do the calls and
// parameters spelt like it beside them, each written with the prefixes its
// file gave it. Each file text, and as a save writes it after the table's
// rename to "Rev" and after its delete.
TEST(FilePrefixes, AnEditOfATableLeavesTheNamesSpeltLikeIt) {
  const struct {
    const char* table;
    const char* file;
    const char* renamed;
    const char* deleted;
  } cases[] = {
      {"Data", "_xlfn.LET(_xlpm.data,Data[Qty],SUM(_xlpm.data))", "_xlfn.LET(_xlpm.data,Rev[Qty],SUM(_xlpm.data))",
       "_xlfn.LET(_xlpm.data,#REF!,SUM(_xlpm.data))"},
      {"Data", "_xlfn.LAMBDA(_xlpm.Data,SUM(_xlpm.Data))(Data)", "_xlfn.LAMBDA(_xlpm.Data,SUM(_xlpm.Data))(Rev)",
       "_xlfn.LAMBDA(_xlpm.Data,SUM(_xlpm.Data))(#REF!)"},
      // The LET's value reads the table; its result, the name it binds.
      {"Data", "_xlfn.LET(_xlpm.Data,SUM(Data),_xlpm.Data/2)", "_xlfn.LET(_xlpm.Data,SUM(Rev),_xlpm.Data/2)",
       "_xlfn.LET(_xlpm.Data,SUM(#REF!),_xlpm.Data/2)"},
      {"Data", "_xlfn.LET(_xlpm.Data,SUM(Data),_xlfn.SINGLE(_xlpm.Data)/2)",
       "_xlfn.LET(_xlpm.Data,SUM(Rev),_xlfn.SINGLE(_xlpm.Data)/2)",
       "_xlfn.LET(_xlpm.Data,SUM(#REF!),_xlfn.SINGLE(_xlpm.Data)/2)"},
      {"Data", "_xlfn.LET(_xlpm.x,Data,_xlfn.LET(_xlpm.data,_xlpm.x,_xlpm.data*2))",
       "_xlfn.LET(_xlpm.x,Rev,_xlfn.LET(_xlpm.data,_xlpm.x,_xlpm.data*2))",
       "_xlfn.LET(_xlpm.x,#REF!,_xlfn.LET(_xlpm.data,_xlpm.x,_xlpm.data*2))"},
      // A table spelt like a function the formula calls.
      {"SINGLE", "SUM(SINGLE)+_xlfn.SINGLE(SINGLE[Qty])", "SUM(Rev)+_xlfn.SINGLE(Rev[Qty])",
       "SUM(#REF!)+_xlfn.SINGLE(#REF!)"},
  };
  for (const auto& c : cases) {
    const std::string model = strip_future_function_prefixes(c.file);
    std::string scratch;
    const bool list_spells_it = writer_spells_as(c.file, model, scratch);
    for (const TableFate& fate : {TableFate{c.table, false, "Rev", {}}, TableFate{c.table, true, std::nullopt, {}}}) {
      const auto edited = rewrite_table_refs(model, {}, std::span(&fate, 1));
      ASSERT_TRUE(edited && *edited) << c.file;
      std::string out;
      if (list_spells_it) out = file_formula(**edited);
      else append_formula_spelt_as(out, **edited, c.file);
      EXPECT_EQ(out, fate.deleted ? c.deleted : c.renamed) << c.file;
    }
  }
}

// The edits that rewrite references, applied to a file's text.
std::optional<std::string> edited(int edit, std::string_view text) {
  const auto fate = [](std::string_view key) -> std::optional<SheetFate> {
    if (key == "single") return SheetFate{true, {}};
    return std::nullopt;
  };
  const TableFate table{"Tbl", true, std::nullopt, {}};
  Result<std::optional<std::string>> r = std::nullopt;
  switch (edit) {
    case 0: r = rewrite_refs_for_shift(text, "s1", "s1", true, RefShift{false, 1, 1}); break;
    case 1: r = rewrite_refs_for_shift(text, "s1", "s1", true, RefShift{true, 2, 1}); break;
    case 2: r = rewrite_refs_for_rename(text, "single", "Zed"); break;
    case 3: r = rewrite_refs_for_rename(text, "s1", "B"); break;
    case 4: r = rewrite_sheet_prefixes(text, fate); break;
    default: r = rewrite_table_refs(text, {}, std::span(&table, 1)); break;
  }
  if (!r) return std::nullopt;
  return r->value_or(std::string(formula_body(text)));
}

TEST(FilePrefixes, TheSpellingFollowsEveryEditOfTheReferences) {
  // Formulas of names spelt like the column letters, sheets and tables
  // beside them, with prefixes on some: an edit of the model's text spelt
  // as the file gives what the same edit makes of the file's text. (Names
  // spelt like the table Tbl are the LET's: a delete of the table takes a
  // name alone spelt so, where nothing binds it, for a reference to it.)
  const char* names[] = {"B", "b", "SINGLE", "AB1", "x", "tbl", "Tbl"};
  const char* prefixes[] = {"", "", "_xlfn.", "_xlpm.", "_XLPM."};
  const char* references[] = {"B:B", "$B:$B", "1:1", "B1:C2", "AB1", "SINGLE:S2!A1", "S1:SINGLE!B:B",
                              "'SINGLE:S2'!A1", "SINGLE!B2", "S1!B", "Data!SINGLE", "Tbl[B]", "SINGLE[b]",
                              "\"_xlpm.B\"", "#REF!"};
  std::uint32_t seed = 99;
  const auto pick = [&](std::size_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  std::size_t compared = 0;
  for (int round = 0; round < 600; ++round) {
    std::string f;
    for (int k = 0; k < 6; ++k) {
      if (k > 0) f += pick(2) != 0 ? "+" : ",";
      const std::size_t what = pick(3);
      const std::string name = std::string(prefixes[pick(std::size(prefixes))]) + names[pick(std::size(names))];
      if (what == 0) f += name;
      else if (what == 1) f += name + "(" + references[pick(std::size(references))] + ")";
      else f += references[pick(std::size(references))];
    }
    f = "_xlfn.LET(_xlpm.b,1,_xlpm.Tbl,2,SUM(" + f + "))";
    const std::string model = strip_future_function_prefixes(f);
    for (int edit = 0; edit < 6; ++edit) {
      const auto file_after = edited(edit, f);
      const auto model_after = edited(edit, model);
      ASSERT_EQ(file_after.has_value(), model_after.has_value()) << f;
      if (!file_after) continue;
      std::string out;
      append_formula_spelt_as(out, *model_after, f);
      EXPECT_EQ(out, *file_after) << f << " / edit " << edit;
      ++compared;
    }
  }
  EXPECT_GT(compared, 3000u);
}

}  // namespace
}  // namespace quarvid

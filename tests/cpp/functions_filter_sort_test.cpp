#include "formula_function_harness.h"

namespace quarvid {
namespace {

using namespace formula_table_support;

class FilterSort : public FunctionTest {
 protected:
  void SetUp() override {
    // A1:B3 holds rows (1, a), (5, b), (9, c).
    put_column("A1", {I(1), I(5), I(9)});
    put_column("B1", {S("a"), S("b"), S("c")});
  }
};

TEST_F(FilterSort, FilterKeepsRowsWhoseIncludeTestHolds) {
  expect_table({
      {"FILTER(A1:B3, A1:A3>4)", "{Int 5; Str b; Int 9; Str c}"},
      {"FILTER(A1:B3, A1:A3>10)", "Error #N/A"},
      {"FILTER(A1:B3, A1:A3>10, \"none\")", "Str none"},
      {"FILTER(A1:B3, A1:A3>10, A1:A2)", "Error #VALUE!"},
      {"FILTER(A1:B3, A1:A2>4)", "Error #VALUE!"},
      {"FILTER(A1:B3, B1:B3=\"B\")", "{Int 5; Str b}"},
      {"FILTER(A1:B3, A1:A3<>5)", "{Int 1; Str a; Int 9; Str c}"},
      {"FILTER(A1:B3, A1:A3<=5)", "{Int 1; Str a; Int 5; Str b}"},
      {"FILTER(A1:B3, B1:B3>=0)", "Error #N/A"},  // texts never order against numbers
      {"FILTER(A1:B3, A1:A3)", "{Int 1; Str a; Int 5; Str b; Int 9; Str c}"},
      {"FILTER(A1:B3, A1:A3-5)", "{Int 1; Str a; Int 9; Str c}"},
      {"FILTER(B3:A1, A1:A3>4)", "{Int 5; Str b; Int 9; Str c}"},
      {"FILTER(A1:B3, A1:A3>10, \"none\", 1)", "ERR: FILTER requires 2 or 3 arguments"},
      {"FILTER(A1:A1, A1:A1>0)", "Int 1"},
      {"FILTER(A1:A1, A1>0)", "Int 1"},
      {"FILTER(A1:B1, TRUE)", "{Int 1; Str a}"},
      {"FILTER(A1:B3)", "ERR: FILTER requires 2 or 3 arguments"},
  });
}

TEST_F(FilterSort, FilterConditionsCombineElementByElement) {
  expect_table({
      {"FILTER(A1:B3, (A1:A3>2)*(B1:B3<>\"c\"))", "{Int 5; Str b}"},
      {"FILTER(A1:B3, (A1:A3<2)+(B1:B3=\"c\"))", "{Int 1; Str a; Int 9; Str c}"},
      {"FILTER(A1:B3, A1:A3>=A2)", "{Int 5; Str b; Int 9; Str c}"},
      {"FILTER(A1:B3, A1:A3=A1:A3)", "{Int 1; Str a; Int 5; Str b; Int 9; Str c}"},
      {"FILTER(A1:B3, B1:B3&\"x\"=\"bx\")", "{Int 5; Str b}"},
      {"FILTER(A1:B3, 1/(A1:A3-5))", "{Int 1; Str a; Int 9; Str c}"},  // #DIV/0! is false
      {"FILTER(A1:B3, B1:B3*1)", "Error #N/A"},                         // #VALUE! is false
      {"FILTER(A1:B3, (A1:A3>2)*(B1:B2=\"a\"))",
       "Error #VALUE!"},
  });
}

TEST_F(FilterSort, FilterOverAnArrayTreatsEachElementAsARow) {
  expect_table({
      {"FILTER(SEQUENCE(3), A1:A3>4)", "{Int 2; Int 3}"},
      {"FILTER(SEQUENCE(5), SEQUENCE(5)>3)", "{Int 4; Int 5}"},
      {"FILTER(SEQUENCE(2), A1:A3>4)", "Error #VALUE!"},
      {"FILTER(7, TRUE)", "Int 7"},
      {"FILTER(A1:B3, MAP(A1:A3, LAMBDA(x, x>2)))", "{Int 5; Str b; Int 9; Str c}"},
      {"FILTER(7, FALSE)", "Error #N/A"},
  });
}

TEST_F(FilterSort, SortAndSortbyReorderWholeRowsOrColumns) {
  // A1:C4: name, group, amount; each row moves as one.
  put_column("A1", {S("pear"), S("apple"), S("fig"), S("kiwi")});
  put_column("B1", {I(2), I(1), I(2), I(1)});
  put_column("C1", {I(30), I(10), I(20), I(40)});
  // G1:J2: a row of keys over a row of values, sorted by column.
  put_column("G1", {I(3), S("c")});
  put_column("H1", {I(1), S("a")});
  put_column("I1", {I(2), S("b")});
  put_column("J1", {I(1), S("z")});
  expect_table({
      {"SORT(A1:C4)", "{Str apple; Int 1; Int 10; Str fig; Int 2; Int 20; Str kiwi; Int 1; Int 40; "
                      "Str pear; Int 2; Int 30}"},
      {"SORT(A1:C4, 3, -1)", "{Str kiwi; Int 1; Int 40; Str pear; Int 2; Int 30; Str fig; Int 2; Int 20; "
                             "Str apple; Int 1; Int 10}"},
      // Equal keys keep their rows' order.
      {"SORT(A1:C4, 2)", "{Str apple; Int 1; Int 10; Str kiwi; Int 1; Int 40; Str pear; Int 2; Int 30; "
                         "Str fig; Int 2; Int 20}"},
      {"SORT(A1:C4, 4)", "Error #VALUE!"},
      // A row is one line: nothing to reorder unless sorted by column.
      {"SORT(G1:J1)", "{Int 3; Int 1; Int 2; Int 1}"},
      {"SORT(G1:J1, 1, 1, TRUE)", "{Int 1; Int 1; Int 2; Int 3}"},
      {"SORT(G1:J2, 1, 1, TRUE)", "{Int 1; Int 1; Int 2; Int 3; Str a; Str z; Str b; Str c}"},
      {"SORT(G1:J2, 2, -1, TRUE)", "{Int 1; Int 3; Int 2; Int 1; Str z; Str c; Str b; Str a}"},
      {"SORT(G1:J2, 3, 1, TRUE)", "Error #VALUE!"},
      // An array has no columns: one column, index 1, or #VALUE!.
      {"SORT(SEQUENCE(3, 1, 3, -1), 1, -1)", "{Int 3; Int 2; Int 1}"},
      {"SORT(SEQUENCE(3, 1, 3, -1), 2)", "Error #VALUE!"},
      {"SORT(SEQUENCE(3, 1, 3, -1), 1, 1, TRUE)", "Error #VALUE!"},
      // SORTBY: the rows by a column of keys, a second key among equals.
      {"SORTBY(A1:C4, B1:B4)", "{Str apple; Int 1; Int 10; Str kiwi; Int 1; Int 40; Str pear; Int 2; Int 30; "
                               "Str fig; Int 2; Int 20}"},
      {"SORTBY(A1:C4, B1:B4, 1, C1:C4, -1)", "{Str kiwi; Int 1; Int 40; Str apple; Int 1; Int 10; "
                                             "Str pear; Int 2; Int 30; Str fig; Int 2; Int 20}"},
      {"SORTBY(A1:A4, B1:B4, -1, A1:A4)", "{Str fig; Str pear; Str apple; Str kiwi}"},
      {"SORTBY(G1:J2, G1:J1)", "{Int 1; Int 1; Int 2; Int 3; Str a; Str z; Str b; Str c}"},
      {"SORTBY(G1:J2, G1:J1, 1, G2:J2, -1)", "{Int 1; Int 1; Int 2; Int 3; Str z; Str a; Str b; Str c}"},
      // Keys of another size, a block of keys, or keys that sort rows and
      // columns at once: #VALUE!.
      {"SORTBY(A1:C4, B1:B3)", "Error #VALUE!"},
      {"SORTBY(A1:C4, B1:C4)", "Error #VALUE!"},
      {"SORTBY(G1:J2, G1:J1, 1, G1:G2)", "Error #VALUE!"},
      {"SORTBY(A1:C4, B1:B4, 1, C1:C4, 2)", "Error #VALUE!"},
  });
}

TEST_F(FilterSort, SortAndSortbyOrderNumbersTextsBooleansErrorsThenBlanks) {
  put_column("D1", {I(3), S("t"), I(1), Value()});
  put_column("E1", {S("p"), S("q"), S("r")});
  put_column("F1", {I(3), I(1), I(2)});
  // Every class twice, the text "10" and the Date 2 among them; "b" and
  // "B", "É" and "é", and the two errors are equal keys.
  put_column("K1", {S("b"), E(ErrorKind::NA), B(true), I(10), Value(), S("10"), B(false), F(-2.5),
                    Value::date(2), S("a"), E(ErrorKind::DivZero), S("B"), S("É"), S("é")});
  put_column("L1", {I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9), I(10), I(11), I(12), I(13), I(14)});
  expect_table({
      {"SORT(D1:D4)", "{Int 1; Int 3; Str t; Empty}"},
      {"SORT(D1:D4, 1, -1)", "{Str t; Int 3; Int 1; Empty}"},
      // An order other than 1 or -1, or a column the range lacks, would
      // sort some other way: #VALUE!, not the default's answer.
      {"SORT(D1:D4, 99, -1)", "Error #VALUE!"},
      {"SORT(D1:D4, 0)", "Error #VALUE!"},
      {"SORT(D1:D4, 1, -0.5)", "Error #VALUE!"},
      {"SORT(D1:D4, 1, 0)", "Error #VALUE!"},
      {"SORT(D1)", "Int 3"},
      {"SORT(SEQUENCE(3, 1, 3, -1))", "{Int 1; Int 2; Int 3}"},
      {"SORT()", "ERR: SORT requires 1 to 4 arguments"},
      {"SORTBY(E1:E3, F1:F3)", "{Str q; Str r; Str p}"},
      {"SORTBY(E1:E3, F1:F3, -1)", "{Str p; Str r; Str q}"},
      {"SORTBY(E1:E3, F1:F3, 0)", "Error #VALUE!"},
      {"SORTBY(E1:E3, D1:D3)", "{Str r; Str p; Str q}"},     // the text key goes last
      {"SORTBY(E1:E3, D1:D3, -1)", "{Str q; Str p; Str r}"}, // and first descending
      {"SORTBY(E1:E3, F1:F2)", "Error #VALUE!"},
      {"SORTBY(E1:E3)", "ERR: SORTBY requires at least 2 arguments"},
      {"SORT(D1:D4, 1, 1, FALSE, 1)", "ERR: SORT requires 1 to 4 arguments"},
      // Numbers (the Date a number), texts letter case aside ("10" a text,
      // the two cases of E-acute alike), FALSE, TRUE, errors, blanks.
      {"SORT(K1:K14)",
       "{Float -2.5; Date 2; Int 10; Str 10; Str a; Str b; Str B; Str É; Str é; Bool FALSE; "
       "Bool TRUE; Error #N/A; Error #DIV/0!; Empty}"},
      // Descending reverses the classes too, equal keys keep their order,
      // and blanks stay last.
      {"SORT(K1:K14, 1, -1)",
       "{Error #N/A; Error #DIV/0!; Bool TRUE; Bool FALSE; Str É; Str é; Str b; Str B; Str a; "
       "Str 10; Int 10; Date 2; Float -2.5; Empty}"},
      {"SORTBY(L1:L14, K1:K14)", "{Int 8; Int 9; Int 4; Int 6; Int 10; Int 1; Int 12; Int 13; Int 14; Int 7; "
                                 "Int 3; Int 2; Int 11; Int 5}"},
  });
}

TEST_F(FilterSort, SortIsStableOnLongListsWithEqualAndNanKeys) {
  // 30 rows: keys cycle 2, 1, 0, so each key's rows keep their order.
  for (std::uint32_t r = 1; r <= 30; ++r) {
    sheet.put_value(r, 7, Value::integer(2 - static_cast<std::int64_t>((r - 1) % 3)));
    sheet.put_value(r, 8, Value::integer(r));
  }
  EXPECT_EQ(run("TAKE(SORTBY(H1:H30, G1:G30), 4)"), "{Int 3; Int 6; Int 9; Int 12}");
  EXPECT_EQ(run("TAKE(SORTBY(H1:H30, G1:G30, -1), -2)"), "{Int 27; Int 30}");
  // NaN keys have no consistent place; the sort must still finish with every value.
  for (std::uint32_t r = 1; r <= 30; r += 4) sheet.put_value(r, 7, Value::floating(std::nan("")));
  const std::string sorted = run("SUM(SORTBY(H1:H30, G1:G30))");
  EXPECT_EQ(sorted, "Int 465");
}

TEST_F(FilterSort, UniqueKeepsEachDistinctValueOnceInFirstOrder) {
  put_column("D1", {I(3), I(1), I(3), I(2), I(1)});
  put_column("E1", {S("a"), S("b"), S("a")});
  put_column("F1", {S("a"), S("A"), S("b")});
  put_column("G1", {I(1), Value(), I(1)});
  put_column("H1", {I(1), S("1"), F(1.0), B(true), B(true), E(ErrorKind::NA), E(ErrorKind::NA)});
  // = finds a Date equal to an Integer but never to a Float.
  put_column("I1", {Value::date(5), F(5.0), I(5), F(std::nan("")), F(std::nan(""))});
  expect_table({
      {"UNIQUE(D1:D5)", "{Int 3; Int 1; Int 2}"},
      {"UNIQUE(E1:E3)", "{Str a; Str b}"},
      {"UNIQUE(F1:F3)", "{Str a; Str b}"},
      {"UNIQUE(G1:G3)", "Int 1"},
      {"UNIQUE(H1:H7)", "{Int 1; Str 1; Bool TRUE; Error #N/A; Error #N/A}"},
      {"UNIQUE(Z1:Z9)", "Empty"},
      {"UNIQUE(I1:I5)", "{Date 5; Float 5; Error #NUM!; Error #NUM!}"},
      {"UNIQUE(SEQUENCE(4, 1, 1, 0))", "Int 1"},
      {"UNIQUE()", "ERR: UNIQUE requires 1 to 3 arguments"},
      {"UNIQUE(D1:D5, FALSE, FALSE, 1)", "ERR: UNIQUE requires 1 to 3 arguments"},
  });
}

// UNIQUE compares whole rows, or whole columns with by_col; exactly_once
// keeps those that occur once. The result lists the kept rows (or, row by
// row, the kept columns) one value after another.
TEST_F(FilterSort, UniqueRowsColumnsAndExactlyOnce) {
  // D1:F4: rows (1, x, 1), (2, y, 2), (1, X, 1), (3, z, 3); the text of
  // row 3 differs only in case, so it is row 1 again.
  put_column("D1", {I(1), I(2), I(1), I(3)});
  put_column("E1", {S("x"), S("y"), S("X"), S("z")});
  put_column("F1", {I(1), I(2), I(1), I(3)});
  put_column("G1", {I(3), I(1), I(3), I(2), I(1), I(4)});
  put_column("H1", {I(1), Value(), I(1), Value()});
  put_column("I1", {I(1), E(ErrorKind::NA)});
  put_column("J1", {I(1), E(ErrorKind::NA)});
  expect_table({
      {"UNIQUE(D1:F4)", "{Int 1; Str x; Int 1; Int 2; Str y; Int 2; Int 3; Str z; Int 3}"},
      {"UNIQUE(D1:F4, FALSE, TRUE)", "{Int 2; Str y; Int 2; Int 3; Str z; Int 3}"},
      // Columns D and F are equal: F goes, row by row.
      {"UNIQUE(D1:F4, TRUE)", "{Int 1; Str x; Int 2; Str y; Int 1; Str X; Int 3; Str z}"},
      {"UNIQUE(D1:F4, TRUE, TRUE)", "{Str x; Str y; Str X; Str z}"},
      {"UNIQUE(D1:F4, 1, 0)", "{Int 1; Str x; Int 2; Str y; Int 1; Str X; Int 3; Str z}"},
      {"UNIQUE(G1:G6, FALSE, TRUE)", "{Int 2; Int 4}"},
      {"UNIQUE(G1:G6, FALSE, FALSE)", "{Int 3; Int 1; Int 2; Int 4}"},
      {"UNIQUE(G1:G1, TRUE)", "Int 3"},
      // One column compared as a whole: itself.
      {"UNIQUE(G1:G6, TRUE)", "{Int 3; Int 1; Int 3; Int 2; Int 1; Int 4}"},
      // One row: itself; its columns compared.
      {"UNIQUE(D1:F1)", "{Int 1; Str x; Int 1}"},
      {"UNIQUE(D1:F1, TRUE)", "{Int 1; Str x}"},
      {"UNIQUE(OFFSET(D1, 0, 0, 4, 3), TRUE, TRUE)", "{Str x; Str y; Str X; Str z}"},
      // Blank rows are left out; a row holding an error equals no other.
      {"UNIQUE(H1:H4, FALSE, TRUE)", "Empty"},
      {"UNIQUE(I1:J2)", "{Int 1; Int 1; Error #N/A; Error #N/A}"},
      {"UNIQUE(I1:J2, TRUE)", "{Int 1; Int 1; Error #N/A; Error #N/A}"},
      // An array has no columns: comparing them is #VALUE!.
      {"UNIQUE(SEQUENCE(3), FALSE, TRUE)", "{Int 1; Int 2; Int 3}"},
      {"UNIQUE(SEQUENCE(3), TRUE)", "Error #VALUE!"},
      {"UNIQUE(7, TRUE, TRUE)", "Int 7"},
      {"UNIQUE(G1:G6, \"x\")", "Error #VALUE!"},
  });
}

TEST_F(FilterSort, UniqueOnALongMixedList) {
  // More than 20 entries mixing numbers and texts: every duplicate still goes.
  for (std::uint32_t r = 1; r <= 40; ++r) {
    if (r % 2) sheet.put_value(r, 10, Value::integer(r % 5));
    else sheet.put_value(r, 10, Value::str(r % 4 ? "x" : "Y"));
  }
  EXPECT_EQ(run("UNIQUE(J1:J40)"), "{Int 1; Str x; Int 3; Str Y; Int 0; Int 2; Int 4}");
}

TEST_F(FilterSort, TakeAndDrop) {
  put_column("D1", {I(1), I(2), I(3), I(4), I(5)});
  expect_table({
      {"TAKE(D1:D5, 2)", "{Int 1; Int 2}"},
      {"TAKE(D1:D5, -2)", "{Int 4; Int 5}"},
      {"TAKE(D1:D5, 0)", "Empty"},
      {"TAKE(D1:D5, 9)", "{Int 1; Int 2; Int 3; Int 4; Int 5}"},
      {"TAKE(D1:D5, 1)", "Int 1"},
      {"TAKE(D1:D5, 1.9)", "Int 1"},
      {"TAKE(D1:D5, -1.9)", "Int 5"},
      {"TAKE(A1:B3, 2)", "{Int 1; Str a}"},
      // A list counts values, not rows: a columns argument is read only
      // where it keeps every column (TAKE) or drops none (DROP).
      {"TAKE(A1:B3, 2, 1)", "Error #VALUE!"},
      {"TAKE(A1:B3, 2, 2)", "{Int 1; Str a}"},
      {"TAKE(A1:B3, 2, -5)", "{Int 1; Str a}"},
      {"TAKE(A1:B3, 2, 0)", "Error #VALUE!"},
      {"TAKE(D1:D5, 2, 1)", "{Int 1; Int 2}"},
      {"TAKE(SEQUENCE(3), 2, 1)", "{Int 1; Int 2}"},
      {"DROP(A1:B3, 1, 0)", "{Str a; Int 5; Str b; Int 9; Str c}"},
      {"DROP(A1:B3, 1, 1)", "Error #VALUE!"},
      {"DROP(D1:D5, 1, -1)", "Error #VALUE!"},
      {"TAKE(D1:D5, 2, 1, 1)", "ERR: TAKE requires 2 or 3 arguments"},
      {"TAKE(SORT(D1:D5, 1, -1), 2)", "{Int 5; Int 4}"},
      {"TAKE(D1:D5, -9300000000000000000)", "{Int 1; Int 2; Int 3; Int 4; Int 5}"},
      {"TAKE(D1:D5, -1000000000000000000000000000000)", "{Int 1; Int 2; Int 3; Int 4; Int 5}"},
      {"TAKE(D1:D5)", "ERR: TAKE requires 2 or 3 arguments"},
      {"DROP(D1:D5, 2)", "{Int 3; Int 4; Int 5}"},
      {"DROP(D1:D5, -2)", "{Int 1; Int 2; Int 3}"},
      {"DROP(D1:D5, 5)", "Empty"},
      {"DROP(D1:D5, -7)", "Empty"},
      {"DROP(D1:D5, 0)", "{Int 1; Int 2; Int 3; Int 4; Int 5}"},
      {"DROP(D1:D5, -1000000000000000000000000000000)", "Empty"},
      {"DROP(D1:D5, \"z\")", "Error #VALUE!"},
      {"DROP(D1:D5)", "ERR: DROP requires 2 or 3 arguments"},
  });
}

}  // namespace
}  // namespace quarvid

#include <gtest/gtest.h>

#include "formula_function_harness.h"

namespace quarvid {
namespace {

// A1:C5: Name, Age, Score / ann 30 10 / bob 40 (nothing) / cy 25 "n/a" / dee 40 7.5;
// criteria in column E: E1 "age", E2 ">=30".
class DatabaseFunctions : public formula_table_support::FunctionTest {
 protected:
  void SetUp() override {
    const char* names[] = {"Name", "ann", "bob", "cy", "dee"};
    for (std::uint32_t r = 0; r < 5; ++r) sheet.put_value(r + 1, 1, Value::str(names[r]));
    sheet.put_value(1, 2, Value::str("Age"));
    sheet.put_value(1, 3, Value::str("Score"));
    sheet.put_value(2, 2, Value::integer(30));
    sheet.put_value(3, 2, Value::integer(40));
    sheet.put_value(4, 2, Value::integer(25));
    sheet.put_value(5, 2, Value::integer(40));
    sheet.put_value(2, 3, Value::integer(10));
    sheet.put_value(4, 3, Value::str("n/a"));
    sheet.put_value(5, 3, Value::floating(7.5));
    sheet.put_value(1, 5, Value::str("age"));
    sheet.put_value(2, 5, Value::str(">=30"));
  }
};

TEST_F(DatabaseFunctions, CountsAndAverage) {
  expect_table({
      {"DCOUNT(A1:C5,\"Score\",E1:E2)", "Int 2"},
      {"DCOUNTA(A1:C5,3,E1:E2)", "Int 2"},
      {"DAVERAGE(A1:C5,\"score\",E1:E2)", "Float 8.75"},
      {"DCOUNTA(A1:C5,\"Name\",E1:E2)", "Int 3"},
      {"DSUM(A1:C5,\"Age\",E1:E2)", "Int 110"},
      {"DMAX(A1:C5,3,E1:E2)", "Int 10"},
      {"DMIN(A1:C5,3,E1:E2)", "Float 7.5"},
      {"DMAX(A1:C5,1,E1:E2)", "Int 0"},
      {"DCOUNTA(A1:C5,\"AGE\",E1:E2)", "Int 3"},
      {"DAVERAGE(A1:C5,2,E1:E2)", "Float 36.666666666666664"},
      {"DAVERAGE(A1:C5,2.9,E1:E2)", "Float 36.666666666666664"},
  });
  sheet.put_value(2, 5, Value::integer(99));
  expect_table({{"DAVERAGE(A1:C5,3,E1:E2)", "Error #DIV/0!"}, {"DCOUNT(A1:C5,3,E1:E2)", "Int 0"}});
}

// An error among the selected field values is the result of the functions
// that compute with them; the counts pass over it, and an error in a record
// that is not selected plays no part.
TEST_F(DatabaseFunctions, ErrorsInSelectedValues) {
  sheet.put_value(3, 3, Value::error(ErrorKind::DivZero));  // bob's Score
  expect_table({
      {"DSUM(A1:C5,3,E1:E2)", "Error #DIV/0!"},
      {"DAVERAGE(A1:C5,3,E1:E2)", "Error #DIV/0!"},
      {"DMAX(A1:C5,3,E1:E2)", "Error #DIV/0!"},
      {"DMIN(A1:C5,\"Score\",E1:E2)", "Error #DIV/0!"},
      {"DCOUNT(A1:C5,3,E1:E2)", "Int 2"},
      {"DCOUNTA(A1:C5,3,E1:E2)", "Int 3"},
  });
  sheet.put_value(2, 5, Value::str("<35"));  // selects ann and cy only
  expect_table({{"DSUM(A1:C5,3,E1:E2)", "Int 10"}, {"DMAX(A1:C5,3,E1:E2)", "Int 10"}});
}

TEST_F(DatabaseFunctions, CriteriaRowsAndHeaders) {
  sheet.put_value(1, 5, Value::str("Height"));
  EXPECT_EQ(run("DCOUNTA(A1:C5,\"Name\",E1:E2)"), "Int 0");
  sheet.put_value(1, 5, Value::str("age"));
  sheet.erase(2, 5);
  EXPECT_EQ(run("DCOUNTA(A1:C5,\"Name\",E1:E2)"), "Int 4");
  // Criteria of only their header row select every record.
  EXPECT_EQ(run("DCOUNTA(A1:C5,\"Name\",E1:E1)"), "Int 4");
  EXPECT_EQ(run("DSUM(A1:C5,2,E1:E1)"), "Int 135");
  // Either row may match.
  sheet.put_value(2, 5, Value::str(">=40"));
  sheet.put_value(3, 5, Value::str("<26"));
  EXPECT_EQ(run("DCOUNTA(A1:C5,1,E1:E3)"), "Int 3");
  EXPECT_EQ(run("DSUM(A1:C5,2,E1:E3)"), "Int 105");
  // Two columns of one row must both hold.
  sheet.put_value(1, 6, Value::str("name"));
  sheet.put_value(2, 6, Value::str("b*"));
  sheet.erase(3, 5);
  EXPECT_EQ(run("DSUM(A1:C5,2,E1:F2)"), "Int 40");
  // An empty criteria row selects every record.
  sheet.put_value(2, 5, Value::str(">=30"));
  sheet.erase(2, 6);
  EXPECT_EQ(run("DCOUNTA(A1:C5,1,E1:E3)"), "Int 4");
  // A criteria row whose header names no field selects nothing; others still do.
  sheet.put_value(1, 6, Value::str("nope"));
  sheet.put_value(3, 6, Value::integer(1));
  sheet.put_value(3, 5, Value::str("<0"));
  EXPECT_EQ(run("DCOUNTA(A1:C5,1,E1:F3)"), "Int 3");
}

TEST_F(DatabaseFunctions, FieldResolutionAndFailures) {
  expect_table({
      // A field number outside the database is #VALUE!; TRUE is the first column.
      {"DCOUNT(A1:C5,4,G1)", "Error #VALUE!"},
      {"DSUM(A1:C5,9,E1:E2)", "Error #VALUE!"},
      {"DCOUNT(A1:C5,0,E1:E2)", "Error #VALUE!"},
      {"DCOUNT(A1:C5,\"height\",E1:E2)", "Error #VALUE!"},
      {"DCOUNTA(A1:C5,TRUE,E1:E2)", "Int 3"},
      {"DGET(A1:C5,TRUE,E1:E2)", "Error #NUM!"},
      {"DCOUNT(A1:C5,FALSE,E1:E2)", "Error #VALUE!"},
      {"DCOUNTA(A1:C5,\"\",E1:E2)", "Error #VALUE!"},
      // A database of its header row alone has no records: #VALUE!.
      {"DCOUNT(A1:C1,2,E1:E2)", "Error #VALUE!"},
      {"DGET(A1:C1,2,E1:E1)", "Error #VALUE!"},
      {"DCOUNT(A1:C5,1/0,E1:E2)", "Error #DIV/0!"},
      {"DCOUNT(A1:C5,\"x\"+1,E1:E2)", "Error #VALUE!"},
      // A range written as one cell is that cell's range: a database of a
      // header alone, criteria of a header alone (every record).
      {"DCOUNT(A1,2,E1:E2)", "Error #VALUE!"},
      {"DCOUNTA(A1:C5,2,E1)", "Int 4"},
      {"DCOUNTA(C5:A1,2,E1)", "Int 4"},
      {"DCOUNT(A1:C5,2)", "ERR: DCOUNT requires 3 arguments"},
      {"DAVERAGE(A1:C5)", "ERR: DAVERAGE requires 3 arguments"},
      {"DMAX(A1:C5,2,E1:E2,1)", "ERR: DMAX requires 3 arguments"},
      {"DGET(A1:C5,2)", "ERR: DGET requires 3 arguments"},
      {"DGET(1,2,E1:E2)", "Error #VALUE!"},
      // Corners in any order name the same range.
      {"DCOUNTA(A5:C1,1,E1:E2)", "Int 3"},
      // Field numbers far beyond the sheet never wrap into the range.
      {"DSUM(A1:C5,4294967296,E1:E2)", "Error #VALUE!"},
      {"DSUM(A1:C5,9000000000000000000,E1:E2)", "Error #VALUE!"},
  });
}

// The database and the criteria may be references a function gives back.
TEST_F(DatabaseFunctions, TablesGivenBackByFunctions) {
  expect_table({
      {"DSUM(OFFSET(A1,0,0,5,3),\"Age\",E1:E2)", "Int 110"},
      {"DSUM(A1:C5,\"Age\",OFFSET(E1,0,0,2))", "Int 110"},
      {"DCOUNT(INDIRECT(\"A1:C5\"),3,IF(TRUE,E1:E2,A1))", "Int 2"},
      // Only the first two records.
      {"DSUM(OFFSET(A1:C5,0,0,3),2,E1:E2)", "Int 70"},
      {"DSUM(OFFSET(A1,-1,0,5,3),2,E1:E2)", "Error #REF!"},
      {"DSUM(SUM(A1:C5),2,E1:E2)", "Error #VALUE!"},
  });
}

TEST_F(DatabaseFunctions, DuplicateHeaders) {
  // Column D repeats the header Age with other numbers.
  sheet.put_value(1, 4, Value::str("AGE"));
  for (std::uint32_t r = 2; r <= 5; ++r) sheet.put_value(r, 4, Value::integer(1));
  // Criteria headers and field names resolve to the first of equal headers.
  EXPECT_EQ(run("DCOUNTA(A1:D5,1,E1:E2)"), "Int 3");
  EXPECT_EQ(run("DSUM(A1:D5,\"age\",H1:H2)"), "Int 135");
  EXPECT_EQ(run("DGET(A1:D5,\"age\",E1:E2)"), "Error #NUM!");
}

// A criteria header names the column whose header is the same text in any
// letter case (both lower-cased by the full Unicode mapping); a field text
// folds A to Z only.
TEST_F(DatabaseFunctions, HeaderCaseBeyondAscii) {
  sheet.put_value(1, 2, Value::str("Âge"));
  sheet.put_value(1, 5, Value::str("âGE"));
  sheet.put_value(1, 4, Value::str("ÂGE"));  // a later column of the same name
  for (std::uint32_t r = 2; r <= 5; ++r) sheet.put_value(r, 4, Value::integer(1));
  expect_table({
      {"DSUM(A1:D5,2,E1:E2)", "Int 110"},
      {"DSUM(A1:D5,4,E1:E2)", "Int 3"},  // the records the first column selects
      {"DSUM(A1:D5,\"âge\",E1:E2)", "Error #VALUE!"},
  });
}

TEST_F(DatabaseFunctions, Dget) {
  sheet.put_value(1, 8, Value::str("name"));
  sheet.put_value(2, 8, Value::str("bob"));
  expect_table({
      {"DGET(A1:C5,\"Age\",H1:H2)", "Int 40"},
      // bob's Score cell is empty: one record selected, its field Empty.
      {"DGET(A1:C5,3,H1:H2)", "Empty"},
      {"DGET(A1:C5,2,E1:E2)", "Error #NUM!"},
      {"DGET(A1:C5,2,H1:H1)", "Error #NUM!"},
  });
  sheet.put_value(2, 8, Value::str("nobody"));
  EXPECT_EQ(run("DGET(A1:C5,2,H1:H2)"), "Error #VALUE!");
  sheet.put_value(2, 8, Value::str("C*"));
  EXPECT_EQ(run("DGET(A1:C5,2,H1:H2)"), "Int 25");
  // DGET reads its criteria as the other database functions do: "<>abc"
  // selects every record whose name is not abc, ">c" the names after c.
  sheet.put_value(2, 8, Value::str("<>abc"));
  EXPECT_EQ(run("DGET(A1:C5,2,H1:H2)"), "Error #NUM!");
  EXPECT_EQ(run("DSUM(A1:C5,2,H1:H2)"), "Int 135");
  sheet.put_value(2, 8, Value::str(">cz"));
  EXPECT_EQ(run("DGET(A1:C5,2,H1:H2)"), "Int 40");
  EXPECT_EQ(run("DSUM(A1:C5,2,H1:H2)"), "Int 40");
  // "=30" is the number 30.
  sheet.put_value(1, 9, Value::str("age"));
  sheet.put_value(2, 9, Value::str("=30"));
  EXPECT_EQ(run("DSUM(A1:C5,2,I1:I2)"), "Int 30");
  sheet.put_value(2, 9, Value::str("30"));
  EXPECT_EQ(run("DGET(A1:C5,1,I1:I2)"), "Str ann");
  // Criteria numbers read as numbers typed into a cell, as everywhere.
  sheet.put_value(2, 9, Value::str(" 30 "));
  EXPECT_EQ(run("DGET(A1:C5,1,I1:I2)"), "Str ann");
  sheet.put_value(2, 9, Value::str("<$26"));
  EXPECT_EQ(run("DGET(A1:C5,1,I1:I2)"), "Str cy");
  sheet.put_value(2, 9, Value::str("<>30"));
  EXPECT_EQ(run("DCOUNT(A1:C5,2,I1:I2)"), "Int 3");
}

// A criterion typed as a number selects the numbers equal to it and the
// texts that read as it, in every database function; "<>" leaves out the
// equal numbers only.
TEST_F(DatabaseFunctions, CriteriaTypedAsNumbersSelectTheTextsThatReadAsThem) {
  const Value codes[] = {Value::str("Code"), Value::str("10"), Value::integer(10), Value::str("$1,000"),
                         Value::str("abc")};
  for (std::uint32_t r = 0; r < 5; ++r) sheet.put_value(r + 1, 4, codes[r]);
  const char* criteria[] = {"10", "<>10", "$1,000", "=10", "1e1"};
  for (std::uint32_t c = 0; c < 5; ++c) {
    sheet.put_value(1, 10 + c, Value::str("code"));
    sheet.put_value(2, 10 + c, Value::str(criteria[c]));
  }
  expect_table({
      {"DCOUNTA(A1:D5,1,J1:J2)", "Int 2"},  // ann's text and bob's number
      {"DCOUNT(A1:D5,\"Code\",J1:J2)", "Int 1"},
      {"DSUM(A1:D5,\"Age\",J1:J2)", "Int 70"},
      {"DCOUNTA(A1:D5,1,K1:K2)", "Int 3"},  // ann's text, cy and dee
      {"DAVERAGE(A1:D5,2,K1:K2)", "Float 31.666666666666668"},
      {"DGET(A1:D5,1,L1:L2)", "Str cy"},
      {"DMAX(A1:D5,2,M1:M2)", "Int 40"},
      {"DCOUNTA(A1:D5,1,N1:N2)", "Int 2"},  // the text "10" reads as 1e1
      {"DGET(A1:D5,1,J1:J2)", "Error #NUM!"},
      {"DGET(A1:D5,1,N1:N2)", "Error #NUM!"},
      {"DGET(A1:D5,1,K1:K2)", "Error #NUM!"},
  });
}

TEST_F(DatabaseFunctions, WholeColumnRangesCostOnlyTheirCells) {
  // Records down to the last row of the sheet: only stored rows are visited,
  // and the empty records are decided once.
  expect_table({
      {"DSUM(A1:C1048576,2,E1:E2)", "Int 110"},
      {"DCOUNTA(A1:C1048576,1,E1:E1048576)", "Int 4"},
      {"DGET(A1:C1048576,3,E1:E2)", "Error #NUM!"},
  });
}

}  // namespace
}  // namespace quarvid

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "formula_function_harness.h"

namespace quarvid {
namespace {

class FinanceFunctions : public formula_table_support::FunctionTest {
 protected:
  // The Float result of a formula (NaN, and a test failure, for anything else).
  double number(const std::string& text) {
    const EvalResult r = formula_table_support::eval_result(sheet, text);
    EXPECT_TRUE(r.has_value() && r->is_float()) << text << " gave " << run(text);
    return r.has_value() && r->is_float() ? r->as_float() : NAN;
  }
};

TEST_F(FinanceFunctions, AnnuitiesAtZeroRateAndArgumentRules) {
  sheet.put_value(1, 1, Value::str("x"));
  expect_table({
      {"FV(0,10,-100)", "Float 1000"},
      {"PV(0,10,-100)", "Float 1000"},
      {"PMT(0,10,1000)", "Float -100"},
      {"NPER(0,-100,1000)", "Float 10"},
      {"PMT(0.05,0,1000)", "Error #NUM!"},
      {"NPER(0,0,100)", "Error #DIV/0!"},
      {"NPER(0.1,0,100)", "Error #NUM!"},
      {"IPMT(0.1,1.5,A1,1000)", "Error #VALUE!"},
      {"IPMT(0.1,0,10,1000)", "Error #NUM!"},
      {"IPMT(0.1,11,10,1000)", "Error #NUM!"},
      {"IPMT(0.1,1,10,1000,0,1)", "Float 0"},
      {"IPMT(0.1,1,10,1000,0,TRUE)", "Float 0"},
      {"RATE(10,-100,700,0,A1)", "Error #VALUE!"},
      {"FV(0.1,10,A1:A2)", "Error #VALUE!"},
      {"FV(1,2)", "ERR: FV requires 3 to 5 arguments"},
      {"PV(1,2,3,4,5,6)", "ERR: PV requires 3 to 5 arguments"},
      {"PMT(1,2)", "ERR: PMT requires 3 to 5 arguments"},
      {"NPER(1,2)", "ERR: NPER requires 3 to 5 arguments"},
      {"IPMT(1,2,3)", "ERR: IPMT requires 4 to 6 arguments"},
      {"PPMT(1,2,3)", "ERR: PPMT requires 4 to 6 arguments"},
      {"RATE(1,2)", "ERR: RATE requires 3 to 6 arguments"},
  });
}

TEST_F(FinanceFunctions, AnnuityFormulas) {
  EXPECT_NEAR(number("FV(0.05,10,-100)"), 1257.7892535548, 1e-9);
  // Type is a switch: any number but 0 pays at the start of each period.
  EXPECT_NEAR(number("FV(0.05,10,-100,0,1)"), 1257.7892535548 * 1.05, 1e-9);
  for (const char* type : {"2", "-1", "0.5", "TRUE"}) {
    EXPECT_DOUBLE_EQ(number(std::string("FV(0.05,10,-100,0,") + type + ")"), number("FV(0.05,10,-100,0,1)")) << type;
    EXPECT_DOUBLE_EQ(number(std::string("PMT(0.1,10,1000,0,") + type + ")"), number("PMT(0.1,10,1000,0,1)")) << type;
    EXPECT_DOUBLE_EQ(number(std::string("RATE(10,-100,500,0,") + type + ")"), number("RATE(10,-100,500,0,1)")) << type;
  }
  EXPECT_NEAR(number("PV(0.05,10,-100)"), 772.1734929184, 1e-9);
  EXPECT_NEAR(number("PMT(0.1,10,1000)"), -162.745394882512, 1e-9);
  EXPECT_NEAR(number("NPER(0.1,-162.745394882512,1000)"), 10.0, 1e-9);
  EXPECT_NEAR(number("IPMT(0.1,1,10,1000)"), -100.0, 1e-9);
  EXPECT_NEAR(number("PPMT(0.1,1,10,1000)"), -62.745394882512, 1e-9);
  EXPECT_DOUBLE_EQ(number("PPMT(0.1,1,10,1000,0,1)"), number("PMT(0.1,10,1000,0,1)"));
  // Interest plus principal is the payment in every period.
  for (int p = 1; p <= 10; ++p) {
    const std::string tail = "(0.1," + std::to_string(p) + ",10,1000)";
    EXPECT_NEAR(number("IPMT" + tail) + number("PPMT" + tail), -162.745394882512, 1e-9);
  }
  EXPECT_NEAR(number("RATE(10,-100,700)"), 0.0707282083662951, 1e-12);
  // A guess of 0 starts from the equation's value at 0.
  EXPECT_NEAR(number("RATE(10,-100,700,0,0,0)"), 0.0707282083662951, 1e-12);
}

TEST_F(FinanceFunctions, CashFlows) {
  sheet.put_value(1, 1, Value::integer(100));
  sheet.put_value(2, 1, Value::str("text"));
  sheet.put_value(3, 1, Value::integer(100));
  sheet.put_value(1, 2, Value::integer(-100));
  sheet.put_value(2, 2, Value::integer(110));
  EXPECT_DOUBLE_EQ(number("NPV(0.1,A1:A3)"), 100 / 1.1 + 100 / 1.21);
  expect_table({
      {"NPV(0.1,A2)", "Float -0"},
      {"NPV(0.1)", "ERR: NPV requires at least 2 arguments"},
      {"IRR(A2)", "Error #NUM!"},
      {"IRR(A2,1+\"x\")", "Error #NUM!"},
      {"IRR(5)", "Error #NUM!"},
      {"IRR()", "ERR: IRR requires 1 to 2 arguments"},
      {"MIRR(A1:A3,0.1,0.1)", "Error #DIV/0!"},
      {"MIRR(5,0.1,0.1)", "Error #NUM!"},
      {"MIRR(A1,0.1)", "ERR: MIRR requires 3 arguments"},
  });
  EXPECT_NEAR(number("IRR(B1:B2)"), 0.1, 1e-12);
}

TEST_F(FinanceFunctions, DatedCashFlows) {
  // Flows in column A, dates (serials as numbers) in column B, the first
  // two again as Dates in column C.
  sheet.put_value(1, 1, Value::integer(-1000));
  sheet.put_value(2, 1, Value::integer(300));
  sheet.put_value(3, 1, Value::integer(400));
  sheet.put_value(4, 1, Value::integer(500));
  sheet.put_value(1, 2, Value::integer(45292));
  sheet.put_value(2, 2, Value::integer(45473));
  sheet.put_value(3, 2, Value::str("2024-12-31"));
  sheet.put_value(4, 2, Value::integer(45838));
  sheet.put_value(1, 3, Value::date(45292));
  sheet.put_value(2, 3, Value::date(45473));
  const double xnpv_two = -1000 + 300 / std::pow(1.1, 181 / 365.0);
  expect_table({
      {"XNPV(0.1,A1:A4,B1:B4)", "Error #VALUE!"},
      {"XNPV(0.1,A1:A3,B1:B4)", "Error #VALUE!"},
      {"XNPV(0.1,A1:A2)", "ERR: XNPV requires 3 arguments"},
      {"XIRR(A1)", "ERR: XIRR requires 2 to 3 arguments"},
  });
  EXPECT_DOUBLE_EQ(number("XNPV(0.1,A1:A2,B1:B2)"), xnpv_two);
  // A Date (a date-formatted cell, DATE's result) is the same day as its
  // serial.
  EXPECT_DOUBLE_EQ(number("XNPV(0.1,A1:A2,C1:C2)"), xnpv_two);
  EXPECT_DOUBLE_EQ(number("XIRR(A1:A2,C1:C2)"), number("XIRR(A1:A2,B1:B2)"));
}

// An error among the flows or the dates is the answer of XNPV and XIRR (the
// values' first, then the dates'), a text or a Boolean among the dates is
// #VALUE!, as the applications answer: dropping the pair would give a
// plausible rate of the other flows. Among the flows XIRR reads a text as
// the number it reads as, refuses any other text and a Boolean (#VALUE!)
// and passes a blank's pair over; XNPV takes numbers only (#NUM!).
// The cases of application-written financial sheets, with the values they
// stored: XNPV over a blank, a text or a Boolean is #NUM!, and so is XNPV
// with a blank date beside a value or at a rate of 0 or below; XIRR passes
// a blank over, reads the text "1" as 1 and refuses a Boolean guess; a date
// before the first day, or before the first date, is #NUM! for both; a
// date counts as its whole day.
TEST_F(FinanceFunctions, DatedFlowsAsAnApplicationStoresThem) {
  using formula_table_support::I;
  // Values in A:F, dates in H:M, one case a row.
  const auto put_row = [&](std::uint32_t row, std::vector<Value> values, std::vector<double> dates) {
    for (std::uint32_t c = 0; c < values.size(); ++c) sheet.put_value(row, c + 1, values[c]);
    for (std::uint32_t c = 0; c < dates.size(); ++c) sheet.put_value(row, c + 8, Value::floating(dates[c]));
  };
  const std::vector<double> monthly = {45292, 45323, 45353, 45384, 45415, 45446};
  put_row(1, {I(20), I(5), I(5), Value(), I(5), I(5)}, monthly);
  put_row(2, {I(-70), I(12), I(15), Value::str("hello"), I(5), I(5)}, monthly);
  put_row(3, {I(-20), I(8), I(5), Value::boolean(true), I(6), I(5)}, monthly);
  put_row(4, {I(-20), I(5), I(5), Value(), Value(), I(5)}, {45292, 45323, 45353, 45386, 45782, 46179});
  put_row(5, {I(-20), I(8), I(8), I(8), I(8), I(8)}, {-100, 1, 2, 3, 4, 5});
  put_row(6, {I(-20), I(9), I(9), I(9), I(9), I(9)}, {23, 23.67, 123.69, 400.992, 500, 500});
  put_row(7, {I(-20), I(8), I(8), I(8), I(8), I(8)}, {0, 1, 2, 3, 4, -0.5});
  expect_table({
      {"XNPV(0.1,A1:F1,H1:M1)", "Error #NUM!"},
      {"XNPV(0.1,A2:F2,H2:M2)", "Error #NUM!"},
      {"XNPV(0.1,A3:F3,H3:M3)", "Error #NUM!"},
      {"XIRR(A2:F2,H2:M2)", "Error #VALUE!"},
      {"XIRR(A3:F3,H3:M3)", "Error #VALUE!"},
      {"XNPV(0.1,A5:F5,H5:M5)", "Error #NUM!"},
      {"XIRR(A5:F5,H5:M5)", "Error #NUM!"},
      {"XNPV(0.1,A7:F7,H7:M7)", "Error #NUM!"},
      {"XIRR(A7:F7,H7:M7)", "Error #NUM!"},
  });
  EXPECT_NEAR(number("XNPV(0.1,A6:F6,H6:M6)"), 21.816249158321114, 1e-12);
  // The stored rates are where the application's solver stopped, within a
  // millionth of a percent of the root; these are the root itself (its
  // XNPV is 0 to the last digits).
  EXPECT_NEAR(number("XIRR(A4:F4,H4:M4)"), -0.2371315099, 1e-8);
  EXPECT_NEAR(number("XIRR(A6:F6,H6:M6)"), 3.131423544883728, 1e-8);
  sheet.put_value(9, 1, Value::floating(number("XIRR(A6:F6,H6:M6)")));
  EXPECT_NEAR(number("XNPV(A9,A6:F6,H6:M6)"), 0, 1e-12);
  // Cut to whole days, the dates give what their whole days give.
  put_row(8, {I(-20), I(9), I(9), I(9), I(9), I(9)}, {23, 23, 123, 400, 500, 500});
  EXPECT_EQ(number("XNPV(0.1,A6:F6,H6:M6)"), number("XNPV(0.1,A8:F8,H8:M8)"));

  const std::vector<Value> flows = {I(-20), I(5), I(5), I(5), I(5), I(5)};
  put_row(10, {I(-20), I(5), I(5), Value::str("1"), I(5), I(5)}, monthly);
  put_row(11, {I(-20), I(5), I(5), I(1), I(5), I(5)}, monthly);
  put_row(12, flows, monthly);
  sheet.put_value(12, 9, Value());  // a blank date beside a value
  put_row(13, flows, monthly);
  sheet.put_value(13, 8, Value());  // the first date blank
  // 2023-02-01, 2023-03-01, then 2022-12-05, before the first.
  put_row(14, flows, {44958, 44986, 44900, 45017, 45047, 45078});
  // The first day of a date that counts its time of day is no earlier day.
  put_row(15, flows, {44958.75, 44958.25, 44986, 45017, 45047, 45078});
  expect_table({
      {"XNPV(0,A6:F6,H6:M6)", "Error #NUM!"},
      {"XNPV(-0.1,A6:F6,H6:M6)", "Error #NUM!"},
      {"XNPV(Z1,A6:F6,H6:M6)", "Error #NUM!"},
      {"XNPV(0.1,A12:F12,H12:M12)", "Error #NUM!"},
      {"XNPV(0.1,A13:F13,H13:M13)", "Error #NUM!"},
      {"XIRR(A13:F13,H13:M13)", "Error #VALUE!"},
      {"XNPV(0.1,A10:F10,H10:M10)", "Error #NUM!"},
      {"XIRR(A11:F11,H11:M11,TRUE)", "Error #VALUE!"},
      {"XIRR(A14:F14,H14:M14)", "Error #NUM!"},
      {"XNPV(0.1,A14:F14,H14:M14)", "Error #NUM!"},
      // The flows' own faults come before the rate's.
      {"XNPV(0,A1:F1,H1:L1)", "Error #VALUE!"},
  });
  sheet.put_value(2, 26, Value::boolean(true));
  EXPECT_EQ(run("XIRR(A11:F11,H11:M11,Z2)"), "Error #VALUE!");
  const double with_text = number("XIRR(A10:F10,H10:M10)");
  EXPECT_EQ(with_text, number("XIRR(A11:F11,H11:M11)"));
  EXPECT_NEAR(with_text, 0.2145051413904782, 1e-9);
  EXPECT_NEAR(number("XIRR(A11:F11,H11:M11,0.3)"), with_text, 1e-12);
  // XIRR passes a blank date's pair over: the rate of the other five.
  put_row(16, {I(-20), I(5), I(5), I(5), I(5)}, {45292, 45353, 45384, 45415, 45446});
  EXPECT_EQ(number("XIRR(A12:F12,H12:M12)"), number("XIRR(A16:E16,H16:L16)"));
  // A date on the first day, earlier in it, is no earlier date.
  EXPECT_GT(number("XNPV(0.1,A15:F15,H15:M15)"), 0);
}

// A rate of return needs a flow out and a flow in: of flows that never
// change sign (all zero included, which every rate zeroes) there is none,
// #NUM!, whatever the guess.
TEST_F(FinanceFunctions, RatesOfFlowsThatNeverChangeSign) {
  using formula_table_support::I;
  put_column("A1", {I(0), I(0), I(0)});
  put_column("B1", {I(45292), I(45300), I(45353)});
  put_column("C1", {I(0), I(5), I(0)});
  put_column("D1", {I(-5), Value(), I(0)});
  expect_table({
      {"IRR(A1:A3)", "Error #NUM!"},
      {"IRR(A1:A3,0.3)", "Error #NUM!"},
      {"IRR(C1:C3)", "Error #NUM!"},
      {"XIRR(A1:A3,B1:B3)", "Error #NUM!"},
      {"XIRR(A1:A3,B1:B3,0.3)", "Error #NUM!"},
      {"XIRR(C1:C3,B1:B3)", "Error #NUM!"},
      {"XIRR(D1:D3,B1:B3)", "Error #NUM!"},
  });
}

TEST_F(FinanceFunctions, DatedFlowsPassErrorsAndRefuseTexts) {
  using formula_table_support::I;
  // Rows 1 and 2: flows and dates 100 days apart; row 3 a text among the
  // flows, row 4 a blank, row 5 a Boolean among the dates, row 6 a #N/A
  // among the dates, row 7 an error among the flows after a text.
  const std::int64_t d = 45000;
  sheet.put_value(1, 1, Value::integer(-100));
  sheet.put_value(1, 2, Value::integer(30));
  sheet.put_value(1, 3, Value::error(ErrorKind::DivZero));
  sheet.put_value(1, 4, Value::integer(50));
  sheet.put_value(1, 5, Value::integer(60));
  for (int c = 1; c <= 5; ++c) sheet.put_value(2, c, Value::integer(d + 100 * (c - 1)));
  for (int c = 1; c <= 5; ++c) sheet.put_value(3, c, c == 3 ? Value::str("x") : Value::integer(c == 1 ? -100 : 10 * c));
  for (int c = 1; c <= 5; ++c)
    if (c != 3) sheet.put_value(4, c, Value::integer(c == 1 ? -100 : c == 2 ? 30 : c == 4 ? 50 : 60));
  for (int c = 1; c <= 5; ++c) sheet.put_value(5, c, c == 3 ? Value::boolean(true) : Value::integer(d + 100 * (c - 1)));
  for (int c = 1; c <= 5; ++c) sheet.put_value(6, c, c == 4 ? Value::error(ErrorKind::NA) : Value::integer(d + 100 * (c - 1)));
  for (int c = 1; c <= 5; ++c) sheet.put_value(7, c, c == 2 ? Value::str("x") : c == 4 ? Value::error(ErrorKind::Num) : Value::integer(-100 + 40 * c));
  expect_table({
      {"XIRR(A1:E1,A2:E2)", "Error #DIV/0!"},
      {"XNPV(0.1,A1:E1,A2:E2)", "Error #DIV/0!"},
      {"XIRR(A1:E1,A2:E2,0.3)", "Error #DIV/0!"},
      {"XIRR(A3:E3,A2:E2)", "Error #VALUE!"},
      {"XNPV(0.1,A3:E3,A2:E2)", "Error #NUM!"},
      {"XNPV(0.1,A4:E4,A2:E2)", "Error #NUM!"},
      {"XIRR(A4:E4,A5:E5)", "Error #VALUE!"},
      {"XNPV(0.1,A4:E4,A5:E5)", "Error #VALUE!"},
      // The values' error before the dates' one, an error before a text.
      {"XIRR(A1:E1,A6:E6)", "Error #DIV/0!"},
      {"XIRR(A4:E4,A6:E6)", "Error #N/A"},
      {"XNPV(0.1,A7:E7,A2:E2)", "Error #NUM!"},
      {"XIRR(-100,\"x\")", "Error #VALUE!"},
      {"XIRR(A1:E1,A2:D2)", "Error #VALUE!"},
  });
  // The blank's pair is passed over: the rate of the other four flows.
  const double r = number("XIRR(A4:E4,A2:E2)");
  EXPECT_NEAR(-100 + 30 / std::pow(1 + r, 100 / 365.0) + 50 / std::pow(1 + r, 300 / 365.0) +
                  60 / std::pow(1 + r, 400 / 365.0), 0.0, 1e-9);
  EXPECT_NEAR(r, 0.522147868851219, 1e-9);
  // The evenly spaced flows pass the first error on too.
  put_column("G1", {I(-20), I(5), I(5), I(-1)});
  expect_table({
      {"NPV(0.1,A1:E1)", "Error #DIV/0!"},
      {"IRR(A1:E1)", "Error #DIV/0!"},
      {"MIRR(A1:E1,0.1,0.1)", "Error #DIV/0!"},
      {"NPV(0.1,G1:G4,1/0)", "Error #DIV/0!"},
      // A guess of -1 or below is no rate.
      {"IRR(G1:G4,-1)", "Error #VALUE!"},
      {"IRR(G1:G4,-10)", "Error #VALUE!"},
  });
  EXPECT_NEAR(number("IRR(G1:G4)"), -0.458776920085035, 1e-12);
  EXPECT_NEAR(number("IRR(G1:G4,-0.5)"), -0.458776920085035, 1e-12);
}

// Where Newton's method from the guess leaves the rates' domain (-1, inf)
// or does not settle, the rate is the root a search bracketing it finds.
// The values are LibreOffice's where it finds one; where it reports none
// the equation's own root in the domain is checked.
TEST_F(FinanceFunctions, RatesNewtonMissesAreBracketed) {
  // A loss over half a year: -1000 on 2024-01-01, 300 on 04-01, 400 on 07-01.
  sheet.put_value(1, 1, Value::integer(-1000));
  sheet.put_value(2, 1, Value::integer(300));
  sheet.put_value(3, 1, Value::integer(400));
  sheet.put_value(1, 2, Value::integer(45292));
  sheet.put_value(2, 2, Value::integer(45383));
  sheet.put_value(3, 2, Value::integer(45474));
  using formula_table_support::I;
  put_column("C1", {I(-1000), I(100), I(100)});
  put_column("D1", {I(-100), I(10)});
  put_column("E1", {I(-1000), I(200), I(200)});
  for (const char* text : {"XIRR(A1:A3,B1:B3)", "XIRR(A1:A3,B1:B3,0.1)", "XIRR(A1:A3,B1:B3,-0.9)"})
    EXPECT_NEAR(number(text), -0.591403160752195, 1e-12) << text;
  // A given guess from which Newton settles keeps its root.
  EXPECT_NEAR(number("IRR(A1:A3)"), -0.2, 1e-12);
  EXPECT_NEAR(number("RATE(12,-500,1000)"), 0.496021531967578, 1e-12);
  EXPECT_NEAR(number("RATE(10,-50,100)"), 0.490777657402011, 1e-12);
  EXPECT_NEAR(number("RATE(2,-100,1000)"), -0.629843788128358, 1e-12);
  EXPECT_NEAR(number("RATE(3,-500,100)"), 4.97657864110086, 1e-10);
  // LibreOffice finds no rate for these; each is the root in the domain.
  EXPECT_NEAR(number("IRR(C1:C3)"), 2 / (std::sqrt(41.0) - 1) - 1, 1e-12);
  EXPECT_NEAR(number("IRR(D1:D2)"), -0.9, 1e-12);
  EXPECT_NEAR(number("RATE(2,-1000,10)"), 49 + std::sqrt(2600.0), 1e-9);
  // Of the two roots, -0.4417 and -1.3583, the one in the domain.
  EXPECT_NEAR(number("IRR(E1:E3)"), 2 / (std::sqrt(21.0) - 1) - 1, 1e-12);
  expect_table({
      {"RATE(5,10,100)", "Error #NUM!"},
      {"IRR(5)", "Error #NUM!"},
  });
}

// RATE with a guess from which Newton's method misses: the root nearest the
// guess wherever the annuity's value changes sign. The loan changes
// sign twice, at -0.00388 and 0.04804: from a guess of -0.5 the rate is the
// root nearer the guess; without one, Newton from 10% settles on the other.
TEST_F(FinanceFunctions, RateWithAGuessTakesTheRootNearestIt) {
  const double near = number("RATE(58,401.29,-6786.96,-15460.58,0,-0.5)");
  EXPECT_NEAR(near, -0.00388, 1e-5);
  EXPECT_NEAR(number("RATE(58,401.29,-6786.96,-15460.58)"), 0.048038001137, 1e-11);
  EXPECT_NEAR(number("RATE(58,401.29,-6786.96,-15460.58,0,0.5)"), 0.048038001137, 1e-11);
  // The value at the rate found is 0 to the last digits of its terms.
  const double g = std::pow(1 + near, 58);
  EXPECT_NEAR((401.29 * (g - 1) / near - 6786.96 * g - 15460.58) / 15460.58, 0.0, 1e-12);
  expect_table({
      // No root anywhere: a loan repaid by receiving more.
      {"RATE(10,100,1000)", "Error #NUM!"},
      {"RATE(10,100,1000,0,0,-0.5)", "Error #NUM!"},
  });
}

// The outward search reaches both ends of the rates' domain: its steps grow,
// so the last whole step upward from the default guess ends near 1.6
// billion, and a root between there and ten billion is found by a last step
// that ends at ten billion; downward the last whole step ends where 1 + r is
// about 5e-15, and a last step ends at the rate nearest -1. Newton's method
// settles on neither root here (its step never falls below the tolerance
// near two billion, and its one step toward the other rounds to -1).
TEST_F(FinanceFunctions, RateFindsARootBeyondTheLastWholeStep) {
  // (1 + r)^2 - 100 (2 + r) = 4e18: 1 + r = 50 + sqrt(4e18 + 2600).
  sheet.put_value(1, 1, Value::floating(-4e18));
  EXPECT_NEAR(number("RATE(2,-100,1,A1)"), 49 + std::sqrt(4e18 + 2600), 1e-4);
  EXPECT_NEAR(number("RATE(2,-100,1,A1,0,-0.5)"), 49 + std::sqrt(4e18 + 2600), 1e-4);
  // -10 + 5e16 (1 + r) - 1 = 0: 1 + r = 2.2e-16, of the rates a double holds
  // the one nearest it.
  sheet.put_value(1, 2, Value::floating(5e16));
  EXPECT_EQ(number("RATE(1,-10,B1,-1)"), -1 + 0x1p-52);
}

// A loan of 30 years whose payments are a cent more or less than the loan:
// the rate is near 0, where the value is a line, 0 at -f(0) / f'(0), to far
// more digits than asked here. Powers of the rounded 1 + r gave rates
// several times too large, of the wrong sign from a guess of -0.5.
TEST_F(FinanceFunctions, RateNearZeroIsWhereTheValueIsZero) {
  struct Case {
    double pv, type, guess;
  };
  for (const Case c : {Case{359999.99, 0, 0.1}, Case{359999.99, 0, -0.5}, Case{360000.01, 0, 0.1},
                       Case{359999.99, 1, 0}}) {
    const double n = 360, pmt = -1000;
    const double value = pmt * n + c.pv, slope = pmt * n * (n - 1) / 2 + pmt * c.type * n + c.pv * n;
    char text[96];
    std::snprintf(text, sizeof text, "RATE(360,-1000,%.2f,0,%g,%g)", c.pv, c.type, c.guess);
    EXPECT_NEAR(number(text), -value / slope, 1e-15) << text;
  }
}

// The annuity's value at rate r and the sum of its terms' sizes, or nothing
// where a term overflows.
struct AnnuityTerms {
  double value, size;
};
std::optional<AnnuityTerms> annuity_at(double n, double pmt, double pv, double fv, double type, double r) {
  if (r == 0) return AnnuityTerms{pmt * n + pv + fv, std::fabs(pmt * n) + std::fabs(pv) + std::fabs(fv)};
  const double g = std::pow(1 + r, n);
  const double a = (1 + type * r) * pmt * (g - 1) / r, b = pv * g;
  if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
  return AnnuityTerms{a + b + fv, std::fabs(a) + std::fabs(b) + std::fabs(fv)};
}

// 1,000 random loans and annuities with a guess: wherever a scan of the
// rates' domain (6,000 rates evenly spaced in log(1 + r), from -0.999994 to
// ten billion) sees the value change sign between two finite values, RATE
// gives a rate at which the value is 0 to within 1e-9 of its terms' sizes,
// and #NUM! only where the scan sees none.
TEST_F(FinanceFunctions, RateWithAGuessMissesNoRoot) {
  std::mt19937_64 bits(84);
  const auto unit = [&] { return static_cast<double>(bits() >> 11) * 0x1p-53; };
  const auto sign = [&] { return unit() < 0.5 ? -1.0 : 1.0; };
  int rooted = 0, misses = 0;
  for (int call = 0; call < 1000; ++call) {
    const double n = 1 + std::floor(unit() * 360);
    const double pmt = sign() * std::pow(10, 1 + 3 * unit());
    const double pv = sign() * std::pow(10, 2 + 4 * unit());
    const double fv = unit() < 0.4 ? 0.0 : sign() * std::pow(10, 2 + 4 * unit());
    const double type = unit() < 0.5 ? 0 : 1;
    const double guess = -0.95 + 1.95 * unit();
    bool root = false;
    std::optional<double> previous;
    for (int k = 0; k <= 6000 && !root; ++k) {
      const double u = -12 + k * (12 + std::log(1e10)) / 6000;
      const auto at = annuity_at(n, pmt, pv, fv, type, std::expm1(u));
      if (!at || !std::isfinite(at->value)) continue;
      root = at->value == 0 || (previous && std::signbit(*previous) != std::signbit(at->value));
      previous = at->value;
    }
    rooted += root;
    char text[256];
    std::snprintf(text, sizeof text, "RATE(%.17g,%.17g,%.17g,%.17g,%.17g,%.17g)", n, pmt, pv, fv, type, guess);
    const EvalResult r = formula_table_support::eval_result(sheet, text);
    bool ok = !root && r.has_value() && r->is_error() && r->as_error() == ErrorKind::Num;
    if (r.has_value() && r->is_float()) {
      const auto at = annuity_at(n, pmt, pv, fv, type, r->as_float());
      ok = at && std::isfinite(at->value) && std::fabs(at->value) <= 1e-9 * at->size;
    }
    if (!ok) {
      ++misses;
      ADD_FAILURE() << text << " gave " << run(text) << (root ? " where the value changes sign" : " with no root");
    }
  }
  EXPECT_GT(rooted, 400);
  EXPECT_EQ(misses, 0);
}

}  // namespace
}  // namespace quarvid

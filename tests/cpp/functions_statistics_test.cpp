/*
 * Evaluates spreadsheet formulas for counts, averages, order statistics, dispersion and ranks, and
 * compares each result with an expected value, error kind or argument-count message. Each formula
 * test fills its own sheet first, then runs its cases against those cells, so no cell carries over
 * between tests. The last test calls a numeric kernel directly, without a sheet.
 */
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "formula/functions/stat_helpers.h"
#include "function_test_sheet.h"

namespace quarvid {
namespace {

using namespace testing_support;

TEST(StatisticsFunctions, CountsAndAverages) {
  TestSheet s;
  // A text cell is skipped by COUNT and AVERAGE, yet "5" and TRUE typed as arguments count: 1, 2,
  // "5" and TRUE give 4.
  s.set("A1", 1).set("A2", "x").set("A3", 2);
  // The empty string in B1 counts for both COUNTA and COUNTBLANK. In column C the boolean is
  // skipped while the date enters as its serial: (1 + 2 + 3.5 + 40000) / 4 = 10001.625.
  s.set("B1", "").set("C1", 3.5).set("C2", true).set("C3", Value::date(40000));
  const Case cases[] = {
      {"=COUNT(A1:A3,\"5\",TRUE)", I(4)},
      {"=COUNT()", I(0)},
      {"=COUNT(C1:C3)", I(2)},
      {"=COUNTA(D1:D3)", I(0)},
      {"=COUNTA(A1:A3,B1)", I(4)},
      {"=COUNTBLANK(B1:B2)", I(2)},
      {"=AVERAGE(A1:A3)", F(1.5)},
      {"=AVERAGE(A3:A1)", F(1.5)},
      {"=AVERAGE(D1:D3)", E(ErrorKind::DivZero)},
      {"=AVERAGE(A1:A3,C1:C3)", Near(10001.625)},
      {"=AVERAGE(1,2)", F(1.5)},
      {"=AVERAGE()", E(ErrorKind::DivZero)},
  };
  check_cases(s, cases);
}

TEST(StatisticsFunctions, AverageOfOneRangeHasNoCellLimit) {
  TestSheet s;
  // The range spans 1.5 million cells but holds two numbers. A single range averages them to 3;
  // adding a second argument makes the same range fail without a value.
  s.set("A1", 2).set("C500000", 4);
  EXPECT_TRUE(matches(s.eval("=AVERAGE(A1:C500000)"), F(3.0)));
  EXPECT_FALSE(s.eval("=AVERAGE(A1:C500000,1)").has_value());
}

TEST(StatisticsFunctions, OrderStatistics) {
  TestSheet s;
  // Duplicates keep their own positions: sorted 1, 1, 3, 4, so the third smallest is 3. A
  // fractional position is cut, 1.9 reading as 1.
  s.set("A1", 3).set("A2", 1).set("A3", 4).set("A4", 1);
  // Percentiles interpolate over n - 1 steps: 0.25 * 3 = 0.75, which lies between 1 and 2 at 1.75.
  s.set("B1", 1).set("B2", 2).set("B3", 3).set("B4", 4);
  const Case cases[] = {
      {"=LARGE(A1:A4,2)", I(3)},
      {"=LARGE(A1:A4,1.9)", I(4)},
      {"=LARGE(A1:A4,0)", E(ErrorKind::Num)},
      {"=LARGE(A1:A4,5)", E(ErrorKind::Num)},
      {"=LARGE(A1:A4,-1)", E(ErrorKind::Num)},
      {"=SMALL(A1:A4,2)", I(1)},
      {"=SMALL(A1:A4,3)", I(3)},
      {"=SMALL(A1:A4,9)", E(ErrorKind::Num)},
      {"=SMALL(A1:A4)", Fails("SMALL requires 2 arguments")},
      {"=MEDIAN(1,2,3,4)", F(2.5)},
      {"=MEDIAN(1,3)", I(2)},
      {"=MEDIAN(A1:A4,10)", I(3)},
      {"=MEDIAN(\"a\")", E(ErrorKind::Value)},
      {"=MEDIAN()", Fails("MEDIAN requires at least 1 argument")},
      {"=PERCENTILE(B1:B4,0.25)", F(1.75)},
      {"=PERCENTILE(B1:B4,1)", I(4)},
      {"=PERCENTILE.INC(B1:B4,0)", I(1)},
      {"=PERCENTILE(B1:B4,1.5)", E(ErrorKind::Num)},
      {"=PERCENTILE(D1:D4,1.5)", E(ErrorKind::Num)},
      {"=PERCENTILE(D1:D4,0.5)", E(ErrorKind::Num)},
      {"=PERCENTILE.INC(B1:B4)", Fails("PERCENTILE requires 2 arguments")},
      {"=MODE.MULT(1,2,2,3,3)", I(2)},
      {"=MODE.MULT(1.5,1.5,2)", I(2)},
      {"=MODE.MULT(5,4)", I(5)},
      {"=MODE.MULT(1.5,2.5)", E(ErrorKind::NA)},
      {"=MODE.MULT()", Fails("MODE.MULT requires at least 1 argument")},
  };
  check_cases(s, cases);
  // 2.0 and 2 must tally as one number. Kept apart, every value would occur once and the tie would
  // go to the first, 7, as in MODE.MULT(5,4).
  s.set("C1", 2.0).set("C2", 2).set("C3", 9);
  EXPECT_TRUE(matches(s.eval("=MODE.MULT(7,C1:C3)"), I(2)));
}

TEST(StatisticsFunctions, DispersionAndCorrelation) {
  TestSheet s;
  // Deviation products against column B sum to 2 + 0 + 2 = 4, divided by 3 for the population
  // covariance and by 2 for the sample one.
  s.set("A1", 1).set("A2", 2).set("A3", 3);
  s.set("B1", 2).set("B2", 4).set("B3", 6);
  // The text drops its whole pair, leaving (1,2) and (3,6), which still correlate fully up to
  // rounding.
  s.set("C1", 1).set("C2", "t").set("C3", 3);
  // A constant column has zero variance, so the correlation would divide by zero.
  s.set("D1", 5).set("D2", 5).set("D3", 5);
  const Case cases[] = {
      {"=VAR(5)", E(ErrorKind::DivZero)},
      {"=VAR.S(5)", E(ErrorKind::DivZero)},
      {"=VARP(5)", F(0.0)},
      {"=VAR.P()", E(ErrorKind::DivZero)},
      {"=STDEV(2,4)", F(1.4142135623730951)},
      {"=STDEV.S(\"a\")", E(ErrorKind::Value)},
      {"=STDEVP()", E(ErrorKind::DivZero)},
      {"=STDEV.P(2,4)", F(1.0)},
      {"=VAR(A1:A3)", F(1.0)},
      {"=CORREL(A1:A3,B1:B3)", Near(1.0, 1e-15)},
      {"=CORREL(C1:C3,B1:B3)", Near(0.99999999999999978)},
      {"=CORREL(A1:A3,D1:D3)", E(ErrorKind::DivZero)},
      {"=CORREL(1,2)", E(ErrorKind::DivZero)},
      {"=CORREL(E1:E3,F1:F3)", E(ErrorKind::DivZero)},
      {"=CORREL(A1:A3)", Fails("CORREL requires 2 arguments")},
      {"=COVARIANCE.P(A1:A3,B1:B3)", F(4.0 / 3.0)},
      {"=COVARIANCE.S(A1:A3,B1:B3)", F(2.0)},
      {"=COVAR(A1:A3,B1:B3)", F(4.0 / 3.0)},  // the population covariance
      {"=COVAR(1,2)", F(0)},
      {"=COVARIANCE.S(1,2)", E(ErrorKind::DivZero)},
      {"=COVARIANCE.S(A1:A3,B1:B2)", E(ErrorKind::NA)},
      {"=COVAR(A1:A3,B1:B2)", E(ErrorKind::NA)},
      {"=COVARIANCE.P(A1)", Fails("COVARIANCE.P requires 2 arguments")},
  };
  check_cases(s, cases);
}

TEST(StatisticsFunctions, Ranks) {
  TestSheet s;
  // Tied values share the better rank: both 20s are second in either direction.
  s.set("A1", 10).set("A2", 20).set("A3", 20).set("A4", 30);
  // Percent ranks are cut, not rounded: 2/3 gives 0.666, or 0.6 with one digit. A value between
  // two entries is interpolated, 2.5 giving 0.5.
  s.set("B1", 1).set("B2", 2).set("B3", 3).set("B4", 4);
  const Case cases[] = {
      {"=RANK(20,A1:A4)", I(2)},
      {"=RANK(20,A1:A4,1)", I(2)},
      {"=RANK(30,A1:A4)", I(1)},
      {"=RANK(25,A1:A4)", E(ErrorKind::NA)},
      {"=RANK(10,A1:A4,0)", I(4)},
      {"=RANK(1)", Fails("RANK requires 2 or 3 arguments")},
      {"=PERCENTRANK(B1:B4,3)", F(0.666)},
      {"=PERCENTRANK(B1:B4,3,1)", F(0.6)},
      {"=PERCENTRANK.INC(B1:B4,1)", F(0.0)},
      {"=PERCENTRANK(B1:B4,4)", F(1.0)},
      {"=PERCENTRANK(B1:B4,2.5)", Near(0.5)},
      {"=PERCENTRANK(C1:C4,2)", E(ErrorKind::NA)},
      {"=PERCENTRANK(5,5)", F(1.0)},
      {"=PERCENTRANK.INC(B1:B4)", Fails("PERCENTRANK requires 2 or 3 arguments")},
  };
  check_cases(s, cases);
}

TEST(StatisticsKernels, MirrPositiveFutureValue) {
  EXPECT_EQ(mirr_positive_fv({}, 0.1, 0), -0.0);
  // The negative flow is left out; 50 grows for the one remaining period and 60 for none, giving
  // 115.
  EXPECT_NEAR(mirr_positive_fv({-100, 50, 60}, 0.1, 3), 50 * 1.1 + 60, 1e-12);
}

}  // namespace
}  // namespace quarvid

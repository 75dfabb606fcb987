#include <cmath>

#include <gtest/gtest.h>

#include "function_test_sheet.h"

namespace quarvid {
namespace {

using namespace testing_support;

TEST(DistributionFunctions, StudentT) {
  TestSheet s;
  s.set("A1", Value::error(ErrorKind::NA));
  const Case cases[] = {
      {"=T.DIST(0,5,TRUE)", Near(0.5, 1e-12)},
      {"=T.DIST(1,0.5,TRUE)", E(ErrorKind::Num)},
      {"=T.DIST(0,1,FALSE)", Near(1 / 3.141592653589793, 1e-9)},
      {"=T.DIST(1,1,TRUE)", Near(0.75, 1e-8)},     // Cauchy: 1/2 + atan(1)/pi
      {"=T.DIST(2,3,TRUE)",  // 1/2 + (a/(1+x^2/3) + atan a)/pi, a = x/sqrt 3
       Near(0.9303370157205785, 1e-9)},
      {"=T.DIST(1,5,\"FALSE\")", Near(0.8183912662, 1e-8)},  // a non-empty text is true
      {"=T.DIST(A1,5,TRUE)", E(ErrorKind::NA)},
      {"=T.DIST(1,5,A1)", E(ErrorKind::NA)},  // an error as the flag passes on
      {"=T.DIST(1,5)", Fails("T.DIST requires 3 arguments")},
  };
  check_cases(s, cases);
  // The two tails add up to one.
  for (const char* x : {"0.3", "1.7", "4"}) {
    const std::string f = std::string("=T.DIST(") + x + ",4,TRUE)+T.DIST(-" + x + ",4,TRUE)";
    EXPECT_TRUE(matches(s.eval(f), Near(1.0, 1e-12)) || matches(s.eval(f), I(1))) << f;
  }
  // A degrees-of-freedom value of 1.5 is used as it is.
  auto a = s.eval("=T.DIST(1,1.5,TRUE)");
  auto b = s.eval("=T.DIST(1,1,TRUE)");
  ASSERT_TRUE(a && b && a->is_float() && b->is_float());
  EXPECT_GT(a->as_float(), b->as_float());
}

TEST(DistributionFunctions, Normal) {
  TestSheet s;
  const Case cases[] = {
      {"=NORM.DIST(0,0,1,FALSE)", F(1 / 2.5066282746310002)},
      {"=NORMDIST(0,0,1,FALSE)", F(1 / 2.5066282746310002)},
      {"=NORM.DIST(1,0,1,TRUE)", Near(0.841344736168, 1e-11)},
      {"=NORM.DIST(1,0,0,TRUE)", E(ErrorKind::Num)},
      {"=NORM.DIST(1,0,-1,FALSE)", E(ErrorKind::Num)},
      {"=NORMDIST(1,0,1)", Fails("NORM.DIST requires 4 arguments")},
      {"=NORM.INV(0.5,10,2)", Near(10, 1e-8)},
      {"=NORMINV(0.975,0,1)", Near(1.95996280327, 1e-10)},
      {"=NORM.INV(0,0,1)", E(ErrorKind::Num)},
      {"=NORM.INV(1,0,1)", E(ErrorKind::Num)},
      {"=NORM.INV(0.5,0,-1)", E(ErrorKind::Num)},
      {"=NORMINV(0.5,0)", Fails("NORM.INV requires 3 arguments")},
  };
  check_cases(s, cases);
}

}  // namespace
}  // namespace quarvid

#include <cmath>

#include <gtest/gtest.h>

#include "formula/functions/distribution_kernels.h"
#include "function_test_sheet.h"

namespace quarvid {
namespace {

using namespace testing_support;

TEST(DistributionFunctions, StudentT) {
  TestSheet s;
  s.set("A1", Value::error(ErrorKind::NA));
  const Case cases[] = {
      {"=T.DIST(0,5,TRUE)", F(0.5)},
      {"=T.DIST(1,0.5,TRUE)", E(ErrorKind::Num)},
      {"=T.DIST(1,-2,FALSE)", E(ErrorKind::Num)},
      {"=T.DIST(0,1,FALSE)", Near(0.3183098861837907, 1e-16)},  // Cauchy: 1/pi
      {"=T.DIST(1,1,TRUE)", Near(0.75, 1e-16)},                  // Cauchy: 1/2 + atan(1)/pi
      {"=T.DIST(2,3,TRUE)", Near(0.9303370157205784, 1e-15)},    // 1/2 + (a/(1+x^2/3) + atan a)/pi, a = x/sqrt 3
      {"=T.DIST(1,2,TRUE)", Near(0.7886751345948129, 1e-15)},    // 1/2 + x/(2 sqrt(2 + x^2))
      {"=T.DIST(1,5,\"FALSE\")", Near(0.8183912661754387, 1e-15)},  // a non-empty text is true
      {"=T.DIST(A1,5,TRUE)", E(ErrorKind::NA)},
      {"=T.DIST(1,5,A1)", E(ErrorKind::NA)},  // an error as the flag passes on
      {"=T.DIST(1,5)", Fails("T.DIST requires 3 arguments")},
  };
  check_cases(s, cases);
  // The two tails add up to one.
  for (const char* x : {"0.3", "1.7", "4"}) {
    const std::string f = std::string("=T.DIST(") + x + ",4,TRUE)+T.DIST(-" + x + ",4,TRUE)";
    EXPECT_TRUE(matches(s.eval(f), Near(1.0, 1e-15)) || matches(s.eval(f), I(1))) << f;
  }
  // The degrees of freedom are truncated, as applications do: 1.5 is 1 and
  // 2.9 is 2, in both the distribution and the density.
  for (const auto& [given, whole] : {std::pair{"1.5", "1"}, std::pair{"2.9", "2"}}) {
    for (const char* flag : {"TRUE", "FALSE"}) {
      auto a = s.eval(std::string("=T.DIST(-0.7,") + given + "," + flag + ")");
      auto b = s.eval(std::string("=T.DIST(-0.7,") + whole + "," + flag + ")");
      ASSERT_TRUE(a && b && a->is_float() && b->is_float());
      EXPECT_EQ(a->as_float(), b->as_float()) << given << " " << flag;
    }
  }
}

TEST(DistributionFunctions, Normal) {
  TestSheet s;
  const Case cases[] = {
      {"=NORM.DIST(0,0,1,FALSE)", F(1 / 2.5066282746310002)},
      {"=NORMDIST(0,0,1,FALSE)", F(1 / 2.5066282746310002)},
      {"=NORM.DIST(0,0,1,TRUE)", F(0.5)},
      {"=NORM.DIST(1,0,1,TRUE)", Near(0.8413447460685429, 3e-16)},
      {"=NORM.DIST(1,0,0,TRUE)", E(ErrorKind::Num)},
      {"=NORM.DIST(1,0,-1,FALSE)", E(ErrorKind::Num)},
      {"=NORMDIST(1,0,1)", Fails("NORM.DIST requires 4 arguments")},
      {"=NORM.INV(0.5,10,2)", F(10)},
      {"=NORMINV(0.975,0,1)", Near(1.959963984540054, 1e-15)},
      {"=NORM.INV(0,0,1)", E(ErrorKind::Num)},
      {"=NORM.INV(1,0,1)", E(ErrorKind::Num)},
      {"=NORM.INV(0.5,0,-1)", E(ErrorKind::Num)},
      {"=NORMINV(0.5,0)", Fails("NORM.INV requires 3 arguments")},
  };
  check_cases(s, cases);
}

// The kernels on values known in closed form; the whole range, tails
// included, is checked against a 50-digit reference in
// tests/python/test_distribution_accuracy.py.
TEST(DistributionKernels, ClosedForms) {
  EXPECT_EQ(ln_gamma(1), 0.0);
  EXPECT_EQ(ln_gamma(2), 0.0);
  EXPECT_NEAR(ln_gamma(5), 3.1780538303479458, 1e-15);  // ln 24
  EXPECT_NEAR(ln_gamma(0.5), 0.5723649429247001, 1e-15);  // ln sqrt(pi)
  EXPECT_TRUE(std::isnan(norm_inv(0)));
  EXPECT_TRUE(std::isnan(norm_inv(1)));
  EXPECT_TRUE(std::isnan(norm_inv(std::nan(""))));
  EXPECT_EQ(norm_inv(0.5), 0.0);
  // 1 - p is exact for these, so the two sides are each other's negatives
  // exactly; and the quantile inverts the distribution.
  for (double p : {1e-9, 0.01, 0.2, 0.3, 0.45}) {
    EXPECT_EQ(norm_inv(1 - p), -norm_inv(1 - (1 - p))) << p;
    EXPECT_NEAR(norm_cdf(norm_inv(p), 0, 1) / p, 1, 1e-14) << p;
  }
  EXPECT_EQ(norm_cdf(-1e300, 0, 1), 0.0);
  EXPECT_EQ(norm_cdf(1e300, 0, 1), 1.0);
  EXPECT_EQ(norm_density(1e300, 0, 1), 0.0);
  EXPECT_EQ(incomplete_beta(0, 2, 3), 0.0);
  EXPECT_EQ(incomplete_beta(1, 2, 3), 1.0);
  // I_x(2, 3) = 6x^2 - 8x^3 + 3x^4, on both sides of the reflection point.
  for (double x : {0.3, 0.9}) EXPECT_NEAR(incomplete_beta(x, 2, 3), 6 * x * x - 8 * x * x * x + 3 * x * x * x * x, 1e-15);
  // I_x(a, 1) = x^a, I_x(1, b) = 1 - (1 - x)^b, I_x(1/2, 1/2) = 2 asin(sqrt x)/pi.
  EXPECT_NEAR(incomplete_beta(0.99, 200, 1) / std::pow(0.99, 200), 1, 1e-13);
  EXPECT_NEAR(incomplete_beta(0.01, 1, 300), 0.95095910592871415, 2e-16);  // 1 - 0.99^300
  EXPECT_NEAR(incomplete_beta(0.4, 30, 40) / 0.31814380259056299, 1, 1e-14);  // both parameters large
  EXPECT_NEAR(incomplete_beta(0.2, 0.5, 0.5), 2 * std::asin(std::sqrt(0.2)) / 3.141592653589793, 1e-15);
  EXPECT_EQ(student_t_cdf(0, 7), 0.5);
  EXPECT_EQ(student_t_cdf(-INFINITY, 7), 0.0);
  EXPECT_EQ(student_t_density(1e300, 3), 0.0);
}

}  // namespace
}  // namespace quarvid

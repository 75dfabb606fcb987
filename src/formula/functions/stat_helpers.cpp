/*
 * Compounds each positive flow forward to period n - 1 and sums the results.
 */
#include "formula/functions/stat_helpers.h"

#include "formula/functions/arg_helpers.h"

#include <cmath>

#include "formula/eval.h"

namespace quarvid {

double mirr_positive_fv(const std::vector<double>& flows, double rate, std::size_t n) {
  double sum = -0.0;
  for (std::size_t j = 0; j < flows.size(); ++j) {
    if (flows[j] > 0) {
      // With n = 3 and rate 0.1, flows -100, 50, 60 give 50 * 1.1 + 60 = 115.
      const double exponent = static_cast<double>(n) - 1 - static_cast<double>(j);
      sum += flows[j] * std::pow(1 + rate, exponent);
    } else {
      sum += 0.0;
    }
  }
  return sum;
}

}  // namespace quarvid

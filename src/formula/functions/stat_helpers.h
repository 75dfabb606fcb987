// Numeric kernels of the statistical and random functions (the distributions'
// are in distribution_kernels.h). The constants and the order of operations
// fix the digits a formula shows.
#pragma once

#include <cstdint>
#include <vector>

#include "formula/functions/criteria.h"
#include "types/result.h"
#include "types/value.h"

namespace quarvid {

// The clock-based draw in [0, 1) of RAND and RANDBETWEEN; keeps no state.
double rand_unit();
// The next draw in [0, 1) of this thread's generator (seeded from the clock once).
double thread_rng_unit();
// RANDARRAY's values: count draws scaled to [min, max), floored when whole.
std::vector<Value> randarray_values(std::uint64_t count, double min, double max, bool whole_number);

// Future value of the positive cash flows at the reinvestment rate (MIRR).
double mirr_positive_fv(const std::vector<double>& flows, double rate, std::size_t n);


}  // namespace quarvid

namespace quarvid {

// The k-th largest (or smallest) number, k truncated to a position from 1;
// #NUM! for a k outside the list.
Result<double> kth_number(std::vector<double> xs, double k, bool largest, const char* name);
// The median of a non-empty list.
double median_of(std::vector<double> xs);
// PERCENTILE's interpolation; #NUM! for k outside [0, 1] and for an empty list.
Result<double> percentile_of(std::vector<double> xs, double k);
// The mean (sum from -0 divided by the count).
double mean_of(const std::vector<double>& xs);

}  // namespace quarvid

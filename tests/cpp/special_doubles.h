// The special doubles the number tests feed in.
#pragma once

#include <limits>

namespace quarvid {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace quarvid

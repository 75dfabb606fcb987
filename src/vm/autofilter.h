// A sheet's or table's autofilter and its column criteria.
#pragma once

namespace quarvid {

struct AutoFilter {};

}  // namespace quarvid

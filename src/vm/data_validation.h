// One data validation rule of a sheet.
#pragma once

namespace quarvid {

struct DataValidation {};

}  // namespace quarvid

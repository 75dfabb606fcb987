// A table of a sheet and its columns.
#pragma once

namespace quarvid {

struct Table {};

}  // namespace quarvid

// How much memory the machine gives this process, for limits that should
// grow with it.
#pragma once

#include <cstddef>

namespace quarvid {

// The machine's physical memory, or the control group's limit where one is
// set lower; 0 when neither can be read. Read once.
std::size_t machine_memory();

}  // namespace quarvid

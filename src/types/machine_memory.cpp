/*
 * Combines the physical memory that sysconf reports with the control group's limit, takes the
 * smaller known one and keeps it for the life of the process.
 */
#include "types/machine_memory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace quarvid {
namespace {

// A control group's limit: "max" or a count of bytes (version 2), a count
// near the largest 64-bit number for none (version 1).
std::size_t group_limit() {
  for (const char* path : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
    std::ifstream in(path);
    std::string text;
    // A number of at most 19 digits fits in 64 bits, so stoull cannot throw; "max" fails the digit
    // test and the next path is tried.
    if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 19)
      continue;
    const std::uint64_t bytes = std::stoull(text);
    if (bytes > 0 && bytes < (std::uint64_t{1} << 62)) return static_cast<std::size_t>(bytes);
  }
  return 0;
}

std::size_t read_machine_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  std::size_t physical = 0;
  // Dividing first keeps the product from overflowing; a sysconf that fails gives -1 and leaves
  // physical at 0, meaning unknown.
  if (pages > 0 && page > 0 && static_cast<std::uint64_t>(pages) <= SIZE_MAX / static_cast<std::uint64_t>(page))
    physical = static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
  const std::size_t group = group_limit();
  if (group == 0) return physical;
  return physical == 0 ? group : std::min(physical, group);
}

}  // namespace

std::size_t machine_memory() {
  static const std::size_t bytes = read_machine_memory();
  return bytes;
}

}  // namespace quarvid

// Writing the worksheet part of a 1,000,000-cell sheet: time, size, and the
// number of heap allocations made while writing (the output text grows a few
// times; nothing is allocated per cell).
//
//   cmake --build build/rel --target bench_write_sheet && ./build/rel/bench_write_sheet [rows] [cols]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "vm/vm.h"
#include "writer/shared_strings.h"
#include "writer/worksheet_xml.h"

namespace {
// Calls of operator new since the program started. Deletes do not lower it, so a difference of two
// readings is the number of allocations made between them.
std::atomic<std::size_t> g_allocations{0};
}  // namespace

// Replaces the global operator for the whole program, the standard containers included. Relaxed
// order is enough, as nothing but the number itself is read from the counter.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may answer a size of 0 with null, but new must return a real pointer, so 0 asks for one
  // byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The memory came from malloc, so both forms of delete must give it back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  using namespace quarvid;
  const std::uint32_t rows = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 100'000;
  const std::uint32_t cols = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 10;
  Vm vm;
  Sheet& sheet = *vm.sheet_by_name("sheet1");
  SheetEntry& entry = *vm.entry("sheet1");
  // Widened before multiplying, so that a large sheet does not wrap at 32 bits.
  sheet.reserve(static_cast<std::size_t>(rows) * cols);
  for (std::uint32_t r = 1; r <= rows; ++r) {
    for (std::uint32_t c = 1; c <= cols; ++c) {
      // The kinds repeat every five columns: column 1 holds floats, 2 texts, 3 booleans, 4
      // formulas with a value, 5 integers. Ten columns hold each kind twice.
      switch (c % 5) {
        case 0: sheet.put_value(r, c, Value::integer(static_cast<std::int64_t>(r) * c)); break;
        case 1: sheet.put_value(r, c, Value::floating(r / 7.0 + c)); break;
        // 1,000 different texts, so at 100,000 rows each appears 100 times in its column and the
        // shared strings have repeats to merge.
        case 2: sheet.put_value(r, c, Value::str("item " + std::to_string(r % 1000))); break;
        case 3: sheet.put_value(r, c, Value::boolean(r % 2 == 0)); break;
        default: sheet.put(r, c, Cell(Value::integer(r), "=SUM(A" + std::to_string(r) + ":C" + std::to_string(r) + ")")); break;
      }
      // Every cell of every tenth row is styled: a tenth of the cells.
      if (r % 10 == 0) entry.cell_style_ids[pack_cell_key(r, c)] = 3;
    }
  }

  // The first round also sorts the sheet's cells (a cache the later rounds reuse).
  double best = 1e300, best_strings = 1e300, first = 0;
  // Both are overwritten in each round, so the report shows those of the last one.
  std::size_t bytes = 0, allocations = 0;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t before = g_allocations.load();
    // Has to come before the part is written, which takes the table as an argument. Its
    // allocations are kept apart by the reading that follows.
    const SharedStringTable strings = gather_shared_strings(vm, vm.sheet_order());
    const std::size_t after_strings = g_allocations.load();
    const auto t_strings = std::chrono::steady_clock::now();
    auto xml = write_worksheet_xml(vm, "sheet1", strings, {});
    const std::size_t after = g_allocations.load();
    const auto t1 = std::chrono::steady_clock::now();
    if (!xml) {
      std::fprintf(stderr, "%s\n", xml.error().message.c_str());
      return 1;
    }
    // Covers gathering the strings and writing the part together; the strings' share is also
    // reported by itself.
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    if (round == 0) first = std::chrono::duration<double, std::milli>(t1 - t0).count();
    best_strings = std::min(best_strings, std::chrono::duration<double, std::milli>(t_strings - t0).count());
    bytes = xml->size();
    allocations = after - after_strings;
    (void)before;
  }
  const double cells = static_cast<double>(rows) * cols;
  // For example, 50,000,000 bytes and 1,000,000 cells in 500 ms print as 500 ns/cell and 100 MB/s.
  std::printf("cells=%.0f  part=%.1f MB  first=%.1f ms  best=%.1f ms  (%.0f ns/cell, %.0f MB/s)  shared strings %.1f ms; allocations while writing the part=%zu\n",
              cells, bytes / 1e6, first, best, best * 1e6 / cells, bytes / 1e3 / best, best_strings, allocations);
  return 0;
}

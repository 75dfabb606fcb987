// Storing cells on a thread of their own: the sheet must end up exactly as if
// every cell had been put directly, in the same order, however the cells are
// cut into batches and however far the thread falls behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/cell_store_thread.h"
#include "types/conversions.h"

namespace quarvid {
namespace {

struct Put {
  std::uint32_t row;
  std::uint32_t col;
  Value value;
  std::optional<std::string> formula;
};

Cell cell_of(const Put& p) {
  Cell c(p.value);
  if (p.formula) c.set_formula(*p.formula);
  return c;
}

std::string summary(const Sheet& sheet) {
  std::string out = std::to_string(sheet.size()) + " cells, extent " + std::to_string(sheet.used_extent().last_row) +
                    "," + std::to_string(sheet.used_extent().last_col) + "\n";
  sheet.for_each_cell([&](std::uint32_t row, std::uint32_t col, const Cell& c) {
    out += std::to_string(row) + "," + std::to_string(col) + " " + value_to_text(c.value) +
           (c.has_formula() ? " =" + std::string(c.formula()) : "") + "\n";
  });
  return out;
}

// Rows in document order with a few cells put again (the later one wins),
// empty cells holding only a formula, one shared text in many cells, and a
// row out of order.
std::vector<Put> puts(std::size_t n) {
  const SharedText shared(std::string("shared"));
  std::vector<Put> out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto row = static_cast<std::uint32_t>(i / 7 + 1);
    const auto col = static_cast<std::uint32_t>(i % 7 + 1);
    if (i % 7 == 3) out.push_back({row, col, Value::str(shared), std::nullopt});
    else if (i % 11 == 5) out.push_back({row, col, Value::empty(), "A" + std::to_string(row) + "*2"});
    else out.push_back({row, col, Value::integer(static_cast<std::int64_t>(i)), std::nullopt});
    if (i % 13 == 12) out.push_back({row, 1, Value::str("again " + std::to_string(i)), std::nullopt});
  }
  if (n > 20) out.push_back({2, 40, Value::floating(0.5), std::nullopt});
  return out;
}

TEST(CellStoreThread, StoresEveryCellAsDirectPutsWouldHoweverBatched) {
  for (const std::size_t n : {0, 1, 5, 6, 7, 8, 30, 5000}) {
    const std::vector<Put> given = puts(n);
    Sheet direct;
    for (const Put& p : given) direct.put(p.row, p.col, cell_of(p));
    const std::string want = summary(direct);
    const std::pair<std::size_t, std::size_t> shapes[] = {{1, 1}, {1, 4}, {3, 2}, {6, 1}, {7, 3}, {4096, 4}};
    for (const auto& [batch_cells, batches] : shapes) {
      Sheet sheet;
      {
        CellStoreThread store(sheet, batch_cells, batches);
        store.reserve(n);
        for (const Put& p : given) store.put(p.row, p.col, Value(p.value), std::optional(p.formula));
        store.finish();
      }
      EXPECT_EQ(summary(sheet), want) << n << " cells in batches of " << batch_cells << " x " << batches;
    }
  }
}

TEST(CellStoreThread, StopsWhenDroppedBeforeFinishing) {
  // Dropped with batches queued, in flight and still being filled: the
  // thread ends and nothing leaks (the sanitizer build checks).
  for (const std::size_t n : {0, 1, 2, 3, 100, 10'000}) {
    Sheet sheet;
    {
      CellStoreThread store(sheet, 2, 2);
      for (const Put& p : puts(n)) store.put(p.row, p.col, Value(p.value), std::optional(p.formula));
    }
    EXPECT_LE(sheet.size(), n + n / 13 + 1) << n;
  }
}

}  // namespace
}  // namespace quarvid

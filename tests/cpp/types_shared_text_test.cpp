/*
 * Checks the counted text behind string values: copying a value adds an owner to one allocation,
 * and replacing or dropping a value gives that owner up. The tests watch this through identity(),
 * which tells whether two values share an allocation, and use_count(), the number of owners, while
 * str() and as_str() show the text intact. The last test follows the sharing through the worksheet
 * reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "reader/worksheet_reader.h"
#include "types/shared_text.h"
#include "types/value.h"

namespace quarvid {
namespace {

TEST(SharedText, CopiesShareOneAllocationAndStayIndependentValues) {
  Value a = Value::str("a text longer than the small-string buffer");
  Value b = a;
  EXPECT_EQ(a.as_shared_str().identity(), b.as_shared_str().identity());
  // as_shared_str() has to hand out a reference: a returned copy would count as a third owner.
  EXPECT_EQ(a.as_shared_str().use_count(), 2u);
  a = Value::str("other");
  EXPECT_EQ(b.as_str(), "a text longer than the small-string buffer");
  EXPECT_EQ(b.as_shared_str().use_count(), 1u);
  Value moved = std::move(b);
  EXPECT_EQ(moved.as_str(), "a text longer than the small-string buffer");
  EXPECT_EQ(moved.as_shared_str().use_count(), 1u);
  moved = moved;  // self-assignment keeps the text
  EXPECT_EQ(moved.as_str(), "a text longer than the small-string buffer");
}

TEST(SharedText, EqualityComparesTextsNotAllocations) {
  const struct {
    Value a, b;
    bool equal;
  } cases[] = {
      {Value::str("abc"), Value::str("abc"), true},
      {Value::str("abc"), Value::str("abd"), false},
      {Value::str(""), Value::str(std::string()), true},
      {Value::str(""), Value::str(SharedText()), true},
      {Value::str(""), Value::empty(), false},
      {Value::str("1"), Value::integer(1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.a.debug_fmt() << " vs " << c.b.debug_fmt();
  const SharedText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.str(), "");
  // An empty text holds no allocation, hence no owners and a null identity.
  EXPECT_EQ(empty.use_count(), 0u);
  EXPECT_EQ(SharedText(std::string()).identity(), nullptr);
}

// Eight threads make 160,000 copies and drop them in batches of 16. A count that was not atomic
// would lose updates and end away from 1, or free the text early.
TEST(SharedText, CountStaysExactWhenCopiesComeAndGoOnManyThreads) {
  const Value original = Value::str("shared between threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&original] {
      std::vector<Value> held;
      for (int i = 0; i < 20000; ++i) {
        held.push_back(original);
        if (held.size() == 16) held.clear();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(original.as_shared_str().use_count(), 1u);
  EXPECT_EQ(original.as_str(), "shared between threads");
}

TEST(SharedText, LoadedCellsShareTheTextOfOneSharedStringOrRepeatedInlineText) {
  const WorksheetData d = read_worksheet(
      "<worksheet><sheetData><row r='1'>"
      "<c r='A1' t='s'><v>0</v></c><c r='B1' t='s'><v>0</v></c><c r='C1' t='s'><v>1</v></c>"
      "<c r='D1' t='inlineStr'><is><t>same</t></is></c><c r='E1' t='inlineStr'><is><t>same</t></is></c>"
      "<c r='F1' t='str'><f>\"same\"</f><v>same</v></c>"
      "</row></sheetData></worksheet>",
      std::vector<std::string>{"first", "second"}, {});
  // Returns a copy, which adds an owner but keeps the identity, so allocations still compare
  // across calls.
  auto text = [&](std::uint32_t col) { return d.cells.value_ref(1, col).as_shared_str(); };
  EXPECT_EQ(text(1).str(), "first");
  EXPECT_EQ(text(1).identity(), text(2).identity());
  EXPECT_NE(text(1).identity(), text(3).identity());
  EXPECT_EQ(text(4).str(), "same");
  EXPECT_EQ(text(4).identity(), text(5).identity());
  EXPECT_EQ(text(5).identity(), text(6).identity());
}

}  // namespace
}  // namespace quarvid

// The extremes beside the places an ordering bound selects, against a walk
// of the places in order: keys with ties (0 and -0 among them) and places
// that hold none, values of 0 and -0, NaN, errors and nothing beside,
// every ordering at bounds on and between the keys, windows ending at the
// end read and before it (inside a part and inside the block being read),
// a budget that runs out and merges the host stops.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "formula/range_index/bound_extremes.h"
#include "interrupt_hosts.h"
#include "types/interrupt_watch.h"

namespace quarvid {
namespace {

using Beside = BoundExtremes::Beside;

struct Place {
  std::optional<double> key;
  Beside beside = Beside::Nothing;
  double value = 0;
};

std::vector<Place> random_places(std::mt19937& rng, std::size_t n) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::optional<double> keys[] = {-1.0, -0.0, 0.0, 0.5, 1.0, 2.0, 2.0, std::nullopt, nan};
  const double values[] = {0.0, -0.0, -0.0, 1.0, -1.0, 2.0, 2.0, nan, 1e300};
  std::vector<Place> out(n);
  for (Place& p : out) {
    p.key = keys[rng() % std::size(keys)];
    const unsigned roll = rng() % 40;
    p.beside = roll == 0 ? Beside::Error : roll < 4 ? Beside::Nothing : Beside::Number;
    p.value = p.beside == Beside::Number ? values[rng() % std::size(values)] : 0.0;
  }
  return out;
}

// A walk in place order, as a scan takes the values.
BoundExtremes::Answer walked(const std::vector<Place>& places, CompareOp op, double bound, std::uint64_t length) {
  BoundExtremes::Answer a;
  for (std::uint64_t i = 0; i < length; ++i) {
    const Place& p = places[i];
    if (!p.key || !compare_with(op, *p.key, bound)) continue;
    ++a.selected;
    if (p.beside == Beside::Error && !a.first_error) a.first_error = i;
    if (p.beside != Beside::Number) continue;
    ++a.numbers;
    if (std::isnan(p.value)) continue;
    if (std::isnan(a.largest) || p.value > a.largest) a.largest = p.value;
    if (std::isnan(a.smallest) || p.value < a.smallest) a.smallest = p.value;
  }
  return a;
}

void expect_same(const BoundExtremes::Answer& got, const BoundExtremes::Answer& want, const std::string& what) {
  EXPECT_EQ(got.selected, want.selected) << what;
  EXPECT_EQ(got.numbers, want.numbers) << what;
  EXPECT_EQ(got.first_error, want.first_error) << what;
  // To the bit: the sign of a zero tells which of 0 and -0 was kept.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.largest), std::bit_cast<std::uint64_t>(want.largest)) << what;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.smallest), std::bit_cast<std::uint64_t>(want.smallest)) << what;
}

const CompareOp kOrderings[] = {CompareOp::Lt, CompareOp::Le, CompareOp::Gt, CompareOp::Ge};
const double kBounds[] = {-2.0, -1.0, -0.0, 0.0, 0.25, 1.0, 2.0, 3.0};

TEST(BoundExtremes, AnswersEveryOrderingOfEveryWindowAsAWalk) {
  std::mt19937 rng(85);
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{33},
                              std::size_t{100}, std::size_t{1000}}) {
    const auto places = random_places(rng, n);
    IndexBudget budget(std::size_t{1} << 30);
    BudgetShare share(budget);
    BoundExtremes extremes(share);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(extremes.read(places[i].key, places[i].beside, places[i].value));
      // Windows ending at the end read, as a running column asks them.
      const CompareOp op = kOrderings[i % 4];
      const double bound = kBounds[rng() % std::size(kBounds)];
      expect_same(extremes.answer(op, bound, i + 1), walked(places, op, bound, i + 1),
                  "running, n " + std::to_string(n) + " end " + std::to_string(i + 1));
    }
    // Windows ending anywhere before it.
    for (int trial = 0; trial < 300; ++trial) {
      const std::uint64_t length = n == 0 ? 0 : rng() % (n + 1);
      for (const CompareOp op : kOrderings)
        for (const double bound : kBounds)
          expect_same(extremes.answer(op, bound, length), walked(places, op, bound, length),
                      "n " + std::to_string(n) + " length " + std::to_string(length) + " op " +
                          std::to_string(static_cast<int>(op)) + " bound " + std::to_string(bound));
    }
  }
}

TEST(BoundExtremes, ARefusedBudgetIsSaidAndGivenBack) {
  std::mt19937 rng(7);
  const auto places = random_places(rng, 5000);
  IndexBudget budget(20000);
  {
    BudgetShare share(budget);
    BoundExtremes extremes(share);
    bool refused = false;
    for (const Place& p : places)
      if (!extremes.read(p.key, p.beside, p.value)) {
        refused = true;
        break;
      }
    EXPECT_TRUE(refused);
  }
  EXPECT_TRUE(budget.take(20000));  // all of it back once the structure is gone
}

TEST(BoundExtremes, MergesTheHostStopsLeaveItsAnswersWhole) {
  std::mt19937 rng(3);
  const auto places = random_places(rng, 3 * kInterruptLoopTurns);
  IndexBudget budget(std::size_t{1} << 30);
  BudgetShare share(budget);
  BoundExtremes extremes(share);
  {
    InterruptWatch watch(InterruptHook{testing_interrupts::StopAtOnce::ask, nullptr}, 0);
    for (std::size_t i = 0; i < places.size(); ++i) {
      ASSERT_TRUE(extremes.read(places[i].key, places[i].beside, places[i].value));
      if (i == kInterruptLoopTurns + 7) (void)interrupt_point();  // the host says stop
    }
  }
  for (std::size_t i = places.size(); i < places.size() + 100; ++i) ASSERT_TRUE(extremes.read(2.0, Beside::Number, -0.0));
  auto all = places;
  all.resize(places.size() + 100, Place{2.0, Beside::Number, -0.0});
  for (const std::uint64_t length : {std::uint64_t{1}, std::uint64_t{kInterruptLoopTurns}, std::uint64_t{all.size()}})
    for (const CompareOp op : kOrderings)
      for (const double bound : kBounds)
        expect_same(extremes.answer(op, bound, length), walked(all, op, bound, length), "after a stop");
}

}  // namespace
}  // namespace quarvid

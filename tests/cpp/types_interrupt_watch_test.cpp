// Interrupt points: without a watch they pass; with one they ask its host at
// most every few milliseconds, fail Interrupted from the moment it says
// stop, and a watch inside another shadows it for its lifetime. What a
// stopped operation built is freed on a thread of its own.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "types/background_release.h"
#include "types/interrupt_watch.h"

namespace quarvid {
namespace {

struct WatchHost {
  int asked = 0;
  int stop_at = 0;  // the ask that says stop (0: never)
  static bool ask(void* context) {
    auto* host = static_cast<WatchHost*>(context);
    return ++host->asked == host->stop_at;
  }
};

TEST(InterruptWatch, AsksTheHostAtMostEveryFewMillisecondsAndStaysStopped) {
  EXPECT_TRUE(interrupt_point());  // no watch

  WatchHost host{0, 0};
  InterruptWatch watch({&WatchHost::ask, &host});
  for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(interrupt_point());
  // The first point asks; the others come within the interval (a clock
  // tick in the middle of the loop may let one more ask).
  EXPECT_GE(host.asked, 1);
  EXPECT_LE(host.asked, 2);
  host.stop_at = host.asked + 1;
  Status stopped = interrupt_point();
  while (stopped) stopped = interrupt_point();  // the next ask, milliseconds on, says stop
  EXPECT_EQ(stopped.error().code, ErrorCode::Interrupted);
  EXPECT_EQ(stopped.error().message, "Interrupted");
  EXPECT_FALSE(interrupt_every(kInterruptLoopTurns - 1));
  EXPECT_TRUE(interrupt_every(0));  // only every kInterruptLoopTurns-th turn looks
  EXPECT_FALSE(interrupt_before(kInterruptLoopTurns));
  EXPECT_TRUE(interrupt_before(kInterruptLoopTurns - 1));  // a small step does not look
  // An operation that reports another's failure as its own kind keeps a stop one.
  EXPECT_EQ(recode(Status(interrupted()), ErrorCode::Runtime).error().code, ErrorCode::Interrupted);
  EXPECT_EQ(recode(Status(fail("x")), ErrorCode::Runtime).error().code, ErrorCode::Runtime);
  EXPECT_EQ(host.asked, host.stop_at);  // stopped for good, without asking again
}

TEST(InterruptWatch, AnInnerWatchShadowsTheOuterOneForItsLifetime) {
  WatchHost outer{0, 1};
  InterruptWatch outer_watch({&WatchHost::ask, &outer});
  {
    WatchHost inner{0, 0};
    InterruptWatch inner_watch({&WatchHost::ask, &inner});
    EXPECT_TRUE(interrupt_point());
    EXPECT_EQ(inner.asked, 1);
    EXPECT_EQ(outer.asked, 0);
  }
  EXPECT_FALSE(interrupt_point());
  EXPECT_EQ(outer.asked, 1);
  InterruptWatch without_host({nullptr, nullptr});
  EXPECT_TRUE(interrupt_point());
}

// Says on which thread the object it was made for is destroyed (a moved-from
// one says nothing).
struct DestroyedOn {
  std::shared_ptr<std::promise<std::thread::id>> said;
  explicit DestroyedOn(std::shared_ptr<std::promise<std::thread::id>> p) : said(std::move(p)) {}
  DestroyedOn(DestroyedOn&&) noexcept = default;
  ~DestroyedOn() {
    if (said) said->set_value(std::this_thread::get_id());
  }
};

TEST(InterruptWatch, WhatAStoppedOperationBuiltIsFreedOnAThreadOfItsOwn) {
  for (const bool stopped : {false, true}) {
    auto said = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> where = said->get_future();
    const std::uint64_t releases = background_releases().load();
    {
      WatchHost host{0, stopped ? 1 : 0};
      InterruptWatch watch({&WatchHost::ask, &host}, 0);
      std::optional<DestroyedOn> built(std::in_place, said);
      said.reset();
      ReleasedIfStopped guard{built};
      EXPECT_EQ(bool(interrupt_point()), !stopped);
    }
    // Stopped: handed over to a thread, which frees it; otherwise freed here,
    // as the operation's own objects are.
    EXPECT_EQ(where.get() != std::this_thread::get_id(), stopped);
    EXPECT_EQ(background_releases().load(), releases + (stopped ? 1 : 0));
  }
}

}  // namespace
}  // namespace quarvid

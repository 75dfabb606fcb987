// Freeing in the background: however many objects are handed over at once,
// only a bounded number of threads free them, the rest being freed where they
// are handed over; a child process made by fork while they run frees in the
// background again and does not wait for its parent's threads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "types/background_release.h"

namespace quarvid {
namespace {

// Objects whose destruction on any thread but the one that made the gate
// waits until the gate opens, counting where they were destroyed and how
// many such destructions were under way at once.
struct ReleaseGate {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id owner = std::this_thread::get_id();
  bool open = false;
  int here = 0;
  int elsewhere = 0;
  int waiting = 0;
  int most_waiting = 0;
};

struct GatedObject {
  std::shared_ptr<ReleaseGate> gate;
  explicit GatedObject(std::shared_ptr<ReleaseGate> g) : gate(std::move(g)) {}
  GatedObject(GatedObject&&) noexcept = default;
  ~GatedObject() {
    if (!gate) return;  // moved from
    std::unique_lock lock(gate->mutex);
    if (std::this_thread::get_id() == gate->owner) {
      ++gate->here;
    } else {
      gate->most_waiting = std::max(gate->most_waiting, ++gate->waiting);
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return gate->open; });
      --gate->waiting;
      ++gate->elsewhere;
    }
    gate->changed.notify_all();
  }
};

// Waits until every background release begun so far has ended.
void wait_for_releases() {
  while (background_releases_running().load() != 0) std::this_thread::yield();
}

TEST(BackgroundRelease, AtMostABoundedNumberOfThreadsFreeAtOnceTheRestIsFreedInPlace) {
  wait_for_releases();
  auto gate = std::make_shared<ReleaseGate>();
  constexpr int kHanded = 3 * kMaxBackgroundReleases;
  for (int i = 0; i < kHanded; ++i) release_in_background(GatedObject(gate));
  {
    std::unique_lock lock(gate->mutex);
    // The threads started are held at the gate, the others were freed here.
    gate->changed.wait(lock, [&] { return gate->waiting == kMaxBackgroundReleases; });
    EXPECT_EQ(gate->here, kHanded - kMaxBackgroundReleases);
    gate->open = true;
    gate->changed.notify_all();
  }
  wait_for_releases();
  EXPECT_EQ(gate->elsewhere, kMaxBackgroundReleases);
  EXPECT_EQ(gate->most_waiting, kMaxBackgroundReleases);

  // Once they have ended, the next object goes to a thread again.
  auto again = std::make_shared<ReleaseGate>();
  again->open = true;
  release_in_background(GatedObject(again));
  wait_for_releases();
  EXPECT_EQ(again->elsewhere, 1);
  EXPECT_EQ(again->here, 0);
}

TEST(BackgroundRelease, AChildForkedWhileThreadsFreeFreesInTheBackgroundItself) {
  wait_for_releases();
  auto gate = std::make_shared<ReleaseGate>();
  for (int i = 0; i < kMaxBackgroundReleases; ++i) release_in_background(GatedObject(gate));
  {
    std::unique_lock lock(gate->mutex);
    gate->changed.wait(lock, [&] { return gate->waiting == kMaxBackgroundReleases; });
  }
  // Every slot is taken by a thread the child will not have. (The gate's
  // mutex is free at the fork: the threads wait on its condition.)
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto own = std::make_shared<ReleaseGate>();
    own->open = true;
    release_in_background(GatedObject(own));
    {
      std::unique_lock lock(own->mutex);
      own->changed.wait(lock, [&] { return own->here + own->elsewhere == 1; });
    }
    ::_exit(own->elsewhere == 1 && own->here == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  }
  wait_for_releases();
  EXPECT_EQ(gate->elsewhere, kMaxBackgroundReleases);
}

}  // namespace
}  // namespace quarvid

// Freeing a large object (the trees of a module of millions of lines, the
// cells of a workbook of millions) takes a noticeable fraction of a second;
// an operation the host stopped should return at once, so such objects are
// released on a short-lived thread of their own. The object must own
// everything it frees and share nothing that another thread uses meanwhile
// (reference counts of shared parts are atomic). The thread only frees
// memory: it touches no file and no host object, and ends when it is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <utility>

#include "types/exception_state.h"
#include "types/interrupt_watch.h"

namespace quarvid {

// How many objects were handed to a thread of their own to be freed since
// the process began (what a test can see of it).
inline std::atomic<std::uint64_t>& background_releases() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

// Takes `garbage` and destroys it on a detached thread; when no thread can
// be started, destroys it here.
template <typename T>
  requires(!std::is_lvalue_reference_v<T>)
void release_in_background(T&& garbage) {
  try {
    std::thread([held = std::forward<T>(garbage)]() mutable {
      prepare_thread_for_exceptions();
      T released = std::move(held);  // destroyed when this returns
      (void)released;
    }).detach();
    background_releases().fetch_add(1, std::memory_order_relaxed);
  } catch (...) {
    // The lambda, and the garbage with it, is gone already.
  }
}

// For what an operation the host may stop builds up (the sheets a load has
// read so far): when the guard goes while the current interrupt watch has
// said stop, what `held` holds is released in the background and `held` is
// left moved from, so that its own destructor (declare the guard after
// `held`: the guard goes first) has little left to do. Otherwise nothing
// happens here. Whatever still refers into `held` (a thread storing into
// it) must go before the guard does: declare it after the guard.
template <typename T>
class ReleasedIfStopped {
 public:
  explicit ReleasedIfStopped(T& held) : held_(held) {}
  ReleasedIfStopped(const ReleasedIfStopped&) = delete;
  ReleasedIfStopped& operator=(const ReleasedIfStopped&) = delete;
  ~ReleasedIfStopped() {
    if (!interrupt_seen()) release_in_background(std::move(held_));
  }

 private:
  T& held_;
};

}  // namespace quarvid

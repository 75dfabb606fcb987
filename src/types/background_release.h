// Freeing a large object (the trees of a module of millions of lines) takes
// a noticeable fraction of a second; an operation the host stopped should
// return at once, so such objects are released on a short-lived thread of
// their own. The object must own everything it frees and share nothing that
// another thread uses meanwhile (reference counts of shared parts are
// atomic).
#pragma once

#include <thread>
#include <type_traits>
#include <utility>

#include "types/exception_state.h"

namespace quarvid {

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
  } catch (...) {
    // The lambda, and the garbage with it, is gone already.
  }
}

}  // namespace quarvid

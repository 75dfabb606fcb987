// The C++ runtime allocates a thread's exception state the first time the
// thread throws. When memory is exhausted at that moment (a std::bad_alloc is
// the likeliest first exception) it cannot, and the process aborts instead of
// reporting the failure. So every thread that may meet an allocation failure
// asks for that state up front, while memory is still there.
#pragma once

#include <exception>

namespace quarvid {

// Cheap after the first call in a thread: a thread-local lookup.
inline void prepare_thread_for_exceptions() noexcept {
  const int pending = std::uncaught_exceptions();
  asm volatile("" : : "r"(pending));  // keeps the call: its value is unused
}

}  // namespace quarvid

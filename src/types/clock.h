// The clock read by NOW, TODAY, RAND's seed and the VBA time functions.
// Tests install a fixed clock so results are deterministic.
#pragma once

#include <cstdint>
#include <functional>

namespace quarvid {

struct ClockReading {
  std::int64_t seconds = 0;      // since 1970-01-01 UTC
  std::uint32_t nanoseconds = 0;
};

// The current reading: the system clock unless a test clock is installed.
ClockReading clock_now();

// Installs a clock for this thread (an empty function restores the system clock).
void set_thread_clock(std::function<ClockReading()> clock);

// Installs a clock for the life of the guard.
class ScopedClock {
 public:
  explicit ScopedClock(std::function<ClockReading()> clock) { set_thread_clock(std::move(clock)); }
  ~ScopedClock() { set_thread_clock({}); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace quarvid

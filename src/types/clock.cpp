/*
 * Reads the time from a per-thread replacement when one is installed, otherwise from the system
 * clock.
 */
#include "types/clock.h"

#include <chrono>

namespace quarvid {
namespace {
thread_local std::function<ClockReading()> g_clock;
}

ClockReading clock_now() {
  if (g_clock) return g_clock();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now);
  // With the whole seconds taken off, the remainder is below 1,000,000,000 and fits 32 bits.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs);
  return ClockReading{secs.count(), static_cast<std::uint32_t>(nanos.count())};
}

void set_thread_clock(std::function<ClockReading()> clock) { g_clock = std::move(clock); }

}  // namespace quarvid

#include "types/interrupt_watch.h"

#include <time.h>

namespace quarvid {

namespace {

thread_local InterruptWatch* t_current = nullptr;

// The coarse monotonic clock: read from memory the kernel updates every
// tick, a few nanoseconds whatever the machine's time source, and fine
// enough for asking every few milliseconds.
std::int64_t coarse_now_ns() {
  timespec ts{};
#ifdef CLOCK_MONOTONIC_COARSE
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
  clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

InterruptWatch::InterruptWatch(InterruptHook hook, std::int64_t ask_interval_ns)
    : hook_(hook), ask_interval_ns_(ask_interval_ns), outer_(t_current) {
  t_current = this;
}

InterruptWatch::~InterruptWatch() { t_current = outer_; }

Status InterruptWatch::poll() {
  if (stopped_) return interrupted();
  if (hook_.stop_requested == nullptr) return {};
  const std::int64_t now = coarse_now_ns();
  if (now < next_ask_ns_) return {};
  next_ask_ns_ = now + ask_interval_ns_;
  if (hook_.stop_requested(hook_.context)) {
    stopped_ = true;
    return interrupted();
  }
  return {};
}

std::unexpected<Failure> interrupted() { return fail(ErrorCode::Interrupted, "Interrupted"); }

Status interrupt_point() {
  InterruptWatch* watch = t_current;
  if (watch == nullptr) return {};
  return watch->poll();
}

Status interrupt_seen() {
  const InterruptWatch* watch = t_current;
  if (watch == nullptr || !watch->stopped()) return {};
  return interrupted();
}

}  // namespace quarvid

// Long operations stop soon after the host asks them to: a macro run, the
// parse of a large module, a loop over a large text or range.
//
// The host installs a watch on its thread for the length of the operation,
// with the question to ask (a pending signal, a deadline). The operation's
// loops call interrupt_point() every so often; the point reads a cheap clock
// and asks the host at most once per kInterruptAskInterval, so a loop may
// call it every few microseconds of work without a measurable cost. Once the
// host said stop, every later point fails too, until the watch is gone.
// Without a watch on the thread an interrupt point does nothing.
//
// Spacing the points is the caller's part: no stretch of work between two
// points may take longer than a few milliseconds, whatever the input (a
// statement loop checks every few dozen statements, a text loop every
// kInterruptTextSlice bytes, a cell loop every few thousand cells).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "types/result.h"

namespace quarvid {

// How often, at most, the host is asked.
inline constexpr std::int64_t kInterruptAskIntervalNs = 2'000'000;
// The bytes a text loop handles between two interrupt points (about a
// millisecond of scanning or copying).
inline constexpr std::size_t kInterruptTextSlice = std::size_t{1} << 20;
// The turns a loop over values or cells makes between two interrupt points.
inline constexpr std::uint64_t kInterruptLoopTurns = 4096;

struct InterruptHook {
  // Whether the operation should stop now.
  bool (*stop_requested)(void* context) = nullptr;
  void* context = nullptr;
};

class InterruptWatch {
 public:
  // Becomes this thread's watch until destroyed; a watch installed while
  // another is current (an operation inside an operation) shadows it. The
  // host is asked at most once per `ask_interval_ns` (0: at every point, so
  // that a test can stop an operation at each of its points in turn).
  explicit InterruptWatch(InterruptHook hook, std::int64_t ask_interval_ns = kInterruptAskIntervalNs);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  Status poll();
  bool stopped() const { return stopped_; }

 private:
  InterruptHook hook_;
  std::int64_t ask_interval_ns_;
  std::int64_t next_ask_ns_ = 0;
  bool stopped_ = false;
  InterruptWatch* outer_;
};

// The failure of an operation the host stopped: code Interrupted.
std::unexpected<Failure> interrupted();

// Asks the current watch, if any, whether to stop: fails with `interrupted()`
// once the host said so.
Status interrupt_point();

// Fails with `interrupted()` when the current watch has said stop, without
// asking the host. A step that gives up part way when one of its interrupt
// points fails, answering as if it had finished (a long text match), is
// followed by this before its answer is used.
Status interrupt_seen();

// The outcome of an operation once the current watch has said stop: the
// stop, whatever else failed. A step that gave up part way at the stop
// answered as if it had finished (interrupt_seen), and a later step may have
// failed on that answer before reaching the next interrupt point.
template <typename T>
Result<T> prefer_stop(Result<T> r) {
  if (!r)
    if (Status seen = interrupt_seen(); !seen) return std::unexpected(std::move(seen.error()));
  return r;
}

// For a loop: an interrupt point on every kInterruptLoopTurns-th turn.
inline Status interrupt_every(std::uint64_t turn) {
  if (turn % kInterruptLoopTurns != kInterruptLoopTurns - 1) return {};
  return interrupt_point();
}

// For a walk through a callback that ends it by returning false (the
// cell walks of a sheet or a range): interrupt_every on each turn, the stop
// kept for the caller to return once the walk is over.
//   InterruptibleWalk walk;
//   sheet.for_each_in(rect, [&](...) { if (!walk.turn()) return false; ...; return true; });
//   QV_TRY(walk.status());
class InterruptibleWalk {
 public:
  // False at the turn where the host said stop: the walk ends there.
  bool turn() {
    Status stop = interrupt_every(turns_++);
    if (stop) return true;
    stop_ = std::move(stop);
    return false;
  }
  // The turns taken: every one of the walk's steps when it was not stopped.
  std::uint64_t turns() const { return turns_; }
  // The stop, or success when the walk went to its end.
  Status status() { return std::move(stop_); }

 private:
  std::uint64_t turns_ = 0;
  Status stop_;
};

// For a step whose size is known before it starts (a read of a rectangle's
// cells): an interrupt point when it handles at least kInterruptLoopTurns
// values, so that a run of large steps stops between two of them and one of
// small steps pays nothing.
inline Status interrupt_before(std::uint64_t values) {
  if (values < kInterruptLoopTurns) return {};
  return interrupt_point();
}

}  // namespace quarvid

/*
 * Replaces the global allocation operators with versions that can be told to fail once, at a
 * chosen allocation. Every `new` form goes through `allocate`, which counts down a global counter
 * and throws when it runs out; a FailNthAllocation object arms that counter and disarms it when
 * destroyed. The counter and the fired flag are shared by the whole program, so only one such
 * object should be alive at a time.
 */
#include "alloc_failure.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// -1: disarmed; otherwise the allocations left before the one that fails.
std::int64_t g_countdown = -1;
bool g_fired = false;

void* allocate(std::size_t n, std::size_t align) {
  // The test reads the counter before the decrement: armed with 2, two allocations pass (2, 1) and
  // the third meets 0 and throws. That decrement leaves -1, the disarmed state, so later
  // allocations succeed.
  if (g_countdown >= 0 && g_countdown-- == 0) {
    g_fired = true;
    throw std::bad_alloc();
  }
  // `malloc(0)` may return null, which would be taken for exhausted memory below.
  if (n == 0) n = 1;
  // Plain forms pass an alignment of 0 and so use `malloc`. `aligned_alloc` gets a size rounded up
  // to a multiple of the alignment: 40 bytes at 64 become 64.
  void* p = align <= alignof(std::max_align_t) ? std::malloc(n)
                                               : std::aligned_alloc(align, (n + align - 1) / align * align);
  if (!p) throw std::bad_alloc();
  return p;
}

// An injected failure counts here too: it sets the fired flag, but the caller sees null instead of
// an exception.
void* allocate_nothrow(std::size_t n, std::size_t align) noexcept {
  try {
    return allocate(n, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// Every form is replaced, deletes included, so that each block is freed by the
// allocator that made it.
void* operator new(std::size_t n) { return allocate(n, 0); }
void* operator new[](std::size_t n) { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, static_cast<std::size_t>(a));
}
// `free` takes blocks from both `malloc` and `aligned_alloc`, so the size and alignment arguments
// can be ignored.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace quarvid::testing_alloc {

FailNthAllocation::FailNthAllocation(std::uint64_t n) {
  g_fired = false;
  g_countdown = static_cast<std::int64_t>(n);
}

// Disarms a countdown that never ran out, which would otherwise fail some later allocation.
FailNthAllocation::~FailNthAllocation() { g_countdown = -1; }

bool FailNthAllocation::fired() const { return g_fired; }

// `step` must arm the failure itself with `n` and report through `fired`; left untouched, the flag
// ends the sweep. A step making three allocations fails at 0, 1 and 2, and the sweep returns 3.
std::uint64_t sweep_allocation_failures(const std::function<void(std::uint64_t n, bool& fired)>& step,
                                        std::uint64_t limit) {
  for (std::uint64_t n = 0; n < limit; ++n) {
    bool fired = false;
    step(n, fired);
    if (!fired) return n;
  }
  return limit;
}

}  // namespace quarvid::testing_alloc

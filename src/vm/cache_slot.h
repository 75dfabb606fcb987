// A place on the workbook for what a higher layer derives from it and keeps
// between calls (the recalculation's parsed formulas and their order).
//
// The workbook only owns the object; it does not know its type and never
// looks inside. The owner checks before each use that the object still
// matches the workbook (a sheet's FormulaStamp, vm/sheet.h), so no edit has
// to know about it. A copy of the workbook starts without one: its sheets
// are new objects, which nothing derived from the original matches.
#pragma once

#include <memory>
#include <utility>

namespace quarvid {

class CachedState {
 public:
  virtual ~CachedState() = default;
};

class CacheSlot {
 public:
  CacheSlot() = default;
  CacheSlot(const CacheSlot&) noexcept {}
  CacheSlot& operator=(const CacheSlot& other) noexcept {
    if (this != &other) state_.reset();
    return *this;
  }
  CacheSlot(CacheSlot&&) noexcept = default;
  CacheSlot& operator=(CacheSlot&&) noexcept = default;
  ~CacheSlot() = default;

  // The kept object when it is a T, else null.
  template <typename T>
  T* get() const noexcept {
    return dynamic_cast<T*>(state_.get());
  }
  void reset(std::unique_ptr<CachedState> state = nullptr) noexcept { state_ = std::move(state); }

 private:
  std::unique_ptr<CachedState> state_;
};

}  // namespace quarvid

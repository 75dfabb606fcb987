// A heap slot with value semantics: copying a Box copies what it holds.
// Lets recursive value types (arrays of values inside a value) stay plain data.
// A moved-from Box holds nothing; copying or assigning it gives another empty
// Box instead of reading through the missing slot (only assignment or
// destruction may follow a move, as for any moved-from object).
#pragma once

#include <memory>
#include <utility>

namespace quarvid {

template <typename T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  explicit Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace quarvid

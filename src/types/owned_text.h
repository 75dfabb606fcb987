// A text with one owner, or no text at all, in eight bytes: one allocation
// holds the length and the characters together.
//
// A sheet keeps one such text per formula cell, and most formulas are short
// (`A17*2`): a std::string behind a pointer takes a 32-byte object (and a
// second allocation past 15 characters) for what fits in a few bytes here.
// Copies allocate their own text; moves and swaps never fail.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace quarvid {

class OwnedText {
 public:
  OwnedText() noexcept = default;
  // Throws std::bad_alloc when the memory cannot be had (a text of 4 GiB or
  // more cannot be held).
  explicit OwnedText(std::string_view text) {
    if (text.size() > UINT32_MAX - sizeof(std::uint32_t)) throw std::bad_alloc();
    const auto size = static_cast<std::uint32_t>(text.size());
    p_ = static_cast<char*>(::operator new(sizeof size + text.size()));
    std::memcpy(p_, &size, sizeof size);
    if (!text.empty()) std::memcpy(p_ + sizeof size, text.data(), text.size());
  }
  OwnedText(const OwnedText& other) : OwnedText() {
    if (other.has_value()) OwnedText(other.view()).swap(*this);
  }
  OwnedText(OwnedText&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  OwnedText& operator=(const OwnedText& other) {
    OwnedText copy(other);
    swap(copy);
    return *this;
  }
  OwnedText& operator=(OwnedText&& other) noexcept {
    OwnedText taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~OwnedText() { ::operator delete(p_); }

  void swap(OwnedText& other) noexcept { std::swap(p_, other.p_); }
  bool has_value() const noexcept { return p_ != nullptr; }
  // The text; empty when there is none.
  std::string_view view() const noexcept {
    if (!p_) return {};
    std::uint32_t size;
    std::memcpy(&size, p_, sizeof size);
    return {p_ + sizeof size, size};
  }

 private:
  char* p_ = nullptr;
};

}  // namespace quarvid

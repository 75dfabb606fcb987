// A text with one owner, or no text at all, in eight bytes: one allocation
// holds the length and the characters together, and one bit beside them
// whose meaning is the owner's (a cell marks a formula entered through the
// library, not read from a file): copies, moves and swaps carry it with the
// text.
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
  // Throws std::bad_alloc when the memory cannot be had (a text of 2 GiB or
  // more cannot be held). Unmarked.
  explicit OwnedText(std::string_view text) {
    if (text.size() > kSizeMask - sizeof(std::uint32_t)) throw std::bad_alloc();
    const auto size = static_cast<std::uint32_t>(text.size());
    p_ = static_cast<char*>(::operator new(sizeof size + text.size()));
    std::memcpy(p_, &size, sizeof size);
    if (!text.empty()) std::memcpy(p_ + sizeof size, text.data(), text.size());
  }
  OwnedText(const OwnedText& other) : OwnedText() {
    if (!other.has_value()) return;
    OwnedText(other.view()).swap(*this);
    set_mark(other.marked());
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
    return {p_ + sizeof(std::uint32_t), header() & kSizeMask};
  }
  // The owner's bit; none without a text, which cannot be marked.
  bool marked() const noexcept { return p_ != nullptr && (header() & kMark) != 0; }
  void set_mark(bool on) noexcept {
    if (!p_) return;
    const std::uint32_t h = on ? header() | kMark : header() & kSizeMask;
    std::memcpy(p_, &h, sizeof h);
  }

 private:
  // The header holds the length below its top bit, the mark in it.
  static constexpr std::uint32_t kMark = std::uint32_t{1} << 31;
  static constexpr std::uint32_t kSizeMask = kMark - 1;

  std::uint32_t header() const noexcept {
    std::uint32_t h;
    std::memcpy(&h, p_, sizeof h);
    return h;
  }

  char* p_ = nullptr;
};

}  // namespace quarvid

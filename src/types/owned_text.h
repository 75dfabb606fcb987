// A text with one owner, or no text at all, in eight bytes: one allocation
// holds the length and the characters together.
//
// A sheet keeps one such text per formula cell, and most formulas are short
// (`A17*2`): a std::string behind a pointer takes a 32-byte object (and a
// second allocation past 15 characters) for what fits in a few bytes here.
// Copies allocate their own text; moves and swaps never fail.
//
// A text may carry a note, a second text in the same allocation that goes
// wherever the text goes (a cell's formula keeps the spelling its file gave
// it this way), and an extra, a third one after it (a cell's formula keeps
// the value its file stored there once a recalculation replaced it). A text
// without either pays nothing for the possibility: each is marked by a bit
// at the top of the length. A third bit is a mark whose meaning is the
// owner's (a cell marks a formula entered through the library, not read
// from a file); copies, moves and swaps carry it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

namespace quarvid {

class OwnedText {
 public:
  OwnedText() noexcept = default;
  // Throws std::bad_alloc when the memory cannot be had (a text of 512 MiB
  // or a note or an extra of 2 GiB or more cannot be held). Unmarked.
  explicit OwnedText(std::string_view text, std::optional<std::string_view> note = std::nullopt,
                     std::optional<std::string_view> extra = std::nullopt) {
    const std::size_t note_bytes = note ? sizeof(std::uint32_t) + note->size() : 0;
    const std::size_t extra_bytes = extra ? sizeof(std::uint32_t) + extra->size() : 0;
    if (text.size() > kLength || (note && note->size() >= kNoted) || (extra && extra->size() >= kNoted))
      throw std::bad_alloc();
    const auto size = static_cast<std::uint32_t>(text.size());
    const std::uint32_t head = size | (note ? kNoted : 0) | (extra ? kExtra : 0);
    p_ = static_cast<char*>(::operator new(sizeof head + text.size() + note_bytes + extra_bytes));
    std::memcpy(p_, &head, sizeof head);
    if (!text.empty()) std::memcpy(p_ + sizeof head, text.data(), text.size());
    char* at = p_ + sizeof head + text.size();
    if (note) at = put_part(at, *note);
    if (extra) put_part(at, *extra);
  }
  OwnedText(const OwnedText& other) : OwnedText() {
    if (!other.has_value()) return;
    OwnedText(other.view(), other.note(), other.extra()).swap(*this);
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
    return {p_ + sizeof(std::uint32_t), head() & kLength};
  }
  // The note; none when the text has none (or there is no text).
  std::optional<std::string_view> note() const noexcept {
    if (!p_ || (head() & kNoted) == 0) return std::nullopt;
    return part_at(p_ + sizeof(std::uint32_t) + (head() & kLength));
  }
  // The extra; none when the text has none (or there is no text).
  std::optional<std::string_view> extra() const noexcept {
    if (!p_ || (head() & kExtra) == 0) return std::nullopt;
    const char* at = p_ + sizeof(std::uint32_t) + (head() & kLength);
    if ((head() & kNoted) != 0) at += sizeof(std::uint32_t) + part_at(at).size();
    return part_at(at);
  }
  // The owner's mark; none without a text, which cannot be marked.
  bool marked() const noexcept { return p_ != nullptr && (head() & kMarked) != 0; }
  void set_mark(bool on) noexcept {
    if (!p_) return;
    const std::uint32_t h = on ? head() | kMarked : head() & ~kMarked;
    std::memcpy(p_, &h, sizeof h);
  }

 private:
  static constexpr std::uint32_t kNoted = 0x8000'0000u;
  static constexpr std::uint32_t kMarked = 0x4000'0000u;
  static constexpr std::uint32_t kExtra = 0x2000'0000u;
  static constexpr std::uint32_t kLength = kExtra - 1;

  // A note or an extra: its length, then its bytes.
  static char* put_part(char* at, std::string_view part) noexcept {
    const auto size = static_cast<std::uint32_t>(part.size());
    std::memcpy(at, &size, sizeof size);
    if (!part.empty()) std::memcpy(at + sizeof size, part.data(), part.size());
    return at + sizeof size + part.size();
  }
  static std::string_view part_at(const char* at) noexcept {
    std::uint32_t size;
    std::memcpy(&size, at, sizeof size);
    return std::string_view(at + sizeof size, size);
  }
  std::uint32_t head() const noexcept {
    std::uint32_t h;
    std::memcpy(&h, p_, sizeof h);
    return h;
  }

  char* p_ = nullptr;
};

}  // namespace quarvid

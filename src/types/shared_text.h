// An immutable text behind one reference-counted allocation.
//
// A copy shares the allocation (the count is atomic, so copies may live on
// different threads); nothing can change the text, so sharing keeps value
// semantics. The empty text needs no allocation. Eight bytes, which keeps
// `Value` at sixteen: a sheet's cell map is dominated by its slot size, and a
// file's shared strings table can hand the same text to every cell that
// names it.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace quarvid {

class SharedText {
 public:
  SharedText() noexcept = default;
  explicit SharedText(std::string text) {
    if (!text.empty()) p_ = new Block{std::move(text)};
  }
  explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}
  SharedText(const SharedText& other) noexcept : p_(other.p_) {
    if (p_) p_->count.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  SharedText& operator=(const SharedText& other) noexcept {
    SharedText copy(other);
    std::swap(p_, copy.p_);
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    SharedText taken(std::move(other));
    std::swap(p_, taken.p_);
    return *this;
  }
  ~SharedText() {
    if (p_ && p_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
  }

  const std::string& str() const { return p_ ? p_->text : empty_text(); }
  std::string_view view() const { return str(); }
  bool empty() const { return p_ == nullptr; }
  // The allocation this copy shares (nullptr for the empty text): equal
  // identities mean equal texts, so converters may cache by it.
  const void* identity() const { return p_; }
  // How many SharedText objects share the allocation (0 for the empty text).
  std::size_t use_count() const { return p_ ? p_->count.load(std::memory_order_relaxed) : 0; }

  bool operator==(const SharedText& other) const { return p_ == other.p_ || str() == other.str(); }

 private:
  struct Block {
    explicit Block(std::string t) : text(std::move(t)) {}
    std::atomic<std::size_t> count{1};
    const std::string text;
  };
  // Never destroyed: a stream worker may still read it while the process exits.
  static const std::string& empty_text() {
    static const std::string* const kEmpty = new std::string();
    return *kEmpty;
  }
  Block* p_ = nullptr;
};

}  // namespace quarvid

// Bytes read piece by piece: a ZIP entry being inflated, or a text in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "types/result.h"

namespace quarvid {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `capacity` (> 0) further bytes into `out`; 0 at the end.
  virtual Result<std::size_t> read(char* out, std::size_t capacity) = 0;
};

// A text held elsewhere, handed out in pieces (the text must outlive it).
class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string_view text) : rest_(text) {}
  Result<std::size_t> read(char* out, std::size_t capacity) override {
    const std::size_t n = std::min(capacity, rest_.size());
    std::memcpy(out, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

}  // namespace quarvid

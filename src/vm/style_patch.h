// A partial cell style: every field optional; laying one patch over another
// overrides only the fields it sets, except that a border side it sets
// replaces that side whole.
//
// A styled range records one patch per cell, so a patch must be cheap to copy
// and small: the font, border and alignment parts and the named style are
// immutable and shared between every cell that holds the same part. Read them
// like std::optional (`if (p.font) use(p.font->bold)`); a merge that changes a
// part makes a new one and never touches a shared one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quarvid {

// An optional, immutable value shared by reference. Equality compares values.
template <typename T>
class Shared {
 public:
  Shared() = default;
  Shared(T value) : ptr_(std::make_shared<const T>(std::move(value))) {}  // NOLINT: implicit like optional
  explicit Shared(std::shared_ptr<const T> ptr) : ptr_(std::move(ptr)) {}

  bool has_value() const { return ptr_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *ptr_; }
  const T* operator->() const { return ptr_.get(); }
  const T* get() const { return ptr_.get(); }
  void reset() { ptr_.reset(); }

  friend bool operator==(const Shared& a, const Shared& b) {
    if (a.ptr_ == b.ptr_) return true;
    if (!a.ptr_ || !b.ptr_) return false;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  std::shared_ptr<const T> ptr_;
};

// Colours are 8 hexadecimal digits, alpha first, in the letter case given.
struct FontPatch {
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<bool> underline;  // on or off; no underline kinds
  std::optional<bool> strike;
  std::optional<double> size;  // points
  std::optional<std::string> color;
  std::optional<std::string> name;

  bool empty() const { return *this == FontPatch{}; }
  bool operator==(const FontPatch&) const = default;
  // Each field the patch sets replaces the target's.
  static void merge(FontPatch& target, const FontPatch& patch);
};

struct BorderSide {
  std::optional<std::string> style;  // a line style as the styles part spells it ("thin")
  std::optional<std::string> color;
  bool operator==(const BorderSide&) const = default;
};

struct BorderPatch {
  std::optional<BorderSide> left;
  std::optional<BorderSide> right;
  std::optional<BorderSide> top;
  std::optional<BorderSide> bottom;
  std::optional<BorderSide> diagonal;

  bool operator==(const BorderPatch&) const = default;
  // Side by side: a side the patch sets replaces the target's side whole,
  // absent style or colour included.
  static void merge(BorderPatch& target, const BorderPatch& patch);
};

struct AlignmentPatch {
  std::optional<std::string> horizontal;
  std::optional<std::string> vertical;
  std::optional<bool> wrap_text;
  std::optional<std::uint32_t> indent;

  bool operator==(const AlignmentPatch&) const = default;
  static void merge(AlignmentPatch& target, const AlignmentPatch& patch);
};

struct ProtectionPatch {
  std::optional<bool> locked;
  std::optional<bool> hidden;
  bool operator==(const ProtectionPatch&) const = default;
};

struct StylePatch {
  Shared<FontPatch> font;
  std::optional<std::string> fill;  // ARGB of a solid fill, the only fill kind
  Shared<BorderPatch> border;
  Shared<AlignmentPatch> alignment;
  std::optional<ProtectionPatch> protection;
  Shared<std::string> named_style;  // a cell style of the source workbook's styles part

  bool operator==(const StylePatch&) const = default;
  // Lays `patch` over `target`. A part that only one side has is shared, not
  // copied.
  static void merge(StylePatch& target, const StylePatch& patch);
};

}  // namespace quarvid

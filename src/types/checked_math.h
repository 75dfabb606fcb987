// Arithmetic on rows, columns, counts and float-to-integer conversions that
// never wraps and never invokes undefined behaviour.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>

namespace quarvid {

// a + b, or nothing when the sum does not fit T.
template <std::integral T>
constexpr std::optional<T> checked_add(T a, T b) {
  T out{};
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// a - b, or nothing when the difference does not fit T.
template <std::integral T>
constexpr std::optional<T> checked_sub(T a, T b) {
  T out{};
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// a * b, or nothing when the product does not fit T.
template <std::integral T>
constexpr std::optional<T> checked_mul(T a, T b) {
  T out{};
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// a + b clamped to T's range.
template <std::integral T>
constexpr T saturating_add(T a, T b) {
  T out{};
  if (!__builtin_add_overflow(a, b, &out)) return out;
  if constexpr (std::is_signed_v<T>) {
    return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}

// a * b clamped to T's range.
template <std::integral T>
constexpr T saturating_mul(T a, T b) {
  T out{};
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  if constexpr (std::is_signed_v<T>) {
    return (a < 0) != (b < 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}

// Truncation toward zero into T's range: NaN gives 0, values beyond either end
// give that end. The bounds are compared as doubles that are exact powers of
// two, so the cast itself is always in range (2^63 gives INT64_MAX).
template <std::integral T>
constexpr T saturating_from_double(double x) {
  if (std::isnan(x)) return 0;
  // max() + 1 and min() are powers of two (or 0), exactly representable.
  constexpr double kUpper = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  constexpr double kLower = static_cast<double>(std::numeric_limits<T>::min());
  if (x >= kUpper) return std::numeric_limits<T>::max();
  if (x <= kLower) return std::numeric_limits<T>::min();
  if constexpr (std::is_unsigned_v<T>) {
    if (x <= -1.0) return 0;
  }
  return static_cast<T>(x);
}

inline constexpr std::int64_t saturating_i64(double x) { return saturating_from_double<std::int64_t>(x); }
inline constexpr std::int32_t saturating_i32(double x) { return saturating_from_double<std::int32_t>(x); }
inline constexpr std::uint32_t saturating_u32(double x) { return saturating_from_double<std::uint32_t>(x); }
inline constexpr std::uint64_t saturating_u64(double x) { return saturating_from_double<std::uint64_t>(x); }

}  // namespace quarvid

#include "vm/structure/sort_order.h"

#include <bit>
#include <cmath>
#include <compare>
#include <string_view>

#include "types/conversions.h"
#include "types/merge_sort.h"
#include "types/unicode.h"

namespace quarvid {
namespace {

using Kind = SortKeys::Kind;

// A column of numbers (and blanks) sorts keys of 16 bytes.
struct NumberKey {
  std::uint64_t head = 0;
  std::uint32_t index = 0;
  Kind kind = Kind::Empty;
};

// When every number is a double exactly and none is NaN, the ordering is
// total: each key becomes one unsigned integer in the same order (Empty
// 0, below every number; -0 and 0 one), and a comparison is one compare,
// with the same outcome as value_ordering's.
struct OrdinalKey {
  std::uint64_t ordinal = 0;
  std::uint32_t index = 0;
};

std::uint64_t ordinal_of(const SortKeys::Key& k) {
  if (k.kind == Kind::Empty) return 0;
  double x = k.kind == Kind::Integer ? static_cast<double>(static_cast<std::int64_t>(k.head))
                                     : std::bit_cast<double>(k.head);
  if (x == 0) x = 0;  // -0 is 0
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  // Negative doubles order backwards by their bits; -infinity maps above 0.
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

std::uint64_t text_head(std::string_view text, std::size_t from) {
  std::uint64_t head = 0;
  for (std::size_t i = from; i < from + 8; ++i)
    head = (head << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return head;
}

template <typename Key>
double number_of(const Key& k) {
  if (k.kind == Kind::Integer) return static_cast<double>(static_cast<std::int64_t>(k.head));
  return std::bit_cast<double>(k.head);
}

// value_ordering on prepared keys. Empty comes first; two numbers compare
// by value (two Integers exactly, otherwise as doubles, NaN equal to every
// number); any other pair compares the lower-cased display texts byte by
// byte (a text's display text is itself). Two texts whose heads (their
// first sixteen lowered bytes, big-endian, zero-padded) differ are ordered
// by them, so most comparisons never reach the texts.
template <typename Key, typename Texts>
[[gnu::always_inline]] inline std::weak_ordering key_order(const Key& a, const Key& b, const Texts& text_of) {
  if (a.kind == Kind::Empty || b.kind == Kind::Empty) {
    if (a.kind == b.kind) return std::weak_ordering::equivalent;
    return a.kind == Kind::Empty ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  const bool a_number = a.kind != Kind::Text, b_number = b.kind != Kind::Text;
  if (a_number && b_number) {
    if (a.kind == Kind::Integer && b.kind == Kind::Integer)
      return static_cast<std::int64_t>(a.head) <=> static_cast<std::int64_t>(b.head);
    const double x = number_of(a), y = number_of(b);
    if (x < y) return std::weak_ordering::less;
    if (x > y) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;  // equal, or either is NaN
  }
  if constexpr (requires { a.head2; }) {
    if (!a_number && !b_number) {
      if (a.head != b.head) return a.head < b.head ? std::weak_ordering::less : std::weak_ordering::greater;
      if (a.head2 != b.head2) return a.head2 < b.head2 ? std::weak_ordering::less : std::weak_ordering::greater;
    }
  }
  // string_view compares bytes as unsigned, as the lowered texts compare.
  const int c = text_of(a.index).compare(text_of(b.index));
  return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

template <typename Key, typename Texts>
std::vector<std::uint32_t> sorted_indexes(std::vector<Key>& keys, const Texts& text_of, bool descending) {
  merge_sort(keys, [&](const Key& a, const Key& b) {
    const auto c = key_order(a, b, text_of);
    return descending ? c > 0 : c < 0;
  });
  std::vector<std::uint32_t> indexes(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) indexes[i] = keys[i].index;
  return indexes;
}

}  // namespace

SortKeys::SortKeys(std::size_t n) : keys_(n) {
  for (std::size_t i = 0; i < n; ++i) keys_[i].index = static_cast<std::uint32_t>(i);
}

void SortKeys::add_text(std::size_t index, const Value& value) {
  const std::string_view text = value_text_view(value, shown_);
  if (spans_.empty()) spans_.resize(keys_.size());  // a column of numbers needs none
  const std::size_t at = arena_.size();
  if (is_ascii(text)) {
    arena_.append(text);
    for (std::size_t j = at; j < arena_.size(); ++j) arena_[j] = ascii_lower(arena_[j]);
  } else {
    arena_ += to_lower(text);
  }
  spans_[index] = {at, arena_.size() - at};
}

void SortKeys::set(std::size_t index, const Value& v) {
  Key& k = keys_[index];
  if (v.is_empty()) {
    k.kind = Kind::Empty;
  } else if (v.is_integer()) {
    k.kind = Kind::Integer;
    k.head = static_cast<std::uint64_t>(v.as_integer());
    k.head2 = reinterpret_cast<std::uintptr_t>(&v);
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    plain_ = plain_ && v.as_integer() >= -kExact && v.as_integer() <= kExact;
  } else if (v.is_float()) {
    k.kind = Kind::Float;
    k.head = std::bit_cast<std::uint64_t>(v.as_float());
    k.head2 = reinterpret_cast<std::uintptr_t>(&v);
    plain_ = plain_ && !std::isnan(v.as_float());
  } else {
    k.kind = Kind::Text;
    others_ = true;
    add_text(index, v);
    const std::string_view lowered = std::string_view(arena_).substr(spans_[index].first);
    k.head = text_head(lowered, 0);
    k.head2 = text_head(lowered, 8);
  }
}

void SortKeys::release_keys() {
  // Their room serves the sort's buffer, rather than new pages.
  std::vector<Key>().swap(keys_);
}

std::vector<std::uint32_t> SortKeys::order(bool descending) {
  const auto text_of = [&](std::uint32_t index) {
    return std::string_view(arena_).substr(spans_[index].first, spans_[index].second);
  };
  if (!others_ && plain_) {
    std::vector<OrdinalKey> ordinals(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) ordinals[i] = OrdinalKey{ordinal_of(keys_[i]), keys_[i].index};
    release_keys();
    if (descending)
      merge_sort(ordinals, [](const OrdinalKey& a, const OrdinalKey& b) { return a.ordinal > b.ordinal; });
    else
      merge_sort(ordinals, [](const OrdinalKey& a, const OrdinalKey& b) { return a.ordinal < b.ordinal; });
    std::vector<std::uint32_t> indexes(ordinals.size());
    for (std::size_t i = 0; i < ordinals.size(); ++i) indexes[i] = ordinals[i].index;
    return indexes;
  }
  if (!others_) {
    // Numbers and blanks only: compared as numbers, never as texts.
    std::vector<NumberKey> numbers(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) numbers[i] = NumberKey{keys_[i].head, keys_[i].index, keys_[i].kind};
    release_keys();
    return sorted_indexes(numbers, text_of, descending);
  }
  // A number is compared with the other values by its display text.
  for (Key& k : keys_)
    if (k.kind == Kind::Integer || k.kind == Kind::Float) {
      add_text(k.index, *reinterpret_cast<const Value*>(static_cast<std::uintptr_t>(k.head2)));
      k.head2 = 0;
    }
  return sorted_indexes(keys_, text_of, descending);
}

}  // namespace quarvid

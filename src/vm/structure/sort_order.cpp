#include "vm/structure/sort_order.h"

#include <bit>
#include <compare>
#include <string>
#include <string_view>

#include "types/conversions.h"
#include "types/merge_sort.h"
#include "types/unicode.h"

namespace quarvid {
namespace {

// value_ordering on prepared keys. Empty comes first; two numbers compare
// by value (two Integers exactly, otherwise as doubles, NaN equal to every
// number); any other pair compares the lower-cased display texts byte by
// byte (a text's display text is itself).
enum class KeyKind : std::uint8_t { Empty, Integer, Float, Text };

// A column of numbers (and blanks) sorts keys of 16 bytes.
struct NumberKey {
  std::uint64_t head = 0;  // Integer: the value's bits; Float: the double's bits
  std::uint32_t index = 0;  // the key's position in the column
  KeyKind kind = KeyKind::Empty;
};

// Any other column carries the first sixteen bytes of each lowered text,
// big-endian and zero-padded: two texts whose heads differ are ordered by
// them, so most comparisons never reach the texts.
struct TextKey {
  std::uint64_t head = 0;  // as NumberKey's for numbers
  std::uint64_t head2 = 0;
  std::uint32_t index = 0;
  KeyKind kind = KeyKind::Empty;
};

std::uint64_t text_head(std::string_view text, std::size_t from) {
  std::uint64_t head = 0;
  for (std::size_t i = from; i < from + 8; ++i)
    head = (head << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return head;
}

template <typename Key>
double number_of(const Key& k) {
  if (k.kind == KeyKind::Integer) return static_cast<double>(static_cast<std::int64_t>(k.head));
  return std::bit_cast<double>(k.head);
}

// The lowered texts of the keys that have one: spans of one arena.
struct KeyTexts {
  std::string arena;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // (offset, length) by key index
  std::string_view of(std::uint32_t index) const {
    return std::string_view(arena).substr(spans[index].first, spans[index].second);
  }
};

template <typename Key>
std::weak_ordering key_order(const Key& a, const Key& b, const KeyTexts& texts) {
  if (a.kind == KeyKind::Empty || b.kind == KeyKind::Empty) {
    if (a.kind == b.kind) return std::weak_ordering::equivalent;
    return a.kind == KeyKind::Empty ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  const bool a_number = a.kind != KeyKind::Text, b_number = b.kind != KeyKind::Text;
  if (a_number && b_number) {
    if (a.kind == KeyKind::Integer && b.kind == KeyKind::Integer)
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
  const int c = texts.of(a.index).compare(texts.of(b.index));
  return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

template <typename Key>
std::vector<std::uint32_t> sort_keys(std::span<const Value* const> values, bool with_texts, bool number_texts,
                                     bool descending) {
  const std::size_t n = values.size();
  std::vector<Key> keys(n);
  KeyTexts texts;
  if (with_texts) texts.spans.resize(n);
  std::string shown;
  // A text lives apart from its cell: it is loaded some keys ahead.
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < n; ++i) {
    if (const Value* next = i + kAhead < n ? values[i + kAhead] : nullptr; with_texts && next && next->is_str())
      __builtin_prefetch(&next->as_str());
    Key& k = keys[i];
    k.index = static_cast<std::uint32_t>(i);
    const Value* v = values[i];
    if (v == nullptr || v->is_empty()) continue;
    if (v->is_integer()) {
      k.kind = KeyKind::Integer;
      k.head = static_cast<std::uint64_t>(v->as_integer());
    } else if (v->is_float()) {
      k.kind = KeyKind::Float;
      k.head = std::bit_cast<std::uint64_t>(v->as_float());
    } else {
      k.kind = KeyKind::Text;
    }
    if (k.kind != KeyKind::Text && !number_texts) continue;
    const std::string_view text = value_text_view(*v, shown);
    const std::size_t at = texts.arena.size();
    if (is_ascii(text)) {
      texts.arena.append(text);
      for (std::size_t j = at; j < texts.arena.size(); ++j) texts.arena[j] = ascii_lower(texts.arena[j]);
    } else {
      texts.arena += to_lower(text);
    }
    texts.spans[i] = {at, texts.arena.size() - at};
    if constexpr (requires { k.head2; }) {
      if (k.kind == KeyKind::Text) {
        const std::string_view lowered = std::string_view(texts.arena).substr(at);
        k.head = text_head(lowered, 0);
        k.head2 = text_head(lowered, 8);
      }
    }
  }
  merge_sort(keys, [&](const Key& a, const Key& b) {
    const auto c = key_order(a, b, texts);
    return descending ? c > 0 : c < 0;
  });
  std::vector<std::uint32_t> indexes(n);
  for (std::size_t i = 0; i < n; ++i) indexes[i] = keys[i].index;
  return indexes;
}

}  // namespace

std::vector<std::uint32_t> sorted_order(std::span<const Value* const> values, bool descending) {
  // A number needs its text only when the column also holds values that
  // are neither numbers nor empty: it is compared with them by text.
  bool numbers = false, others = false;
  for (const Value* v : values) {
    if (v == nullptr || v->is_empty()) continue;
    (v->is_number() ? numbers : others) = true;
  }
  if (!others) return sort_keys<NumberKey>(values, false, false, descending);
  return sort_keys<TextKey>(values, true, numbers, descending);
}

}  // namespace quarvid

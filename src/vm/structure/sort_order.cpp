#include "vm/structure/sort_order.h"

#include <algorithm>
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
using NumberKey = SortKeys::NumberKey;
using TextKey = SortKeys::TextKey;

// A text longer than this goes on past its key's two heads.
constexpr std::size_t kHeadBytes = 16;
constexpr std::uint32_t kLongRank = kHeadBytes + 2;

// When every number is a double exactly and none is NaN, the ordering is
// total: each key becomes one unsigned integer in the same order (Empty
// 0, below every number; -0 and 0 one), and a comparison is one compare,
// with the same outcome as value_ordering's.
std::uint64_t ordinal_of(const NumberKey& k) {
  if (k.kind == Kind::Empty) return 0;
  double x = k.kind == Kind::Integer ? static_cast<double>(static_cast<std::int64_t>(k.head))
                                     : std::bit_cast<double>(k.head);
  if (x == 0) x = 0;  // -0 is 0
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  // Negative doubles order backwards by their bits; -infinity maps above 0.
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Eight bytes of `text` from `from` on, big-endian, zero-padded, the
// letters A to Z lowered on the way (a text lowered already passes as is).
std::uint64_t lowered_head(std::string_view text, std::size_t from) {
  std::uint64_t head = 0;
  for (std::size_t i = from; i < from + 8; ++i)
    head = (head << 8) | (i < text.size() ? static_cast<unsigned char>(ascii_lower(text[i])) : 0u);
  return head;
}

// Appends `text` lowered as comparisons of texts lower it.
void append_lowered(std::string& arena, std::string_view text) {
  if (is_ascii(text)) {
    const std::size_t at = arena.size();
    arena.append(text);
    for (std::size_t j = at; j < arena.size(); ++j) arena[j] = ascii_lower(arena[j]);
  } else {
    arena += to_lower(text);
  }
}

// A text key's two heads as one number, compared in one step.
__extension__ typedef unsigned __int128 Heads;

// The general key of a column mixing numbers with other values.
struct MixedKey {
  std::uint64_t head = 0;   // Integer: the value's bits; Float: the double's bits; Text: its first 8 bytes
  std::uint64_t head2 = 0;  // Text: its next 8 bytes
  std::uint32_t index = 0;  // the key's position in the column
  Kind kind = Kind::Empty;
};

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

template <typename Key>
std::vector<std::uint32_t> indexes_of(const std::vector<Key>& keys) {
  std::vector<std::uint32_t> indexes(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) indexes[i] = keys[i].index;
  return indexes;
}

template <typename Key, typename Texts>
std::vector<std::uint32_t> sorted_indexes(std::vector<Key>& keys, const Texts& text_of, bool descending) {
  merge_sort(keys, [&](const Key& a, const Key& b) {
    const auto c = key_order(a, b, text_of);
    return descending ? c > 0 : c < 0;
  });
  return indexes_of(keys);
}

// Makes every key's index its position (keys never set were made empty).
template <typename Key>
void number_keys(std::vector<Key>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i].index = static_cast<std::uint32_t>(i);
}

}  // namespace

SortKeys::SortKeys(std::size_t n, ValueOf value_of) : n_(n), value_of_(std::move(value_of)) {}

void SortKeys::add_text(std::size_t index, const Value& value) {
  std::string_view text = value_text_view(value, shown_);
  // An ASCII text of at most 16 bytes is lowered on the way into its heads.
  if (!is_ascii(text) || text.size() > kHeadBytes) {
    lowered_.clear();
    append_lowered(lowered_, text);
    text = lowered_;
  }
  TextKey& k = texts_[index];
  k.head = lowered_head(text, 0);
  k.head2 = lowered_head(text, 8);
  k.rank = static_cast<std::uint32_t>(1 + std::min<std::size_t>(text.size(), kHeadBytes + 1));
  if (text.size() > kHeadBytes) {
    if (tails_.empty()) tails_.resize(n_);
    tails_[index] = {arena_.size(), text.size() - kHeadBytes};
    arena_.append(text.substr(kHeadBytes));
  }
}

void SortKeys::set(std::size_t index, const Value& v) {
  if (!value_of_) {
    if (values_.empty()) values_.resize(n_);
    values_[index] = &v;
  }
  if (v.is_empty()) return;
  const bool number = v.is_integer() || v.is_float();
  if (number) {
    any_number_ = true;
  } else {
    others_ = true;
  }
  if (any_number_ && others_) {
    // Keyed again as a mixed column when ordered.
    if (!numbers_.empty() || !texts_.empty()) {
      std::vector<NumberKey>().swap(numbers_);
      std::vector<TextKey>().swap(texts_);
      std::vector<std::pair<std::size_t, std::size_t>>().swap(tails_);
      std::string().swap(arena_);
    }
    return;
  }
  if (!number) {
    if (texts_.empty()) texts_.resize(n_);
    add_text(index, v);
    return;
  }
  if (numbers_.empty()) numbers_.resize(n_);
  NumberKey& k = numbers_[index];
  if (v.is_integer()) {
    k.kind = Kind::Integer;
    k.head = static_cast<std::uint64_t>(v.as_integer());
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    plain_ = plain_ && v.as_integer() >= -kExact && v.as_integer() <= kExact;
  } else {
    k.kind = Kind::Float;
    k.head = std::bit_cast<std::uint64_t>(v.as_float());
    plain_ = plain_ && !std::isnan(v.as_float());
  }
}

std::vector<std::uint32_t> SortKeys::order(bool descending) {
  if (any_number_ && others_) return mixed_order(descending);
  if (others_) {
    number_keys(texts_);
    const auto tail = [&](std::uint32_t index) {
      return std::string_view(arena_).substr(tails_[index].first, tails_[index].second);
    };
    // Keys whose heads agree: the shorter is a prefix of the other (padding
    // is zeros), unless both go on, when their tails decide.
    const auto tie = [&](const TextKey& a, const TextKey& b) {
      if (a.rank != b.rank || a.rank != kLongRank) return a.rank <=> b.rank;
      return tail(a.index).compare(tail(b.index)) <=> 0;
    };
    const auto pair = [](const TextKey& k) { return (static_cast<Heads>(k.head) << 64) | k.head2; };
    if (descending)
      merge_sort(texts_, [&](const TextKey& a, const TextKey& b) {
        const auto x = pair(a), y = pair(b);
        return x != y ? x > y : tie(a, b) > 0;
      });
    else
      merge_sort(texts_, [&](const TextKey& a, const TextKey& b) {
        const auto x = pair(a), y = pair(b);
        return x != y ? x < y : tie(a, b) < 0;
      });
    return indexes_of(texts_);
  }
  if (numbers_.empty()) numbers_.resize(n_);  // every key Empty
  if (plain_) {
    for (std::size_t i = 0; i < numbers_.size(); ++i)
      numbers_[i] = NumberKey{ordinal_of(numbers_[i]), static_cast<std::uint32_t>(i), numbers_[i].kind};
    if (descending)
      merge_sort(numbers_, [](const NumberKey& a, const NumberKey& b) { return a.head > b.head; });
    else
      merge_sort(numbers_, [](const NumberKey& a, const NumberKey& b) { return a.head < b.head; });
    return indexes_of(numbers_);
  }
  // Numbers and blanks only: compared as numbers, never as texts.
  number_keys(numbers_);
  return sorted_indexes(numbers_, [](std::uint32_t) { return std::string_view(); }, descending);
}

std::vector<std::uint32_t> SortKeys::mixed_order(bool descending) {
  // A number is compared with the other values by its display text.
  std::vector<MixedKey> keys(n_);
  std::vector<std::pair<std::size_t, std::size_t>> spans(n_);
  std::string arena;
  for (std::size_t i = 0; i < n_; ++i) {
    MixedKey& k = keys[i];
    k.index = static_cast<std::uint32_t>(i);
    const Value* v = value_of_ ? value_of_(k.index) : values_[i];
    if (v == nullptr || v->is_empty()) continue;
    if (v->is_integer()) {
      k.kind = Kind::Integer;
      k.head = static_cast<std::uint64_t>(v->as_integer());
    } else if (v->is_float()) {
      k.kind = Kind::Float;
      k.head = std::bit_cast<std::uint64_t>(v->as_float());
    } else {
      k.kind = Kind::Text;
    }
    const std::size_t at = arena.size();
    append_lowered(arena, value_text_view(*v, shown_));
    spans[i] = {at, arena.size() - at};
    if (k.kind == Kind::Text) {
      const std::string_view lowered = std::string_view(arena).substr(at);
      k.head = lowered_head(lowered, 0);
      k.head2 = lowered_head(lowered, 8);
    }
  }
  const auto text_of = [&](std::uint32_t index) {
    return std::string_view(arena).substr(spans[index].first, spans[index].second);
  };
  return sorted_indexes(keys, text_of, descending);
}

}  // namespace quarvid

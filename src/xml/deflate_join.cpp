#include "xml/deflate_join.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quarvid {

namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kEndOfBlock = 256;

// Extra bits after each length symbol (257..285) and distance symbol (0..29).
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the code-length code's lengths.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                           11, 4, 12, 3, 13, 2, 14, 1, 15};

// Reads bits least significant first; reading past the end is caught by the
// callers through `fits`, peeking past it gives zeros.
class BitReader {
 public:
  explicit BitReader(std::string_view bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

  std::size_t position() const { return pos_; }
  bool fits(std::size_t bits) const { return bits <= size_ * 8 - pos_; }

  // The next `n` (at most 32) bits without consuming them.
  std::uint32_t peek(unsigned n) const {
    const std::size_t byte = pos_ >> 3;
    std::uint64_t window = 0;
    if (byte + 8 <= size_) {
      std::memcpy(&window, data_ + byte, 8);  // little-endian machines only, as the ZIP writer
    } else {
      for (std::size_t i = 0; byte + i < size_; ++i) window |= std::uint64_t{data_[byte + i]} << (8 * i);
    }
    window >>= pos_ & 7;
    return static_cast<std::uint32_t>(window & ((std::uint64_t{1} << n) - 1));
  }
  void skip(std::size_t n) { pos_ += n; }
  // Consumes `n` bits; false when the stream ends first.
  bool take(unsigned n, std::uint32_t& value) {
    if (!fits(n)) return false;
    value = peek(n);
    pos_ += n;
    return true;
  }
  bool skip_checked(std::size_t n) {
    if (!fits(n)) return false;
    pos_ += n;
    return true;
  }
  void align() { pos_ = (pos_ + 7) & ~std::size_t{7}; }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A canonical Huffman code as one lookup table indexed by the next `bits`
// bits of the stream: each entry holds the symbol and its code length, 0
// where no code word fits (an incomplete code).
class HuffmanCode {
 public:
  bool build(const std::uint8_t* lengths, unsigned count) {
    std::array<unsigned, kMaxCodeBits + 1> per_length{};
    bits_ = 0;
    for (unsigned s = 0; s < count; ++s) {
      ++per_length[lengths[s]];
      if (lengths[s] > bits_) bits_ = lengths[s];
    }
    per_length[0] = 0;
    // An over-subscribed code is no code.
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      left = left * 2 - static_cast<int>(per_length[len]);
      if (left < 0) return false;
    }
    std::array<unsigned, kMaxCodeBits + 2> next{};
    for (unsigned len = 1, code = 0; len <= kMaxCodeBits; ++len) {
      code = (code + per_length[len - 1]) << 1;
      next[len] = code;
    }
    table_.assign(std::size_t{1} << bits_, 0);
    for (unsigned s = 0; s < count; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const unsigned code = next[len]++;
      unsigned reversed = 0;
      for (unsigned i = 0; i < len; ++i) reversed |= ((code >> i) & 1u) << (len - 1 - i);
      for (std::size_t at = reversed; at < table_.size(); at += std::size_t{1} << len)
        table_[at] = static_cast<std::uint16_t>((s << 4) | len);
    }
    return true;
  }

  // The next symbol, or -1 when the bits match no code word or the stream
  // ends inside one.
  int decode(BitReader& in) const {
    const std::uint16_t entry = table_[in.peek(bits_)];
    const unsigned len = entry & 0xF;
    if (len == 0 || !in.fits(len)) return -1;
    in.skip(len);
    return entry >> 4;
  }

 private:
  std::vector<std::uint16_t> table_;
  unsigned bits_ = 0;
};

// Consumes a Huffman-coded block's symbols up to and including its
// end-of-block code.
bool walk_symbols(BitReader& in, const HuffmanCode& literals, const HuffmanCode& distances) {
  for (;;) {
    const int symbol = literals.decode(in);
    if (symbol < 0) return false;
    if (symbol < static_cast<int>(kEndOfBlock)) continue;
    if (symbol == static_cast<int>(kEndOfBlock)) return true;
    const unsigned length = static_cast<unsigned>(symbol) - 257;
    if (length >= kLengthExtra.size() || !in.skip_checked(kLengthExtra[length])) return false;
    const int distance = distances.decode(in);
    if (distance < 0 || distance >= static_cast<int>(kDistanceExtra.size())) return false;
    if (!in.skip_checked(kDistanceExtra[static_cast<unsigned>(distance)])) return false;
  }
}

const std::pair<HuffmanCode, HuffmanCode>& fixed_codes() {
  static const std::pair<HuffmanCode, HuffmanCode> codes = [] {
    std::array<std::uint8_t, 288> literals{};
    for (unsigned s = 0; s < 288; ++s) literals[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    std::array<std::uint8_t, 32> distances{};
    distances.fill(5);
    std::pair<HuffmanCode, HuffmanCode> built;
    built.first.build(literals.data(), 288);
    built.second.build(distances.data(), 32);
    return built;
  }();
  return codes;
}

bool read_dynamic_codes(BitReader& in, HuffmanCode& literals, HuffmanCode& distances) {
  std::uint32_t hlit = 0, hdist = 0, hclen = 0;
  if (!in.take(5, hlit) || !in.take(5, hdist) || !in.take(4, hclen)) return false;
  const unsigned literal_count = hlit + 257, distance_count = hdist + 1;
  if (literal_count > 286 || distance_count > 30) return false;
  std::array<std::uint8_t, 19> code_lengths{};
  for (unsigned i = 0; i < hclen + 4; ++i) {
    std::uint32_t len = 0;
    if (!in.take(3, len)) return false;
    code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(len);
  }
  HuffmanCode length_code;
  if (!length_code.build(code_lengths.data(), 19)) return false;
  std::array<std::uint8_t, 286 + 30> lengths{};
  const unsigned total = literal_count + distance_count;
  for (unsigned at = 0; at < total;) {
    const int symbol = length_code.decode(in);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[at++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint32_t repeat = 0;
    std::uint8_t value = 0;
    if (symbol == 16) {
      if (at == 0 || !in.take(2, repeat)) return false;
      value = lengths[at - 1];
      repeat += 3;
    } else if (symbol == 17) {
      if (!in.take(3, repeat)) return false;
      repeat += 3;
    } else {
      if (!in.take(7, repeat)) return false;
      repeat += 11;
    }
    if (repeat > total - at) return false;
    for (; repeat > 0; --repeat) lengths[at++] = value;
  }
  if (lengths[kEndOfBlock] == 0) return false;  // a block that could never end
  return literals.build(lengths.data(), literal_count) &&
         distances.build(lengths.data() + literal_count, distance_count);
}

}  // namespace

std::optional<DeflateStreamEnd> find_deflate_stream_end(std::string_view stream) {
  BitReader in(stream);
  HuffmanCode literals, distances;
  for (;;) {
    const std::size_t start = in.position();
    std::uint32_t final = 0, type = 0;
    if (!in.take(1, final) || !in.take(2, type)) return std::nullopt;
    if (type == 0) {
      in.align();
      std::uint32_t len = 0, nlen = 0;
      if (!in.take(16, len) || !in.take(16, nlen) || (len ^ 0xFFFF) != nlen) return std::nullopt;
      if (!in.skip_checked(std::size_t{len} * 8)) return std::nullopt;
    } else if (type == 1) {
      if (!walk_symbols(in, fixed_codes().first, fixed_codes().second)) return std::nullopt;
    } else if (type == 2) {
      if (!read_dynamic_codes(in, literals, distances) || !walk_symbols(in, literals, distances)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (final) {
      const std::size_t end = in.position();
      // Only the last byte's padding may follow.
      if ((end + 7) / 8 != stream.size()) return std::nullopt;
      return DeflateStreamEnd{start, end};
    }
  }
}

bool open_deflate_stream(std::string& stream) {
  const std::optional<DeflateStreamEnd> end = find_deflate_stream_end(stream);
  if (!end) return false;
  stream[end->final_bit / 8] = static_cast<char>(static_cast<unsigned char>(stream[end->final_bit / 8]) &
                                                 ~(1u << (end->final_bit % 8)));
  const unsigned used = end->end_bit % 8;  // bits of the last byte in use
  if (used != 0) stream.back() = static_cast<char>(static_cast<unsigned char>(stream.back()) & ((1u << used) - 1));
  // An empty stored block: a zero final bit and type (3 bits, in the last
  // byte's free bits when there are enough), padding to the byte boundary,
  // then LEN 0 and its complement.
  if (used == 0 || used > 5) stream.push_back('\0');
  stream.append("\x00\x00\xff\xff", 4);
  return true;
}

}  // namespace quarvid

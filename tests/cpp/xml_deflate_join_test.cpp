#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "xml/deflate_join.h"

namespace quarvid {
namespace {

std::string compress_whole(std::string_view data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// Inflates with zlib, which knows nothing of how the stream was made; nothing
// when the stream is broken, does not end, or has bytes after its end.
std::optional<std::string> inflate_raw(const std::string& stream, std::size_t expected) {
  std::string out(expected + 16, '\0');
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && z.avail_in == 0;
  out.resize(z.total_out);
  inflateEnd(&z);
  if (!ok) return std::nullopt;
  return out;
}

std::string random_bytes(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return s;
}

std::string sheet_like(std::size_t n, std::uint32_t seed) {
  std::string s(n, ' ');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = "<c r=\"B7\" t=\"s\"><v>0123456789</v></c>\n"[(seed >> 16) % 36];
  }
  return s;
}

// Pieces compressed apart, every one but the last opened, concatenated:
// zlib must read the one stream back as the pieces' data in order.
TEST(DeflateJoin, PiecesCompressedApartInflateAsOne) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::size_t> cuts;  // piece ends, ascending
  };
  const std::string text = sheet_like(300'000, 7);
  const std::string noise = random_bytes(200'000, 3);
  std::vector<Case> cases = {
      {"empty pieces", "", {0, 0, 0}},
      {"one byte, then empty", "x", {1, 1}},
      {"one byte each", "abc", {1, 2, 3}},
      {"incompressible", noise, {70'000, 140'001, 200'000}},
      {"repetitive", std::string(500'000, 'a'), {1, 65'536, 65'537, 400'000, 500'000}},
      {"text and noise", text.substr(0, 100'000) + noise.substr(0, 50'000), {99'999, 100'001, 150'000}},
      {"many small pieces", text.substr(0, 40'000), {}},
  };
  for (std::size_t at = 997; at < 40'000; at += 997) cases.back().cuts.push_back(at);
  cases.back().cuts.push_back(40'000);
  for (int level : {0, 1, 6, 12}) {
    for (const Case& c : cases) {
      std::string joined;
      std::size_t begin = 0;
      for (std::size_t i = 0; i < c.cuts.size(); ++i) {
        std::string piece = compress_whole(std::string_view(c.data).substr(begin, c.cuts[i] - begin), level);
        if (i + 1 < c.cuts.size()) {
          ASSERT_TRUE(open_deflate_stream(piece)) << c.name << " level " << level;
        }
        joined += piece;
        begin = c.cuts[i];
      }
      const auto back = inflate_raw(joined, c.data.size());
      ASSERT_TRUE(back) << c.name << " level " << level;
      EXPECT_TRUE(*back == c.data) << c.name << " level " << level;
    }
  }
}

// The last block may end anywhere in its byte: where the following empty
// stored block's header fits in the padding and where it does not.
TEST(DeflateJoin, EveryEndingBitPositionJoins) {
  std::set<std::size_t> endings;
  for (std::size_t n = 0; n < 400 && endings.size() < 8; ++n) {
    const std::string data = sheet_like(n, static_cast<std::uint32_t>(n));
    for (int level : {1, 6}) {
      std::string piece = compress_whole(data, level);
      const auto end = find_deflate_stream_end(piece);
      ASSERT_TRUE(end) << n;
      EXPECT_EQ((end->end_bit + 7) / 8, piece.size());
      endings.insert(end->end_bit % 8);
      ASSERT_TRUE(open_deflate_stream(piece));
      const std::string joined = piece + compress_whole("tail", level);
      EXPECT_EQ(inflate_raw(joined, n + 4), data + "tail") << n;
    }
  }
  EXPECT_EQ(endings.size(), 8u);
}

// Streams made by another compressor, and bytes that are not one complete
// stream, which must be refused and left as they were.
TEST(DeflateJoin, OtherStreamsAndBrokenBytes) {
  const std::string data = sheet_like(100'000, 11);
  auto zlib_deflate = [&](int flush) {
    std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  };
  std::string from_zlib = zlib_deflate(Z_FINISH);
  ASSERT_TRUE(open_deflate_stream(from_zlib));
  EXPECT_EQ(inflate_raw(from_zlib + compress_whole("!", 6), data.size() + 1), data + "!");

  const std::string whole = compress_whole(data, 6);
  std::vector<std::string> broken = {
      whole + "x",                                       // bytes after the end
      zlib_deflate(Z_SYNC_FLUSH),                        // no final block
      "\x07",                                            // a final block of the reserved type
      std::string("\x01\x05\x00\xfa\xfe", 5) + "hello",  // stored length and complement disagree
      "",
  };
  for (std::size_t cut : {std::size_t{1}, whole.size() / 2, whole.size() - 1}) broken.push_back(whole.substr(0, cut));
  for (std::string& bytes : broken) {
    const std::string before = bytes;
    EXPECT_FALSE(find_deflate_stream_end(bytes)) << before.size();
    EXPECT_FALSE(open_deflate_stream(bytes));
    EXPECT_EQ(bytes, before);
  }
}

}  // namespace
}  // namespace quarvid

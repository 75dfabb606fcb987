// ZIP safety limits and entry reading, over archives crafted byte by byte so
// that their directories can declare any sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <zlib.h>

#include <string>
#include <vector>

#include "xml/zip_archive.h"
#include "xml/zip_entry_reader.h"
#include "xml/zip_writer.h"

namespace quarvid {
namespace {

struct RawEntry {
  std::string name;
  std::string data;  // written as stored
  std::uint32_t size = 0;
  std::uint32_t compressed = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
};

RawEntry stored(std::string name, std::string data) {
  RawEntry e;
  e.name = std::move(name);
  e.size = e.compressed = static_cast<std::uint32_t>(data.size());
  e.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  e.data = std::move(data);
  return e;
}

// An entry whose directory declares sizes unrelated to its (empty) data.
RawEntry declared(std::string name, std::uint32_t size, std::uint32_t compressed) {
  RawEntry e;
  e.name = std::move(name);
  e.size = size;
  e.compressed = compressed;
  return e;
}

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// With `zip64_end` the end record sends readers on to ZIP64 end records for
// the count and the directory's place, as large archives need.
std::string build_zip(const std::vector<RawEntry>& entries, bool zip64_end = false) {
  std::string out;
  std::string central;
  for (const RawEntry& e : entries) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, e.crc);
    put32(out, e.compressed);
    put32(out, e.size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, e.method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, e.crc);
    put32(central, e.compressed);
    put32(central, e.size);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  if (zip64_end) {
    const std::uint64_t record_at = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, central.size());
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record_at);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64_end ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put16(out, zip64_end ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put32(out, zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(central.size()));
  put32(out, zip64_end ? 0xFFFFFFFF : cd_offset);
  put16(out, 0);
  return out;
}

Status check(const std::string& bytes) {
  auto archive = ZipArchive::open(bytes);
  if (!archive) return fail("open: " + archive.error().message);
  return check_zip_limits(*archive);
}

TEST(ZipLimits, EntryCount) {
  std::vector<RawEntry> entries;
  for (int i = 0; i < 10000; ++i) entries.push_back(stored("e" + std::to_string(i), ""));
  EXPECT_TRUE(check(build_zip(entries)));
  entries.push_back(stored("last", ""));
  EXPECT_EQ(check(build_zip(entries)).error().message, "ZIP archive has too many entries (10001; maximum is 10000)");
}

TEST(ZipLimits, DeclaredSizesAndRatios) {
  struct Case {
    std::vector<RawEntry> entries;
    std::string error;  // empty: passes
  };
  std::vector<RawEntry> six;
  for (int i = 0; i < 6; ++i) six.push_back(declared("p" + std::to_string(i), 200000000, 1000000));
  const std::vector<Case> cases = {
      // One entry may take what the whole archive may (a part read whole is
      // refused past 256 MiB when it is read: see PartsReadWholeAreCapped).
      {{declared("x.bin", 268435457, 1000000)}, ""},
      {{declared("x.bin", 1073741824, 1100000)}, ""},
      {{declared("x.bin", 1073741825, 1100000)}, "ZIP entry is too large: x.bin (1073741825 bytes; maximum is 1073741824)"},
      {six, "ZIP archive expands beyond the maximum size (1200000000 bytes; maximum is 1073741824)"},
      {{declared("bomb", 1001000, 1000)}, "ZIP entry has an excessive compression ratio: bomb (1001:1; maximum is 1000:1)"},
      {{declared("edge", 1000999, 1000)}, ""},
      {{declared("zero", 100000000, 0)}, ""},
      {{stored("a/../b", "")}, "ZIP entry has an unsafe path: a/../b"},
      {{stored("/x", "")}, "ZIP entry has an unsafe path: /x"},
      {{stored("\\x", "")}, "ZIP entry has an unsafe path: \\x"},
      // A backslash separates like a slash, so these climb out as well.
      {{stored("a\\..\\b", "")}, "ZIP entry has an unsafe path: a\\..\\b"},
      {{stored("..\\evil.txt", "")}, "ZIP entry has an unsafe path: ..\\evil.txt"},
      {{stored("C:\\evil.txt", "")}, "ZIP entry has an unsafe path: C:\\evil.txt"},
      {{stored("c:/evil.txt", "")}, "ZIP entry has an unsafe path: c:/evil.txt"},
      {{stored("c:evil.txt", "")}, "ZIP entry has an unsafe path: c:evil.txt"},
      // A control character anywhere: readers that stop at a NUL or decode
      // the byte as a glyph would each see another name.
      {{stored(std::string("xl/a\0b.xml", 10), "")}, "ZIP entry has an unsafe path: xl/a\\x00b.xml"},
      {{stored("xl/\x01.xml", "")}, "ZIP entry has an unsafe path: xl/\\x01.xml"},
      {{stored("a\tb", "")}, "ZIP entry has an unsafe path: a\\x09b"},
      {{stored("a\x1f", "")}, "ZIP entry has an unsafe path: a\\x1f"},
      {{stored("a\x7f", "")}, "ZIP entry has an unsafe path: a\\x7f"},
      {{stored("..a", ""), stored("a..", ""), stored("a/b/", ""), stored("xl\\a.xml", ""), stored("ab:c", ""),
        stored("\xC3\xA9 ~.xml", "")},
       ""},
      // Two entries of one name, spelt alike or with the other separator.
      {{stored("a.xml", "1"), stored("a.xml", "2")}, "duplicate ZIP entry: a.xml"},
      {{stored("xl\\a.xml", "1"), stored("xl/a.xml", "2")}, "duplicate ZIP entry: xl/a.xml"},
  };
  for (const auto& c : cases) {
    const Status status = check(build_zip(c.entries));
    if (c.error.empty()) {
      EXPECT_TRUE(status) << c.entries[0].name << ": " << (status ? "" : status.error().message);
    } else {
      ASSERT_FALSE(status) << c.entries[0].name;
      EXPECT_EQ(status.error().message, c.error);
    }
  }
  // The names are read from the directory records however the end records lead there.
  const std::vector<RawEntry> nul = {stored("a.xml", "a"), stored(std::string("b\0.xml", 6), "b")};
  for (const bool zip64_end : {false, true}) {
    const Status status = check(build_zip(nul, zip64_end));
    ASSERT_FALSE(status) << zip64_end;
    EXPECT_EQ(status.error().message, "ZIP entry has an unsafe path: b\\x00.xml");
  }
  EXPECT_TRUE(check(build_zip({stored("a.xml", "a")}, true)));
  EXPECT_TRUE(is_unsafe_zip_entry_name(std::string("a\0b", 3)));
  EXPECT_FALSE(is_unsafe_zip_entry_name(""));
}

TEST(ZipRead, PartsReadWholeAreCapped) {
  // Refused from the declared size, before a byte is read.
  const std::string bytes = build_zip({declared("xl/styles.xml", 268435457, 1000000)});
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  ASSERT_TRUE(check_zip_limits(*archive));
  const auto read = read_zip_entry_string(*archive, "xl/styles.xml");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "ZIP entry is too large: xl/styles.xml (268435457 bytes; maximum is 268435456)");
}

TEST(ZipRead, EntriesByNameAndPackageMap) {
  ZipWriter writer;
  ASSERT_TRUE(writer.add("xl/workbook.xml", "<workbook/>"));
  ASSERT_TRUE(writer.add("xl/", ""));
  ASSERT_TRUE(writer.add("bin", std::string("\xFF\xFF", 2)));
  ASSERT_TRUE(writer.add("bom.xml", "\xEF\xBB\xBF<a/>"));
  const std::string bytes = *writer.finish();
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(*read_zip_entry_string(*archive, "xl/workbook.xml"), "<workbook/>");
  // Part names are compared without regard to ASCII letter case.
  EXPECT_EQ(*read_zip_entry_string(*archive, "XL/Workbook.XML"), "<workbook/>");
  EXPECT_EQ(read_zip_entry_string(*archive, "xl/workbook.xm").error().message,
            "xl/workbook.xm: specified file not found in archive");
  EXPECT_EQ(read_zip_entry_string(*archive, "bin").error().message, "bin: stream did not contain valid UTF-8");
  EXPECT_EQ(*read_zip_entry_string(*archive, "bom.xml"), "\xEF\xBB\xBF<a/>");
  const auto entries = read_package_entries_from_bytes(bytes);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 3u);
  EXPECT_FALSE(entries->contains("xl/"));
}

TEST(ZipRead, BackslashNamesAndLetterCase) {
  // An exact match wins over one that differs in case only; a name written
  // with backslashes is found, and listed, with slashes.
  const std::string bytes = build_zip({stored("xl\\worksheets\\sheet1.xml", "<s/>"), stored("Data.xml", "upper"),
                                       stored("data.xml", "lower")});
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  ASSERT_TRUE(check_zip_limits(*archive));
  EXPECT_EQ(*read_zip_entry_string(*archive, "xl/worksheets/sheet1.xml"), "<s/>");
  EXPECT_EQ(*read_zip_entry_string(*archive, "xl\\Worksheets\\Sheet1.xml"), "<s/>");
  EXPECT_EQ(*read_zip_entry_string(*archive, "data.xml"), "lower");
  EXPECT_EQ(*read_zip_entry_string(*archive, "Data.xml"), "upper");
  EXPECT_EQ(*read_zip_entry_string(*archive, "DATA.xml"), "upper");  // the first of the two
  const auto entries = read_package_entries_from_bytes(bytes);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->contains("xl/worksheets/sheet1.xml"));
  EXPECT_EQ(entries->size(), 3u);
}

TEST(ZipRead, LyingAndBrokenEntriesFail) {
  // Stored data longer than declared: the reader stops at the declared size
  // and the checksum (over the whole data) no longer matches.
  RawEntry longer = stored("long.xml", "0123456789");
  longer.size = longer.compressed = 5;
  // Stored data whose checksum is wrong.
  RawEntry bad_crc = stored("crc.xml", "hello");
  bad_crc.crc ^= 1;
  for (const RawEntry& entry : {longer, bad_crc}) {
    const std::string bytes = build_zip({entry});
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive);
    const auto read = read_zip_entry_string(*archive, entry.name);
    ASSERT_FALSE(read) << entry.name;
    EXPECT_EQ(read.error().message, entry.name + ": CRC error");
  }
  // Deflated data that inflates past the declared size.
  ZipWriter writer;
  ASSERT_TRUE(writer.add("big.xml", std::string(5000, 'a')));
  std::string bytes = *writer.finish();
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    bytes[at + 24] = 10;  // uncompressed size: 10
    bytes[at + 25] = 0;
  }
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  const auto read = read_zip_entry_string(*archive, "big.xml");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "ZIP entry data runs past its declared size: big.xml");
  // Truncated archives and non-archives fail to open with the reader's text.
  const std::string good = build_zip({stored("a", "b")});
  EXPECT_FALSE(ZipArchive::open(good.substr(0, good.size() - 10)));
  EXPECT_FALSE(ZipArchive::open("not a zip at all"));
  // The operating system's failures carry errno and the path.
  auto missing = read_file_bytes("/nonexistent/file.xlsx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (Failure{ErrorCode::File, "No such file or directory", ENOENT,
                                      "/nonexistent/file.xlsx"}));
  auto folder = read_file_bytes("/");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().os_errno, EISDIR);
}

// Everything an entry reader hands out, or its failure.
std::string read_through(const ZipArchive& archive, std::uint64_t index, std::uint64_t whole_up_to) {
  auto reader = ZipEntryReader::open(archive, index, whole_up_to);
  if (!reader) return "open failed: " + reader.error().message;
  std::string out;
  char piece[700];
  for (;;) {
    auto n = reader->read(piece, sizeof piece);
    if (!n) return "failed: " + n.error().message;
    if (*n == 0) return out;
    out.append(piece, *n);
  }
}

TEST(ZipRead, SmallEntriesReadBackExactly) {
  // Every size up to a few dozen bytes, stored and deflated: a buffer made
  // for the declared size holds exactly it, whatever room the string grows to
  // (a 23-byte part once read back with 7 NUL bytes after it).
  ZipWriter writer;
  std::vector<std::pair<std::string, std::string>> written;
  for (std::size_t n = 0; n <= 64; ++n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
    for (const auto method : {ZipWriter::Method::Stored, ZipWriter::Method::Deflate}) {
      std::string name = (method == ZipWriter::Method::Stored ? "stored" : "deflated") + std::to_string(n) + ".xml";
      ASSERT_TRUE(writer.add(name, text, method));
      written.emplace_back(std::move(name), text);
    }
  }
  const std::string bytes = *writer.finish();
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  const auto entries = read_package_entries_from_bytes(bytes);
  ASSERT_TRUE(entries) << entries.error().message;
  for (const auto& [name, text] : written) {
    const auto read = read_zip_entry_string(*archive, name);
    ASSERT_TRUE(read) << name;
    EXPECT_EQ(*read, text) << name;
    EXPECT_EQ(entries->at(name), text) << name;
    EXPECT_EQ(read_through(*archive, *archive->find(name), kZipMaxEntryBytes), text) << name;
  }
  // Declared a byte longer than its data: a small entry fails as a large one
  // does, never padded to the declared size.
  for (const std::string name : {"stored23.xml", "deflated23.xml"}) {
    std::string longer = bytes;
    for (std::size_t at = longer.find("PK\x01\x02"); at != std::string::npos; at = longer.find("PK\x01\x02", at + 4))
      if (longer.compare(at + 46, name.size(), name) == 0) ++longer[at + 24];
    auto damaged = ZipArchive::open(longer);
    ASSERT_TRUE(damaged);
    const auto read = damaged->read(*damaged->find(name));
    ASSERT_FALSE(read) << name << " read as " << read->size() << " bytes";
    EXPECT_NE(read.error().message.find(name), std::string::npos) << read.error().message;
  }
}

TEST(ZipRead, InflatedWholeOrInPiecesAlike) {
  // Deflate entries tiny, small and past the whole-inflate size, sound and damaged
  // in each way a reader tells apart: every one reads the same (content or
  // failure) inflated whole at open, piece by piece, and as a whole part.
  std::string text;
  for (int i = 0; text.size() < kZipWholeInflateBytes + 5000; ++i) text += "<c r=\"A" + std::to_string(i) + "\"/>";
  const std::string names[] = {"tiny.xml", "small.xml", "large.xml"};
  const std::string contents[] = {text.substr(0, 600), text.substr(0, 3000), text};
  ZipWriter writer;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.add(names[i], contents[i]));
  const std::string sound = *writer.finish();
  const auto nth = [](const std::string& bytes, const char* signature, int n) {
    std::size_t at = bytes.find(signature);
    for (int k = 0; k < n; ++k) at = bytes.find(signature, at + 4);
    return at;
  };
  const auto central = [&](const std::string& bytes, int n) { return nth(bytes, "PK\x01\x02", n); };
  const auto local_data = [&](const std::string& bytes, int n) {
    const std::size_t at = nth(bytes, "PK\x03\x04", n);
    const auto u16 = [&](std::size_t k) {
      return std::size_t{static_cast<unsigned char>(bytes[k])} | std::size_t{static_cast<unsigned char>(bytes[k + 1])} << 8;
    };
    return at + 30 + u16(at + 26) + u16(at + 28);
  };
  struct Damage {
    const char* what;
    void (*apply)(std::string& bytes, std::size_t central_at, std::size_t data_at);
  };
  const Damage damages[] = {
      {"sound", [](std::string&, std::size_t, std::size_t) {}},
      {"checksum", [](std::string& b, std::size_t c, std::size_t) { b[c + 16] ^= 1; }},
      {"declared longer", [](std::string& b, std::size_t c, std::size_t) { ++b[c + 24]; }},
      {"declared shorter", [](std::string& b, std::size_t c, std::size_t) { --b[c + 24]; }},
      {"bad data",
       [](std::string& b, std::size_t, std::size_t d) {
         b[d] = static_cast<char>(0xff);
         b[d + 1] = static_cast<char>(0xff);
       }},
      {"cut data", [](std::string& b, std::size_t, std::size_t d) { std::fill_n(b.begin() + d + 40, 20, '\0'); }},
  };
  for (int entry = 0; entry < 3; ++entry) {
    for (const Damage& damage : damages) {
      std::string bytes = sound;
      damage.apply(bytes, central(bytes, entry), local_data(bytes, entry));
      auto archive = ZipArchive::open(bytes);
      ASSERT_TRUE(archive) << damage.what;
      const std::uint64_t index = *archive->find(names[entry]);
      const std::string piecewise = read_through(*archive, index, 0);
      EXPECT_EQ(read_through(*archive, index, kZipMaxEntryBytes), piecewise) << entry << " " << damage.what;
      EXPECT_EQ(read_through(*archive, index, kZipWholeInflateBytes), piecewise) << entry << " " << damage.what;
      // A whole part's failure names the entry (once).
      const std::string& name = names[entry];
      std::string named = piecewise;
      if (named.starts_with("failed: ") && named.find(name) == std::string::npos) named.insert(8, name + ": ");
      const auto whole = archive->read(index);
      EXPECT_EQ(whole ? *whole : "failed: " + whole.error().message, named) << entry << " " << damage.what;
      if (std::string_view(damage.what) == "sound") EXPECT_EQ(piecewise, contents[entry]);
      else EXPECT_TRUE(piecewise.starts_with("failed: ")) << entry << " " << damage.what << ": " << piecewise.substr(0, 80);
    }
  }
}

TEST(ZipFuzz, MutatedArchivesNeverCrash) {
  ZipWriter writer;
  ASSERT_TRUE(writer.add("xl/workbook.xml", std::string(300, 'w')));
  ASSERT_TRUE(writer.add("content.xml", std::string(200, 'c'), ZipWriter::Method::Stored));
  const std::string seed = *writer.finish();
  std::uint32_t state = 7;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = seed;
    for (int i = 0; i < 4; ++i) {
      state = state * 1103515245u + 12345u;
      bytes[(state >> 8) % bytes.size()] = static_cast<char>(state >> 24);
    }
    auto entries = read_package_entries_from_bytes(bytes);
    if (entries) {
      for (const auto& [name, data] : *entries) EXPECT_LE(data.size(), kZipMaxEntryBytes);
    }
  }
}

}  // namespace
}  // namespace quarvid

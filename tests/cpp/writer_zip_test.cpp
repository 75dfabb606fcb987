#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "writer/atomic_file.h"
#include "xml/zip_archive.h"
#include "xml/zip_records.h"
#include "xml/zip_writer.h"

namespace quarvid {
namespace {

struct EntryInfo {
  std::string name;
  std::string data;
  zip_uint16_t method;
  time_t mtime;
};

std::vector<EntryInfo> read_back(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(za, nullptr);
  std::vector<EntryInfo> out;
  for (zip_int64_t i = 0; za && i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out.push_back({st.name, data, st.comp_method, st.mtime});
  }
  if (za) zip_close(za);
  zip_error_fini(&error);
  return out;
}

TEST(ZipWriter, KeepsOrderMethodsAndFixedTimestamp) {
  ZipWriter writer;
  ASSERT_TRUE(writer.add("mimetype", "application/vnd.oasis.opendocument.spreadsheet",
                         ZipWriter::Method::Stored));
  std::string big(100000, 'x');
  ASSERT_TRUE(writer.add("content.xml", big));
  ASSERT_TRUE(writer.add("dir/é.xml", ""));
  auto bytes = writer.finish();
  ASSERT_TRUE(bytes) << bytes.error().message;
  // The first local header's name must be readable at offset 30 (mimetype first).
  EXPECT_EQ(bytes->substr(30, 8), "mimetype");
  auto entries = read_back(*bytes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "mimetype");
  EXPECT_EQ(entries[0].method, ZIP_CM_STORE);
  EXPECT_EQ(entries[1].data, big);
  EXPECT_EQ(entries[1].method, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries[2].name, "dir/é.xml");
  for (const auto& e : entries) {
    struct tm tm_local;
    localtime_r(&e.mtime, &tm_local);
    EXPECT_EQ(tm_local.tm_year + 1900, 1980) << e.name;
    EXPECT_EQ(tm_local.tm_mon, 0);
    EXPECT_EQ(tm_local.tm_mday, 1);
  }
}

TEST(ZipWriter, SameInputGivesSameBytes) {
  auto build = [] {
    ZipWriter w;
    EXPECT_TRUE(w.add("a.xml", "<a/>"));
    EXPECT_TRUE(w.add("b.xml", std::string(5000, 'b')));
    return *w.finish();
  };
  EXPECT_EQ(build(), build());
}

// Text that compresses about as a sheet part does, from a pseudo-random state.
std::string sheet_like_text(std::size_t n, std::uint32_t& state) {
  std::string s(n, ' ');
  for (char& c : s) {
    state = state * 1103515245u + 12345u;
    c = "<c r=\"A1\"><v>0123456789</v></c>\n"[(state >> 16) % 30];
  }
  return s;
}

// Large entries are compressed in chunks on several threads and joined into
// one stream: sizes around the chunk boundaries (one chunk, a tiny tail
// folded into the last chunk, many chunks) must read back whole, with the
// combined checksum checked by the reader, and come out the same every time.
TEST(ZipWriter, ChunkedEntriesReadBackWholeAndReproducibly) {
  const std::size_t chunk = ZipWriter::kChunkBytes;
  std::uint32_t state = 1;
  auto text_of = [&](std::size_t n) { return sheet_like_text(n, state); };
  std::vector<std::string> datas;
  for (std::size_t n : {2 * chunk, 2 * chunk + 1, 3 * chunk - 1, 3 * chunk, 7 * chunk + 12345}) datas.push_back(text_of(n));
  // Bytes that do not compress: chunks the compressor stores as they are.
  std::string noise(3 * chunk + 7, '\0');
  for (char& c : noise) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 23);
  }
  datas.push_back(noise);
  auto build = [&] {
    ZipWriter w;
    for (std::size_t i = 0; i < datas.size(); ++i) EXPECT_TRUE(w.add("p" + std::to_string(i) + ".xml", datas[i]));
    EXPECT_TRUE(w.add("plain.bin", datas[1], ZipWriter::Method::Stored));
    return *w.finish();
  };
  const std::string bytes = build();
  EXPECT_EQ(bytes, build());
  const auto entries = read_back(bytes);
  ASSERT_EQ(entries.size(), datas.size() + 1);
  for (std::size_t i = 0; i < datas.size(); ++i) EXPECT_TRUE(entries[i].data == datas[i]) << entries[i].name;
  EXPECT_TRUE(entries.back().data == datas[1]);
  // Our own reader checks sizes and the checksum too.
  const auto package = read_package_entries_from_bytes(bytes);
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_TRUE(package->at("p4.xml") == datas[4]);
}

// An entry written in pieces gives the archive the same bytes as its whole
// text given at once, wherever the pieces end (empty ones too) and whatever
// the entry's size around the chunk cuts.
TEST(ZipWriter, EntryInPiecesMatchesWholeEntry) {
  const std::size_t chunk = ZipWriter::kChunkBytes;
  std::uint32_t state = 5;
  auto text_of = [&](std::size_t n) { return sheet_like_text(n, state); };
  const std::vector<std::size_t> piece_sizes = {0, 1, 7, 4096, chunk - 1, 2 * chunk + 3, 65536};
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, 2 * chunk, 2 * chunk + 1, 3 * chunk - 1, 3 * chunk,
                        3 * chunk + 1, 9 * chunk + 5}) {
    const std::string text = text_of(n);
    ZipWriter whole;
    ASSERT_TRUE(whole.add("before.xml", "<a/>"));
    ASSERT_TRUE(whole.add("sheet.xml", text));
    ASSERT_TRUE(whole.add("after.xml", "<b/>"));
    const std::string expected = *whole.finish();
    for (std::size_t first = 0; first < piece_sizes.size(); first += 3) {
      ZipWriter pieces;
      ASSERT_TRUE(pieces.add("before.xml", "<a/>"));
      ASSERT_TRUE(pieces.begin("sheet.xml"));
      for (std::size_t at = 0, i = first; at < n; ++i) {
        const std::size_t size = std::min(piece_sizes[i % piece_sizes.size()], n - at);
        pieces.write(std::string_view(text).substr(at, size));
        at += size;
      }
      pieces.end();
      ASSERT_TRUE(pieces.add("after.xml", "<b/>"));
      EXPECT_TRUE(*pieces.finish() == expected) << n << " bytes, pieces from " << first;
    }
  }
}

// Entries copied from another archive keep their compressed bytes, and a name
// added twice keeps its first place with the later data.
TEST(ZipWriter, CopiedEntriesAndReplacedNames) {
  ZipWriter source;
  const std::string image(300000, 'i');
  ASSERT_TRUE(source.add("xl/media/image1.png", image));
  const std::string source_bytes = *source.finish();
  // The local header of the only entry: compressed data follows name and extra.
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(source_bytes[at]) |
                                    static_cast<unsigned char>(source_bytes[at + 1]) << 8);
  };
  const auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16); };
  const std::string compressed = source_bytes.substr(30 + u16(26) + u16(28), u32(18));

  ZipWriter w;
  ASSERT_TRUE(w.add("a.xml", "first"));
  ASSERT_TRUE(w.add_deflated("xl/media/image1.png", compressed, u32(14), image.size()));
  ASSERT_TRUE(w.add("a.xml", "second"));
  const std::string bytes = *w.finish();
  EXPECT_NE(bytes.find(compressed), std::string::npos);
  const auto entries = read_back(bytes);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.xml");
  EXPECT_EQ(entries[0].data, "second");
  EXPECT_TRUE(entries[1].data == image);
}

// Raw Deflate of `text`, as another archive would hold it.
std::string raw_deflate(const std::string& text) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

TEST(ZipWriter, CopiedEntriesAreCheckedAgainstWhatTheyDeclare) {
  // Small, and large enough to be checked in many slices on the threads.
  for (const std::size_t length : {std::size_t{5000}, std::size_t{6} << 20}) {
    std::string text;
    for (std::size_t i = 0; text.size() < length; ++i) text += "cell " + std::to_string(i * 7919 % 100003) + ";";
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                                      static_cast<uInt>(text.size())));
    const std::string packed = raw_deflate(text);
    std::string cut = packed.substr(0, packed.size() / 2);
    std::string bad_block = packed;
    bad_block[0] = static_cast<char>(bad_block[0] | 0x06);  // a first block of the reserved type 3
    const struct {
      std::string data;
      ZipWriter::Method method;
      std::uint32_t crc;
      std::uint64_t size;
      const char* failure;  // none: written as given
    } cases[] = {
        {packed, ZipWriter::Method::Deflate, crc, text.size(), nullptr},
        {text, ZipWriter::Method::Stored, crc, text.size(), nullptr},
        {packed, ZipWriter::Method::Deflate, crc ^ 1, text.size(), "m/p.bin: CRC error"},
        {text, ZipWriter::Method::Stored, crc ^ 1, text.size(), "m/p.bin: CRC error"},
        {packed, ZipWriter::Method::Deflate, crc, text.size() - 1,
         "ZIP entry data runs past its declared size: m/p.bin"},
        {text, ZipWriter::Method::Stored, crc, text.size() - 1, "ZIP entry data runs past its declared size: m/p.bin"},
        {packed, ZipWriter::Method::Deflate, crc, text.size() + 1,
         "ZIP entry data is shorter than its declared size: m/p.bin"},
        {text, ZipWriter::Method::Stored, crc, text.size() + 1,
         "ZIP entry data is shorter than its declared size: m/p.bin"},
        {cut, ZipWriter::Method::Deflate, crc, text.size(), "ZIP entry data does not inflate: m/p.bin ("},
        {bad_block, ZipWriter::Method::Deflate, crc, text.size(),
         "ZIP entry data does not inflate: m/p.bin (invalid block type)"},
    };
    for (const auto& c : cases) {
      for (const bool ahead : {false, true}) {
        SCOPED_TRACE(std::to_string(length) + " bytes, " + (c.failure ? c.failure : "whole") +
                     (ahead ? ", checked ahead" : ""));
        ZipWriter w;
        std::string data = c.data;
        // Begun before the entry's turn, on the bytes it then takes over.
        if (ahead) w.check_ahead("m/p.bin", data, c.crc, c.size, c.method);
        ASSERT_TRUE(w.add("a.xml", std::string(3 * ZipWriter::kChunkBytes, 'a')));  // the threads at work
        ASSERT_TRUE(w.add_deflated("m/p.bin", std::move(data), c.crc, c.size, c.method));
        const Result<std::string> bytes = w.finish();
        if (c.failure) {
          ASSERT_FALSE(bytes);
          EXPECT_TRUE(bytes.error().message.starts_with(c.failure)) << bytes.error().message;
          continue;
        }
        ASSERT_TRUE(bytes) << bytes.error().message;
        EXPECT_NE(bytes->find(c.data), std::string::npos);  // copied as given
        const auto entries = read_back(*bytes);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_TRUE(entries[1].data == text);
      }
    }
    // A check begun on bytes no entry takes says nothing; the entry added
    // with other bytes is checked on its own.
    ZipWriter w;
    const std::string damaged = bad_block;
    w.check_ahead("m/p.bin", damaged, crc, text.size());
    ASSERT_TRUE(w.add_deflated("m/p.bin", packed, crc, text.size()));
    EXPECT_TRUE(w.finish());
  }
}

TEST(ZipRecords, SizesPastFourGibibytesTakeZip64Fields) {
  // An entry declaring 5 GiB (its data is not read here): the local header
  // and the directory carry the sizes in ZIP64 fields, which the reader finds.
  const std::uint64_t huge = 5ull << 30;
  ZipRecord big{.name = "xl/worksheets/sheet1.xml", .crc = 0x12345678, .size = huge, .compressed = 7};
  ZipRecord small{.name = "a.xml", .stored = true, .crc = 0, .size = 0, .compressed = 0};
  std::string archive;
  append_zip_local_header(archive, big);
  archive.append(7, '\0');
  small.offset = archive.size();
  append_zip_local_header(archive, small);
  append_zip_directory(archive, {big, small}, archive.size());
  auto opened = ZipArchive::open(archive);
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_EQ(opened->entry_count(), 2u);
  const auto info = opened->entry_info(0);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(info->size, huge);
  EXPECT_EQ(info->compressed_size, 7u);
  EXPECT_EQ(info->crc, 0x12345678u);
  EXPECT_EQ(opened->entry_info(1)->name, "a.xml");
  EXPECT_EQ(check_zip_limits(*opened).error().message,
            "ZIP entry is too large: xl/worksheets/sheet1.xml (5368709120 bytes; maximum is 1073741824)");
}

TEST(AtomicFile, ReplacesTargetAndLeavesNoTemporaries) {
  auto dir = std::filesystem::temp_directory_path() / "quarvid_atomic_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string target = (dir / "out.bin").string();
  ASSERT_TRUE(write_file_atomically(target, "first"));
  ASSERT_TRUE(write_file_atomically(target, "second"));
  EXPECT_EQ(*read_file_bytes(target), "second");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  // A target that is a folder fails and is left alone.
  auto r = write_file_atomically(dir.string(), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (Failure{ErrorCode::File, "Is a directory", EISDIR, dir.string()}));
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // A missing folder names the target, not the temporary file beside it.
  const std::string lost = (dir / "missing" / "out.bin").string();
  auto no_folder = write_file_atomically(lost, "x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), (Failure{ErrorCode::File, "No such file or directory", ENOENT, lost}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quarvid

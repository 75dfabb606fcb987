// Reading a source ahead on a worker thread: the caller must see what a direct
// read gives (bytes, end, failure, exception, in that order), and a worksheet
// read through it must load or fail exactly as one read directly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <new>
#include <string>

#include "reader/worksheet_reader.h"
#include "types/conversions.h"
#include "xml/prefetched_source.h"
#include "xml/utf16_text.h"
#include "xml/zip_entry_reader.h"
#include "xml/zip_records.h"

namespace quarvid {
namespace {

// Hands out its text at most `step` bytes per call, then ends as told.
class ScriptedSource final : public ByteSource {
 public:
  enum class Ending { End, Failure, Exception, Never };
  ScriptedSource(std::string text, std::size_t step, Ending ending)
      : text_(std::move(text)), step_(step), ending_(ending) {}
  Result<std::size_t> read(char* out, std::size_t capacity) override {
    if (ending_ == Ending::Never) {
      std::fill_n(out, capacity, 'x');
      return capacity;
    }
    if (at_ == text_.size()) {
      if (ending_ == Ending::Failure) return fail("broken after " + std::to_string(at_) + " bytes");
      if (ending_ == Ending::Exception) throw std::bad_alloc();
      return 0;
    }
    const std::size_t n = std::min({capacity, step_, text_.size() - at_});
    text_.copy(out, n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t step_;
  Ending ending_;
  std::size_t at_ = 0;
};

struct ReadOutcome {
  std::string bytes;
  std::string ending;  // "end", the failure's message, or "exception"
  bool operator==(const ReadOutcome&) const = default;
};

// Everything a caller gets, reading `capacity` bytes at a time; after the
// ending, one more read must give the same ending again.
ReadOutcome drain(ByteSource& source, std::size_t capacity) {
  ReadOutcome out;
  std::string piece(capacity, '\0');
  std::string endings[2];
  for (std::string& ending : endings) {
    try {
      for (;;) {
        auto n = source.read(piece.data(), capacity);
        if (!n) {
          ending = n.error().message;
          break;
        }
        if (*n == 0) {
          ending = "end";
          break;
        }
        out.bytes.append(piece, 0, *n);
      }
    } catch (const std::bad_alloc&) {
      ending = "exception";
    }
  }
  EXPECT_EQ(endings[0], endings[1]);
  out.ending = endings[0];
  return out;
}

TEST(PrefetchedSource, GivesTheBytesThenTheEndingAsADirectReadDoes) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 23);
  using Ending = ScriptedSource::Ending;
  for (Ending ending : {Ending::End, Ending::Failure, Ending::Exception}) {
    for (std::size_t size : {0, 1, 63, 64, 65, 1000, 5000}) {
      for (std::size_t piece : {1, 64, 4096}) {
        for (std::size_t capacity : {1, 7, 64, 10000}) {
          ScriptedSource direct(text.substr(0, size), 13, ending);
          const ReadOutcome want = drain(direct, capacity);
          ScriptedSource inner(text.substr(0, size), 13, ending);
          PrefetchedSource ahead(inner, piece, 3);
          EXPECT_EQ(drain(ahead, capacity), want)
              << static_cast<int>(ending) << " size " << size << " piece " << piece << " capacity " << capacity;
        }
      }
    }
  }
}

TEST(PrefetchedSource, StopsItsWorkerWhenTheCallerStopsEarly) {
  for (std::size_t taken : {0, 1, 100000}) {
    ScriptedSource endless("", 1, ScriptedSource::Ending::Never);
    PrefetchedSource ahead(endless, 4096, 4);
    std::string piece(taken + 1, '\0');
    std::size_t got = 0;
    while (got < taken) got += *ahead.read(piece.data() + got, taken - got);
    EXPECT_EQ(got, taken);
  }  // each destructor returns: the worker, blocked on a full ring, is let go
}

// Everything the reader keeps of a sheet, or its failure, as text.
std::string outcome_of(const Result<WorksheetData>& d) {
  if (!d) return "failed: " + d.error().message;
  std::string out = d->outside_reference ? "outside " + d->outside_reference->value + "\n" : "";
  d->cells.for_each_cell([&](std::uint32_t row, std::uint32_t col, const Cell& c) {
    out += std::to_string(row) + "," + std::to_string(col) + " " + value_to_text(c.value) + "\n";
  });
  return out;
}

Result<WorksheetData> read_entry(const ZipArchive& archive, bool ahead) {
  auto entry = ZipEntryReader::open(archive, 0);
  if (!entry) return fail(entry.error());
  std::optional<PrefetchedSource> prefetched;
  if (ahead) prefetched.emplace(*entry);
  Utf8TextSource text(prefetched ? static_cast<ByteSource&>(*prefetched) : *entry);
  return read_worksheet(text, entry->limit(), SharedStrings(std::vector<std::string>{"s"}), {});
}

// Raw Deflate of `text`; when `broken`, the stream stops halfway with a block
// of a type that does not exist, so inflating fails there.
std::string deflated(const std::string& text, bool broken) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, text.size()) + 64, '\0');
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const std::size_t half = broken ? text.size() / 2 : text.size();
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(half);
  EXPECT_EQ(deflate(&zs, broken ? Z_FULL_FLUSH : Z_FINISH), broken ? Z_OK : Z_STREAM_END);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  if (broken) out.push_back('\x07');  // last block, type 3
  return out;
}

TEST(PrefetchedSource, ALargeSheetFailsOrStopsAsWhenReadDirectly) {
  // About 2 MB of cells: several of the worker's pieces before any damage.
  std::string xml = "<worksheet><sheetData>";
  for (int row = 1; row <= 40000; ++row) {
    const std::string r = std::to_string(row);
    xml += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + r + "</v></c><c r=\"B" + r +
           "\" t=\"s\"><v>0</v></c></row>";
  }
  xml += "</sheetData></worksheet>";
  std::string outside = xml;
  outside.replace(outside.find("\"A20000\""), 8, "\"A0\"");
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(xml.data()), static_cast<uInt>(xml.size())));
  const struct {
    std::string text;
    bool broken;
    std::uint32_t crc;
    std::uint64_t size;
    std::string want;  // the start of the outcome
  } cases[] = {
      {xml, false, crc, xml.size(), "1,1 1\n"},
      {xml, true, crc, xml.size(), "failed: ZIP entry data does not inflate: s.xml (invalid block type)"},
      {xml, false, crc ^ 1, xml.size(), "failed: CRC error"},
      {xml, false, crc, xml.size() + 1, "failed: ZIP entry data is shorter than its declared size: s.xml"},
      {xml, false, crc, xml.size() - 1, "failed: ZIP entry data runs past its declared size: s.xml"},
      {outside, false, 0, outside.size(), "outside A0\n1,1 1\n"},
  };
  for (const auto& c : cases) {
    // Put together by hand: the writer refuses to copy data that does not
    // match what it declares.
    const std::string data = deflated(c.text, c.broken);
    ZipRecord record{.name = "s.xml", .crc = c.crc, .size = c.size, .compressed = data.size()};
    std::string bytes;
    append_zip_local_header(bytes, record);
    bytes += data;
    append_zip_directory(bytes, {record}, bytes.size());
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive);
    const std::string direct = outcome_of(read_entry(*archive, false));
    EXPECT_TRUE(direct.starts_with(c.want)) << direct.substr(0, 200);
    EXPECT_EQ(outcome_of(read_entry(*archive, true)), direct) << c.want;
  }
}

}  // namespace
}  // namespace quarvid

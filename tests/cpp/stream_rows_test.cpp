// Reading a worksheet part in pieces: ZIP entries inflated chunk by chunk,
// the tokenizer over text that arrives in pieces, and the row reader with its
// failures.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reader/worksheet_rows.h"
#include "xml/chunked_xml_reader.h"
#include "xml/utf16_text.h"
#include "xml/zip_entry_reader.h"
#include "xml/zip_writer.h"

namespace quarvid {
namespace {

// Hands a text out a few bytes at a time.
class TrickleSource final : public ByteSource {
 public:
  // Keeps only a view, so the text must outlive the source. A step of 0 would look like the end at
  // once.
  TrickleSource(std::string_view text, std::size_t step) : rest_(text), step_(step) {}
  Result<std::size_t> read(char* out, std::size_t capacity) override {
    // The smallest of the three limits wins: capacity 4, step 3 and 2 bytes left give 2. Once the
    // text is used up this returns 0, which the loops in this file take as the end.
    const std::size_t n = std::min({capacity, step_, rest_.size()});
    std::copy_n(rest_.data(), n, out);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
  std::size_t step_;
};

// Copies the parts of an event into one owned string, so events gathered earlier can still be
// compared after the reader has moved on. Two events match only if kind, name, attribute text and
// text all do.
std::string event_text(const XmlEvent& ev) {
  return std::to_string(static_cast<int>(ev.kind)) + "|" + std::string(ev.name) + "|" +
         std::string(ev.attr_text) + "|" + std::string(ev.text);
}

TEST(ChunkedXml, EventsEqualThoseOfTheWholeText) {
  // Holds the places where a cut could mislead a tokenizer: a '>' inside an attribute value and
  // inside a comment, a CRLF, an entity, a CDATA section, a tab after a tag name, and characters
  // of two, three and four bytes.
  const std::string xml =
      "<?xml version=\"1.0\"?>\r\n<x:worksheet a='1>2'><!-- a > b --><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a &amp; b\r\nc</v></c><c><is><t><![CDATA[<x>]]></t></is></c></row>"
      "<row\tr=\"2\"/>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</sheetData></x:worksheet>";
  std::vector<std::string> whole;
  XmlReader reader(xml);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) whole.push_back(event_text(ev));
  for (std::size_t step : {1, 2, 3, 5, 7, 64}) {
    for (std::size_t read_bytes : {1, 4, 9, 1000}) {
      TrickleSource source(xml, step);
      ChunkedXmlReader chunked(source, 1 << 20, read_bytes);
      std::vector<std::string> got;
      std::uint64_t end = 0;
      for (;;) {
        auto ev = chunked.next();
        ASSERT_TRUE(ev) << ev.error().message;
        if (ev->kind == XmlEventKind::EndOfInput) break;
        // Each event must begin where the one before it ended. With the check on the final end
        // below, this shows that the events cover the text without gap or overlap.
        EXPECT_EQ(chunked.event_begin(), end);
        end = chunked.event_end();
        got.push_back(event_text(*ev));
      }
      EXPECT_EQ(got, whole) << step << "/" << read_bytes;
      EXPECT_EQ(end, xml.size());
    }
  }
}

TEST(ChunkedXml, InvalidUtf8AndOversizedEvents) {
  // The byte C3 opens a two-byte sequence, and '(' cannot continue it.
  const std::string bad = "<a>ok</a><b>\xC3(</b>";
  for (std::size_t step : {1, 3, 100}) {
    TrickleSource source(bad, step);
    ChunkedXmlReader chunked(source, 1 << 20, 2);
    int events = 0;
    Result<XmlEvent> ev;
    while ((ev = chunked.next()) && ev->kind != XmlEventKind::EndOfInput) ++events;
    ASSERT_FALSE(ev);
    EXPECT_EQ(events, 4) << step;  // <a>, ok, </a>, <b>; the text holding the bad byte fails
    EXPECT_EQ(chunked.problem(), ChunkedXmlReader::Problem::InvalidUtf8);
  }
  // A sequence cut at the very end of the text is invalid too.
  TrickleSource cut("<a>\xE2\x82", 1);
  ChunkedXmlReader chunked(cut, 1 << 20, 1);
  ASSERT_TRUE(chunked.next());
  EXPECT_FALSE(chunked.next());
  const std::string long_text = "<a>" + std::string(100, 'x') + "</a>";
  TrickleSource source(long_text, 10);
  // With a limit of 50, the three bytes of <a> pass, but the run of 100 letters outgrows it before
  // its end is found.
  ChunkedXmlReader small(source, 50, 10);
  ASSERT_TRUE(small.next());
  EXPECT_FALSE(small.next());
  EXPECT_EQ(small.problem(), ChunkedXmlReader::Problem::TooLarge);
}

// Hands out its text, then fails (a compressed part found corrupt further on).
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(std::string_view text) : rest_(text) {}
  Result<std::size_t> read(char* out, std::size_t capacity) override {
    // Running out is an error here and not an end, so a caller first gets the whole text and then
    // the failure, where TrickleSource would return 0.
    if (rest_.empty()) return fail("ZIP entry data does not inflate");
    const std::size_t n = std::min(capacity, rest_.size());
    std::copy_n(rest_.data(), n, out);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

TEST(ChunkedXml, ASourceFailureComesAfterTheEventsReadBeforeIt) {
  FailingSource source("<a>1</a><b>2</b><c>3");
  ChunkedXmlReader chunked(source, 1 << 20, 4096);
  std::vector<std::string> names;
  Result<XmlEvent> ev;
  while ((ev = chunked.next()) && ev->kind != XmlEventKind::EndOfInput) names.emplace_back(ev->name);
  ASSERT_FALSE(ev);
  EXPECT_EQ(ev.error().message, "ZIP entry data does not inflate");
  EXPECT_EQ(chunked.problem(), ChunkedXmlReader::Problem::Source);
  // Text events have an empty name, and an end tag repeats the name of its start tag. The final 3
  // is missing because the source fails before a following '<' can show that this text is
  // complete.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "", "a", "b", "", "b", "c"}));
}

TEST(ZipEntryReader, ReadsInPiecesWhatTheWholeReadGives) {
  std::mt19937 rng(5);
  std::string text;
  // Sixteen equally likely letters carry four bits each, so deflate can do little better than
  // halve the text. The packed entry stays near 150000 bytes, too long for one read of 65536 to
  // cover.
  for (int i = 0; i < 300000; ++i) text.push_back(static_cast<char>('a' + rng() % 16));
  ZipWriter writer;
  ASSERT_TRUE(writer.add("d.xml", text));
  ASSERT_TRUE(writer.add("s.xml", text.substr(0, 70000), ZipWriter::Method::Stored));
  ASSERT_TRUE(writer.add("e.xml", ""));
  const std::string bytes = *writer.finish();
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    const std::string whole = *archive->read(i);
    for (std::size_t capacity : {1, 1000, 65536, 1 << 20}) {
      auto reader = ZipEntryReader::open(*archive, i);
      ASSERT_TRUE(reader);
      // The capacities run from a single byte to 1 << 20, which is more than the longest entry
      // holds.
      std::string pieces(capacity, '\0');
      std::string got;
      for (;;) {
        auto n = reader->read(pieces.data(), capacity);
        ASSERT_TRUE(n) << n.error().message;
        if (*n == 0) break;
        // A read may return less than the capacity, so only the first *n bytes of the buffer are
        // new.
        got.append(pieces, 0, *n);
      }
      EXPECT_EQ(got, whole) << i << "/" << capacity;
    }
  }
  // The loop only compares two ways of reading with each other; this ties the result back to the
  // text that was written.
  EXPECT_EQ(archive->read(0)->size(), text.size());
}

TEST(ZipEntryReader, CorruptDeflateDataFails) {
  std::mt19937 rng(9);
  std::string text;
  for (int i = 0; i < 200000; ++i) text.push_back(static_cast<char>('a' + rng() % 16));
  ZipWriter writer;
  ASSERT_TRUE(writer.add("d.xml", text));
  std::string bytes = *writer.finish();
  for (std::size_t i = 200; i < 264; ++i) bytes[i] = 0;  // inside the compressed data
  auto archive = ZipArchive::open(bytes);
  // Opening still succeeds, since the damage lies in the entry's data. It shows only when the
  // entry is read.
  ASSERT_TRUE(archive);
  auto whole = archive->read(0);
  ASSERT_FALSE(whole);
  // Zeroed bytes may break the deflate stream, or still decode but to other text, which only the
  // checksum notices. Either message is accepted.
  EXPECT_TRUE(whole.error().message.starts_with("ZIP entry data does not inflate: d.xml (") ||
              whole.error().message == "CRC error")
      << whole.error().message;
}

// Collects rows until the end or the first failure and returns those read before it. The failure
// is written only when there is one, so a caller can tell a normal end by its empty message.
std::vector<WorksheetRow> rows_of(const std::string& xml, Failure* failure = nullptr, std::size_t step = 4096) {
  TrickleSource source(xml, step);
  const SharedStrings strings(std::vector<std::string>{"s0"});
  WorksheetRowReader reader(source, strings);
  std::vector<WorksheetRow> rows;
  for (;;) {
    auto row = reader.next();
    if (!row) {
      if (failure) *failure = row.error();
      // Asked again after a failure, the reader must report a normal end, not the same error or a
      // further row.
      EXPECT_FALSE(*reader.next()) << "a failure ends the rows";
      return rows;
    }
    // A successful result that holds no row is the normal end.
    if (!*row) return rows;
    rows.push_back(std::move(**row));
  }
}

TEST(WorksheetRows, RowsAndTheirValues) {
  // Row 3 skips B3, which must come back as an empty value between its neighbours. The last row
  // has no number and follows 7, so it becomes 8; its cell B1 still gives the column, though its
  // reference names row 1.
  const std::string xml =
      "<worksheet><sheetData><row r=\"3\"><c r=\"A3\"><v>1</v></c><c r=\"C3\" t=\"s\"><v>0</v></c></row>"
      "<row r=\"7\"/><row><c r=\"B1\" t=\"b\"><v>1</v></c></row></sheetData></worksheet>";
  for (std::size_t step : {1, 5, 4096}) {
    Failure failure;
    const auto rows = rows_of(xml, &failure, step);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (WorksheetRow{3, {Value::integer(1), Value::empty(), Value::str(std::string("s0"))}}));
    EXPECT_EQ(rows[1], (WorksheetRow{7, {}}));
    EXPECT_EQ(rows[2], (WorksheetRow{8, {Value::empty(), Value::boolean(true)}}));
    EXPECT_EQ(failure.message, "");
  }
}

TEST(WorksheetRows, RowLimit) {
  // A row element of exactly the limit is read; one byte more fails after the rows before it.
  const std::string head = "<row r=\"2\"><c r=\"A2\" t=\"str\"><v>";
  const std::string tail = "</v></c></row>";
  for (std::uint64_t size : {kMaxStreamRowBytes, kMaxStreamRowBytes + 1}) {
    // The filler makes the element, from its start tag through its end tag, exactly `size` bytes
    // long.
    const std::string row = head + std::string(size - head.size() - tail.size(), 'x') + tail;
    Failure failure;
    const auto rows = rows_of("<sheetData><row r=\"1\"/>" + row + "</sheetData>", &failure, 1 << 16);
    if (size == kMaxStreamRowBytes) {
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(rows[1].cells[0].as_str().size(), size - head.size() - tail.size());
    } else {
      EXPECT_EQ(rows.size(), 1u);
      EXPECT_EQ(failure.message, "worksheet row exceeds the streaming limit of 16777216 bytes");
      EXPECT_EQ(failure.code, ErrorCode::File);
    }
  }
}

TEST(WorksheetRows, FailuresNameTheProblem) {
  const std::string one = "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  // Each tail follows the good row above, which must still be delivered, hence one row in each
  // case. For the column cases, XFD is 24 * 676 + 6 * 26 + 4 = 16384, so XFE is 16385, and so is a
  // cell without a reference after XFD.
  const struct {
    std::string tail;
    std::string message;
  } cases[] = {
      {"<row r=\"2\"><c r=\"A2\"><v>2</v>", "worksheet part ends inside worksheet row 2"},
      {"<row r=\"2\"><row r=\"3\"/></row>", "worksheet row 2 has no end tag"},
      {"<row r=\"2\"></sheetData>", "worksheet row 2 has no end tag"},
      {"<row r=\"0\"/>", "worksheet row number does not read: 0"},
      {"<row r=\"-1\"/>", "worksheet row number does not read: -1"},
      {"<row r=\"2\"><c r=\"XFD2\"><v>1</v></c><c r=\"XFE2\"><v>1</v></c></row>",
       "worksheet row 2 has a cell beyond the last column (16384)"},
      // Column 2^32 + 3: read in 32 bits it would land on C2.
      {"<row r=\"2\"><c r=\"MWLQKWY2\"><v>1</v></c></row>", "worksheet row 2 has a cell beyond the last column (16384)"},
      {"<row r=\"2\"><c r=\"XFD2\"/><c><v>1</v></c></row>", "worksheet row 2 has a cell beyond the last column (16384)"},
      {"<row r=\"1048577\"/>", "worksheet row 1048577 is beyond the last row (1048576)"},
      {"<row r=\"2\"><c t=\"str\"><v>\xFF</v></c></row>", "worksheet row 2 is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    Failure failure;
    const auto rows = rows_of(one + c.tail, &failure, 3);
    EXPECT_EQ(rows.size(), 1u) << c.message;
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(failure.code, ErrorCode::File);
  }
  // The last row is read; a row after it without a number is not.
  Failure failure;
  // Two rows are row 1 and row 1048576; the unnumbered one would be 1048577.
  EXPECT_EQ(rows_of(one + "<row r=\"1048576\"/><row/>", &failure, 3).size(), 2u);
  EXPECT_EQ(failure.message, "worksheet row after row 1048576 is beyond the last row (1048576)");
}

// The text as UTF-16 of the given order, with or without a byte-order mark.
std::string utf16(std::u16string_view text, bool big, bool mark) {
  std::string out;
  if (mark) out = big ? "\xFE\xFF" : "\xFF\xFE";
  // Code units are written as they stand, with no check that surrogates pair up, so the tests can
  // build broken text too. For example, U+20AC becomes 20 AC in big order and AC 20 in little.
  for (char16_t u : text) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out.push_back(big ? hi : lo);
    out.push_back(big ? lo : hi);
  }
  return out;
}

// Returns whatever was read before the end or a failure; the failure is left untouched if the
// source ends normally. The capacity must not be 0, or the first read would pass for the end.
std::string read_all(ByteSource& source, std::size_t capacity, Failure* failure = nullptr) {
  std::string out(capacity, '\0'), all;
  for (;;) {
    auto n = source.read(out.data(), capacity);
    if (!n) {
      if (failure) *failure = n.error();
      return all;
    }
    if (*n == 0) return all;
    all.append(out.data(), *n);
  }
}

TEST(Utf16Text, DecodedInAnyPiecesAndByteOrders) {
  // ASCII, a two-byte and a three-byte character, and a pair (U+1F600).
  const std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a b=\"\u00e9\">\u20ac\U0001F600</a>";
  const std::string utf8 =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a b=\"\xC3\xA9\">\xE2\x82\xAC\xF0\x9F\x98\x80</a>";
  for (bool big : {false, true}) {
    for (bool mark : {false, true}) {
      const std::string bytes = utf16(text, big, mark);
      // There are two layers: the outer is empty when the bytes are not taken for UTF-16, the
      // inner holds the UTF-8 text or a failure.
      EXPECT_EQ(**utf16_text_as_utf8(bytes), utf8);
      for (std::size_t step : {1, 3, 4096}) {
        // Capacities 1 and 2 are smaller than the three bytes of U+20AC, so the source has to
        // carry the rest of a character over to the next read.
        for (std::size_t capacity : {1, 2, 7, 4096}) {
          TrickleSource inner(bytes, step);
          Utf8TextSource source(inner);
          EXPECT_EQ(read_all(source, capacity), utf8) << big << mark << step << " " << capacity;
        }
      }
    }
  }
  // Anything else passes through untouched, however short.
  for (std::string_view plain : {"", "<", "<a/>", "\xEF\xBB\xBF<a/>", "\xFF\xFF"}) {
    // The empty text and the lone '<' are too short to show a byte order, and FF FF starts like
    // the little-endian mark FF FE without being one.
    EXPECT_FALSE(utf16_text_as_utf8(plain)) << plain;
    TrickleSource inner(plain, 1);
    Utf8TextSource source(inner);
    EXPECT_EQ(read_all(source, 3), plain);
  }
  // Broken UTF-16 fails, whole or in pieces.
  const std::string lone_low = utf16(u"<a>\xDC00</a>", false, true);
  const std::string lone_high = utf16(u"<a>\xD800</a>", false, true);
  // The bytes 3D D8 are the unit D83D in little order, the first half of a pair whose second half
  // never comes.
  const std::string cut_pair = utf16(u"<a>", false, true) + "\x3D\xD8";
  // One byte after whole two-byte units leaves half a unit at the end.
  const std::string odd = utf16(u"<a/>", true, true) + "x";
  for (const std::string& bad : {lone_low, lone_high, cut_pair, odd}) {
    const auto whole = utf16_text_as_utf8(bad);
    ASSERT_TRUE(whole);
    ASSERT_FALSE(*whole);
    EXPECT_TRUE(whole->error().message.starts_with("text is not valid UTF-16 (")) << whole->error().message;
    TrickleSource inner(bad, 1);
    Utf8TextSource source(inner);
    Failure failure;
    read_all(source, 5, &failure);
    // The message must match in full, including the part in parentheses that the check above
    // leaves open.
    EXPECT_EQ(failure.message, whole->error().message);
  }
}

TEST(Utf16Text, RowsOfAUtf16Part) {
  const std::string xml = utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet><sheetData><row r=\"2\">"
                                u"<c r=\"B2\" t=\"str\"><v>\u00e9</v></c></row></sheetData></worksheet>",
                                false, true);
  // A step of 5 is odd, so reads end in the middle of two-byte units.
  TrickleSource inner(xml, 5);
  Utf8TextSource source(inner);
  // An empty table is enough, since the only cell has type str and carries its own text.
  const SharedStrings strings;
  WorksheetRowReader reader(source, strings);
  auto row = reader.next();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(**row, (WorksheetRow{2, {Value::empty(), Value::str(std::string("\xC3\xA9"))}}));
}

}  // namespace
}  // namespace quarvid

// The stream reader with its worker thread, over real files: the rows arrive
// in order, and a reader closed or destroyed while its worker waits on the
// full channel releases the worker (run under the sanitizers, this is where a
// use after free between the two threads would show).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "stream/stream_reader.h"
#include "xml/zip_writer.h"

namespace quarvid {
namespace {

class StreamReaderFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quarvid_stream_reader_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A package whose one sheet holds `rows` rows of two cells (a number and a shared string).
  std::string package(int rows) {
    std::string sheet = "<worksheet><sheetData>";
    for (int r = 1; r <= rows; ++r) {
      const std::string n = std::to_string(r);
      sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
               "\" t=\"s\"><v>" + std::to_string(r % 2) + "</v></c></row>";
    }
    sheet += "</sheetData></worksheet>";
    ZipWriter zip;
    EXPECT_TRUE(zip.add("xl/workbook.xml",
                        "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
                        "</workbook>"));
    EXPECT_TRUE(zip.add("xl/_rels/workbook.xml.rels",
                        "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/worksheet\" "
                        "Target=\"worksheets/sheet1.xml\"/></Relationships>"));
    EXPECT_TRUE(zip.add("xl/sharedStrings.xml", "<sst><si><t>even</t></si><si><t>odd</t></si></sst>"));
    EXPECT_TRUE(zip.add("xl/worksheets/sheet1.xml", sheet));
    const std::string path = (dir_ / "book.xlsx").string();
    std::ofstream(path, std::ios::binary) << *zip.finish();
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(StreamReaderFile, RowsArriveInOrderThenTheReaderCloses) {
  const std::string path = package(5000);
  auto reader = StreamReaderState::open(path, std::string("DATA"), std::nullopt);
  ASSERT_TRUE(reader) << reader.error().message;
  for (int r = 1; r <= 5000; ++r) {
    auto row = reader->next();
    ASSERT_TRUE(row && *row) << r;
    ASSERT_EQ((*row)->number, static_cast<std::uint32_t>(r));
    ASSERT_EQ((*row)->cells, (std::vector<Value>{Value::integer(r), Value::str(std::string(r % 2 ? "odd" : "even"))}));
    reader->count_row();
  }
  auto end = reader->next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_TRUE(reader->closed());
}

TEST_F(StreamReaderFile, ClosingOrDestroyingReleasesAWaitingWorker) {
  const std::string path = package(20000);
  for (int round = 0; round < 20; ++round) {
    auto reader = StreamReaderState::open(path, std::nullopt, std::nullopt);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->next());
    // Let the worker fill the channel and wait on it, then go away in turn.
    if (round % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (round % 2 == 0) reader->close();
  }
  // The workers end on their own; wait until none holds the file, so the
  // sanitizers see them finish inside the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool released = false;
  while (!released && std::chrono::steady_clock::now() < deadline) {
    released = true;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(fd.path(), ec) == std::filesystem::path(path)) released = false;
    }
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(released);
}

TEST_F(StreamReaderFile, FailuresAtOpen) {
  const std::string path = package(1);
  const struct {
    std::optional<std::string> sheet;
    std::optional<std::uint64_t> max_rows;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {std::nullopt, 0, ErrorCode::Value, "max_rows must be greater than zero"},
      {std::string("data "), std::nullopt, ErrorCode::File, "unknown sheet: data "},
  };
  for (const auto& c : cases) {
    auto reader = StreamReaderState::open(path, c.sheet, c.max_rows);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().code, c.code);
    EXPECT_EQ(reader.error().message, c.message);
  }
  auto missing = StreamReaderState::open((dir_ / "missing.xlsx").string(), std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::File);
}

}  // namespace
}  // namespace quarvid

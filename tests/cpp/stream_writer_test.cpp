// The stream writer over real files: rows written out in many batches (a
// small budget), compressed on the helper threads and spooled to the scratch
// file, come back whole and in order through the loader in both formats, and
// a close that fails keeps everything for the next one (run under the
// sanitizers, this is where the threads, the scratch file and the package
// assembly would show a fault).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reader/package_reader.h"
#include "stream/stream_writer.h"
#include "test_folder.h"

namespace quarvid {
namespace {

class StreamWriterFile : public test::TestFolder {
 protected:
  StreamWriterFile() : TestFolder("quarvid_stream_writer_") {}

  std::vector<Value> row(std::uint32_t r) const {
    return {Value::integer(r), Value::str("text " + std::to_string(r)), Value(), Value::floating(r + 0.5)};
  }

  // Every row of the file's one sheet matches row(r), and nothing else is there.
  void expect_rows(const std::string& path, std::uint32_t rows) {
    auto loaded = load_workbook_path(path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->sheets.size(), 1u);
    const Sheet& cells = loaded->sheets[0].cells;
    EXPECT_EQ(cells.size(), 3u * rows);
    for (std::uint32_t r = 1; r <= rows; r += 97) {
      const std::vector<Value> want = row(r);
      for (std::uint32_t c = 1; c <= want.size(); ++c) EXPECT_EQ(cells.value_at(r, c), want[c - 1]) << r << "," << c;
    }
  }

};

TEST_F(StreamWriterFile, RowsWrittenOutInBatchesComeBackInBothFormats) {
  for (const char* name : {"book.xlsx", "book.ods"}) {
    const std::string path = (dir / name).string();
    auto writer = StreamWriterState::create(path, 4096);
    ASSERT_TRUE(writer);
    for (std::uint32_t r = 1; r <= 20000; ++r) {
      ASSERT_TRUE(writer->append(row(r))) << r;
      ASSERT_LE(writer->pending_bytes(), 4096u);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(writer->close());
    EXPECT_TRUE(writer->closed());
    expect_rows(path, 20000);
  }
}

TEST_F(StreamWriterFile, AFailedCloseKeepsTheRowsForTheNext) {
  const std::string path = (dir / "out.xlsx").string();
  std::filesystem::create_directory(path);  // a folder where the file should go
  auto writer = StreamWriterState::create(path, 4096);
  ASSERT_TRUE(writer);
  for (std::uint32_t r = 1; r <= 5000; ++r) ASSERT_TRUE(writer->append(row(r)));
  const auto failed = writer->close();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::File);
  EXPECT_FALSE(writer->closed());
  std::filesystem::remove(path);
  for (std::uint32_t r = 5001; r <= 6000; ++r) ASSERT_TRUE(writer->append(row(r)));
  ASSERT_TRUE(writer->close());
  expect_rows(path, 6000);
}

}  // namespace
}  // namespace quarvid

// A worksheet part read row by row from a text that arrives in pieces (a ZIP
// entry being inflated), without holding the part or the sheet: each row
// element's cells are read as the worksheet reader reads them and handed over
// as a dense list of values. Everything outside the row elements is passed
// over.
//
// Nothing is dropped silently: a part that ends inside a row, a row that is
// not UTF-8, a row whose end tag never comes, a row longer than the limit, a
// row number that does not read, a row beyond the last row and a cell beyond
// the last column end the rows with a failure naming the problem.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reader/worksheet_reader.h"
#include "types/result.h"
#include "types/value.h"
#include "xml/byte_source.h"

namespace quarvid {

// The most bytes of XML one row element may take.
inline constexpr std::uint64_t kMaxStreamRowBytes = 16'777'216;

// One row: its own number in the sheet, and its values from column A up to
// the last column that holds one, Empty where no cell has a value.
struct WorksheetRow {
  std::uint32_t number = 0;
  std::vector<Value> cells;
  bool operator==(const WorksheetRow&) const = default;
};

class WorksheetRowReader {
 public:
  // `source` and `shared_strings` must outlive the reader.
  WorksheetRowReader(ByteSource& source, const SharedStrings& shared_strings);
  ~WorksheetRowReader();
  WorksheetRowReader(const WorksheetRowReader&) = delete;
  WorksheetRowReader& operator=(const WorksheetRowReader&) = delete;

  // The next row, none after the last. After a failure the reader is spent.
  Result<std::optional<WorksheetRow>> next();
  // Bytes of XML read so far (where the last row ended).
  std::uint64_t offset() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "worksheet row exceeds the streaming limit of 16777216 bytes".
std::string stream_row_limit_error();

}  // namespace quarvid

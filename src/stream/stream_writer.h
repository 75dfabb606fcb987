// Collecting rows of values under a byte budget and writing them, when
// closed, as a workbook with one sheet ("sheet1"): row n of the file is the
// n-th row appended, each from column A. Nothing touches the file system
// before the close. The state below is what a Python StreamWriter owns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "types/result.h"
#include "types/value.h"

namespace quarvid {

inline constexpr std::uint64_t kDefaultMaxPendingBytes = 67'108'864;
// What one value costs against the budget, whatever it holds; a text also
// costs its UTF-8 length, so no value, the empty text included, is free.
inline constexpr std::uint64_t kPendingValueBytes = 56;

// The budget cost of one value (arrays and records: the sum of their parts).
std::uint64_t estimate_value_size(const Value& value);

class StreamWriterState {
 public:
  // max_pending_bytes 0: ValueError "max_pending_bytes must be greater than zero".
  static Result<StreamWriterState> create(std::string path, std::optional<std::uint64_t> max_pending_bytes);

  // ValueError "stream writer is closed" once closed (checked before the
  // values are even looked at).
  Status check_open() const;
  // Refusals leave the writer unchanged: ValueError "stream writer is closed",
  // "row must not be empty"; MemoryError "stream writer pending rows exceed the
  // limit of {} bytes".
  Status append(std::vector<Value> row);
  // Writes the rows (OSError with the saver's text on failure). A failed close
  // keeps the rows and leaves the writer open, so it can be retried; closing a
  // closed writer does nothing.
  Status close();

  bool closed() const { return !open_; }
  std::size_t row_count() const { return rows_.size(); }
  std::uint64_t pending_bytes() const { return pending_bytes_; }
  std::uint64_t max_pending_bytes() const { return max_pending_bytes_; }

 private:
  StreamWriterState(std::string path, std::uint64_t max_pending_bytes)
      : path_(std::move(path)), max_pending_bytes_(max_pending_bytes) {}

  std::string path_;
  std::vector<std::vector<Value>> rows_;
  std::uint64_t pending_bytes_ = 0;
  std::uint64_t max_pending_bytes_;
  bool open_ = true;
};

}  // namespace quarvid

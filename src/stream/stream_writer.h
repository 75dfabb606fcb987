// Writing rows of values as a workbook with one sheet ("sheet1"): row n of
// the file is the n-th row appended, each from column A; a path ending in
// ".ods" gives an OpenDocument spreadsheet, any other an OOXML package. The
// state below is what a Python StreamWriter owns.
//
// Memory stays flat: each row is written out as sheet XML as it arrives
// (streamed_sheet.h), and the XML is compressed in batches and spooled to an
// unnamed scratch file beside the target (spooled_deflate.h). What is held
// in memory (`pending_bytes`) is the XML not yet written out, at most the
// byte budget and at most two batches; the sheet's length is bounded by the
// sheet's rows alone. A writer whose rows fit in one batch touches no file
// before close. Close writes the package to a temporary file beside the
// target and renames it over the target, so the target is replaced whole or
// not at all; a freed writer that was never closed leaves nothing behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stream/spooled_deflate.h"
#include "stream/streamed_sheet.h"
#include "types/result.h"
#include "types/value.h"

namespace quarvid {

inline constexpr std::uint64_t kDefaultMaxPendingBytes = 67'108'864;
// The sheet XML handed to the compressor at a time (when the budget is
// smaller, the budget): a chunk for each compressing thread.
inline constexpr std::uint64_t kStreamBatchBytes = 524'288;

class StreamWriterState {
 public:
  // max_pending_bytes 0: ValueError "max_pending_bytes must be greater than zero".
  static Result<StreamWriterState> create(std::string path, std::optional<std::uint64_t> max_pending_bytes);

  // ValueError "stream writer is closed" once closed (checked before the
  // values are even looked at).
  Status check_open() const;
  // Refusals leave the writer as it was: ValueError "stream writer is
  // closed", "row must not be empty", a row longer than the sheet is wide,
  // a row past the sheet's last row; MemoryError "stream writer pending rows
  // exceed the limit of {} bytes" for a row whose XML alone is larger than
  // the budget; OSError when rows that must be written out cannot be (the
  // scratch file beside the target cannot be made or written).
  Status append(const std::vector<Value>& row);
  // Writes the file (OSError on failure). A failed close keeps every row and
  // leaves the writer open, so rows can still be appended and the close
  // retried; closing a closed writer does nothing.
  Status close();

  bool closed() const { return !open_; }
  // Rows accepted (0 once closed).
  std::uint64_t row_count() const { return extent_.rows; }
  // Bytes of sheet XML held in memory, not yet written out.
  std::uint64_t pending_bytes() const { return buffer_.size() + (spool_ ? spool_->held_bytes() : 0); }
  std::uint64_t max_pending_bytes() const { return max_pending_bytes_; }

 private:
  StreamWriterState(std::string path, std::uint64_t max_pending_bytes);

  std::string path_;
  StreamFormat format_;
  std::uint64_t max_pending_bytes_;
  bool open_ = true;
  StreamedExtent extent_;
  std::string buffer_;  // rows' XML not yet handed to the compressor
  std::optional<SpooledDeflate> spool_;
};

}  // namespace quarvid

// Reading one worksheet of an OOXML package row by row: the caller's thread
// opens the package, picks the sheet and works out its part, then a worker
// thread (stream_worker.h) reads the part and hands the rows over a bounded
// channel. The state below is what a Python StreamReader owns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/workbook_parts.h"
#include "reader/worksheet_rows.h"
#include "stream/stream_worker.h"
#include "types/result.h"

namespace quarvid {

// The first entry whose name is `wanted` as load_workbook matches sheet
// names (the same sheet key, Vm::sheet_key: full Unicode lower-casing);
// "unknown sheet: {wanted}" otherwise.
Result<const WorkbookSheetEntry*> select_stream_sheet(const std::vector<WorkbookSheetEntry>& entries,
                                                      std::string_view wanted);

// The part path of a worksheet relationship's target: from the package root
// for "/...", else relative to `folder` (the workbook part's, "xl/" as a rule); "." and empty segments dropped, ".."
// removes one. Fails with "worksheet relationship escapes ZIP root: {}" or
// "worksheet relationship has an empty target: {}".
Result<std::string> resolve_worksheet_target(std::string_view folder, std::string_view target);

class StreamReaderState {
 public:
  // Everything up to starting the worker happens here; a failure leaves
  // nothing open. Failures: ValueError for max_rows 0, OSError for the rest.
  static Result<StreamReaderState> open(const std::string& path, const std::optional<std::string>& sheet,
                                        std::optional<std::uint64_t> max_rows);

  // The next row, waiting for the worker; none once closed or after the last
  // row (which closes the reader). The worker's failure is returned once,
  // after the rows sent before it; the reader stays open until the next call
  // observes the end.
  Result<std::optional<WorksheetRow>> next();
  // Counts a row handed over; the row that reaches max_rows closes the reader.
  void count_row();
  // Drops the receiving end: the worker stops at once, even when waiting.
  void close();
  bool closed() const { return !receiver_; }
  // The workbook counts its date serials from 1904 (they are streamed as
  // they are, so its dates read 1,462 days early: see date1904_warning).
  bool date1904() const { return date1904_; }

 private:
  std::optional<StreamChannel::Receiver> receiver_;
  std::vector<WorksheetRow> batch_;
  std::size_t batch_next_ = 0;
  std::optional<Failure> failure_;
  std::optional<std::uint64_t> max_rows_;
  std::uint64_t rows_read_ = 0;
  bool date1904_ = false;
};

}  // namespace quarvid

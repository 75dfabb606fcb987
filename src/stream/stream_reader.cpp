/*
 * Opening runs on the caller's thread: it checks the arguments, resolves the sheet to part paths,
 * and only then starts a worker holding the sending end of a channel. From there rows arrive in
 * batches, which next() hands out one at a time, fetching another message when the current batch
 * is used up. The caller reports each delivered row through count_row(), which enforces the row
 * limit. Closing, whether by the caller, the limit or the end of the rows, drops the receiving
 * end, and that is also what marks the reader as closed.
 */
#include "stream/stream_reader.h"

#include <algorithm>

#include "reader/encrypted_package.h"
#include "reader/package_reader.h"
#include "types/os_failure.h"
#include "vm/vm.h"
#include "xml/xml_fragment.h"
#include "xml/zip_archive.h"

namespace quarvid {

namespace {

// The parts to stream, found as the loader finds them: the workbook part the
// package relationships name (the usual name when they name none), its
// relationships beside it; and the workbook's date system. Failures of the
// caller's side, OSError texts all.
Result<StreamParts> stream_parts(const std::string& path, const std::optional<std::string>& sheet, bool& date1904) {
  // The archive lives only as long as this call; the worker is later given the path and the part
  // names, not this object.
  auto opened = ZipArchive::open_file(path);
  if (!opened) {
    // A more specific reason, when one is found for the file, replaces the archive's own error.
    if (auto reason = not_a_package_reason_of_file(path)) return fail(ErrorCode::File, std::move(*reason));
    return fail(std::move(opened.error()));
  }
  ZipArchive& archive = *opened;
  QV_TRY(check_zip_limits(archive));
  QV_ASSIGN_OR_RETURN(const std::string workbook_part, find_workbook_part(archive));
  QV_ASSIGN_OR_RETURN(auto workbook, read_zip_entry_string(archive, workbook_part));
  const auto entries = read_workbook_sheets(workbook);
  date1904 = read_date1904(workbook);
  QV_ASSIGN_OR_RETURN(auto rels, read_zip_entry_string(archive, relationships_part_of(workbook_part)));
  // Only worksheet relationships are kept, keyed by relationship id, so a sheet whose id is absent
  // here is a chart sheet or has a broken relationship.
  const auto targets = read_relationship_targets(rels, "/worksheet");
  const WorkbookSheetEntry* entry = nullptr;
  if (sheet) {
    // A sheet asked for by name may still be a chart sheet; that is caught at the target lookup
    // below.
    QV_ASSIGN_OR_RETURN(entry, select_stream_sheet(entries, *sheet));
  } else {
    // The first worksheet: a chart sheet before it has no rows.
    if (entries.empty()) return fail("Workbook has no sheets");
    const auto worksheet = std::ranges::find_if(
        entries, [&](const WorkbookSheetEntry& e) { return targets.find(e.rel_id) != targets.end(); });
    if (worksheet == entries.end()) return fail("Workbook has no worksheets to stream");
    entry = &*worksheet;
  }
  const auto target = targets.find(entry->rel_id);
  if (target == targets.end()) {
    const auto charts = chart_sheet_entries(entries, rels);
    // Compared by address: entry points into entries, as the chart list's elements do.
    if (std::ranges::find(charts, entry) != charts.end())
      return fail("sheet '" + entry->name + "' is a chart sheet, which has no rows: only worksheets are streamed");
    return fail("worksheet relationship is missing for " + entry->name);
  }
  const std::string folder = folder_of_part(workbook_part);
  StreamParts parts;
  QV_ASSIGN_OR_RETURN(parts.worksheet, resolve_worksheet_target(folder, target->second));
  const auto strings = relationship_target_of_type(rels, "/sharedStrings");
  // Without a shared strings relationship the conventional path is used, not resolved against the
  // workbook's folder.
  parts.shared_strings = strings ? resolve_target(folder, *strings) : std::string("xl/sharedStrings.xml");
  return parts;
}

}  // namespace

// The result points into entries, so that vector must outlive it unchanged. When two names share a
// key, the first wins.
Result<const WorkbookSheetEntry*> select_stream_sheet(const std::vector<WorkbookSheetEntry>& entries,
                                                      std::string_view wanted) {
  const std::string key = Vm::sheet_key(wanted);
  for (const WorkbookSheetEntry& entry : entries)
    if (Vm::sheet_key(entry.name) == key) return &entry;
  return fail("unknown sheet: " + std::string(wanted));
}

Result<std::string> resolve_worksheet_target(std::string_view folder, std::string_view target) {
  std::string joined;
  if (!target.empty() && target.front() == '/') {
    joined = target;
  } else {
    // Joined without a separator, so folder must be empty or end in '/': "xl/" and
    // "worksheets/sheet1.xml" give "xl/worksheets/sheet1.xml".
    joined = folder;
    joined.append(target);
  }
  bool escaped = false;
  std::string part = normalize_part_path(joined, &escaped);
  if (escaped) return fail("worksheet relationship escapes ZIP root: " + std::string(target));
  if (part.empty()) return fail("worksheet relationship has an empty target: " + std::string(target));
  return part;
}

Result<StreamReaderState> StreamReaderState::open(const std::string& path, const std::optional<std::string>& sheet,
                                                  std::optional<std::uint64_t> max_rows) {
  if (max_rows && *max_rows == 0) return fail("max_rows must be greater than zero");
  QV_TRY(check_path_text(path));
  if (is_opendocument_path(path))
    return fail(ErrorCode::File, "OpenDocument spreadsheets (.ods) are not streamed: load_workbook reads them");
  bool date1904 = false;
  // Whatever code a failure carried inside stream_parts, it leaves here as a File failure.
  QV_ASSIGN_OR_RETURN(auto parts, recode(stream_parts(path, sheet, date1904), ErrorCode::File));
  auto [sender, receiver] = StreamChannel::make(kStreamChannelCapacity);
  StreamReaderState state;
  state.date1904_ = date1904;
  state.receiver_.emplace(std::move(receiver));
  state.max_rows_ = max_rows;
  // Started last, so no earlier failure leaves a worker behind. It receives nothing that refers to
  // state, which can therefore be moved to the caller.
  start_stream_worker(path, std::move(parts), std::move(sender));
  return state;
}

Result<std::optional<WorksheetRow>> StreamReaderState::next() {
  // A loop, not a single fetch, because a message may carry no rows, or only a failure.
  while (receiver_ && batch_next_ == batch_.size()) {
    // Checked only once the batch is used up, so rows sent along with a failure come out first.
    // For three rows and a failure, calls one to three return rows, the fourth the failure, and
    // the next waits on the channel again.
    if (failure_) {
      Failure failure = std::move(*failure_);
      failure_.reset();
      return fail(std::move(failure));
    }
    auto message = receiver_->receive();
    if (!message) {
      close();
      break;
    }
    batch_ = std::move(message->rows);
    batch_next_ = 0;
    failure_ = std::move(message->failure);
  }
  if (!receiver_) return std::optional<WorksheetRow>();
  // The row is moved out, and the advancing index ensures its emptied slot is not read again.
  return std::optional<WorksheetRow>(std::move(batch_[batch_next_++]));
}

void StreamReaderState::count_row() {
  ++rows_read_;
  // With max_rows 2, the second counted row closes the reader. That row was already moved out of
  // the batch, so clearing the batch does not affect it.
  if (max_rows_ && rows_read_ >= *max_rows_) close();
}

void StreamReaderState::close() {
  // Destroying the receiver wakes a worker blocked on a full channel, and its send then fails.
  receiver_.reset();
  batch_.clear();
  batch_.shrink_to_fit();
  // Index and batch size are both zero again, the state next() takes as "nothing left". Calling
  // close() twice is harmless.
  batch_next_ = 0;
  failure_.reset();
}

}  // namespace quarvid

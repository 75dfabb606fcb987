#include "stream/stream_worker.h"

#include <new>
#include <system_error>
#include <thread>

#include "reader/workbook_parts.h"
#include "types/exception_state.h"
#include "xml/utf16_text.h"
#include "xml/zip_archive.h"
#include "xml/zip_entry_reader.h"

namespace quarvid {

namespace {

// Reads the rows and sends them; returns the failure that ended them, if any.
// Returns early (no failure) when the reader has gone.
Status stream_rows(const std::string& path, const StreamParts& parts, StreamChannel::Sender& sender) {
  QV_ASSIGN_OR_RETURN(auto archive, ZipArchive::open_file(path));
  QV_TRY(check_zip_limits(archive));
  // As the loader does, a package without a readable shared strings part has none.
  SharedStrings strings;
  if (auto sst = read_zip_entry_string(archive, parts.shared_strings)) strings = read_shared_strings(*sst);
  const auto index = archive.find(parts.worksheet);
  if (!index) return fail("specified file not found in archive");
  QV_ASSIGN_OR_RETURN(auto entry, ZipEntryReader::open(archive, *index));
  Utf8TextSource text(entry);
  WorksheetRowReader rows(text, strings);

  StreamBatch batch;
  std::uint64_t batch_begin = 0;
  std::size_t batch_values = 0;
  for (;;) {
    auto row = rows.next();
    if (!row || !*row) {
      // The rows read so far go first; a failure follows them in the same message.
      if (!row) batch.failure = std::move(row.error());
      if (!batch.rows.empty() || batch.failure) sender.send(std::move(batch));
      return {};
    }
    batch_values += (*row)->cells.size();
    batch.rows.push_back(std::move(**row));
    if (batch.rows.size() >= kStreamBatchRows || rows.offset() - batch_begin >= kStreamBatchXmlBytes ||
        batch_values >= kStreamBatchValues) {
      if (!sender.send(std::move(batch))) return {};
      batch = StreamBatch();
      batch_begin = rows.offset();
      batch_values = 0;
    }
  }
}

void stream_worker(std::string path, StreamParts parts, StreamChannel::Sender sender) noexcept {
  prepare_thread_for_exceptions();
  Failure failure;
  try {
    const Status status = stream_rows(path, parts, sender);
    if (status) return;
    failure = status.error();
  } catch (const std::bad_alloc&) {
    failure.message = "out of memory while streaming the worksheet";
  } catch (const std::exception& e) {
    failure.message = e.what();
  } catch (...) {
    failure.message = "the stream worker failed";
  }
  failure.code = ErrorCode::File;
  StreamBatch last;
  last.failure = std::move(failure);
  try {
    sender.send(std::move(last));
  } catch (...) {
    // Nothing left to tell it with; dropping the sender ends the stream.
  }
}

}  // namespace

void start_stream_worker(std::string path, StreamParts parts, StreamChannel::Sender sender) {
  try {
    std::thread(stream_worker, std::move(path), std::move(parts), std::move(sender)).detach();
  } catch (const std::system_error& e) {
    throw InternalError(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace quarvid

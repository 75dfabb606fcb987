#include "stream/stream_writer.h"

#include "types/cell_range.h"
#include "types/os_failure.h"
#include "types/unicode.h"
#include "vm/vm.h"
#include "writer/atomic_file.h"
#include "writer/ods_writer.h"
#include "writer/save_workbook.h"
#include "xml/zip_archive.h"
#include "xml/zip_records.h"

namespace quarvid {

namespace {

// The parts the rows go into and the shared strings they may refer to, in
// the package a save of a fresh workbook writes.
std::string_view sheet_part(StreamFormat format) {
  return format == StreamFormat::Ods ? "content.xml" : "xl/worksheets/sheet1.xml";
}
constexpr std::string_view kSharedStringsPart = "xl/sharedStrings.xml";

// The sheet part's data: its first chunk (the text before the rows), the
// rows written out, and its last chunk (the rows still held, and the text
// after them).
struct SheetStream {
  const DeflateChunk& head;
  const SpooledDeflate& body;
  const DeflateChunk& last;
};

// Writes the package a save of a fresh workbook writes, with the sheet part
// taken from `sheet` (and the shared strings from `shared_strings`, when
// given), entries in the same order, to a temporary file renamed over `path`
// at the end.
Status write_package(const std::string& path, StreamFormat format, const SheetStream& sheet,
                     const DeflateChunk* shared_strings) {
  Vm fresh;
  QV_ASSIGN_OR_RETURN(const std::string model,
                      format == StreamFormat::Ods ? build_ods_package(fresh)
                                                  : build_xlsx_package(fresh, to_lower(path).ends_with(".xlsm")));
  QV_ASSIGN_OR_RETURN(const ZipArchive archive, ZipArchive::open(model));
  QV_ASSIGN_OR_RETURN(AtomicFile file, AtomicFile::create(path));
  const ScratchFile* written = sheet.body.scratch();
  const std::uint64_t written_bytes = written ? written->size() : 0;
  std::vector<std::string> names;
  std::vector<ZipRecord> records;
  names.reserve(archive.entry_count());
  for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
    QV_ASSIGN_OR_RETURN(ZipEntryInfo info, archive.entry_info(i));
    names.push_back(std::move(info.name));
    ZipRecord record{.name = names.back(), .offset = file.written()};
    const bool is_sheet = record.name == sheet_part(format);
    std::optional<ZipDeflatedEntry> copied;
    std::string_view data;  // the entry's bytes as stored, but for the sheet's
    if (is_sheet) {
      record.crc = combine_crc(combine_crc(sheet.head.crc, sheet.body.crc(), sheet.body.size()), sheet.last.crc,
                               sheet.last.size);
      record.size = sheet.head.size + sheet.body.size() + sheet.last.size;
      record.compressed = sheet.head.out.size() + written_bytes + sheet.last.out.size();
    } else if (shared_strings && record.name == kSharedStringsPart) {
      record.crc = shared_strings->crc;
      record.size = shared_strings->size;
      data = shared_strings->out;
    } else {
      QV_ASSIGN_OR_RETURN(copied, archive.read_as_stored(i));
      if (!copied) throw InternalError("a part of a fresh workbook's package cannot be copied: " + names.back());
      record.stored = copied->stored;
      record.crc = copied->crc32;
      record.size = copied->size;
      data = copied->compressed;
    }
    if (!is_sheet) record.compressed = data.size();
    std::string header;
    append_zip_local_header(header, record);
    QV_TRY(file.write(header));
    if (is_sheet) {
      QV_TRY(file.write(sheet.head.out));
      if (written) QV_TRY(file.copy_from(written->fd(), 0, written_bytes));
      QV_TRY(file.write(sheet.last.out));
    } else {
      QV_TRY(file.write(data));
    }
    records.push_back(record);
  }
  std::string directory;
  append_zip_directory(directory, records, file.written());
  QV_TRY(file.write(directory));
  return file.commit();
}

}  // namespace

StreamWriterState::StreamWriterState(std::string path, std::uint64_t max_pending_bytes)
    : path_(std::move(path)), format_(stream_format_of(path_)), max_pending_bytes_(max_pending_bytes) {
  spool_.emplace(path_, kPackageDeflateLevel);
}

Result<StreamWriterState> StreamWriterState::create(std::string path, std::optional<std::uint64_t> max_pending_bytes) {
  const std::uint64_t limit = max_pending_bytes.value_or(kDefaultMaxPendingBytes);
  if (limit == 0) return fail("max_pending_bytes must be greater than zero");
  QV_TRY(check_path_text(path));
  return StreamWriterState(std::move(path), limit);
}

Status StreamWriterState::check_open() const {
  if (!open_) return fail("stream writer is closed");
  return {};
}

Status StreamWriterState::append(const std::vector<Value>& row) {
  QV_TRY(check_open());
  if (row.empty()) return fail("row must not be empty");
  if (row.size() > kMaxSheetColumns)
    return fail("row has " + std::to_string(row.size()) + " values; a sheet has " + std::to_string(kMaxSheetColumns) +
                " columns");
  if (extent_.rows >= kMaxSheetRows)
    return fail("stream writer is full: a sheet has " + std::to_string(kMaxSheetRows) + " rows");
  StreamedExtent extent = extent_;
  std::string text;
  append_streamed_row(text, format_, row, extent);
  if (text.size() > max_pending_bytes_)
    return fail(ErrorCode::Memory, "stream writer pending rows exceed the limit of " +
                                       std::to_string(max_pending_bytes_) + " bytes");
  // A full batch goes to the compressor once the one before it is written
  // out; the budget may call for that write even sooner.
  if (!buffer_.empty() && buffer_.size() + text.size() > std::min(max_pending_bytes_, kStreamBatchBytes)) {
    QV_TRY(spool_->flush());
    spool_->submit(buffer_);
  }
  if (pending_bytes() + text.size() > max_pending_bytes_) QV_TRY(spool_->flush());
  buffer_.append(text);
  extent_ = extent;
  return {};
}

Status StreamWriterState::close() {
  if (!open_) return {};
  QV_TRY(spool_->flush());
  const DeflateChunk head = deflate_chunk(streamed_sheet_head(format_, extent_), kPackageDeflateLevel, false);
  const DeflateChunk last =
      deflate_chunk(buffer_ + streamed_sheet_tail(format_, extent_), kPackageDeflateLevel, true);
  std::optional<DeflateChunk> strings;
  if (extent_.empty_text) strings = deflate_chunk(streamed_shared_strings(), kPackageDeflateLevel, true);
  const DeflateChunk* shared = strings ? &*strings : nullptr;
  for (const DeflateChunk* chunk : {&head, &last, shared})
    if (chunk && chunk->failure) return fail(*chunk->failure);
  QV_TRY(recode(write_package(path_, format_, SheetStream{head, *spool_, last}, shared), ErrorCode::File));
  open_ = false;
  extent_ = {};
  std::string().swap(buffer_);
  spool_.reset();  // its scratch file goes with it
  return {};
}

}  // namespace quarvid

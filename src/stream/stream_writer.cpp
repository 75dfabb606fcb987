#include "stream/stream_writer.h"

#include "types/checked_math.h"
#include "types/os_failure.h"
#include "vm/vm.h"
#include "writer/save_workbook.h"

namespace quarvid {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

std::uint64_t estimate_value_size(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Str: return saturating_add(kPendingValueBytes, value.as_str().size());
    case ValueKind::Array: {
      std::uint64_t sum = kPendingValueBytes;
      for (const Value& v : value.as_array()) sum = saturating_add(sum, estimate_value_size(v));
      return sum;
    }
    case ValueKind::VbaArray: {
      std::uint64_t sum = kPendingValueBytes;
      for (const Value& v : value.as_vba_array().elements) sum = saturating_add(sum, estimate_value_size(v));
      return sum;
    }
    case ValueKind::Record: {
      std::uint64_t sum = kPendingValueBytes;
      for (const auto& [name, v] : value.as_record())
        sum = saturating_add(sum, saturating_add(name.size(), estimate_value_size(v)));
      return sum;
    }
    default: return kPendingValueBytes;
  }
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

Status StreamWriterState::append(std::vector<Value> row) {
  QV_TRY(check_open());
  if (row.empty()) return fail("row must not be empty");
  std::uint64_t total = pending_bytes_;
  for (const Value& v : row) total = saturating_add(total, estimate_value_size(v));
  if (total > max_pending_bytes_)
    return fail(ErrorCode::Memory, "stream writer pending rows exceed the limit of " +
                                       std::to_string(max_pending_bytes_) + " bytes");
  rows_.push_back(std::move(row));
  pending_bytes_ = total;
  return {};
}

Status StreamWriterState::close() {
  if (!open_) return {};
  {
    // The workbook gets copies (texts are shared, not copied): the rows stay
    // here until the file is written, so a failed save loses nothing.
    Vm vm;
    QV_TRY(recode(vm.write_value_block("sheet1", 1, 1, rows_), ErrorCode::File));  // a fresh Vm's one sheet
    QV_TRY(recode(save_workbook(vm, path_), ErrorCode::File));
  }
  rows_.clear();
  rows_.shrink_to_fit();
  pending_bytes_ = 0;
  open_ = false;
  return {};
}

}  // namespace quarvid

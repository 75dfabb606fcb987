#include "xml/zip_writer.h"

#include <zip.h>

#include <deque>

namespace quarvid {

namespace {
constexpr zip_uint16_t kDosTime = 0;        // 00:00:00
constexpr zip_uint16_t kDosDate = 0x0021;   // 1980-01-01

std::string zip_error_text(zip_error_t* error) {
  const char* text = zip_error_strerror(error);
  return text ? text : "zip error";
}
}  // namespace

struct ZipWriter::Impl {
  zip_source_t* buffer = nullptr;  // the archive bytes, owned by us
  zip_t* archive = nullptr;
  // libzip reads entry data only when the archive is closed, so the data
  // must outlive every add() call.
  std::deque<std::string> payloads;
  std::string failure;
};

ZipWriter::ZipWriter() : impl_(std::make_unique<Impl>()) {
  zip_error_t error;
  zip_error_init(&error);
  impl_->buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!impl_->buffer) {
    impl_->failure = zip_error_text(&error);
    zip_error_fini(&error);
    return;
  }
  zip_source_keep(impl_->buffer);  // stays ours after the archive closes
  impl_->archive = zip_open_from_source(impl_->buffer, ZIP_TRUNCATE, &error);
  if (!impl_->archive) impl_->failure = zip_error_text(&error);
  zip_error_fini(&error);
}

ZipWriter::~ZipWriter() {
  if (impl_->archive) zip_discard(impl_->archive);
  if (impl_->buffer) zip_source_free(impl_->buffer);
}

Status ZipWriter::add(std::string_view name, std::string data, Method method, int deflate_level) {
  if (!impl_->failure.empty()) return fail(impl_->failure);
  if (!impl_->archive) return fail("archive already finished");
  impl_->payloads.push_back(std::move(data));
  const std::string& bytes = impl_->payloads.back();
  zip_source_t* source = zip_source_buffer(impl_->archive, bytes.data(), bytes.size(), 0);
  if (!source) return fail(zip_error_text(zip_get_error(impl_->archive)));
  const std::string entry_name(name);
  const zip_int64_t index =
      zip_file_add(impl_->archive, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    return fail(zip_error_text(zip_get_error(impl_->archive)));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  const zip_int32_t cm = method == Method::Stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
  if (zip_set_file_compression(impl_->archive, i, cm,
                               method == Method::Stored ? 0 : static_cast<zip_uint32_t>(deflate_level)) < 0 ||
      zip_file_set_dostime(impl_->archive, i, kDosTime, kDosDate, 0) < 0) {
    return fail(zip_error_text(zip_get_error(impl_->archive)));
  }
  return {};
}

Result<std::string> ZipWriter::finish() {
  if (!impl_->failure.empty()) return fail(impl_->failure);
  if (!impl_->archive) return fail("archive already finished");
  if (zip_close(impl_->archive) < 0) {
    std::string message = zip_error_text(zip_get_error(impl_->archive));
    zip_discard(impl_->archive);
    impl_->archive = nullptr;
    return fail(message);
  }
  impl_->archive = nullptr;
  impl_->payloads.clear();

  zip_source_t* src = impl_->buffer;
  if (zip_source_open(src) < 0) return fail(zip_error_text(zip_source_error(src)));
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) < 0 || !(st.valid & ZIP_STAT_SIZE)) {
    zip_source_close(src);
    return fail(zip_error_text(zip_source_error(src)));
  }
  std::string out(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t got = zip_source_read(src, out.data(), st.size);
  zip_source_close(src);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) return fail("could not read the archive buffer");
  return out;
}

}  // namespace quarvid

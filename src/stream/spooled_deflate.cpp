#include "stream/spooled_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <thread>

#include "xml/zip_writer.h"

namespace quarvid {

namespace {

// Two threads compress a batch faster than rows are turned into XML; each
// more would cost its compressor's memory for little time.
constexpr unsigned kMaxHelpers = 2;

}  // namespace

SpooledDeflate::SpooledDeflate(std::string target, int level) : target_(std::move(target)), level_(level) {}
SpooledDeflate::SpooledDeflate(SpooledDeflate&&) noexcept = default;
SpooledDeflate::~SpooledDeflate() {
  pool_.reset();  // joins the helpers before the chunks they may hold go
}

void SpooledDeflate::submit(std::string& text) {
  if (!batch_.empty()) throw InternalError("a batch is handed over before the one before it was written");
  if (!pool_) {
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned helpers = cores > 1 ? std::min(kMaxHelpers, cores) : 0;
    // One batch is in the pool at a time, so handing it over never waits.
    pool_ = std::make_unique<DeflatePool>(helpers, ZipWriter::kChunkBytes, SIZE_MAX);
  }
  // The chunks view the batch's text, which stays here until it is written out.
  batch_text_ = std::move(text);
  text.clear();
  const std::string_view all = batch_text_;
  for (std::size_t at = 0; at < all.size(); at += ZipWriter::kChunkBytes) {
    auto chunk = std::make_unique<DeflateChunk>();
    chunk->input = all.substr(at, ZipWriter::kChunkBytes);
    chunk->size = chunk->input.size();
    chunk->level = level_;
    chunk->last = false;
    batch_.push_back(std::move(chunk));
  }
  held_ = all.size();
  for (auto& chunk : batch_) pool_->submit(*chunk);
}

Status SpooledDeflate::flush() {
  if (batch_.empty()) return {};
  QV_TRY(pool_->drain());
  for (const auto& chunk : batch_)
    if (chunk->failure) return fail(*chunk->failure);
  if (!scratch_) {
    QV_ASSIGN_OR_RETURN(auto created, ScratchFile::create_beside(target_));
    scratch_.emplace(std::move(created));
  }
  std::string bytes;
  std::uint32_t crc = crc_;
  std::uint64_t size = size_;
  for (const auto& chunk : batch_) {
    bytes.append(chunk->out);
    crc = combine_crc(crc, chunk->crc, chunk->size);
    size += chunk->size;
  }
  QV_TRY(scratch_->append(bytes));
  crc_ = crc;
  size_ = size;
  batch_.clear();
  std::string().swap(batch_text_);
  held_ = 0;
  return {};
}

DeflateChunk deflate_chunk(std::string text, int level, bool last) {
  DeflateChunk chunk;
  chunk.owned = std::move(text);
  chunk.input = chunk.owned;
  chunk.size = chunk.owned.size();
  chunk.level = level;
  chunk.last = last;
  Deflater().run(chunk);
  return chunk;
}

std::uint32_t combine_crc(std::uint32_t a, std::uint32_t b, std::uint64_t b_size) {
  if (b_size == 0) return a;
  return static_cast<std::uint32_t>(crc32_combine(a, b, static_cast<z_off_t>(b_size)));
}

}  // namespace quarvid

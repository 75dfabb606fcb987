// Builds a ZIP archive in memory. Every entry carries the fixed timestamp
// 1980-01-01 00:00:00 (set as a DOS date, so the time zone never changes it),
// which makes saved packages reproducible byte for byte.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "types/result.h"

namespace quarvid {

class ZipWriter {
 public:
  enum class Method { Deflate, Stored };

  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds one entry; entries keep the order in which they were added.
  // `deflate_level` 0 means the codec's default.
  Status add(std::string_view name, std::string data, Method method = Method::Deflate,
             int deflate_level = 0);
  // Writes the central directory and returns the archive's bytes.
  Result<std::string> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarvid

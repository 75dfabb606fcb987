// The libzip handle behind a ZipArchive, shared by the archive and its
// entry readers; nothing outside src/xml/ includes this.
#pragma once

#include <zip.h>

#include <cstdint>
#include <optional>
#include <string>

#include "types/flat_map.h"

#include "xml/zip_archive.h"

namespace quarvid {

struct ZipArchive::Impl {
  zip_t* zip = nullptr;
  // Entry names with '\' read as '/', looked up exactly and with ASCII case
  // folded (the first index wins); `duplicate` is the first name met twice.
  FlatMap<std::string, std::uint64_t> by_name;
  FlatMap<std::string, std::uint64_t> by_folded_name;
  std::optional<std::string> duplicate;
  // Fills the tables above; only for archives within the entry limit (a
  // larger one is refused before anything is looked up).
  void index_entry_names();
  ~Impl() {
    if (zip != nullptr) zip_discard(zip);
  }
};

}  // namespace quarvid

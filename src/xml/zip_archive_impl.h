// The libzip handle behind a ZipArchive, shared by the archive and its
// entry readers; nothing outside src/xml/ includes this.
#pragma once

#include <zip.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  // Every entry's name as its directory record holds it, byte for byte (the
  // reader hands names out as C strings, cut at a NUL, and decodes names it
  // takes for CP437); empty when the directory could not be walked here.
  std::vector<std::string> raw_names;
  // Keeps names read from the directory when they are one per entry.
  void take_raw_names(std::vector<std::string> names) {
    if (names.size() == entry_count()) raw_names = std::move(names);
  }
  // Fills the tables above; only for archives within the entry limit (a
  // larger one is refused before anything is looked up).
  void index_entry_names();
  std::uint64_t entry_count() const {
    const zip_int64_t n = zip_get_num_entries(zip, 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
  }
  ~Impl() {
    if (zip != nullptr) zip_discard(zip);
  }
};

}  // namespace quarvid

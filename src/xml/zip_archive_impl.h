// The libzip handle behind a ZipArchive, shared by the archive and its
// entry readers; nothing outside src/xml/ includes this.
#pragma once

#include <zip.h>

#include "xml/zip_archive.h"

namespace quarvid {

struct ZipArchive::Impl {
  zip_t* zip = nullptr;
  ~Impl() {
    if (zip != nullptr) zip_discard(zip);
  }
};

}  // namespace quarvid

// Telling an encrypted workbook from a broken one, so that a password
// protected file is refused with a message that says so rather than with the
// archive reader's complaint about bytes it cannot decode.
#pragma once

#include <string>
#include <string_view>

#include "xml/zip_archive.h"

namespace quarvid {

// "workbook is encrypted (password protected)".
std::string encrypted_workbook_error();

// An OOXML workbook saved with a password is no ZIP archive but a compound
// file holding an "EncryptedPackage" stream.
bool is_encrypted_ooxml_container(std::string_view bytes);

// An OpenDocument file whose manifest gives encryption data for an entry.
bool has_encrypted_ods_entries(const ZipArchive& archive);

}  // namespace quarvid

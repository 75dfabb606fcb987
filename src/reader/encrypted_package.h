// Telling a file that is no workbook package (an empty file, a workbook
// encrypted with a password) from a broken one, so that such a file is
// refused with a message that says so rather than with the archive reader's
// complaint about bytes it cannot decode.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "xml/zip_archive.h"

namespace quarvid {

// "workbook is encrypted (password protected)".
std::string encrypted_workbook_error();
// "not a workbook (empty file)".
std::string empty_workbook_error();

// Why the workbook file `bytes` (or the one at `path`, read a piece at a
// time: the stream reader holds no file in memory) is no package: empty, or
// encrypted (an OOXML workbook saved with a password is no ZIP archive but a
// compound file holding an "EncryptedPackage" stream); none when neither
// holds. One message for the loader and the stream reader alike.
std::optional<std::string> not_a_package_reason(std::string_view bytes);
std::optional<std::string> not_a_package_reason_of_file(const std::string& path);

// An OpenDocument file whose manifest gives encryption data for an entry.
bool has_encrypted_ods_entries(const ZipArchive& archive);

}  // namespace quarvid

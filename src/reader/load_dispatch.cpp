#include "reader/package_reader.h"

#include <unicode/unistr.h>

namespace quarvid {

namespace {

std::string lower_case(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
  return out;
}

}  // namespace

Result<LoadedWorkbook> load_workbook_path(const std::string& path) {
  const std::string lower = lower_case(path);
  const bool ods = lower.size() >= 4 && lower.ends_with(".ods");
  const bool ooxml = lower.size() >= 5 && (lower.ends_with(".xlsx") || lower.ends_with(".xlsm"));
  if (!ods && !ooxml) return fail("unsupported file format: " + path);
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail(bytes.error());
  LoadedWorkbook out;
  {
    auto archive = ZipArchive::open(*bytes);
    if (!archive) return fail(archive.error());
    if (ods) {
      auto sheets = read_ods(*archive);
      if (!sheets) return fail(sheets.error());
      out.sheets = std::move(*sheets);
    } else {
      auto contents = read_xlsx(*archive);
      if (!contents) return fail(contents.error());
      out.sheets = std::move(contents->sheets);
    }
  }
  if (ooxml) out.package_bytes = std::move(*bytes);
  return out;
}

}  // namespace quarvid

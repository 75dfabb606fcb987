/*
 * Finds a loaded workbook's defined names by going back to its package bytes: the archive is
 * opened, checked against the ZIP limits, and its workbook part read and parsed. Nothing is kept
 * between calls, so each one repeats that work.
 */
#include "reader/defined_names.h"

#include <optional>

#include "reader/package_reader.h"
#include "reader/workbook_parts.h"
#include "types/unicode.h"
#include "xml/zip_archive.h"

namespace quarvid {

Result<std::map<std::string, std::string>> defined_names(const Vm& vm) {
  std::map<std::string, std::string> names;
  if (!vm.source_path) return names;
  const std::string& path = *vm.source_path;
  auto failed = [&](const Failure& cause) {
    return fail(ErrorCode::File, "cannot read '" + path + "': " + cause.message);
  };
  // The snapshot taken at load; a workbook without one reads its file.
  std::optional<std::string> read;
  if (!vm.source_bytes) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return failed(bytes.error());
    read = std::move(*bytes);
  }
  // Without a snapshot `read` was filled above, so the dereference holds; it is declared outside
  // that branch to outlive this reference.
  const std::string& bytes = vm.source_bytes ? *vm.source_bytes : *read;
  auto archive = ZipArchive::open(bytes);
  if (!archive) return failed(archive.error());
  if (auto ok = check_zip_limits(*archive); !ok) return failed(ok.error());
  auto part = find_workbook_part(*archive);
  if (!part) return failed(part.error());
  const auto index = archive->find(*part);
  if (!index) return names;
  auto data = archive->read(*index);
  if (!data) return failed(data.error());
  if (!is_valid_utf8(*data)) return names;
  // A name given twice keeps its later text.
  for (auto& [name, text] : read_defined_names(*data)) names.insert_or_assign(std::move(name), std::move(text));
  return names;
}

}  // namespace quarvid

#include "writer/defined_names.h"

#include <optional>
#include <set>

#include "reader/package_reader.h"
#include "reader/workbook_parts.h"
#include "types/unicode.h"
#include "writer/kept_workbook.h"
#include "writer/sheet_parts.h"
#include "writer/source_view.h"
#include "writer/workbook_xml.h"
#include "xml/zip_archive.h"

namespace quarvid {

Result<std::map<std::string, std::string>> defined_names(const Vm& vm) {
  std::map<std::string, std::string> names;
  if (!has_source_package(vm)) return names;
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
  // The names are listed on the sheets' plans only for their names and
  // autofilters, so the part names a real save would pick do not matter.
  SheetPartCounters counters;
  const std::vector<SheetPartPlan> plans = assign_sheet_parts(vm, vm.sheet_order(), counters, {});
  const KeptWorkbookXml kept = read_kept_workbook_xml(vm, *data);
  std::string written = written_defined_names_xml(vm, plans, kept.defined_names).value_or("");
  // A name scoped to a sheet the model does not hold is written with that
  // sheet when it is one a save keeps (a chart, macro or dialog sheet); a
  // worksheet the model does not hold was deleted, its names with it.
  if (!kept.other_scoped_names.empty()) {
    std::optional<std::string> rels;
    if (const auto at = archive->find(relationships_part_of(*part))) {
      auto text = archive->read(*at);
      if (!text) return failed(text.error());
      rels = std::move(*text);
    }
    const std::set<std::string> others = other_sheet_relationship_ids(rels.value_or(""));
    for (const OtherScopedName& name : kept.other_scoped_names)
      if (others.contains(kept.source_sheets[name.position].rel_id)) written.append(name.element);
  }
  for (DefinedNameEntry& e : read_defined_names(written)) names.insert_or_assign(std::move(e.name), std::move(e.text));
  return names;
}

}  // namespace quarvid

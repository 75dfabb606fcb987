#include "writer/defined_names.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "reader/package_reader.h"
#include "reader/workbook_parts.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "writer/kept_workbook.h"
#include "writer/sheet_parts.h"
#include "writer/source_view.h"
#include "writer/workbook_xml.h"
#include "xml/xml_fragment.h"
#include "xml/xml_tokenizer.h"
#include "xml/zip_archive.h"

namespace quarvid {
namespace {

// The source package opened again, with its workbook part as text: none
// when the workbook has no .xlsx or .xlsm source, or its workbook part is
// missing or not UTF-8.
struct SourceWorkbook {
  std::unique_ptr<const std::string> read;  // the file's bytes, when there is no snapshot: the archive reads them
  std::optional<ZipArchive> archive;
  std::string part;
  std::string text;
};

Result<std::optional<SourceWorkbook>> read_source_workbook(const Vm& vm) {
  if (!has_source_package(vm)) return std::nullopt;
  const std::string& path = *vm.source_path;
  auto failed = [&](const Failure& cause) {
    return fail(ErrorCode::File, "cannot read '" + path + "': " + cause.message);
  };
  std::optional<SourceWorkbook> source(std::in_place);
  // The snapshot taken at load; a workbook without one reads its file.
  if (!vm.source_bytes) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return failed(bytes.error());
    source->read = std::make_unique<const std::string>(std::move(*bytes));
  }
  const std::string& bytes = vm.source_bytes ? *vm.source_bytes : *source->read;
  auto archive = ZipArchive::open(bytes);
  if (!archive) return failed(archive.error());
  if (auto ok = check_zip_limits(*archive); !ok) return failed(ok.error());
  auto part = find_workbook_part(*archive);
  if (!part) return failed(part.error());
  const auto index = archive->find(*part);
  if (!index) return std::nullopt;
  auto data = archive->read(*index);
  if (!data) return failed(data.error());
  if (!is_valid_utf8(*data)) return std::nullopt;
  source->archive = std::move(*archive);
  source->part = std::move(*part);
  source->text = std::move(*data);
  return source;
}

}  // namespace

Result<std::map<std::string, std::string>> defined_names(const Vm& vm) {
  std::map<std::string, std::string> names;
  QV_ASSIGN_OR_RETURN(std::optional<SourceWorkbook> source, read_source_workbook(vm));
  if (!source) return names;
  // The names are listed on the sheets' plans only for their names and
  // autofilters, so the part names a real save would pick do not matter.
  SheetPartCounters counters;
  const std::vector<SheetPartPlan> plans = assign_sheet_parts(vm, vm.sheet_order(), counters, {});
  const KeptWorkbookXml kept = read_kept_workbook_xml(vm, source->text);
  std::string written = written_defined_names_xml(vm, plans, kept.defined_names).value_or("");
  // A name scoped to a sheet the model does not hold is written with that
  // sheet when it is one a save keeps (a chart, macro or dialog sheet); a
  // worksheet the model does not hold was deleted, its names with it.
  if (!kept.other_scoped_names.empty()) {
    std::optional<std::string> rels;
    if (const auto at = source->archive->find(relationships_part_of(source->part))) {
      auto text = source->archive->read(*at);
      if (!text) return fail(ErrorCode::File, "cannot read '" + *vm.source_path + "': " + text.error().message);
      rels = std::move(*text);
    }
    const std::set<std::string> others = other_sheet_relationship_ids(rels.value_or(""));
    for (const OtherScopedName& name : kept.other_scoped_names)
      if (others.contains(kept.source_sheets[name.position].rel_id)) written.append(name.element);
  }
  for (DefinedNameEntry& e : read_defined_names(written)) names.insert_or_assign(std::move(e.name), std::move(e.text));
  return names;
}

Result<std::vector<SheetDefinedName>> sheet_defined_names(const Vm& vm, std::string_view sheet_key) {
  std::vector<SheetDefinedName> names;
  // Most sheets have none: the package is read only for one that has.
  const SheetEntry* entry = vm.entry(sheet_key);
  if (entry == nullptr || !entry->source || !entry->source->loaded_name) return names;
  const std::string loaded_key = Vm::sheet_key(*entry->source->loaded_name);
  if (std::none_of(vm.source_defined_names.begin(), vm.source_defined_names.end(),
                   [&](const SourceDefinedName& n) { return n.sheet && Vm::sheet_key(*n.sheet) == loaded_key; }))
    return names;
  QV_ASSIGN_OR_RETURN(std::optional<SourceWorkbook> source, read_source_workbook(vm));
  if (!source) return names;
  const auto& order = vm.sheet_order();
  const auto position = static_cast<std::uint32_t>(std::find(order.begin(), order.end(), sheet_key) - order.begin());
  // The kept names scope each to its sheet's place in the sheet order now.
  const KeptWorkbookXml kept = read_kept_workbook_xml(vm, source->text);
  if (!kept.defined_names) return names;
  for (const DefinedNameElement& e : find_defined_name_elements(*kept.defined_names)) {
    const std::string_view xml = e.xml;
    const std::string_view start_tag = xml.substr(0, e.content_start);
    if (e.content_end == e.content_start && start_tag.ends_with("/>")) continue;  // no text: no name
    const std::optional<std::string> scope = get_attribute(start_tag, "localSheetId");
    if (!scope || parse_whole_number<std::uint32_t>(*scope) != position) continue;
    const std::optional<std::string> name = get_attribute(start_tag, "name");
    if (!name) continue;
    names.push_back(SheetDefinedName{*name, unescape_xml_text(xml.substr(e.content_start, e.content_end - e.content_start)),
                                     std::string(start_tag), std::string(xml.substr(e.content_end))});
  }
  return names;
}

Result<std::vector<std::string>> source_defined_name_texts(const Vm& vm) {
  std::vector<std::string> texts;
  if (vm.source_defined_names.empty()) return texts;
  QV_ASSIGN_OR_RETURN(std::optional<SourceWorkbook> source, read_source_workbook(vm));
  if (!source) return texts;
  for (const DefinedNameElement& e : find_defined_name_elements(source->text))
    texts.push_back(unescape_xml_text(std::string_view(e.xml).substr(e.content_start, e.content_end - e.content_start)));
  return texts;
}

}  // namespace quarvid

#include "writer/save_workbook.h"

#include <set>

#include "reader/workbook_parts.h"
#include "types/interrupt_watch.h"
#include "types/os_failure.h"
#include "types/unicode.h"
#include "vm/vm.h"
#include "writer/atomic_file.h"
#include "writer/carried_parts.h"
#include "writer/carried_sheet_fragments.h"
#include "writer/content_types.h"
#include "writer/copied_sheet_parts.h"
#include "writer/kept_workbook.h"
#include "writer/ods_writer.h"
#include "writer/rels_xml.h"
#include "writer/replay_shifts.h"
#include "writer/shared_strings.h"
#include "writer/sheet_parts.h"
#include "writer/source_view.h"
#include "writer/style_index.h"
#include "writer/table_xml.h"
#include "writer/workbook_xml.h"
#include "writer/worksheet_xml.h"
#include "xml/xml_out.h"
#include "xml/xml_well_formed.h"
#include "xml/zip_archive.h"
#include "xml/zip_writer.h"

namespace quarvid {

namespace {

// The parts every package gets, at these names.
constexpr std::string_view kContentTypesPart = "[Content_Types].xml";
constexpr std::string_view kPackageRelsPart = "_rels/.rels";
constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
constexpr std::string_view kWorkbookRelsPart = "xl/_rels/workbook.xml.rels";
constexpr std::string_view kSharedStringsPart = "xl/sharedStrings.xml";
constexpr std::string_view kStylesPart = "xl/styles.xml";

// A part copied as stored of at least this many bytes is checked ahead of
// its place in the archive (a smaller one is checked in a moment, and its
// bytes may live inside its string, which moving it changes).
constexpr std::size_t kCheckAheadBytes = std::size_t{64} << 10;

// The styles base text: the source's styles part, else the built-in sheet.
// A source part that is not well-formed is not patched (its damage would be
// written again): the cells' style indices then lie past the built-in list
// and are written with the default style.
std::string_view styles_base(const SourceView& source) {
  auto styles = source.entries.find(source.layout.styles_part);
  if (styles == source.entries.end() ||
      !is_well_formed_xml_document(styles->second, ForbiddenCharacters::DroppedLater))
    return kBuiltinStylesheet;
  return styles->second;
}

}  // namespace

Result<std::string> build_xlsx_package(const Vm& vm, bool macro_enabled) {
  const std::vector<std::string> order = vm.sheet_order();
  QV_ASSIGN_OR_RETURN(SourceView source, read_source_view(vm));

  bool vba_kept = false;
  if (macro_enabled)
    for (const auto& [name, bytes] : source.entries)
      if (is_vba_project_part(name)) vba_kept = true;

  // Sheet parts are written by the worksheet writer only, wherever they lie.
  std::set<std::string> sheet_parts;
  for (const auto& [key, entry] : vm.entries())
    if (std::optional<std::string> part = sheet_text_part(vm, entry)) sheet_parts.insert(std::move(*part));
  // Between the steps, and inside those that grow with the workbook, the
  // host may stop the save (types/interrupt_watch.h).
  QV_TRY(interrupt_point());
  QV_ASSIGN_OR_RETURN(auto tables, write_table_parts(vm, source.present ? &source.entries : nullptr));
  QV_TRY(interrupt_point());
  CarriedParts carried = carry_source_entries(source, macro_enabled, sheet_parts, tables);
  // The archive's threads check the large parts copied as stored (pictures)
  // while the parts before them are made.
  ZipWriter zip;
  for (const auto& [name, bytes] : carried.entries) {
    const auto stored = source.deflated.find(name);
    if (!bytes.empty() || stored == source.deflated.end()) continue;
    const ZipDeflatedEntry& entry = stored->second;
    if (entry.compressed.size() >= kCheckAheadBytes)
      zip.check_ahead(name, entry.compressed, entry.crc32, entry.size,
                      entry.stored ? ZipWriter::Method::Stored : ZipWriter::Method::Deflate);
  }
  QV_TRY(interrupt_point());
  const SharedStringTable strings = gather_shared_strings(vm, order, shared_strings_kept_for(source, carried));
  QV_TRY(interrupt_point());
  const auto kept_workbook_rels = read_kept_rels(source.entries, source.layout.workbook_rels_part, source.layout.folder,
                                                 carried.carried_source_names,
                                                 {"worksheet", "sharedStrings", "styles", "vbaProject"}, "xl/");
  const auto kept_package_rels = read_kept_rels(source.entries, source.layout.package_rels_part, "",
                                                carried.carried_source_names, {"officeDocument"});

  std::vector<std::string> entry_names;
  for (const auto& [name, bytes] : source.entries) entry_names.push_back(name);
  SheetPartCounters counters = initial_sheet_part_counters(vm, source.present ? &entry_names : nullptr);
  std::vector<OtherSheet> others = read_other_sheets(source);
  for (const OtherSheet& other : others)
    if (other.numeric_sheet_id) counters.sheet_id = std::max<std::uint64_t>(counters.sheet_id, *other.numeric_sheet_id);
  // The parts written besides the sheets: a sheet whose recorded part name
  // is one of these (a hostile or broken relationship) gets a new name.
  std::set<std::string> taken;
  for (std::string_view name :
       {kContentTypesPart, kPackageRelsPart, kWorkbookPart, kWorkbookRelsPart, kSharedStringsPart, kStylesPart})
    taken.insert(ascii_lower(name));
  for (const auto& [name, bytes] : carried.entries) taken.insert(ascii_lower(name));
  for (const NewTablePart& part : tables.new_parts) taken.insert(ascii_lower(part.part_name));
  for (const auto& [key, copy] : source.copied_sheets)
    for (const auto& [name, bytes] : copy.entries) taken.insert(ascii_lower(name));
  const std::vector<SheetPartPlan> plans = assign_sheet_parts(vm, order, counters, taken);
  add_copied_sheet_parts(plans, source.copied_sheets, carried, source.deflated);
  add_new_table_parts(plans, tables, carried);

  QV_TRY(interrupt_point());
  const WorkbookRels workbook_rels = write_rels_xml(plans, vba_kept, kept_workbook_rels);
  const KeptWorkbookXml kept_workbook =
      kept_workbook_for_save(vm, source, std::move(others), workbook_rels.renamed_ids, workbook_has_formulas(vm));
  std::string workbook_xml = write_workbook_xml(vm, plans, kept_workbook);
  QV_TRY(interrupt_point());
  QV_ASSIGN_OR_RETURN(auto styles, write_styles_part(vm, styles_base(source)));
  QV_TRY(interrupt_point());
  // The kept workbook part keeps its date system; Date values follow it.
  const bool date1904 = source.workbook_text && read_date1904(*source.workbook_text);

  auto add = [&](std::string_view name, std::string data) {
    return zip.add(name, std::move(data), ZipWriter::Method::Deflate, kPackageDeflateLevel);
  };
  // The parts built here may hold kept source text; carried parts are
  // written as they came.
  auto add_built = [&](std::string_view name, std::string data) {
    drop_characters_xml_forbids(data);
    return add(name, std::move(data));
  };
  // The large parts (sheets, shared strings) go into the archive piece by
  // piece, compressed as they are written; a piece never ends inside an
  // element or a character, so it is cleaned alone.
  auto add_piece = [&](std::string& piece) -> Status {
    QV_TRY(interrupt_point());
    drop_characters_xml_forbids(piece);
    return zip.write(piece);
  };
  QV_TRY(add_built(kContentTypesPart, write_content_types_xml(macro_enabled, plans, carried.overrides)));
  QV_TRY(add_built(kPackageRelsPart, write_package_rels_xml(kept_package_rels)));
  QV_TRY(add_built(kWorkbookPart, std::move(workbook_xml)));
  QV_TRY(add_built(kWorkbookRelsPart, workbook_rels.text));
  std::optional<std::set<std::string>> rule_ids;  // read once a copy needs them
  for (const SheetPartPlan& plan : plans) {
    QV_TRY(interrupt_point());
    KeptSheetXml kept = kept_sheet_xml(source, plan, carried);
    const SheetEntry* entry = vm.entry(plan.key);
    if (const std::optional<TextHost> host = entry ? sheet_text_host(vm, *entry) : std::nullopt) {
      if (host->is_copy()) {
        if (!rule_ids) rule_ids = extension_rule_ids(source.worksheet_texts);
        keep_as_copy(kept, *rule_ids);
      }
      carry_kept_sheet_fragments(vm, *host, kept);
      if (source.references_moved || host->is_copy()) carry_sheet_fragments(part_carry(vm, *host), kept);
    }
    QV_TRY(zip.begin(plan.part_name, kPackageDeflateLevel));
    QV_TRY(write_worksheet_xml(vm, plan.key, strings, kept, sheet_style_indices(styles, plan.key), date1904,
                               add_piece));
    zip.end();
  }
  QV_TRY(zip.begin(kSharedStringsPart, kPackageDeflateLevel));
  QV_TRY(write_shared_strings_xml(strings, add_piece));
  zip.end();
  QV_TRY(add_built(kStylesPart, std::move(styles.text)));
  for (auto& [name, bytes] : carried.entries) {
    QV_TRY(interrupt_point());
    // A part carried over as it was keeps its stored bytes.
    auto stored = source.deflated.find(name);
    if (stored != source.deflated.end() && bytes.empty()) {
      ZipDeflatedEntry& entry = stored->second;
      QV_TRY(zip.add_deflated(name, std::move(entry.compressed), entry.crc32, entry.size,
                              entry.stored ? ZipWriter::Method::Stored : ZipWriter::Method::Deflate));
    } else {
      QV_TRY(add(name, std::move(bytes)));
    }
  }
  return zip.finish();
}

Status save_xlsx(const Vm& vm, const std::string& path) {
  const bool macro_enabled = to_lower(path).ends_with(".xlsm");
  QV_ASSIGN_OR_RETURN(const std::string bytes, build_xlsx_package(vm, macro_enabled));
  return write_file_atomically(path, bytes);
}

bool save_drops_vba_project(const Vm& vm, std::string_view path) {
  if (!has_source_package(vm) || to_lower(path).ends_with(".xlsm")) return false;
  const auto archive =
      vm.source_bytes ? ZipArchive::open(*vm.source_bytes) : ZipArchive::open_file(*vm.source_path);
  if (!archive) return false;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    const auto info = archive->entry_info(i);
    if (info && is_vba_project_part(info->name)) return true;
  }
  return false;
}

std::string vba_project_dropped_warning(std::string_view path) {
  return std::string(path) +
         ": the workbook's macros (its VBA project) were not saved: only a macro-enabled .xlsm file holds them";
}

Status save_workbook(const Vm& vm, const std::string& path) {
  // A target the save would refuse at its end is refused before the work.
  QV_TRY(check_save_target(path));
  if (to_lower(path).ends_with(".ods")) return prefer_stop(save_ods(vm, path));
  return prefer_stop(save_xlsx(vm, path));
}

}  // namespace quarvid

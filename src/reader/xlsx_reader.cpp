#include <algorithm>
#include <memory>

#include "types/background_release.h"
#include "types/flat_map.h"
#include "types/interrupt_watch.h"

#include "reader/package_reader.h"
#include "formula/shared_formula.h"
#include "reader/sheet_feature_readers.h"
#include "reader/workbook_parts.h"
#include "reader/worksheet_reader.h"
#include "types/merge_sort.h"
#include "types/number_text.h"
#include "vm/cell_key.h"
#include "xml/prefetched_source.h"
#include "xml/utf16_text.h"
#include "xml/zip_entry_reader.h"
#include "xml/xml_fragment.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"
#include "xml/xml_well_formed.h"

namespace quarvid {

namespace {

// False when the package has no entry `name`; otherwise `name` becomes the
// entry's own name, whose letter case may differ from the relationship's.
Result<bool> take_entry_name(const ZipArchive& archive, std::string& name) {
  if (archive.has_exact_name(name)) return true;  // the usual case: the name as written
  const auto index = archive.find(name);
  if (!index) return false;
  QV_ASSIGN_OR_RETURN(auto info, archive.entry_info(*index));
  name = std::move(info.name);
  return true;
}

// A part the package may leave out: nothing when there is no such entry. An
// entry that is there but cannot be read (a checksum failure, bytes that are
// not UTF-8) fails, naming it: leaving out what it holds would lose data
// without a word. `name` becomes the entry's own name.
Result<std::optional<std::string>> read_optional_part(const ZipArchive& archive, std::string& name) {
  QV_ASSIGN_OR_RETURN(const bool present, take_entry_name(archive, name));
  if (!present) return std::optional<std::string>();
  QV_ASSIGN_OR_RETURN(auto text, read_zip_entry_string(archive, name));
  return std::optional<std::string>(std::move(text));
}


// Each table part is read once per workbook (`seen` holds the parts read).
Result<std::vector<Table>> read_sheet_tables(const ZipArchive& archive, std::string_view sheet_xml,
                                             std::string_view part_path, FlatSet<std::string>& seen) {
  std::vector<Table> tables;
  const auto parts = find_element_xml(sheet_xml, "tableParts");
  if (!parts) return tables;
  std::vector<std::string> ids;
  XmlReader reader(*parts);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
    if (ev.is_start_or_empty() && local_name(ev.name) == "tablePart") {
      if (auto id = attribute_value(ev.attr_text, "id")) ids.push_back(std::move(*id));
    }
  }
  if (ids.empty()) return tables;
  std::string rels_part = relationships_part_of(part_path);
  QV_ASSIGN_OR_RETURN(const auto rels, read_optional_part(archive, rels_part));
  if (!rels) return tables;
  const auto targets = read_relationship_targets(*rels, "/table");
  // Targets are relative to the sheet part's folder, however the
  // relationships part's name spells "_rels".
  const std::string base = folder_of_part(part_path);
  for (const std::string& id : ids) {
    const auto it = targets.find(id);
    if (it == targets.end()) continue;
    std::string table_part = resolve_target(base, it->second);
    QV_ASSIGN_OR_RETURN(const bool present, take_entry_name(archive, table_part));
    if (!present || !seen.insert(table_part).second) continue;
    QV_ASSIGN_OR_RETURN(const auto xml, read_zip_entry_string(archive, table_part));
    QV_ASSIGN_OR_RETURN(auto table, read_table_part(xml, std::move(table_part)));
    if (table) tables.push_back(std::move(*table));
  }
  return tables;
}

// A shared formula whose master cannot be read: its followers keep their
// values and the group is kept whole beside the cells, to be written back as
// it was read. The master must be the first cell of the range the group
// spans (applications write it there); the followers are stored, empty when
// they had no value, so that the writer meets them.
void keep_unreadable_shared(WorksheetData& data, std::uint64_t master_key, std::string text, std::string reason,
                            std::vector<std::uint64_t>& followers) {
  merge_sort(followers, [](std::uint64_t a, std::uint64_t b) { return a < b; });
  followers.erase(std::unique(followers.begin(), followers.end()), followers.end());
  const std::uint32_t r1 = key_row(master_key), c1 = key_col(master_key);
  CellRange box{r1, c1, r1, c1};
  for (const std::uint64_t key : followers) {
    const std::uint32_t row = key_row(key), col = key_col(key);
    if (row < r1 || col < c1) return;  // the master does not come first: the followers keep their values only
    box.r2 = std::max(box.r2, row);
    box.c2 = std::max(box.c2, col);
  }
  auto group = std::make_shared<UnreadableSharedFormula>();
  group->text = std::move(text);
  group->reason = std::move(reason);
  if (followers.size() + 1 < box.cell_count()) {
    group->followers.reserve(followers.size());
    for (const std::uint64_t key : followers) group->followers.push_back(CellPos{key_row(key) - r1, key_col(key) - c1});
  }
  for (const std::uint64_t key : followers)
    if (data.cells.find(key_row(key), key_col(key)) == nullptr) data.cells.put(key_row(key), key_col(key), Cell());
  ArrayFormula kept;
  kept.ref = box;
  kept.kind = ArrayKind::UnreadableShared;
  kept.shared = std::move(group);
  data.array_formulas.append_loaded(kept);
}

// Gives each cell that uses a shared formula the master's text moved by the
// cell's offset from the master (each master parsed once), a reference that
// would leave the sheet written "#REF!" as applications copy it. The copies
// count against the budget; false when they would pass it.
Result<bool> expand_shared_formulas(WorksheetData& data, std::uint64_t& budget) {
  if (data.shared_uses.empty()) return true;
  struct Master {
    std::optional<SharedFormula> formula;
    std::string reason;                    // why it cannot be read
    std::vector<std::uint64_t> followers;  // of one that cannot be read
  };
  FlatMap<std::uint32_t, Master> prepared;
  std::uint64_t turn = 0;
  for (const SharedFormulaUse& use : data.shared_uses) {
    QV_TRY(interrupt_every(turn++));
    const auto master = data.shared_masters.find(use.si);
    if (master == data.shared_masters.end() || master->second.key == use.key) continue;
    auto [it, fresh] = prepared.try_emplace(use.si);
    if (fresh) {
      auto read = SharedFormula::read(master->second.text);
      if (read) it->second.formula = std::move(*read);
      else it->second.reason = std::move(read.error().message);
    }
    if (!it->second.formula) {
      it->second.followers.push_back(use.key);
      continue;
    }
    const std::uint64_t master_key = master->second.key;
    const std::int64_t dr = std::int64_t{key_row(use.key)} - std::int64_t{key_row(master_key)};
    const std::int64_t dc = std::int64_t{key_col(use.key)} - std::int64_t{key_col(master_key)};
    std::string text = it->second.formula->copied(dr, dc);
    if (text.size() > budget) return false;
    budget -= text.size();
    const std::uint32_t row = key_row(use.key), col = key_col(use.key);
    // The master's spelling serves its copies: it tells each name's
    // prefixes, and the copies differ from it in references only.
    Cell cell(data.cells.value_at(row, col));
    cell.set_read_formula(text, master->second.file_spelling);
    data.cells.put(row, col, std::move(cell));
  }
  for (auto& [si, master] : prepared) {
    if (master.formula || master.followers.empty()) continue;
    const WorksheetData::SharedMaster& kept = data.shared_masters.find(si)->second;
    keep_unreadable_shared(data, kept.key, kept.text, std::move(master.reason), master.followers);
  }
  return true;
}

// The cell style names a new workbook has (never destroyed: a load may run
// while the process ends).
const std::vector<std::string>& new_workbook_style_names() {
  static const std::vector<std::string>* const kNames = new std::vector<std::string>(Vm().cell_style_names);
  return *kNames;
}

std::optional<std::uint64_t> first_offset(std::initializer_list<std::optional<std::uint64_t>> offsets) {
  std::optional<std::uint64_t> first;
  for (const auto& at : offsets)
    if (at && (!first || *at < *first)) first = at;
  return first;
}

// Passes an entry's bytes on, noting whether reading them failed.
class WatchedSource final : public ByteSource {
 public:
  explicit WatchedSource(ByteSource& inner) : inner_(inner) {}
  Result<std::size_t> read(char* out, std::size_t capacity) override {
    auto n = inner_.read(out, capacity);
    if (!n) failed_ = true;
    return n;
  }
  bool failed() const { return failed_; }

 private:
  ByteSource& inner_;
  bool failed_ = false;
};

// A worksheet part inflated and read in pieces, so a large one's text is
// never held whole; it fails as reading the whole text would (the entry's
// failure, or text that is not UTF-8), naming the part. A small part is
// inflated whole, and its text is handed back in `whole` for the elements
// read after the cells.
Result<WorksheetData> read_worksheet_entry(const ZipArchive& archive, std::uint64_t index, const std::string& name,
                                           const SharedStrings& shared_strings,
                                           const std::vector<std::optional<std::uint32_t>>& xf_num_fmt_ids,
                                           std::uint64_t budget, std::optional<std::string>& whole) {
  auto entry = ZipEntryReader::open(archive, index);
  if (!entry) return fail(naming_zip_entry(archive, index, std::move(entry.error())));
  // A large part inflates on a thread of its own while its cells are read.
  std::optional<PrefetchedSource> ahead;
  if (entry->limit() >= kPrefetchFromBytes) ahead.emplace(*entry);
  WatchedSource source(ahead ? static_cast<ByteSource&>(*ahead) : *entry);
  Utf8TextSource text(source);
  auto data = read_worksheet(text, entry->limit(), shared_strings, xf_num_fmt_ids, budget);
  if (data) {
    whole = entry->release_whole();
    return data;
  }
  if (source.failed()) return fail(naming_zip_entry(archive, index, std::move(data.error())));
  return fail(Failure{data.error().code, name + ": " + data.error().message});
}

// An entry's text from byte `from` to its end, inflated in pieces.
Result<std::string> read_entry_from(const ZipArchive& archive, std::uint64_t index, std::uint64_t from) {
  auto source = ZipEntryReader::open(archive, index);
  if (!source) return fail(naming_zip_entry(archive, index, std::move(source.error())));
  std::string out;
  std::string piece(kZipReadChunkBytes, '\0');
  std::uint64_t at = 0;
  for (;;) {
    auto read = source->read(piece.data(), piece.size());
    if (!read) return fail(naming_zip_entry(archive, index, std::move(read.error())));
    const std::size_t n = *read;
    if (n == 0) break;
    if (at + n > from) {
      const std::size_t skip = at >= from ? 0 : static_cast<std::size_t>(from - at);
      out.append(piece, skip, n - skip);
    }
    at += n;
  }
  return out;
}

}  // namespace

Result<std::string> find_workbook_part(const ZipArchive& archive) {
  std::string rels_name = "_rels/.rels";
  QV_ASSIGN_OR_RETURN(auto rels, read_optional_part(archive, rels_name));
  if (rels) {
    if (auto target = relationship_target_of_type(*rels, "/officeDocument")) return resolve_target("", *target);
  }
  return std::string("xl/workbook.xml");
}

Result<XlsxContents> read_xlsx(const ZipArchive& archive) {
  QV_TRY(check_zip_limits(archive));
  QV_TRY(interrupt_point());
  QV_ASSIGN_OR_RETURN(const std::string workbook_part, find_workbook_part(archive));
  QV_ASSIGN_OR_RETURN(auto workbook, read_zip_entry_string(archive, workbook_part));
  const std::vector<WorkbookSheetEntry> entries = read_workbook_sheets(workbook);
  // What a load the host stopped has read so far (the sheets, the shared
  // strings, millions of texts and cells) is freed on a thread of its own:
  // the stopped load returns at once.
  XlsxContents out;
  ReleasedIfStopped release_sheets_read{out};
  out.date1904 = read_date1904(workbook);
  for (DefinedNameEntry& e : read_defined_names(workbook)) {
    // localSheetId counts in the whole sheet list, chart sheets and all; one
    // that names no sheet there leaves the name the workbook's.
    std::optional<std::string> sheet;
    if (e.local_sheet_id)
      if (const auto index = parse_whole_number<std::uint32_t>(*e.local_sheet_id); index && *index < entries.size())
        sheet = entries[*index].name;
    out.defined_names.push_back(SourceDefinedName{std::move(e.name), std::move(sheet)});
  }
  QV_ASSIGN_OR_RETURN(auto rels, read_zip_entry_string(archive, relationships_part_of(workbook_part)));
  const auto targets = read_relationship_targets(rels, "/worksheet");
  const std::string folder = folder_of_part(workbook_part);
  for (const WorkbookSheetEntry* chart : chart_sheet_entries(entries, rels)) out.chart_sheets.push_back(chart->name);
  {
    const auto relationships = read_relationship_targets(rels, "");
    for (const WorkbookSheetEntry& entry : entries)
      if (relationships.contains(entry.rel_id) && !targets.contains(entry.rel_id))
        out.sheets_without_cells.push_back(entry.name);
  }

  // The shared strings and styles are found through the workbook's
  // relationships; the usual names stand in when those do not say.
  const auto part_of_type = [&](std::string_view type_suffix, std::string_view usual) {
    const auto found = relationship_target_of_type(rels, type_suffix);
    return found ? resolve_target(folder, *found) : std::string(usual);
  };
  // Each part's text goes as soon as it is read: the sheets come next.
  SharedStrings shared_strings;
  ReleasedIfStopped release_shared_strings{shared_strings};
  std::vector<std::pair<std::uint32_t, std::string>> rich_items;
  ReleasedIfStopped release_rich_items{rich_items};
  {
    std::string sst_part = part_of_type("/sharedStrings", "xl/sharedStrings.xml");
    QV_ASSIGN_OR_RETURN(const auto sst, read_optional_part(archive, sst_part));
    QV_TRY(interrupt_point());
    if (sst) {
      SharedStringItems items = read_shared_string_items(*sst);
      ReleasedIfStopped release_items{items};
      QV_TRY(interrupt_seen());
      // Each text gets its allocation: millions of them take a while.
      shared_strings.texts.reserve(items.texts.size());
      for (std::size_t i = 0; i < items.texts.size(); ++i) {
        QV_TRY(interrupt_every(i));
        shared_strings.texts.emplace_back(std::move(items.texts[i]));
      }
      rich_items = std::move(items.rich);
    }
  }
  StyleNumberFormats styles;
  {
    std::string styles_part = part_of_type("/styles", "xl/styles.xml");
    QV_ASSIGN_OR_RETURN(const auto styles_xml, read_optional_part(archive, styles_part));
    QV_TRY(interrupt_point());
    if (styles_xml) styles = read_styles_number_formats(*styles_xml);
    // A save keeps the source's styles part only when it is well formed.
    // Names that are just the ones a new workbook has need no check: the
    // workbook ends up with them either way.
    if (styles_xml && (styles.cell_style_names == new_workbook_style_names() ||
                       is_well_formed_xml_document(*styles_xml, ForbiddenCharacters::DroppedLater))) {
      out.cell_style_number_formats = cell_style_number_formats(styles);
      out.cell_style_names = std::move(styles.cell_style_names);
    }
  }

  std::uint64_t budget = kMaxCopiedCellTextBytes;
  // A part is read for one sheet only: many sheet elements naming one part
  // must not make the reader parse it again and again.
  FlatSet<std::string> parts_read;
  FlatSet<std::string> tables_read;
  for (const WorkbookSheetEntry& entry : entries) {
    QV_TRY(interrupt_point());
    const auto target = targets.find(entry.rel_id);
    if (target == targets.end()) continue;
    std::string part_path = resolve_target(folder, target->second);
    QV_ASSIGN_OR_RETURN(const bool present, take_entry_name(archive, part_path));
    if (!present || !parts_read.insert(part_path).second) continue;
    const std::uint64_t index = *archive.find(part_path);
    std::optional<std::string> whole_part;
    QV_ASSIGN_OR_RETURN(WorksheetData data, read_worksheet_entry(archive, index, part_path, shared_strings,
                                                                 styles.xf_num_fmt_ids, budget, whole_part));
    ReleasedIfStopped release_data{data};
    if (const auto& bad = data.outside_reference)
      return fail(ErrorCode::File, outside_sheet_reference_error(part_path, bad->element, bad->attribute, bad->value));
    if (data.copied_text_exceeded) return fail(copied_text_error());
    budget -= data.copied_text_bytes;
    QV_ASSIGN_OR_RETURN(const bool expanded, expand_shared_formulas(data, budget));
    if (!expanded) return fail(copied_text_error());
    data.array_formulas.settle(data.cells);

    ParsedSheet sheet;
    ReleasedIfStopped release_sheet{sheet};
    sheet.name = entry.name;
    sheet.source.sheet_id = entry.sheet_id;
    if (entry.state) sheet.state = sheet_state_from_text(*entry.state);
    sheet.source.rel_id = entry.rel_id;
    // One copy of each code, named by every cell whose style names it.
    FlatMap<std::uint32_t, std::optional<std::uint32_t>> codes;
    CellIds::Appender formats(sheet.number_formats);
    // Neighbouring cells mostly share a format: the last one found is kept
    // (no id is 0, so the first cell looks its own up).
    std::uint32_t last_id = 0;
    std::optional<std::uint32_t> last_code;
    std::uint64_t turn = 0;
    for (const auto& [key, id] : data.num_fmt_ids) {
      QV_TRY(interrupt_every(turn++));
      if (id != last_id) {
        auto [known, added] = codes.try_emplace(id);
        if (added) {
          if (auto code = number_format_code(id, styles.custom_formats)) {
            if (code->size() > budget) return fail(copied_text_error());
            budget -= code->size();
            known->second = static_cast<std::uint32_t>(sheet.number_format_codes.size());
            sheet.number_format_codes.emplace_back(std::move(*code));
          }
        }
        last_id = id;
        last_code = known->second;
      }
      if (last_code) formats.add(key_row(key), key_col(key), *last_code);
    }
    formats.finish();
    // The elements read below follow the cells: only the text from the first
    // of them on is read again, and offsets count from there.
    std::string tail;
    if (const auto tail_at = first_offset({data.table_parts_at, data.data_validations_at, data.autofilter_at})) {
      if (whole_part) {
        if (*tail_at < whole_part->size()) tail.assign(*whole_part, static_cast<std::size_t>(*tail_at));
      } else {
        QV_ASSIGN_OR_RETURN(tail, read_entry_from(archive, index, *tail_at));
      }
      for (auto* at : {&data.table_parts_at, &data.data_validations_at, &data.autofilter_at})
        if (*at) **at -= *tail_at;
    }
    const std::string_view text = tail;
    if (data.table_parts_at) {
      QV_ASSIGN_OR_RETURN(sheet.tables,
                          read_sheet_tables(archive, text.substr(*data.table_parts_at), part_path, tables_read));
    }
    if (data.data_validations_at) {
      for (std::string_view fragment :
           collect_child_elements(text.substr(*data.data_validations_at), "dataValidations", "dataValidation")) {
        if (auto rule = read_data_validation(fragment)) sheet.data_validations.push_back(std::move(*rule));
      }
    }
    if (data.autofilter_at) {
      if (const auto element = find_element_xml(text.substr(*data.autofilter_at), "autoFilter")) {
        const auto ref_text = get_attribute(*element, "ref");
        if (ref_text && !parse_area_ref(*ref_text))
          return fail(ErrorCode::File, outside_sheet_reference_error(part_path, "autoFilter", "ref", *ref_text));
        if (const auto ref = ref_text ? parse_range_ref(*ref_text) : std::nullopt)
          sheet.autofilter = AutoFilter{*ref, read_filter_columns(*element)};
      }
    }
    sheet.source.part_path = std::move(part_path);
    for (RichText& rich : data.rich_texts) out.rich_texts.push_back(std::move(rich));
    static_cast<SheetBody&>(sheet) = std::move(static_cast<SheetBody&>(data));
    out.sheets.push_back(std::move(sheet));
  }
  // The runs of the shared strings some cell names (the table holds one
  // reference, each such cell another).
  for (auto& [index, item] : rich_items) {
    const SharedText& text = shared_strings.texts[index];
    if (text.use_count() > 1) out.rich_texts.push_back(RichText{text, std::move(item), index});
  }
  out.custom_formats = std::move(styles.custom_formats);
  return out;
}

}  // namespace quarvid

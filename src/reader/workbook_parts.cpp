/*
 * Reads the parts of an OOXML package that surround its sheets: relationships, the workbook part,
 * shared strings and styles. The path functions turn relationship targets into part names and
 * back. The XML readers walk one part's events and share no state. What they return refers to
 * other records by id or position, so a caller joins them: a sheet's rel_id is looked up among the
 * relationship targets, a named style's xf id in the list of style formats.
 */
#include "reader/workbook_parts.h"

#include "types/interrupt_watch.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "xml/xml_fragment.h"
#include "xml/xml_escape.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"
#include "xml/xml_well_formed.h"

namespace quarvid {

// A target with a leading slash counts from the package root, and the slash is dropped. Other
// targets are appended as they are, so base_dir must end with a slash or be empty: "xl/" and
// "worksheets/sheet1.xml" join to "xl/worksheets/sheet1.xml".
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  if (!target.empty() && target.front() == '/') return normalize_part_path(target.substr(1));
  std::string joined(base_dir);
  joined.append(target);
  return normalize_part_path(joined);
}

// Goes up one "../" for each folder of base_dir beyond the shared ones, then down to the part.
// From "xl/worksheets/" to "xl/tables/table1.xml" the shared length is 3, one folder is left, and
// the result is "../tables/table1.xml".
std::string relative_target(std::string_view base_dir, std::string_view part) {
  std::size_t shared = 0;  // the length of the folders both names begin with
  for (std::size_t i = 0; i < base_dir.size() && i < part.size() && base_dir[i] == part[i]; ++i)
    if (part[i] == '/') shared = i + 1;
  std::string out;
  for (std::size_t i = shared; i < base_dir.size(); ++i)
    if (base_dir[i] == '/') out.append("../");
  out.append(part.substr(shared));
  return out;
}

std::string folder_of_part(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

std::string relationships_part_of(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

// Undoes relationships_part_of: "xl/_rels/workbook.xml.rels" splits into the folder "xl/_rels/"
// and the file "workbook.xml.rels", and gives "xl/workbook.xml". The package's own "_rels/.rels"
// gives none, since its file name is nothing but the suffix.
std::optional<std::string> part_of_relationships(std::string_view rels_part) {
  constexpr std::string_view kFolder = "_rels/";
  constexpr std::string_view kSuffix = ".rels";
  const std::size_t slash = rels_part.rfind('/');
  const std::size_t file_at = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view file = rels_part.substr(file_at);
  const std::string_view folder = rels_part.substr(0, file_at);
  if (file.size() <= kSuffix.size() || !ascii_iends_with(file, kSuffix) || !ascii_iends_with(folder, kFolder))
    return std::nullopt;
  const std::string_view owner_folder = folder.substr(0, folder.size() - kFolder.size());
  // A folder such as "my_rels/" also ends with the characters looked for; what is left, "my", has
  // no closing slash and shows that it is another folder.
  if (!owner_folder.empty() && !owner_folder.ends_with('/')) return std::nullopt;
  return std::string(owner_folder) + std::string(file.substr(0, file.size() - kSuffix.size()));
}

std::vector<WorkbookSheetEntry> read_workbook_sheets(std::string_view workbook_xml) {
  std::vector<WorkbookSheetEntry> out;
  XmlReader reader(workbook_xml);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
    if (!ev.is_start_or_empty() || local_name(ev.name) != "sheet") continue;
    auto name = attribute_value(ev.attr_text, "name");
    auto rel_id = attribute_value(ev.attr_text, "id");
    if (!name || !rel_id) continue;
    out.push_back({std::move(*name), std::move(*rel_id), attribute_value(ev.attr_text, "sheetId"),
                   attribute_value(ev.attr_text, "state")});
  }
  return out;
}

FlatMap<std::string, std::string> read_relationship_targets(std::string_view rels_xml,
                                                                        std::string_view type_suffix) {
  // Every relationship is looked at, few are kept: the attributes are found
  // in one walk and copied only for a relationship of the type asked for.
  static constexpr std::string_view kNames[] = {"Id", "Type", "Target"};
  FlatMap<std::string, std::string> out;
  std::string scratch[3];
  XmlReader reader(rels_xml);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
    if (!ev.is_start_or_empty() || local_name(ev.name) != "Relationship") continue;
    std::optional<std::string_view> raw[3];
    find_raw_attributes(ev.attr_text, kNames, raw);
    if (!raw[0] || !raw[1] || !raw[2]) continue;
    // Only the end of the type is compared, because the transitional and strict forms of the
    // format put different addresses before it.
    if (!unescape_xml_view(*raw[1], scratch[1]).ends_with(type_suffix)) continue;
    // Copied into strings at once, because the views may point into scratch, which the next
    // relationship reuses. An Id given twice keeps its last target.
    out.insert_or_assign(std::string(unescape_xml_view(*raw[0], scratch[0])),
                         std::string(unescape_xml_view(*raw[2], scratch[2])));
  }
  return out;
}

// The result points into entries and keeps its order, so it is valid only while that vector lives
// unchanged.
std::vector<const WorkbookSheetEntry*> chart_sheet_entries(const std::vector<WorkbookSheetEntry>& entries,
                                                           std::string_view rels_xml) {
  std::vector<const WorkbookSheetEntry*> out;
  const auto charts = read_relationship_targets(rels_xml, "/chartsheet");
  if (charts.empty()) return out;
  for (const WorkbookSheetEntry& entry : entries)
    if (charts.find(entry.rel_id) != charts.end()) out.push_back(&entry);
  return out;
}

std::optional<std::string> relationship_target_of_type(std::string_view rels_xml, std::string_view type_suffix) {
  auto targets = read_relationship_targets(rels_xml, type_suffix);
  if (targets.empty()) return std::nullopt;
  // Several would be a broken package; the smallest Id gives one answer.
  auto best = targets.begin();
  // Ids compare as text, so "rId10" comes before "rId2".
  for (auto it = targets.begin(); it != targets.end(); ++it)
    if (it->first < best->first) best = it;
  return std::move(best->second);
}

std::vector<std::string> read_shared_strings(std::string_view shared_strings_xml) {
  return read_shared_string_items(shared_strings_xml, false).texts;
}

// Collects the text of one si item in buffer and adds it at the item's end tag, so an item's place
// in texts is its index in the part. The text of several runs is joined: runs "ab" and "c" give
// "abc". An interrupt stop leaves the loop early, with the items read so far.
SharedStringItems read_shared_string_items(std::string_view shared_strings_xml, bool with_rich_items) {
  SharedStringItems out;
  XmlReader reader(shared_strings_xml);
  bool in_si = false;
  bool in_t = false;
  bool in_phonetic = false;  // phonetic readings contribute nothing
  bool rich = false;         // the item holds runs or readings
  bool prefixed = false;     // an element of the item carries a prefix
  std::size_t si_at = 0;     // where the item's start tag begins
  std::string buffer;
  for (std::uint64_t turn = 0;; ++turn) {
    if (!interrupt_every(turn)) break;
    // The offset is taken before the event is read, so that it points at the start tag when that
    // event opens an item.
    const std::size_t at = shared_strings_xml.size() - reader.rest().size();
    const XmlEvent ev = reader.next();
    if (ev.kind == XmlEventKind::EndOfInput) break;
    switch (ev.kind) {
      case XmlEventKind::StartTag:
      case XmlEventKind::EmptyTag: {
        const std::string_view name = local_name(ev.name);
        const bool empty = ev.kind == XmlEventKind::EmptyTag;
        if (name == "si") {
          buffer.clear();
          in_si = true;
          in_phonetic = false;
          rich = prefixed = false;
          si_at = at;
          if (empty) {
            // An empty item still takes a place, or every later index would be off by one.
            out.texts.emplace_back();
            in_si = false;
          }
          break;
        }
        if (in_si) {
          prefixed |= name.size() != ev.name.size();
          rich |= is_run_or_reading(name);
        }
        if (name == "t") {
          in_t = !empty;
        } else if (name == "rPh") {
          in_phonetic = !empty;
        }
        break;
      }
      case XmlEventKind::Text:
        if (in_si && in_t && !in_phonetic) append_decoded_cell_text(buffer, ev.text);
        break;
      case XmlEventKind::EndTag: {
        const std::string_view name = local_name(ev.name);
        if (name == "t") {
          in_t = false;
        } else if (name == "rPh") {
          in_phonetic = false;
        } else if (name == "si" && in_si) {
          // Only an item with runs or readings is kept as XML, and only when neither the si
          // element nor an element inside it carries a prefix: cut out of the part, the piece
          // would lack the prefix's declaration.
          if (with_rich_items && rich && !prefixed && ev.name == name) {
            const std::string_view item =
                shared_strings_xml.substr(si_at, shared_strings_xml.size() - reader.rest().size() - si_at);
            // Up to the push below, the size of texts is the index of this very item.
            if (is_well_formed_xml_content(item, ForbiddenCharacters::DroppedLater))
              out.rich.emplace_back(static_cast<std::uint32_t>(out.texts.size()), std::string(item));
          }
          out.texts.push_back(buffer);
          in_si = false;
        }
        break;
      }
      case XmlEventKind::EndOfInput:
        break;
    }
  }
  return out;
}

// The same element names can occur in several lists of a styles part, so a flag marks the list
// being read and an element counts only inside its own. A self-closing list sets its flag to
// false, as no end tag will follow.
StyleNumberFormats read_styles_number_formats(std::string_view styles_xml) {
  StyleNumberFormats out;
  XmlReader reader(styles_xml);
  bool in_cell_xfs = false;
  bool in_num_fmts = false;
  bool in_cell_styles = false;
  bool in_style_xfs = false;
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
    if (ev.kind == XmlEventKind::EndTag) {
      const std::string_view name = local_name(ev.name);
      if (name == "cellXfs") in_cell_xfs = false;
      if (name == "cellStyleXfs") in_style_xfs = false;
      if (name == "numFmts") in_num_fmts = false;
      if (name == "cellStyles") in_cell_styles = false;
      continue;
    }
    if (!ev.is_start_or_empty()) continue;
    const std::string_view name = local_name(ev.name);
    if (name == "cellXfs") {
      in_cell_xfs = ev.kind == XmlEventKind::StartTag;
    } else if (name == "cellStyleXfs") {
      in_style_xfs = ev.kind == XmlEventKind::StartTag;
    } else if (name == "cellStyles") {
      in_cell_styles = ev.kind == XmlEventKind::StartTag;
    } else if (name == "cellStyle" && in_cell_styles) {
      // A save applies a named style through its format: one without a
      // readable xfId cannot be applied.
      std::string scratch;
      const auto xf_id = attribute_view(ev.attr_text, "xfId", scratch);
      auto style_name = attribute_value(ev.attr_text, "name");
      const auto xf = xf_id ? parse_whole_number<std::uint32_t>(*xf_id) : std::nullopt;
      if (style_name && xf) {
        out.cell_style_names.push_back(std::move(*style_name));
        out.cell_style_xf_ids.push_back(*xf);
      }
    } else if (name == "numFmts") {
      in_num_fmts = ev.kind == XmlEventKind::StartTag;
    } else if (name == "xf" && (in_cell_xfs || in_style_xfs)) {
      std::string scratch;
      // An xf without a readable numFmtId still adds an empty entry: formats are named by
      // position, and a skipped one would shift those after it.
      const auto id = attribute_view(ev.attr_text, "numFmtId", scratch);
      (in_cell_xfs ? out.xf_num_fmt_ids : out.style_xf_num_fmt_ids)
          .push_back(id ? parse_whole_number<std::uint32_t>(*id) : std::nullopt);
    } else if (name == "numFmt" && in_num_fmts) {
      // Differential formats carry numFmt elements too; they are not cell formats.
      std::string scratch;
      const auto id_text = attribute_view(ev.attr_text, "numFmtId", scratch);
      const auto id = id_text ? parse_whole_number<std::uint32_t>(*id_text) : std::nullopt;
      auto code = attribute_value(ev.attr_text, "formatCode");
      if (id && code) out.custom_formats.insert_or_assign(*id, std::move(*code));
    }
  }
  return out;
}

// Goes from a style to its xf in cellStyleXfs, from there to the number-format id, and through
// number_format_code to the code. A style with no code at the end has no entry.
FlatMap<std::string, std::string> cell_style_number_formats(const StyleNumberFormats& styles) {
  FlatMap<std::string, std::string> out;
  FlatSet<std::string_view> seen;
  for (std::size_t i = 0; i < styles.cell_style_names.size(); ++i) {
    // The first style of a name decides, even when it yields no code.
    if (!seen.insert(std::string_view(styles.cell_style_names[i])).second) continue;
    // A style whose format is missing gives a plain format (General).
    const std::uint32_t xf = styles.cell_style_xf_ids[i];
    const auto id = xf < styles.style_xf_num_fmt_ids.size() ? styles.style_xf_num_fmt_ids[xf] : std::nullopt;
    if (auto code = id ? number_format_code(*id, styles.custom_formats) : std::nullopt)
      out.insert_or_assign(styles.cell_style_names[i], std::move(*code));
  }
  return out;
}

std::optional<std::string> number_format_code(std::uint32_t id,
                                              const FlatMap<std::uint32_t, std::string>& custom) {
  // The workbook's own codes come first, so a file that redefines a built-in id gets its own code.
  if (auto it = custom.find(id); it != custom.end()) return it->second;
  static constexpr std::string_view kBuiltIn1to22[] = {
      "0",           "0.00",          "#,##0",          "#,##0.00", "$#,##0;($#,##0)",
      "$#,##0;[Red]($#,##0)", "$#,##0.00;($#,##0.00)", "$#,##0.00;[Red]($#,##0.00)",
      "0%",          "0.00%",         "0.00E+00",       "# ?/?",    "# ?\?/?\?",
      "m/d/yyyy",    "d-mmm-yy",      "d-mmm",          "mmm-yy",   "h:mm AM/PM",
      "h:mm:ss AM/PM", "h:mm",        "h:mm:ss",        "m/d/yyyy h:mm"};
  static constexpr std::string_view kBuiltIn37to49[] = {
      "#,##0 ;(#,##0)",
      "#,##0 ;[Red](#,##0)",
      "#,##0.00;(#,##0.00)",
      "#,##0.00;[Red](#,##0.00)",
      "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)",
      "_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)",
      "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"?\?_);_(@_)",
      "_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"?\?_);_(@_)",
      "mm:ss",
      "[h]:mm:ss",
      "mm:ss.0",
      "##0.0E+0",
      "@"};
  // The lists start at ids 1 and 37: id 14 is entry 13, "m/d/yyyy", and id 49 is entry 12, "@". Id
  // 0, ids 23 to 36 and ids above 49 give none unless the workbook defines them.
  if (id >= 1 && id <= 22) return std::string(kBuiltIn1to22[id - 1]);
  if (id >= 37 && id <= 49) return std::string(kBuiltIn37to49[id - 37]);
  return std::nullopt;
}

std::vector<DefinedNameEntry> read_defined_names(std::string_view workbook_xml) {
  std::vector<DefinedNameEntry> out;
  XmlReader reader(workbook_xml);
  std::optional<DefinedNameEntry> current;
  // Only the children of the workbook's own list are names: the list is a
  // child of the root, or the root itself (a list read alone, which the
  // elements read alone may follow). Extensions under extLst keep lists of
  // the same local name that define nothing (the argument descriptions of a
  // macro's functions, x14:definedName).
  std::size_t depth = 0;  // elements open
  // The depth of the list's children while it is open, else of elements
  // read alone.
  std::size_t names_depth = 0;
  // In a whole workbook part the root opens at depth 0 and definedNames at 1, which sets
  // names_depth to 2; a definedName at depth 2 is then taken. Read alone, a definedName opens at
  // depth 0 and matches the initial names_depth.
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
    if (ev.kind == XmlEventKind::StartTag) {
      const std::string_view name = local_name(ev.name);
      if (name == "definedNames" && depth <= 1) {
        names_depth = depth + 1;
      } else if (name == "definedName" && depth == names_depth) {
        current.reset();
        if (auto defined = attribute_value(ev.attr_text, "name"))
          current = DefinedNameEntry{std::move(*defined), {}, attribute_value(ev.attr_text, "localSheetId")};
      }
      ++depth;
    } else if (ev.kind == XmlEventKind::Text) {
      if (current) current->text.append(ev.text);
    } else if (ev.kind == XmlEventKind::EndTag) {
      // Lowered first, so that an end tag is compared at the depth its start tag had; the test
      // keeps a stray end tag from wrapping the count round.
      if (depth > 0) --depth;
      const std::string_view name = local_name(ev.name);
      if (name == "definedName" && depth == names_depth) {
        if (current) out.push_back(std::move(*current));
        current.reset();
      } else if (name == "definedNames" && depth + 1 == names_depth) {
        // Back to 0, which no element inside the root matches, so a definedName under a later
        // extLst is passed over.
        names_depth = 0;
      }
    }
  }
  return out;
}

bool read_date1904(std::string_view workbook_xml) {
  XmlReader reader(workbook_xml);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
    // The first workbookPr decides, and a workbook without one uses the 1900 system.
    if (ev.is_start_or_empty() && local_name(ev.name) == "workbookPr") return attr_bool(ev.attr_text, "date1904");
  }
  return false;
}

}  // namespace quarvid

// Readers of the workbook-level parts of an OOXML package: the sheet list,
// relationships, shared strings, the number-format view of the styles part,
// and the defined names. None fails: what a reader cannot understand it
// leaves out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/flat_map.h"

namespace quarvid {

// One sheet element of the workbook part.
struct WorkbookSheetEntry {
  std::string name;
  std::string rel_id;
  std::optional<std::string> sheet_id;
  std::optional<std::string> state;
  bool operator==(const WorkbookSheetEntry&) const = default;
};

// The number-format view of the styles part, and the cell styles it defines.
// An empty value stands for a package without a usable styles part.
struct StyleNumberFormats {
  // One entry per xf of cellXfs, so a cell's style index selects its entry.
  std::vector<std::optional<std::uint32_t>> xf_num_fmt_ids;
  FlatMap<std::uint32_t, std::string> custom_formats;
  // The names of the cellStyle elements of cellStyles that name a format
  // (xfId), in document order: the named styles a cell can be given.
  std::vector<std::string> cell_style_names;
  // Beside each name, its xfId: the cellStyleXfs entry a save gives a cell
  // of that style.
  std::vector<std::uint32_t> cell_style_xf_ids;
  // One entry per xf of cellStyleXfs.
  std::vector<std::optional<std::uint32_t>> style_xf_num_fmt_ids;
};

// The number-format code each named style gives a cell (the first style of a
// name counts, as a save applies it); General and unknown formats give none.
FlatMap<std::string, std::string> cell_style_number_formats(const StyleNumberFormats& styles);

// Part name of a relationship target: "/x" from the package root, otherwise
// relative to `base_dir` (a folder ending in "/", or empty for the root).
std::string resolve_target(std::string_view base_dir, std::string_view target);
// The other way: the relative target that names `part` from `base_dir`, up
// ("../") to the folders both share byte for byte, then down the rest of
// the part's name ("xl/worksheets/", "xl/tables/table1.xml" ->
// "../tables/table1.xml").
std::string relative_target(std::string_view base_dir, std::string_view part);
// The folder of a part, with its "/": "xl/workbook.xml" -> "xl/".
std::string folder_of_part(std::string_view part);
// "xl/worksheets/sheet1.xml" -> "xl/worksheets/_rels/sheet1.xml.rels".
std::string relationships_part_of(std::string_view part);
// The other way: the part a relationships part belongs to, its folder and
// suffix found without regard to ASCII case as part names are compared
// ("xl/worksheets/_RELS/Sheet1.xml.rels" -> "xl/worksheets/Sheet1.xml");
// none for the package's own relationships ("_rels/.rels") or a name that
// is not a relationships part's.
std::optional<std::string> part_of_relationships(std::string_view rels_part);

std::vector<WorkbookSheetEntry> read_workbook_sheets(std::string_view workbook_xml);
// Id -> Target of the relationships whose Type ends with `type_suffix`.
FlatMap<std::string, std::string> read_relationship_targets(std::string_view rels_xml,
                                                                        std::string_view type_suffix);
// The sheet elements of `entries` whose relationship in the workbook's
// relationships is a chart sheet's: sheets without cells, which a load leaves
// out and a stream refuses.
std::vector<const WorkbookSheetEntry*> chart_sheet_entries(const std::vector<WorkbookSheetEntry>& entries,
                                                           std::string_view rels_xml);
// The Target, as written, of the relationship whose Type ends with
// `type_suffix` ("/officeDocument" in the package relationships names the
// workbook part); of several, the one with the smallest Id; none without one.
std::optional<std::string> relationship_target_of_type(std::string_view rels_xml, std::string_view type_suffix);
std::vector<std::string> read_shared_strings(std::string_view shared_strings_xml);
// The shared strings with the items whose text alone does not say all they
// hold (formatted runs, phonetic readings): each such si element as written,
// by its index, when it can be written back as it is (well-formed, its
// elements unprefixed).
struct SharedStringItems {
  std::vector<std::string> texts;
  std::vector<std::pair<std::uint32_t, std::string>> rich;
};
// Without `with_rich_items`, the texts alone (read_shared_strings: a reader
// that saves nothing, the stream, keeps no copy of the items). A table of
// millions of items takes long: both stop early, with the items read so
// far, when the thread's interrupt watch says stop, so their caller checks
// interrupt_seen() before it uses them.
SharedStringItems read_shared_string_items(std::string_view shared_strings_xml, bool with_rich_items = true);
// An element of a string item (a shared string's si, a cell's inline is)
// that its text alone does not say: a formatted run or a phonetic reading.
inline bool is_run_or_reading(std::string_view local_name) {
  return local_name == "r" || local_name == "rPh" || local_name == "phoneticPr";
}
StyleNumberFormats read_styles_number_formats(std::string_view styles_xml);
// Custom formats first, then the built-in table (1-22, 37-49); none otherwise.
std::optional<std::string> number_format_code(std::uint32_t id,
                                              const FlatMap<std::uint32_t, std::string>& custom);
// One definedName element: its name, its text, and its localSheetId as
// written (none for a name of the workbook).
struct DefinedNameEntry {
  std::string name;
  std::string text;
  std::optional<std::string> local_sheet_id;
  bool operator==(const DefinedNameEntry&) const = default;
};
// The definedName elements of the workbook's list (a definedNames element
// that is a child of the root or the root), or read alone, in document order.
std::vector<DefinedNameEntry> read_defined_names(std::string_view workbook_xml);
// The first workbookPr's date1904 flag.
bool read_date1904(std::string_view workbook_xml);

}  // namespace quarvid

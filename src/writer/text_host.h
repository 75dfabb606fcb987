// The sheet a text carried from the source package lies on, as the edits
// made since loading reach it.
//
// A loaded sheet's part text lies on that sheet. A copy's part is made from
// the text of the loaded sheet it was copied from (through copies of copies,
// ChangeMarks::copied_sheets): the text held the source's place until the
// copy was made and the copy's from then on. So the edits of the sheet that
// held it at the time move it (the records of a copy carry its number), and
// the references it makes to its own sheet, by that sheet's name at load,
// name the copy: written, they take the copy's name. An edit of another copy
// reaches no source text, and neither does an edit of the sheet a copy's
// text left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vm/change_marks.h"
#include "vm/table.h"

namespace quarvid {

class Vm;
struct SheetEntry;

struct TextHost {
  // The source part the text is of, and the lower-cased name at load of the
  // sheet it belongs to (how the text names its own sheet); both empty for
  // a text on no sheet (the workbook part's, a chart sheet's chart).
  std::string part_path;
  std::string key;
  // The copies the text was carried into, in the order they were made.
  struct Copy {
    std::uint32_t number = 0;   // in ChangeMarks::copied_sheets, from 1
    std::size_t shifts_at = 0;  // the first record of source_sheet_shifts made after it
    std::size_t fates_at = 0;   // the first record of table_fates made after it
    const std::vector<TableFate>* tables = nullptr;  // the names its tables took
  };
  std::vector<Copy> copies;
  std::string name;  // a copy's name now, which its references to its own sheet take

  bool is_copy() const { return !copies.empty(); }
  // The sheet holding the text when the `index`-th record of
  // source_sheet_shifts was made: the copy's number, 0 for the loaded sheet.
  std::uint32_t holder(std::size_t index) const;
  // The record moved the rows and columns of the sheet holding the text.
  bool moved_by(const SourceSheetShift& edit, std::size_t index) const;
  // The record can change the text's references: an edit of the sheet
  // holding it, or of a loaded sheet it can name.
  bool reached_by(const SourceSheetShift& edit, std::size_t index) const;
};

TextHost loaded_text_host(std::string_view part_path, std::string_view key);
// The host of the text a save writes the sheet's part from: a loaded sheet's
// own part, a copy's the part it was made from; none for a sheet a save
// writes from the model alone.
std::optional<TextHost> sheet_text_host(const Vm& vm, const SheetEntry& entry);

}  // namespace quarvid

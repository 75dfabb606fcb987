// What a copied sheet leaves out of what it takes from its source sheet's
// part and the parts copied with it (copied_sheet_parts.h), each thing whole:
//   - the notes that mirror threaded comments go with the threads (a
//     thread's identity is one in the workbook); plain notes stay;
//   - embedded objects and ActiveX controls (whose code lies in the sheet's
//     own module, which a copy does not take) go with their entries in the
//     sheet (oleObjects, controls), the VML and DrawingML shapes that draw
//     them and the relationships only those entries used (their pictures);
//   - a form control stays whole: its controls entry, its properties part
//     and its shapes (its macro is the workbook's, so it stays valid), its
//     entry naming its shape by the number the copy's VML drawing gives it
//     (vml_shape_ids.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "types/cell_range.h"
#include "writer/carried_part_edits.h"

namespace quarvid {

struct CopyLeftOut {
  std::set<CellPos> note_cells;       // of the notes mirroring threads
  std::set<std::uint32_t> shapes;     // the numbers of the shapes drawing what goes
  std::set<std::string> control_ids;  // the relationship Ids of the controls that go
};

// A relationship of the source sheet that leads to a part.
struct SheetRelationship {
  std::string id;
  std::string type;  // the last segment of its type
  std::string part;  // the entry it leads to
};

using PartTextReader = std::function<std::optional<std::string>(const std::string& part, CarriedKind kind)>;

// A sheet's part text without its cells (an empty sheetData), which a save
// writes from the model: what the functions below read of a copy's source,
// so a large sheet is neither walked again nor held twice.
std::string sheet_frame(std::string_view sheet_text);

// What a copy of the sheet whose part is `sheet_text` (its frame) leaves out.
CopyLeftOut copy_left_out(std::string_view sheet_text, const std::vector<SheetRelationship>& relationships,
                          const PartTextReader& read);

// The copy's part text without the entries of what it leaves out, its form
// controls naming their shapes through `blocks`; none when nothing changed.
std::optional<std::string> copy_sheet_text(std::string_view sheet_text, const CopyLeftOut& left_out,
                                           const std::map<std::uint32_t, std::uint32_t>& blocks);

// The attribute values (relationship Ids among them) that `text` holds and
// `kept`, the same text less some of its elements, does not.
std::set<std::string> values_only_left_out(std::string_view text, std::string_view kept);

// A part copied with the sheet (notes, VML or DrawingML drawing) without
// what the copy leaves out; none when it holds none of it, an inner none
// when nothing of it stays (the part is not copied).
std::optional<std::optional<std::string>> copied_part_without(CarriedKind kind, std::string_view text,
                                                              const CopyLeftOut& left_out);

}  // namespace quarvid

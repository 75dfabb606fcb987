// The carried source parts that hold cell positions or references (drawings,
// legacy VML drawings, comments, charts, pivot caches and tables, form
// control properties) brought through the structural edits made since
// loading. Each is found through the relationships of the sheet that holds
// it (its host: the sheet whose rows and columns its anchors and cells
// follow; none for a chart sheet's chart or a pivot cache) and patched as
// text where something moved, so a part nothing moved keeps its bytes.
//
// A part that cannot be read to apply the edits (markup that is not
// well-formed, data that does not inflate) is not written back with stale
// references: it is left out of the save with its relationship and the
// element that points at it, and so is a pivot table whose cache went or
// whose cells were all deleted. A drawing loses the objects whose part went.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "types/result.h"
#include "writer/part_carry.h"
#include "writer/source_view.h"

namespace quarvid {

class Vm;

enum class CarriedKind { Drawing, Vml, Comments, ThreadedComments, Chart, PivotCache, PivotTable, ControlProps };

struct CarriedPart {
  CarriedKind kind = CarriedKind::Drawing;
  std::string host_part;  // the host's source worksheet part; empty without a host
  std::string host_key;   // the host's name at load, lower-cased
};

// Every part of the source that holds positions or references, by entry name.
std::map<std::string, CarriedPart> find_carried_parts(const Vm& vm, const PackageEntries& entries,
                                                      const SourceLayout& layout);

// Reads an entry the view keeps compressed (a part no writer reads); none
// when its data cannot be read.
using CompressedEntryReader = std::function<std::optional<std::string>(const std::string& name)>;

// A carried part's text as UTF-8 (inflated, decoded from UTF-16), when its
// data can be read and its kind's patcher can read the text.
std::optional<std::string> readable_part_text(const std::string& name, CarriedKind kind, const SourceView& view,
                                              const std::map<std::string, Failure>& damaged,
                                              const CompressedEntryReader& read_compressed);
// A part's text moved through the edits as its kind says, without the
// drawing objects pointing through `dropped_ids`; none when nothing changed.
// A pivot table, which may go whole, is carry_pivot_table's.
std::optional<std::string> carry_part_text(CarriedKind kind, std::string_view text, const PartCarry& carry,
                                           const std::set<std::string>& dropped_ids);

// Patches the carried parts of `view.entries` (only called when some edit may
// have moved a reference); returns the parts to leave out of the save.
std::set<std::string> carry_parts_through_edits(const Vm& vm, SourceView& view,
                                                const std::map<std::string, Failure>& damaged,
                                                const CompressedEntryReader& read_compressed);

}  // namespace quarvid

// Stand-ins for the replay of every structural edit over source text, until
// the full replay lands: row and column edits and sheet renames.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/cell_range.h"
#include "vm/vm.h"

namespace quarvid {

std::optional<std::string> carry_formula_for_save(const Vm& vm, std::string_view text, std::string_view host_key);
std::optional<std::vector<CellRange>> carry_areas_for_save(const Vm& vm, const std::vector<CellRange>& areas,
                                                           std::string_view part_path);

}  // namespace quarvid

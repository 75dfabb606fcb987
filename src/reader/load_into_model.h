// Loading the reader's sheets into the workbook model.
#pragma once

#include <string>
#include <vector>

#include "reader/parsed_sheet.h"
#include "vm/vm.h"

namespace quarvid {

// Moves the parsed sheets into `vm`, in order, replacing every sheet it had;
// the first sheet becomes active. Marks no change. Returns the sheet keys in
// input order (repeated for names equal but for case: the later sheet's
// cells join the earlier one's, and its non-empty tables replace them).
// `sheets` must not be empty.
std::vector<std::string> load_parsed_workbook(Vm& vm, std::vector<ParsedSheet>&& sheets);

// The texts with runs a package gave, into Vm::rich_texts.
void load_rich_texts(Vm& vm, std::vector<RichText>&& texts);

}  // namespace quarvid

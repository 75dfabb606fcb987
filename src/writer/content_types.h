// "[Content_Types].xml" of a saved package: the two defaults, the parts the
// writer owns, then one override per further part (sorted by part name).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "writer/sheet_parts.h"

namespace quarvid {

using ContentTypeOverrides = std::vector<std::pair<std::string, std::string>>;  // "/part", type

std::string write_content_types_xml(bool macro_enabled, const std::vector<SheetPartPlan>& plans,
                                    const ContentTypeOverrides& extra_overrides);

}  // namespace quarvid

// The comments of a worksheet (the comments part, and the threaded comments
// part of newer files) through the edits of its sheet: each comment stays
// with its cell, and a comment whose cell was deleted goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "writer/part_carry.h"

namespace quarvid {

// `element`: "comment" for the comments part, "threadedComment" for the
// threaded comments part. None when nothing changed.
std::optional<std::string> carry_comments(std::string_view part, std::string_view element, const PartCarry& carry);

}  // namespace quarvid

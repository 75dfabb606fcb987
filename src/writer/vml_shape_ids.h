// The numbers of the shapes of legacy VML drawings. Each drawing of a
// workbook claims blocks of 1024 numbers that no other drawing claims (its
// o:idmap data, "1,2": 1025 to 3072) and numbers its shapes within them
// ("_x0000_s1025", a shape's id or o:spid); a DrawingML drawing names the
// VML shape of a control or an embedded object so too (a14:compatExt
// spid). A drawing copied to another sheet claims blocks of its own, its
// shapes renumbered in them, as applications copy a sheet.
//
// VML is read as text (carried_vml.h): the numbers are found in the
// attribute values of its start tags, whatever their prefixes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quarvid {

// The blocks a text claims or numbers shapes in.
std::set<std::uint32_t> vml_shape_blocks(std::string_view text);

// The text with its claims and shape numbers moved from each block to the
// one `blocks` maps it to; none when nothing changed.
std::optional<std::string> with_vml_shape_blocks(std::string_view text,
                                                 const std::map<std::uint32_t, std::uint32_t>& blocks);

// The first block above 0 that `claimed` lacks, then claimed.
std::uint32_t claim_vml_shape_block(std::set<std::uint32_t>& claimed);

// A shape number moved from its block to the one `blocks` maps it to; none
// when its block is not moved (or the number would not fit).
std::optional<std::uint32_t> moved_vml_shape_number(std::uint32_t number,
                                                    const std::map<std::uint32_t, std::uint32_t>& blocks);

// The number a VML shape's start tag gives it (its o:spid, else its id);
// none when it names no numbered shape.
std::optional<std::uint32_t> vml_shape_number(std::string_view start_tag);
// The number an attribute value names a shape by ("_x0000_s1025").
std::optional<std::uint32_t> vml_shape_number_value(std::string_view value);

}  // namespace quarvid

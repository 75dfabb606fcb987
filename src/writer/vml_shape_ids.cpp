/*
 * Finds and renumbers VML shape numbers in raw text. One visitor, visit_numbers, walks the start
 * tags for both the reading and the rewriting function, so the two agree on what counts as a claim
 * or a shape number. Rewriting collects splices from the views the visitor passes and applies them
 * at the end, leaving other bytes untouched. The arithmetic between numbers and blocks rests on
 * numbers counting from 1.
 */
#include "writer/vml_shape_ids.h"

#include <functional>
#include <vector>

#include "types/number_text.h"
#include "types/unicode.h"
#include "writer/text_splice.h"
#include "xml/xml_fragment.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {

namespace {

constexpr std::uint64_t kBlockSize = 1024;
constexpr std::string_view kShapePrefix = "_x0000_s";

// Blocks count from 0 but numbers from 1, hence the subtraction: 1 to 1024 fall in block 0, 1025
// to 2048 in block 1. The number must not be 0, which would wrap around to the highest block.
std::uint32_t block_of(std::uint32_t number) { return static_cast<std::uint32_t>((number - 1) / kBlockSize); }

// The blocks of an o:idmap data list ("1,2"); none unless each is a number.
std::optional<std::vector<std::uint32_t>> idmap_blocks(std::string_view data) {
  // One item that fails to parse discards the whole list, so a claim is never read in part.
  std::vector<std::uint32_t> out;
  for (std::string_view rest = data;;) {
    const std::size_t comma = rest.find(',');
    const auto block = parse_whole_number<std::uint32_t>(trim_white_space(rest.substr(0, comma)));
    if (!block) return std::nullopt;
    out.push_back(*block);
    if (comma == std::string_view::npos) return out;
    rest.remove_prefix(comma + 1);
  }
}

// Calls `idmap` with the value of each o:idmap's data and `shape` with each
// attribute value naming a shape, as views into `text`.
void visit_numbers(std::string_view text, const std::function<void(std::string_view)>& idmap,
                   const std::function<void(std::string_view)>& shape) {
  for (auto tag = find_next_start_tag(text, 0); tag; tag = find_next_start_tag(text, tag->end())) {
    const bool claims = local_name(tag->name) == "idmap";
    AttributeWalker walker(tag->attr_part);
    for (RawAttribute a; walker.next(a);) {
      // An idmap's data goes to the claim callback alone; any other attribute is tested by its
      // value, whatever its name.
      if (claims && local_name(a.name) == "data") idmap(a.raw_value);
      else if (vml_shape_number_value(a.raw_value)) shape(a.raw_value);
    }
  }
}

}  // namespace

std::set<std::uint32_t> vml_shape_blocks(std::string_view text) {
  // Claims and shape numbers are merged, so a block counts as used even when shapes are numbered
  // in it without an idmap claiming it. The shape callback dereferences without a test because
  // visit_numbers passes on only values that parse.
  std::set<std::uint32_t> out;
  visit_numbers(
      text,
      [&](std::string_view data) {
        if (const auto blocks = idmap_blocks(data)) out.insert(blocks->begin(), blocks->end());
      },
      [&](std::string_view value) { out.insert(block_of(*vml_shape_number_value(value))); });
  return out;
}

std::optional<std::string> with_vml_shape_blocks(std::string_view text,
                                                 const std::map<std::uint32_t, std::uint32_t>& blocks) {
  if (blocks.empty()) return std::nullopt;
  TextSplices splices;
  visit_numbers(
      text,
      [&](std::string_view data) {
        const auto claimed = idmap_blocks(data);
        if (!claimed) return;
        std::string list;
        // Blocks without a mapping keep their number: with 1 mapped to 3, "1,2" becomes "3,2". The
        // list is replaced only if some block was mapped, so an unaffected one keeps its original
        // spacing.
        bool moved = false;
        for (const std::uint32_t block : *claimed) {
          if (!list.empty()) list.push_back(',');
          const auto to = blocks.find(block);
          moved |= to != blocks.end();
          list.append(std::to_string(to == blocks.end() ? block : to->second));
        }
        if (moved) splices.replace(text, data, std::move(list));
      },
      [&](std::string_view value) {
        if (const auto moved = moved_vml_shape_number(*vml_shape_number_value(value), blocks))
          splices.replace(text, value, std::string(kShapePrefix) + std::to_string(*moved));
      });
  if (splices.empty()) return std::nullopt;
  return splices.apply(text);
}

std::optional<std::uint32_t> vml_shape_number_value(std::string_view value) {
  if (!value.starts_with(kShapePrefix)) return std::nullopt;
  const auto number = parse_whole_number<std::uint32_t>(value.substr(kShapePrefix.size()));
  // Zero is refused because block_of cannot take it.
  if (!number || *number == 0) return std::nullopt;
  return number;
}

std::optional<std::uint32_t> vml_shape_number(std::string_view start_tag) {
  const auto tag = find_next_start_tag(start_tag, 0);
  if (!tag) return std::nullopt;
  std::optional<std::uint32_t> by_id;
  AttributeWalker walker(tag->attr_part);
  for (RawAttribute a; walker.next(a);) {
    const std::string_view name = local_name(a.name);
    // A spid settles the answer at once, even when it yields no number; an id seen earlier is then
    // ignored. The id counts only if the tag has no spid, wherever the two stand.
    if (name == "spid") return vml_shape_number_value(a.raw_value);
    if (name == "id" && !by_id) by_id = vml_shape_number_value(a.raw_value);
  }
  return by_id;
}

std::optional<std::uint32_t> moved_vml_shape_number(std::uint32_t number,
                                                    const std::map<std::uint32_t, std::uint32_t>& blocks) {
  if (number == 0) return std::nullopt;
  const auto to = blocks.find(block_of(number));
  if (to == blocks.end()) return std::nullopt;
  // Keeps the offset within the block: with block 1 mapped to 3, 1025 becomes 3073 and 2048
  // becomes 4096. The product is taken in 64 bits so that a result above the 32-bit range is
  // detected instead of wrapping.
  const std::uint64_t moved = std::uint64_t{to->second} * kBlockSize + (number - 1) % kBlockSize + 1;
  if (moved > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(moved);
}

std::uint32_t claim_vml_shape_block(std::set<std::uint32_t>& claimed) {
  // Gaps are filled first: from 1, 2 and 4 the calls give 3, then 5. Inserting the result is what
  // keeps successive calls on the same set from returning the same block.
  std::uint32_t block = 1;
  while (claimed.contains(block)) ++block;
  claimed.insert(block);
  return block;
}

}  // namespace quarvid

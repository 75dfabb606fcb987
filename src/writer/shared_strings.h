// The shared-strings table of a save and the "xl/sharedStrings.xml" part.
//
//   SharedStringTable gather_shared_strings(const Vm&, const std::vector<std::string>& sheet_order,
//                                           std::optional<std::string_view> kept_table)
//     Every distinct text that a worksheet part will refer to, in the order of
//     first occurrence: sheets in the given order, cells by row then column.
//     A cell still holding a text with runs (Vm::rich_texts; not a formula's
//     result) refers to an item of its own, written with those runs.
//     The table holds views into the Vm's cell values; it is valid while the
//     Vm is not changed (a save only reads it). With `kept_table` (the
//     source's shared-strings part) the table starts with every item of that
//     part, in its order and written as it was: parts carried over byte for
//     byte (macro sheets, dialog sheets) refer to those items by index.
//   std::string write_shared_strings_xml(const SharedStringTable&)
//     The part text (or, with a sink, the same text in pieces); count and
//     uniqueCount are both the number of texts.
//   const Value* written_cell_value(const Value&)
//     The scalar that a cell element carries for a value: the value itself,
//     the first element of an Array or VbaArray result, or none (Null,
//     Record, an empty array). The worksheet writer and the gathering share
//     it, so every text written is in the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/flat_map.h"
#include "types/result.h"

#include "types/value.h"
#include "xml/xml_out.h"

namespace quarvid {

class Vm;
struct RichText;

struct SharedStringTable {
  std::vector<std::string_view> list;  // distinct texts, first occurrence first (after the kept items)
  FlatMap<std::string_view, std::uint32_t> index;
  // The kept items: their element text when it can be written back as it
  // was (else none: the text is written plain), and their texts, which the
  // first entries of `list` view (reserved once, so the views stay put).
  std::vector<std::optional<std::string>> kept_items;
  std::vector<std::string> kept_texts;
  // The items written with runs: by list index, the element; by the text's
  // allocation, the index.
  FlatMap<std::uint32_t, std::string_view> rich_items;
  FlatMap<const void*, std::uint32_t> rich_index;
  // Per sheet (by key), the index of each text cell's text in the order the
  // worksheet writer meets them (rows, then columns): the writer reads them
  // in turn instead of looking every text up again.
  FlatMap<std::string, std::vector<std::uint32_t>> cell_indices;

  std::optional<std::uint32_t> find(std::string_view text) const {
    auto it = index.find(text);
    if (it == index.end()) return std::nullopt;
    return it->second;
  }
  // Adds the text when new; returns its index.
  std::uint32_t add(std::string_view text);
  // The index of the item with runs of a text, added when new.
  std::uint32_t add_rich(const RichText& rich);
};

const Value* written_cell_value(const Value& value);

// Once the thread's interrupt watch (types/interrupt_watch.h) has said
// stop, the table stays as it is (incomplete): the caller checks
// interrupt_seen() before it writes it.
SharedStringTable gather_shared_strings(const Vm& vm, const std::vector<std::string>& sheet_order,
                                        std::optional<std::string_view> kept_table = std::nullopt);
std::string write_shared_strings_xml(const SharedStringTable& table);
// The same text in pieces (xml/xml_out.h), each ending between items.
Status write_shared_strings_xml(const SharedStringTable& table, const PartPieceSink& take);

}  // namespace quarvid

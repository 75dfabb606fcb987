#include "writer/shared_strings.h"

#include "reader/workbook_parts.h"
#include "types/interrupt_watch.h"
#include "types/unicode.h"
#include "vm/vm.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"
#include "xml/xml_well_formed.h"

namespace quarvid {

std::uint32_t SharedStringTable::add(std::string_view text) {
  auto [it, inserted] = index.try_emplace(text, static_cast<std::uint32_t>(list.size()));
  if (inserted) list.push_back(text);
  return it->second;
}

std::uint32_t SharedStringTable::add_rich(const RichText& rich) {
  const void* identity = rich.text.identity();
  if (const auto it = rich_index.find(identity); it != rich_index.end()) return it->second;
  // A carried part may name the source's item by its index: the same item.
  std::uint32_t at = static_cast<std::uint32_t>(list.size());
  const bool kept = rich.source_index && *rich.source_index < kept_items.size() &&
                    kept_items[*rich.source_index] && kept_texts[*rich.source_index] == rich.text.view();
  if (kept) {
    at = *rich.source_index;
  } else {
    list.push_back(rich.text.view());
    rich_items.emplace(at, rich.item);
  }
  rich_index.emplace(identity, at);
  return at;
}

const Value* written_cell_value(const Value& value) {
  const Value* v = &value;
  // An array result shows its first element; arrays nest only a few levels deep.
  for (int depth = 0; depth < 8; ++depth) {
    if (v->is_array()) {
      if (v->as_array().empty()) return nullptr;
      v = &v->as_array().front();
    } else if (v->is_vba_array()) {
      if (v->as_vba_array().elements.empty()) return nullptr;
      v = &v->as_vba_array().elements.front();
    } else {
      break;
    }
  }
  switch (v->kind()) {
    case ValueKind::Integer:
    case ValueKind::Float:
    case ValueKind::Str:
    case ValueKind::Boolean:
    case ValueKind::Date:
    case ValueKind::Error:
    case ValueKind::Empty:
      return v;
    default:
      return nullptr;
  }
}

namespace {

struct KeptItemShape {
  bool copyable = true;  // every element unprefixed: it means the same in the written part
  bool rich = false;     // has runs
};

KeptItemShape kept_item_shape(std::string_view item) {
  // A damaged item is written again from its text.
  if (!is_well_formed_xml_content(item, ForbiddenCharacters::DroppedLater)) return {.copyable = false, .rich = false};
  KeptItemShape shape;
  XmlReader reader(item);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
    if (!ev.is_start_or_empty()) continue;
    if (ev.name.find(':') != std::string_view::npos) shape.copyable = false;
    if (local_name(ev.name) == "r") shape.rich = true;
  }
  return shape;
}

void add_kept_items(SharedStringTable& table, std::string_view kept_table) {
  std::vector<std::string> texts = read_shared_strings(kept_table);
  const std::vector<std::string_view> items = collect_child_elements(kept_table, "sst", "si");
  // Items are copied as written only when they line up one to one with the texts.
  const bool aligned = items.size() == texts.size();
  table.kept_texts = std::move(texts);
  table.kept_items.reserve(table.kept_texts.size());
  table.list.reserve(table.kept_texts.size());
  // Room made once: growing a table of a million texts step by step would
  // rehash it all at each step, a long stretch without interrupt points.
  table.index.reserve(table.kept_texts.size());
  for (std::size_t i = 0; i < table.kept_texts.size(); ++i) {
    if (!interrupt_every(i)) return;
    const KeptItemShape shape = aligned ? kept_item_shape(items[i]) : KeptItemShape{false, false};
    table.kept_items.push_back(shape.copyable ? std::optional<std::string>(std::string(items[i])) : std::nullopt);
    const std::string_view text = table.kept_texts[i];
    table.list.push_back(text);
    // A model cell with the same text gets a plain item, not these runs.
    if (!(shape.copyable && shape.rich)) table.index.try_emplace(text, static_cast<std::uint32_t>(i));
  }
}

}  // namespace

SharedStringTable gather_shared_strings(const Vm& vm, const std::vector<std::string>& sheet_order,
                                        std::optional<std::string_view> kept_table) {
  SharedStringTable table;
  if (kept_table) add_kept_items(table, *kept_table);
  // Cells that share a text's allocation (every cell a loaded file points
  // at one shared string) find its index by that allocation, without
  // hashing the text.
  // `index` is the item of a cell that is no formula's: a formula's text
  // result, though it may share the allocation of a text with runs, is
  // plain, found by its text.
  struct Seen {
    const void* identity = nullptr;
    std::uint32_t index = 0;
    bool rich = false;
  };
  std::vector<Seen> seen(1024);
  std::uint64_t turn = 0;
  bool stopped = false;
  for (const std::string& sheet_key : sheet_order) {
    const Sheet* sheet = vm.sheet_by_name(sheet_key);
    if (!sheet) continue;
    auto [it, fresh] = table.cell_indices.try_emplace(sheet_key);
    if (!fresh) continue;  // a sheet listed twice is written once
    std::vector<std::uint32_t>& indices = it->second;
    // Texts in (row, column) order; the worksheet writer walks the same
    // order right after.
    sheet->for_each_cell([&](std::uint32_t, std::uint32_t, const Cell& cell) {
      if (stopped || (stopped = !interrupt_every(turn++))) return;
      const Value* v = written_cell_value(cell.value);
      if (!v || !v->is_str()) return;
      const SharedText& text = v->as_shared_str();
      const void* identity = text.identity();
      Seen& slot = seen[(reinterpret_cast<std::uintptr_t>(identity) >> 4) % seen.size()];
      if (identity == nullptr || slot.identity != identity) {
        const auto rich = vm.rich_texts.empty() || identity == nullptr ? vm.rich_texts.end()
                                                                        : vm.rich_texts.find(identity);
        slot = rich == vm.rich_texts.end() ? Seen{identity, table.add(text.view()), false}
                                           : Seen{identity, table.add_rich(rich->second), true};
      }
      indices.push_back(slot.rich && cell.has_formula() ? table.add(text.view()) : slot.index);
    });
  }
  return table;
}

std::string write_shared_strings_xml(const SharedStringTable& table) {
  std::string whole;
  std::size_t bytes = 200;
  for (std::string_view s : table.list) bytes += s.size() + 20;
  whole.reserve(bytes);
  // Only the sink can fail, and this one does not.
  (void)write_shared_strings_xml(table, [&](std::string& piece) {
    whole.append(piece);
    return Status{};
  });
  return whole;
}

Status write_shared_strings_xml(const SharedStringTable& table, const PartPieceSink& take) {
  std::string out;
  out.reserve(kPartPieceBytes + 4096);
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
  out.append("<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"");
  append_decimal(out, std::uint64_t{table.list.size()});
  out.append("\" uniqueCount=\"");
  append_decimal(out, std::uint64_t{table.list.size()});
  out.append("\">\n");
  for (std::size_t i = 0; i < table.list.size(); ++i) {
    if (out.size() >= kPartPieceBytes) {
      QV_TRY(take(out));
      out.clear();
    }
    if (i < table.kept_items.size() && table.kept_items[i]) {
      out.append(*table.kept_items[i]).push_back('\n');
      continue;
    }
    if (!table.rich_items.empty()) {
      if (const auto rich = table.rich_items.find(static_cast<std::uint32_t>(i)); rich != table.rich_items.end()) {
        out.append(rich->second).push_back('\n');
        continue;
      }
    }
    const std::string_view s = table.list[i];
    // Leading or trailing white space survives a re-read only when marked.
    const bool preserve = trim_white_space(s).size() != s.size();
    out.append(preserve ? "<si><t xml:space=\"preserve\">" : "<si><t>");
    append_xml_text(out, s);
    out.append("</t></si>\n");
  }
  out.append("</sst>\n");
  return take(out);
}

}  // namespace quarvid

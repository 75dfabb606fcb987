#include "writer/shared_strings.h"

#include "types/unicode.h"
#include "vm/vm.h"
#include "xml/xml_out.h"

namespace quarvid {

std::uint32_t SharedStringTable::add(std::string_view text) {
  auto [it, inserted] = index.try_emplace(text, static_cast<std::uint32_t>(list.size()));
  if (inserted) list.push_back(text);
  return it->second;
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

SharedStringTable gather_shared_strings(const Vm& vm, const std::vector<std::string>& sheet_order) {
  SharedStringTable table;
  for (const std::string& sheet_key : sheet_order) {
    const Sheet* sheet = vm.sheet_by_name(sheet_key);
    if (!sheet) continue;
    // Texts in (row, column) order; the worksheet writer walks the same
    // order right after.
    sheet->for_each_cell([&](std::uint32_t, std::uint32_t, const Cell& cell) {
      const Value* v = written_cell_value(cell.value);
      if (v && v->is_str()) table.add(v->as_str());
    });
  }
  return table;
}

std::string write_shared_strings_xml(const SharedStringTable& table) {
  std::size_t bytes = 200;
  for (std::string_view s : table.list) bytes += s.size() + 20;
  std::string out;
  out.reserve(bytes);
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
  out.append("<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"");
  append_decimal(out, std::uint64_t{table.list.size()});
  out.append("\" uniqueCount=\"");
  append_decimal(out, std::uint64_t{table.list.size()});
  out.append("\">\n");
  for (std::string_view s : table.list) {
    // Leading or trailing white space survives a re-read only when marked.
    const bool preserve = trim_white_space(s).size() != s.size();
    out.append(preserve ? "<si><t xml:space=\"preserve\">" : "<si><t>");
    append_xml_text(out, s);
    out.append("</t></si>\n");
  }
  out.append("</sst>\n");
  return out;
}

}  // namespace quarvid

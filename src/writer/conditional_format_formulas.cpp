#include "writer/conditional_format_formulas.h"

#include <optional>
#include <set>
#include <string_view>

#include "writer/source_view.h"
#include "writer/text_splice.h"
#include "xml/xml_fragment.h"
#include "xml/xml_tokenizer.h"
#include "xml/zip_archive.h"

namespace quarvid {
namespace {

// Every formula of the conditional formats of one sheet part's text. They
// follow the cells (and so do the extensions): the search for the first
// element's name runs over the cells' bytes without reading them as XML.
void collect_rule_formulas(std::string_view part, std::vector<std::string>& out) {
  constexpr std::string_view kFormats = "conditionalFormatting";
  const std::size_t found = part.find(kFormats);
  if (found == std::string_view::npos) return;
  const std::size_t open = part.rfind('<', found);
  const std::string_view rest = part.substr(open == std::string_view::npos ? 0 : open);
  for (std::string_view format : collect_elements(rest, kFormats)) {
    for (std::string_view name : {std::string_view("formula"), std::string_view("f")})
      for (std::string_view formula : collect_elements(format, name))
        if (const auto content = element_content(formula)) out.push_back(unescape_xml_text(*content));
    for (std::string_view value : collect_elements(format, "cfvo"))
      if (auto text = get_attribute(value, "val")) out.push_back(std::move(*text));
  }
}

}  // namespace

Result<std::vector<std::string>> source_conditional_format_formulas(const Vm& vm) {
  std::vector<std::string> out;
  if (!has_source_package(vm)) return out;
  const std::string& path = *vm.source_path;
  const auto failed = [&](const Failure& cause) {
    return fail(ErrorCode::File, "cannot read '" + path + "': " + cause.message);
  };
  auto archive = vm.source_bytes ? ZipArchive::open(*vm.source_bytes) : ZipArchive::open_file(path);
  if (!archive) return failed(archive.error());
  if (auto ok = check_zip_limits(*archive); !ok) return failed(ok.error());
  std::set<std::string> parts;  // a copy's part is its source's: read once
  for (const auto& [key, entry] : vm.entries())
    if (std::optional<std::string> part = sheet_text_part(vm, entry)) parts.insert(std::move(*part));
  for (const std::string& part : parts) {
    const std::optional<std::uint64_t> index = archive->find(part);
    if (!index) continue;
    auto text = archive->read(*index);
    if (!text) return failed(naming_zip_entry(*archive, *index, std::move(text.error())));
    collect_rule_formulas(*text, out);
  }
  return out;
}

}  // namespace quarvid

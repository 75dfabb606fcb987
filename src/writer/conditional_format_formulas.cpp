#include "writer/conditional_format_formulas.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "writer/source_view.h"
#include "writer/text_splice.h"
#include "xml/xml_fragment.h"
#include "xml/xml_tokenizer.h"
#include "xml/zip_archive.h"
#include "xml/zip_entry_reader.h"

namespace quarvid {
namespace {

constexpr std::string_view kFormats = "conditionalFormatting";

// A sheet part's text from its first conditional format on (the
// extensions' rules follow the others), read piece by piece: the cells
// before them, most of a large sheet's text, are searched as bytes and not
// kept. Empty when it holds none.
Result<std::string> text_from_formats(const ZipArchive& archive, std::uint64_t index) {
  // Enough bytes before a match for its "<" and a namespace prefix.
  constexpr std::size_t kLookBehind = 256;
  QV_ASSIGN_OR_RETURN(ZipEntryReader reader, ZipEntryReader::open(archive, index));
  std::string held;
  bool found = false;
  std::string piece(65'536, '\0');
  for (;;) {
    QV_ASSIGN_OR_RETURN(const std::size_t n, reader.read(piece.data(), piece.size()));
    if (n == 0) break;
    held.append(piece, 0, n);
    if (found) continue;
    if (const std::size_t at = held.find(kFormats); at != std::string::npos) {
      const std::size_t open = held.rfind('<', at);
      held.erase(0, open == std::string::npos ? at : open);
      found = true;
    } else if (held.size() > kLookBehind) {
      held.erase(0, held.size() - kLookBehind);
    }
  }
  if (!found) held.clear();
  return held;
}

// Every formula of the conditional formats of a text that text_from_formats
// gave.
void collect_rule_formulas(std::string_view text, std::vector<std::string>& out) {
  for (std::string_view format : collect_elements(text, kFormats)) {
    for (std::string_view name : {std::string_view("formula"), std::string_view("f")})
      for (std::string_view formula : collect_elements(format, name))
        if (const auto content = element_content(formula)) out.push_back(unescape_xml_text(*content));
    for (std::string_view value : collect_elements(format, "cfvo"))
      if (auto val = get_attribute(value, "val")) out.push_back(std::move(*val));
  }
}

// The formulas of each sheet part of the snapshot taken at load, kept on
// the workbook (Vm::source_cache): the snapshot never changes, so each part
// is read once however many copies are made.
struct RuleFormulasByPart final : CachedState {
  const char* snapshot = nullptr;  // the bytes they were read from
  std::size_t snapshot_size = 0;
  std::map<std::string, std::vector<std::string>> formulas;
};

}  // namespace

Result<std::vector<std::string>> source_conditional_format_formulas(Vm& vm) {
  std::vector<std::string> out;
  if (!has_source_package(vm)) return out;
  const std::string& path = *vm.source_path;
  const auto failed = [&](const Failure& cause) {
    return fail(ErrorCode::File, "cannot read '" + path + "': " + cause.message);
  };
  std::set<std::string> parts;  // a copy's part is its source's: read once
  for (const auto& [key, entry] : vm.entries())
    if (std::optional<std::string> part = sheet_text_part(vm, entry)) parts.insert(std::move(*part));
  // A workbook without a snapshot reads its file, which may change: nothing is kept.
  std::unique_ptr<RuleFormulasByPart> made;
  RuleFormulasByPart* kept = vm.source_bytes ? vm.source_cache.get<RuleFormulasByPart>() : nullptr;
  if (kept != nullptr && (kept->snapshot != vm.source_bytes->data() || kept->snapshot_size != vm.source_bytes->size()))
    kept = nullptr;
  if (kept == nullptr) {
    made = std::make_unique<RuleFormulasByPart>();
    if (vm.source_bytes) {
      made->snapshot = vm.source_bytes->data();
      made->snapshot_size = vm.source_bytes->size();
    }
  }
  RuleFormulasByPart& held = kept != nullptr ? *kept : *made;
  std::optional<ZipArchive> archive;
  for (const std::string& part : parts) {
    if (held.formulas.contains(part)) continue;
    if (!archive) {
      auto opened = vm.source_bytes ? ZipArchive::open(*vm.source_bytes) : ZipArchive::open_file(path);
      if (!opened) return failed(opened.error());
      if (auto ok = check_zip_limits(*opened); !ok) return failed(ok.error());
      archive = std::move(*opened);
    }
    std::vector<std::string> formulas;
    if (const std::optional<std::uint64_t> index = archive->find(part)) {
      auto text = text_from_formats(*archive, *index);
      if (!text) return failed(naming_zip_entry(*archive, *index, std::move(text.error())));
      collect_rule_formulas(*text, formulas);
    }
    held.formulas.emplace(part, std::move(formulas));
  }
  for (const std::string& part : parts) {
    const std::vector<std::string>& formulas = held.formulas.at(part);
    out.insert(out.end(), formulas.begin(), formulas.end());
  }
  if (made && vm.source_bytes) vm.source_cache.reset(std::move(made));
  return out;
}

}  // namespace quarvid

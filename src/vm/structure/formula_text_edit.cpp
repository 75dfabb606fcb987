#include "vm/structure/formula_text_edit.h"

#include "formula/rewrite.h"
#include "types/cell_range.h"
#include "types/unicode.h"

namespace quarvid {

namespace {

std::string area_text(const CellRange& r) {
  if (r.is_single_cell()) return a1_cell_text(r.r1, r.c1);
  return a1_range_text(r);
}

// A formula as a message quotes it: whole up to a length a reader takes in
// at once, else its start.
std::string quoted_text(std::string_view text, std::string_view lead = {}) {
  constexpr std::size_t kShown = 256;
  return quoted_for_message(text, kShown, lead);
}

std::string describe(const Vm& vm, std::string_view host_key, const FormulaSite& site, std::string_view text) {
  const std::string sheet = sheet_name_for_message(vm, host_key);
  switch (site.kind) {
    case FormulaSite::Kind::Cell: {
      // As it is entered: a loaded cell keeps its formula without the "=".
      const bool bare = !trim_white_space(text).starts_with('=');
      return "the formula " + quoted_text(text, bare ? "=" : "") + " in " + sheet + "!" +
             a1_cell_text(site.row, site.col);
    }
    case FormulaSite::Kind::CalculatedColumn:
      return "the calculated column formula " + quoted_text(text) + " of column '" + std::string(site.column) +
             "' of table '" + std::string(site.table) + "' on " + sheet;
    case FormulaSite::Kind::Validation: {
      std::string areas;
      if (site.rule)
        for (const CellRange& r : site.rule->sqref) areas += (areas.empty() ? "" : " ") + area_text(r);
      return "the data validation formula " + quoted_text(text) + " of " + sheet + (areas.empty() ? "" : "!" + areas);
    }
    case FormulaSite::Kind::DefinedName: break;  // never refused
  }
  return {};
}

}  // namespace

std::string sheet_name_for_message(const Vm& vm, std::string_view key) {
  const SheetEntry* entry = vm.entry(key);
  const std::string name = entry && entry->source && entry->source->name ? *entry->source->name : std::string(key);
  return quote_sheet_name(name);
}

std::optional<std::string> FormulaTextEdit::stored(std::string_view host_key, const FormulaSite& site,
                                                   std::string_view text,
                                                   Result<std::optional<std::string>> rewritten) {
  if (!rewritten) {
    refuse(host_key, site, text, "cannot be read: " + rewritten.error().message);
    return std::nullopt;
  }
  if (!*rewritten) return std::nullopt;
  return with_stored_equals(text, std::move(**rewritten));
}

void FormulaTextEdit::refuse(std::string_view host_key, const FormulaSite& site, std::string_view text,
                             std::string why) {
  // No call changes a defined name, so one could never be mended: its text
  // stays as it is, as a loaded name's does through a save.
  if (site.kind == FormulaSite::Kind::DefinedName) return;
  Failure f{std::string(host_key), site.kind, site.row, site.col, {}, std::move(why)};
  if (!failure_ || f.order() < failure_->order()) {
    f.where = describe(vm_, host_key, site, text);
    failure_ = std::move(f);
  }
}

Status FormulaTextEdit::status() const {
  if (!failure_) return {};
  return fail(what_ + ": " + failure_->where + " " + failure_->why);
}

}  // namespace quarvid

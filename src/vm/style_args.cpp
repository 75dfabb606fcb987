// Style arguments: each dict read into its part of a StylePatch, colours
// normalised, and the checks of the style and number-format methods.
#include "vm/style_args.h"

#include <array>
#include <cmath>

#include "types/number_text.h"
#include "types/unicode.h"
#include "types/value.h"
#include "vm/vm.h"

namespace quarvid {

// ---- shared checks ------------------------------------------------------------

ArgResult<CellRange> parse_range_value_arg(std::string_view text) {
  auto range = parse_range_arg(text);
  if (!range) return value_error(range.error());
  return *range;
}

ArgStatus check_cell_entry_count(const CellRange& range) {
  const std::uint64_t cells = range.cell_count();
  if (cells <= kMaxMaterialisedCells) return {};
  return memory_error("cannot record " + std::to_string(cells) + " cells (" + a1_range_text(range) +
                      "): more than " + std::to_string(kMaxMaterialisedCells) + " cells per call");
}

ArgStatus check_allowed_value(std::string_view what, std::string_view value,
                              std::span<const std::string_view> allowed) {
  for (std::string_view a : allowed)
    if (a == value) return {};
  std::string message = std::string(what) + " " + debug_quote(value) + " is not supported (expected one of: ";
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    if (i) message += ", ";
    message += allowed[i];
  }
  return value_error(message + ")");
}

// ---- dict readers ------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 14> kBorderStyles = {
    "none",         "thin",    "medium",        "dashed",     "dotted",           "thick",       "double",
    "hair",         "mediumDashed", "dashDot",  "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};
constexpr std::array<std::string_view, 8> kHorizontalAlignments = {
    "general", "left", "center", "right", "fill", "justify", "centerContinuous", "distributed"};
constexpr std::array<std::string_view, 5> kVerticalAlignments = {"top", "center", "bottom", "justify",
                                                                 "distributed"};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <typename T>
std::unexpected<Failure> pass_on(const ArgResult<T>& failed) {
  return std::unexpected(failed.error());
}

}  // namespace

ArgResult<std::optional<std::string>> dict_get_str(const ArgDict& dict, std::string_view key) {
  auto v = dict.get(key);
  if (!v) return std::optional<std::string>{};
  if (v->kind != ArgValue::Kind::Str) return type_error(debug_quote(key) + " must be a string");
  return std::optional<std::string>{std::move(v->text)};
}

ArgResult<std::optional<bool>> dict_get_bool(const ArgDict& dict, std::string_view key) {
  auto v = dict.get(key);
  if (!v) return std::optional<bool>{};
  if (v->kind != ArgValue::Kind::Bool) return type_error(debug_quote(key) + " must be a bool");
  return std::optional<bool>{v->boolean};
}

ArgResult<std::optional<std::string>> parse_color(const ArgDict& dict) {
  auto given = dict_get_str(dict, "color");
  if (!given || !*given) return given;
  std::string_view digits = trim_white_space(**given);
  while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  const bool hex = std::all_of(digits.begin(), digits.end(), is_hex_digit);
  if (!hex || (digits.size() != 6 && digits.size() != 8))
    return value_error("color must be a 6-digit RGB or 8-digit ARGB hex string, got " + debug_quote(**given));
  return std::optional<std::string>{digits.size() == 6 ? "FF" + std::string(digits) : std::string(digits)};
}

ArgResult<FontPatch> parse_font_arg(const ArgDict& dict) {
  FontPatch font;
  const std::pair<std::string_view, std::optional<bool>*> flags[] = {
      {"bold", &font.bold}, {"italic", &font.italic}, {"underline", &font.underline}, {"strike", &font.strike}};
  for (const auto& [key, field] : flags) {
    auto flag = dict_get_bool(dict, key);
    if (!flag) return pass_on(flag);
    *field = *flag;
  }
  if (auto size = dict.get("size")) {
    if (!size->as_float) return type_error(debug_quote("size") + " must be a number");
    const double points = *size->as_float;
    if (!std::isfinite(points) || points <= 0)
      return value_error("font size must be a finite positive number, got " + float_text(points));
    font.size = points;
  }
  auto color = parse_color(dict);
  if (!color) return pass_on(color);
  font.color = std::move(*color);
  auto name = dict_get_str(dict, "name");
  if (!name) return pass_on(name);
  font.name = std::move(*name);
  return font;
}

ArgResult<std::string> parse_fill_arg(const ArgDict& dict) {
  auto type = dict_get_str(dict, "type");
  if (!type) return pass_on(type);
  if (*type && **type != "solid")
    return value_error("fill['type'] " + debug_quote(**type) +
                       " not supported yet -- only \"solid\" is implemented (gradient and pattern fills are "
                       "not available yet)");
  auto color = parse_color(dict);
  if (!color) return pass_on(color);
  if (!*color) return value_error("fill requires a 'color'");
  return std::move(**color);
}

ArgResult<std::optional<BorderSide>> parse_border_side_arg(const ArgDict& border, std::string_view side) {
  auto v = border.get(side);
  if (!v) return std::optional<BorderSide>{};
  if (v->kind != ArgValue::Kind::Dict || !v->dict) return type_error("border[" + debug_quote(side) + "] must be a dict");
  BorderSide out;
  auto style = dict_get_str(*v->dict, "style");
  if (!style) return pass_on(style);
  if (*style)
    if (auto s = check_allowed_value("border style", **style, kBorderStyles); !s) return std::unexpected(s.error());
  out.style = std::move(*style);
  auto color = parse_color(*v->dict);
  if (!color) return pass_on(color);
  out.color = std::move(*color);
  return std::optional<BorderSide>{std::move(out)};
}

ArgResult<BorderPatch> parse_border_arg(const ArgDict& dict) {
  BorderPatch border;
  const std::pair<std::string_view, std::optional<BorderSide>*> sides[] = {{"left", &border.left},
                                                                           {"right", &border.right},
                                                                           {"top", &border.top},
                                                                           {"bottom", &border.bottom},
                                                                           {"diagonal", &border.diagonal}};
  for (const auto& [key, field] : sides) {
    auto side = parse_border_side_arg(dict, key);
    if (!side) return pass_on(side);
    *field = std::move(*side);
  }
  return border;
}

ArgResult<AlignmentPatch> parse_alignment_arg(const ArgDict& dict) {
  AlignmentPatch alignment;
  auto horizontal = dict_get_str(dict, "horizontal");
  if (!horizontal) return pass_on(horizontal);
  if (*horizontal)
    if (auto s = check_allowed_value("horizontal alignment", **horizontal, kHorizontalAlignments); !s)
      return std::unexpected(s.error());
  alignment.horizontal = std::move(*horizontal);
  auto vertical = dict_get_str(dict, "vertical");
  if (!vertical) return pass_on(vertical);
  if (*vertical)
    if (auto s = check_allowed_value("vertical alignment", **vertical, kVerticalAlignments); !s)
      return std::unexpected(s.error());
  alignment.vertical = std::move(*vertical);
  auto wrap = dict_get_bool(dict, "wrap_text");
  if (!wrap) return pass_on(wrap);
  alignment.wrap_text = *wrap;
  if (auto indent = dict.get("indent")) {
    if (!indent->as_u32) return type_error(debug_quote("indent") + " must be a non-negative integer");
    alignment.indent = *indent->as_u32;
  }
  return alignment;
}

ArgResult<ProtectionPatch> parse_protection_arg(const ArgDict& dict) {
  ProtectionPatch protection;
  auto locked = dict_get_bool(dict, "locked");
  if (!locked) return pass_on(locked);
  protection.locked = *locked;
  auto hidden = dict_get_bool(dict, "hidden");
  if (!hidden) return pass_on(hidden);
  protection.hidden = *hidden;
  return protection;
}

// ---- method bodies ---------------------------------------------------------------------

namespace {

bool any_style_given(const StyleArgs& a) {
  return a.font || a.fill || a.border || a.alignment || a.protection || a.named_style;
}

std::string at_least_one_message(std::string_view method) {
  return std::string(method) + " requires at least one of font/fill/border/alignment/protection/named_style";
}

// Steps shared by the three style methods once the target is known: the
// sheet, then the dicts in the order font, fill, border, alignment, protection.
ArgResult<std::pair<std::string, StylePatch>> resolve_and_build(const Vm& vm, const StyleArgs& a) {
  auto key = vm.resolve_sheet_arg(a.sheet);
  if (!key) return value_error(key.error());
  StylePatch patch;
  if (a.font) {
    auto font = parse_font_arg(*a.font);
    if (!font) return pass_on(font);
    patch.font = Shared<FontPatch>(std::move(*font));
  }
  if (a.fill) {
    auto fill = parse_fill_arg(*a.fill);
    if (!fill) return pass_on(fill);
    patch.fill = std::move(*fill);
  }
  if (a.border) {
    auto border = parse_border_arg(*a.border);
    if (!border) return pass_on(border);
    patch.border = Shared<BorderPatch>(std::move(*border));
  }
  if (a.alignment) {
    auto alignment = parse_alignment_arg(*a.alignment);
    if (!alignment) return pass_on(alignment);
    patch.alignment = Shared<AlignmentPatch>(std::move(*alignment));
  }
  if (a.protection) {
    auto protection = parse_protection_arg(*a.protection);
    if (!protection) return pass_on(protection);
    patch.protection = *protection;
  }
  if (a.named_style) patch.named_style = Shared<std::string>(*a.named_style);
  return std::pair{std::move(*key), std::move(patch)};
}

}  // namespace

ArgStatus py_set_style(Vm& vm, std::string_view addr, const StyleArgs& args) {
  if (!any_style_given(args)) return value_error(at_least_one_message("set_style"));
  auto range = parse_range_value_arg(addr);
  if (!range) return pass_on(range);
  if (auto s = check_cell_entry_count(*range); !s) return s;
  auto built = resolve_and_build(vm, args);
  if (!built) return pass_on(built);
  vm.set_style(built->first, *range, built->second);
  return {};
}

ArgStatus py_set_row_style(Vm& vm, std::uint32_t row, const StyleArgs& args) {
  if (!any_style_given(args)) return value_error(at_least_one_message("set_row_style"));
  if (row < 1 || row > kMaxSheetRows) return value_error("row must be between 1 and 1_048_576");
  auto built = resolve_and_build(vm, args);
  if (!built) return pass_on(built);
  vm.set_row_style(built->first, row, built->second);
  return {};
}

ArgStatus py_set_column_style(Vm& vm, std::uint32_t col, const StyleArgs& args) {
  if (!any_style_given(args)) return value_error(at_least_one_message("set_column_style"));
  if (col < 1 || col > kMaxSheetColumns) return value_error("col must be between 1 and 16_384");
  auto built = resolve_and_build(vm, args);
  if (!built) return pass_on(built);
  vm.set_column_style(built->first, col, built->second);
  return {};
}

ArgStatus py_copy_style(Vm& vm, std::string_view source, std::string_view dest,
                        const std::optional<std::string>& sheet) {
  auto from = parse_range_arg(source);
  if (!from) return value_error(from.error());
  if (!from->is_single_cell()) return value_error("copy_style's source must be exactly one cell");
  auto to = parse_range_value_arg(dest);
  if (!to) return pass_on(to);
  if (auto s = check_cell_entry_count(*to); !s) return s;
  auto key = vm.resolve_sheet_arg(sheet);
  if (!key) return value_error(key.error());
  vm.copy_style(*key, from->r1, from->c1, *to);
  return {};
}

ArgStatus py_set_number_format(Vm& vm, std::string_view addr, const std::string& format_code,
                               const std::optional<std::string>& sheet) {
  auto range = parse_range_value_arg(addr);
  if (!range) return pass_on(range);
  if (auto s = check_cell_entry_count(*range); !s) return s;
  auto key = vm.resolve_sheet_arg(sheet);
  if (!key) return value_error(key.error());
  vm.set_number_format(*key, *range, format_code);
  return {};
}

}  // namespace quarvid

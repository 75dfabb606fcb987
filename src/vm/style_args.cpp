// Style arguments: each dict read into its part of a StylePatch, colours
// normalised, and the checks of the style and number-format methods.
#include "vm/style_args.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "types/number_text.h"
#include "types/unicode.h"
#include "types/value.h"
#include "vm/vm.h"

namespace quarvid {

// ---- shared checks ------------------------------------------------------------

Status check_cell_entry_count(const CellRange& range) {
  // Counted in 64 bits because the area of a large rectangle need not fit in 32: 65536 rows by
  // 65536 columns is already 4294967296. The limit is inclusive, so a range of exactly
  // kMaxMaterialisedCells passes.
  const std::uint64_t cells = range.cell_count();
  if (cells <= kMaxMaterialisedCells) return {};
  return fail(ErrorCode::Memory, "cannot record " + std::to_string(cells) + " cells (" + a1_range_text(range) +
                                      "): more than " + std::to_string(kMaxMaterialisedCells) + " cells per call");
}

// The match is exact, letter case included: "Thin" is refused where "thin" is listed. The message
// lists the values in the order of `allowed`, so the order of the arrays below is what the caller
// reads.
Status check_allowed_value(std::string_view what, std::string_view value,
                              std::span<const std::string_view> allowed) {
  for (std::string_view a : allowed)
    if (a == value) return {};
  std::string message = std::string(what) + " " + debug_quote(value) + " is not supported (expected one of: ";
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    if (i) message += ", ";
    message += allowed[i];
  }
  return fail(message + ")");
}

// ---- dict readers ------------------------------------------------------------------

namespace {

// The array size must equal the number of names. A larger size would still compile and fill the
// rest with empty views, which check_allowed_value would then accept as a match for an empty
// string.
constexpr std::array<std::string_view, 14> kBorderStyles = {
    "none",         "thin",    "medium",        "dashed",     "dotted",           "thick",       "double",
    "hair",         "mediumDashed", "dashDot",  "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};
constexpr std::array<std::string_view, 8> kHorizontalAlignments = {
    "general", "left", "center", "right", "fill", "justify", "centerContinuous", "distributed"};
constexpr std::array<std::string_view, 5> kVerticalAlignments = {"top", "center", "bottom", "justify",
                                                                 "distributed"};

// Plain comparisons work for negative char values and ignore the locale, which std::isxdigit does
// not promise; bytes of non-ASCII text simply count as no digit.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Three outcomes: a failure, an empty optional for a missing key, or the text. A key present with
// None has kind Other, so it is a type error and does not count as missing.
Result<std::optional<std::string>> dict_get_str(const ArgDict& dict, std::string_view key) {
  QV_ASSIGN_OR_RETURN(auto v, dict.get(key));
  if (!v) return std::optional<std::string>{};
  if (v->kind != ArgValue::Kind::Str) return fail(ErrorCode::Type, debug_quote(key) + " must be a string");
  // `v` is this call's own value and is not used again, so its text can be moved out; that is why
  // `v` is not const here, unlike in dict_get_bool.
  return std::optional<std::string>{std::move(v->text)};
}

// Goes by the kind alone: the number 1 is refused although its as_u32 is set, so flags take only
// real bools.
Result<std::optional<bool>> dict_get_bool(const ArgDict& dict, std::string_view key) {
  QV_ASSIGN_OR_RETURN(const auto v, dict.get(key));
  if (!v) return std::optional<bool>{};
  if (v->kind != ArgValue::Kind::Bool) return fail(ErrorCode::Type, debug_quote(key) + " must be a bool");
  return std::optional<bool>{v->boolean};
}

// Example: " #ff8800 " is trimmed, loses its "#" and becomes "FFff8800", while "80ff8800" comes
// back unchanged.
Result<std::optional<std::string>> parse_color(const ArgDict& dict) {
  auto given = dict_get_str(dict, "color");
  // Hands back a failure or a missing key as it is; below this line `**given` is a real string.
  if (!given || !*given) return given;
  // White space is trimmed once, before the "#" signs go: "##00FF00" is read as 00FF00, but "#
  // 00FF00" keeps its inner space and fails the digit check.
  std::string_view digits = trim_white_space(**given);
  while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  // all_of is true for an empty range, so it is the length test that refuses "" and a lone "#".
  const bool hex = std::all_of(digits.begin(), digits.end(), is_hex_digit);
  if (!hex || (digits.size() != 6 && digits.size() != 8))
    return fail("color must be a 6-digit RGB or 8-digit ARGB hex string, got " + debug_quote(**given));
  // Six digits get an opaque alpha in front. Patches compare colours as text, so "FFff8800" and
  // "FFFF8800" are unequal.
  return std::optional<std::string>{digits.size() == 6 ? "FF" + std::string(digits) : std::string(digits)};
}

// Stops at the first bad key, in the order flags, size, color, name. ArgDict cannot list its keys,
// so only the keys asked for here are ever seen. An empty dict gives an empty patch, not a
// failure.
Result<FontPatch> parse_font_arg(const ArgDict& dict) {
  FontPatch font;
  // Pairs each key with the address of its field in the local `font`, so the loop can store each
  // result in place; a new flag needs only a new entry here.
  const std::pair<std::string_view, std::optional<bool>*> flags[] = {
      {"bold", &font.bold}, {"italic", &font.italic}, {"underline", &font.underline}, {"strike", &font.strike}};
  for (const auto& [key, field] : flags) {
    QV_ASSIGN_OR_RETURN(*field, dict_get_bool(dict, key));
  }
  QV_ASSIGN_OR_RETURN(const auto size, dict.get("size"));
  if (size) {
    // as_float decides, not the kind, so a bool that carries a float value is read as a number:
    // true gives 1 point, and false gives 0 and is refused below.
    if (!size->as_float) return fail(ErrorCode::Type, debug_quote("size") + " must be a number");
    // The finite test is needed besides the sign test: NaN <= 0 is false, so NaN would otherwise
    // pass, as would infinity.
    const double points = *size->as_float;
    if (!std::isfinite(points) || points <= 0)
      return fail("font size must be a finite positive number, got " + float_text(points));
    font.size = points;
  }
  QV_ASSIGN_OR_RETURN(font.color, parse_color(dict));
  QV_ASSIGN_OR_RETURN(font.name, dict_get_str(dict, "name"));
  return font;
}

// A missing type means solid. The colour is required here, unlike in a font or a border side,
// because it is all that a fill records.
Result<std::string> parse_fill_arg(const ArgDict& dict) {
  QV_ASSIGN_OR_RETURN(const std::optional<std::string> type, dict_get_str(dict, "type"));
  if (type && *type != "solid")
    return fail("fill['type'] " + debug_quote(*type) +
                " not supported yet -- only \"solid\" is implemented (gradient and pattern fills are "
                "not available yet)");
  QV_ASSIGN_OR_RETURN(std::optional<std::string> color, parse_color(dict));
  if (!color) return fail("fill requires a 'color'");
  return std::move(*color);
}

// A missing side and an empty dict differ: the first gives no side, so a merge leaves the target's
// side alone; the second gives a BorderSide without style or colour, which replaces the target's
// side whole and so clears it.
Result<std::optional<BorderSide>> parse_border_side_arg(const ArgDict& border, std::string_view side) {
  QV_ASSIGN_OR_RETURN(const auto v, border.get(side));
  if (!v) return std::optional<BorderSide>{};
  // Also refuses a value marked Dict whose pointer is null, since the lines below dereference it.
  if (v->kind != ArgValue::Kind::Dict || !v->dict)
    return fail(ErrorCode::Type, "border[" + debug_quote(side) + "] must be a dict");
  BorderSide out;
  QV_ASSIGN_OR_RETURN(out.style, dict_get_str(*v->dict, "style"));
  // "none" is an allowed style and is recorded as that text, which is not the same as leaving the
  // style out.
  if (out.style) QV_TRY(check_allowed_value("border style", *out.style, kBorderStyles));
  QV_ASSIGN_OR_RETURN(out.color, parse_color(*v->dict));
  return std::optional<BorderSide>{std::move(out)};
}

Result<BorderPatch> parse_border_arg(const ArgDict& dict) {
  BorderPatch border;
  // The order of this table decides which side's error is reported when several are wrong.
  const std::pair<std::string_view, std::optional<BorderSide>*> sides[] = {{"left", &border.left},
                                                                           {"right", &border.right},
                                                                           {"top", &border.top},
                                                                           {"bottom", &border.bottom},
                                                                           {"diagonal", &border.diagonal}};
  for (const auto& [key, field] : sides) {
    QV_ASSIGN_OR_RETURN(*field, parse_border_side_arg(dict, key));
  }
  return border;
}

// Each text is checked as soon as it is read, so a bad horizontal value is reported before
// vertical, wrap_text or indent is looked at.
Result<AlignmentPatch> parse_alignment_arg(const ArgDict& dict) {
  AlignmentPatch alignment;
  QV_ASSIGN_OR_RETURN(alignment.horizontal, dict_get_str(dict, "horizontal"));
  if (alignment.horizontal)
    QV_TRY(check_allowed_value("horizontal alignment", *alignment.horizontal, kHorizontalAlignments));
  QV_ASSIGN_OR_RETURN(alignment.vertical, dict_get_str(dict, "vertical"));
  if (alignment.vertical)
    QV_TRY(check_allowed_value("vertical alignment", *alignment.vertical, kVerticalAlignments));
  QV_ASSIGN_OR_RETURN(alignment.wrap_text, dict_get_bool(dict, "wrap_text"));
  QV_ASSIGN_OR_RETURN(const auto indent, dict.get("indent"));
  if (indent) {
    // as_u32 is empty for fractions, negatives and integers above 4294967295, so 5000000000 gives
    // this type error, while 251 gives the range error below.
    if (!indent->as_u32) return fail(ErrorCode::Type, debug_quote("indent") + " must be a non-negative integer");
    // The file format holds at most 250 levels; readers refuse the styles of a larger one.
    if (*indent->as_u32 > kMaxIndent)
      return fail("alignment indent must be between 0 and " + std::to_string(kMaxIndent) + ", got " +
                  std::to_string(*indent->as_u32));
    alignment.indent = *indent->as_u32;
  }
  return alignment;
}

// An unset field and false differ: {"locked": false} unlocks on merge and leaves the target's
// `hidden` as it was.
Result<ProtectionPatch> parse_protection_arg(const ArgDict& dict) {
  ProtectionPatch protection;
  QV_ASSIGN_OR_RETURN(protection.locked, dict_get_bool(dict, "locked"));
  QV_ASSIGN_OR_RETURN(protection.hidden, dict_get_bool(dict, "hidden"));
  return protection;
}

// ---- method bodies ---------------------------------------------------------------------

namespace {

// Asks whether an argument was given, not whether it holds anything: an empty dict counts. `sheet`
// is left out because it only says where the style goes.
bool any_style_given(const StyleArgs& a) {
  return a.font || a.fill || a.border || a.alignment || a.protection || a.named_style;
}

// Keep this list in step with the fields tested by any_style_given.
std::string at_least_one_message(std::string_view method) {
  return std::string(method) + " requires at least one of font/fill/border/alignment/protection/named_style";
}

// "named style 'X' is not defined in this workbook (its cell styles: 'Normal',
// ...)" unless the workbook's styles define `name` (exactly: a save looks it
// up with its case).
Status check_named_style(const Vm& vm, const std::string& name) {
  const std::vector<std::string>& known = vm.cell_style_names;
  if (std::find(known.begin(), known.end(), name) != known.end()) return {};
  // Workbooks define a few dozen at most; a long list is cut short.
  constexpr std::size_t kShown = 12;
  std::string message = "named style " + debug_quote(name) + " is not defined in this workbook (its cell styles: ";
  // With 15 known names this lists the first 12, and the next line adds ", and 3 more".
  for (std::size_t i = 0; i < known.size() && i < kShown; ++i) message += (i ? ", " : "") + debug_quote(known[i]);
  if (known.size() > kShown) message += ", and " + std::to_string(known.size() - kShown) + " more";
  if (known.empty()) message += "none";
  return fail(message + ")");
}

// Steps shared by the three style methods once the target is known: the
// sheet, then the dicts in the order font, fill, border, alignment,
// protection, then the named style. A refusal names its parameter.
Result<std::pair<std::string, StylePatch>> resolve_and_build(const Vm& vm, const StyleArgs& a) {
  // Resolved first, so a bad sheet is reported before any error in the dicts. The `vm` is const
  // here: nothing is recorded until the caller has the finished pair.
  QV_ASSIGN_OR_RETURN(std::string key, vm.resolve_sheet_arg(a.sheet));
  StylePatch patch;
  if (a.font) {
    QV_ASSIGN_OR_RETURN(FontPatch font, for_argument(parse_font_arg(*a.font), "font"));
    // Wrapped once per call, so every cell of a range that takes this part points to the same
    // FontPatch instead of holding its own.
    patch.font = Shared<FontPatch>(std::move(font));
  }
  if (a.fill) {
    QV_ASSIGN_OR_RETURN(patch.fill, for_argument(parse_fill_arg(*a.fill), "fill"));
  }
  if (a.border) {
    QV_ASSIGN_OR_RETURN(BorderPatch border, for_argument(parse_border_arg(*a.border), "border"));
    patch.border = Shared<BorderPatch>(std::move(border));
  }
  if (a.alignment) {
    QV_ASSIGN_OR_RETURN(AlignmentPatch alignment, for_argument(parse_alignment_arg(*a.alignment), "alignment"));
    patch.alignment = Shared<AlignmentPatch>(std::move(alignment));
  }
  if (a.protection) {
    // Held by value rather than shared, since it is just two optional bools.
    QV_ASSIGN_OR_RETURN(patch.protection, for_argument(parse_protection_arg(*a.protection), "protection"));
  }
  if (a.named_style) {
    QV_TRY(for_argument(check_named_style(vm, *a.named_style), "named_style"));
    patch.named_style = Shared<std::string>(*a.named_style);
  }
  return std::pair{std::move(key), std::move(patch)};
}

}  // namespace

// Everything that can refuse comes before the single recording call, so a refused request leaves
// the workbook as it was. Vm::set_style returns nothing and ignores a sheet key it does not find,
// so the key has to be resolved here.
Status set_style_checked(Vm& vm, std::string_view addr, const StyleArgs& args) {
  if (!any_style_given(args)) return fail(at_least_one_message("set_style"));
  QV_ASSIGN_OR_RETURN(const CellRange range, parse_grid_range_arg(addr, "addr"));
  // Must come before vm.set_style, which reserves room for every cell of the range and stores a
  // patch for each.
  QV_TRY(check_cell_entry_count(range));
  QV_ASSIGN_OR_RETURN(const auto built, resolve_and_build(vm, args));
  vm.set_style(built.first, range, built.second);
  return {};
}

// Needs no entry count check: the row takes one entry in the sheet's row overrides, however many
// cells it spans.
Status set_row_style_checked(Vm& vm, std::uint32_t row, const StyleArgs& args) {
  if (!any_style_given(args)) return fail(at_least_one_message("set_row_style"));
  QV_TRY(check_grid_row(row, "row"));
  QV_ASSIGN_OR_RETURN(const auto built, resolve_and_build(vm, args));
  vm.set_row_style(built.first, row, built.second);
  return {};
}

// Same steps as set_row_style_checked, with one entry per column.
Status set_column_style_checked(Vm& vm, std::uint32_t col, const StyleArgs& args) {
  if (!any_style_given(args)) return fail(at_least_one_message("set_column_style"));
  QV_TRY(check_grid_column(col, "col"));
  QV_ASSIGN_OR_RETURN(const auto built, resolve_and_build(vm, args));
  vm.set_column_style(built.first, col, built.second);
  return {};
}

// Records only where each destination cell takes its style from, not the style itself; a later
// copy onto the same cell replaces the earlier source. Arguments are checked in the order source,
// dest, sheet.
Status copy_style_checked(Vm& vm, std::string_view source, std::string_view dest,
                          const std::optional<std::string>& sheet) {
  QV_ASSIGN_OR_RETURN(const CellRange from, parse_grid_range_arg(source, "source"));
  // A range such as "B2:B3" is refused here, so below this line r1 and c1 name the whole source.
  if (!from.is_single_cell()) return for_argument(Status(fail("copy_style's source must be exactly one cell")), "source");
  QV_ASSIGN_OR_RETURN(const CellRange to, parse_grid_range_arg(dest, "dest"));
  QV_TRY(check_cell_entry_count(to));
  QV_ASSIGN_OR_RETURN(const std::string key, vm.resolve_sheet_arg(sheet));
  vm.copy_style(key, from.r1, from.c1, to);
  return {};
}

// The byte size is tested first because UTF-8 text never has more characters than bytes, so short
// codes skip the count. A code of 200 two-byte characters is 400 bytes, goes on to the count and
// passes. The code's syntax is not checked here.
Status set_number_format_checked(Vm& vm, std::string_view addr, const std::string& format_code,
                                 const std::optional<std::string>& sheet) {
  // Spreadsheet applications hold no longer code, and refusing it first
  // keeps a huge code from costing anything.
  if (format_code.size() > kMaxNumberFormatChars && utf8_length(format_code) > kMaxNumberFormatChars)
    return fail("number format code is longer than 255 characters");
  QV_ASSIGN_OR_RETURN(const CellRange range, parse_grid_range_arg(addr, "addr"));
  // As in set_style_checked, the size of the range is limited before anything is recorded per
  // cell.
  QV_TRY(check_cell_entry_count(range));
  QV_ASSIGN_OR_RETURN(const std::string key, vm.resolve_sheet_arg(sheet));
  vm.set_number_format(key, range, format_code);
  return {};
}

}  // namespace quarvid

// Style patches laid over each other and the per-cell, row, column and copy
// records of the style operations, with the argument bodies' checks.
#include <gtest/gtest.h>

#include "vm/style_args.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

// Only bold is set in the font part and nothing else in the patch, so a check can tell a field
// taken over by a merge from one that was left alone. The other small builders follow the same
// idea: set one thing, leave the rest unset.
StylePatch bold() {
  FontPatch f;
  f.bold = true;
  StylePatch p;
  p.font = f;
  return p;
}
StylePatch italic() {
  FontPatch f;
  f.italic = true;
  StylePatch p;
  p.font = f;
  return p;
}
StylePatch fill(std::string argb) {
  StylePatch p;
  p.fill = std::move(argb);
  return p;
}
// Either half of the side may be unset. That lets a case build a side with a style but no colour,
// or the reverse, which is what tells whole-side replacement apart from a field-by-field merge.
StylePatch border_left(std::optional<std::string> style, std::optional<std::string> color) {
  BorderPatch b;
  b.left = BorderSide{std::move(style), std::move(color)};
  StylePatch p;
  p.border = b;
  return p;
}

// The second argument of merge is laid over the first, which is changed in place. Each table case
// merges two patches in turn into an empty target. The two blocks after the loop use targets that
// already hold a value, for borders with different sides and for protection.
TEST(StylePatchMerge, LaterRequestsWinFieldByFieldAndBorderSidesWhole) {
  struct Case {
    const char* what;
    StylePatch first, second;
    // Receives the target after both merges and looks just at the parts its case is about.
    std::function<void(const StylePatch&)> check;
  };
  const std::vector<Case> cases = {
      {"font fields accumulate", bold(), italic(),
       [](const StylePatch& p) {
         EXPECT_EQ(p.font->bold, true);
         EXPECT_EQ(p.font->italic, true);
       }},
      {"fill replaced", fill("FFFF0000"), fill("FF00FF00"), [](const StylePatch& p) { EXPECT_EQ(p.fill, "FF00FF00"); }},
      {"fill kept beside a font", fill("FFFF0000"), bold(),
       [](const StylePatch& p) {
         EXPECT_EQ(p.fill, "FFFF0000");
         EXPECT_EQ(p.font->bold, true);
       }},
      {"a set side replaces the whole side", border_left("thin", std::nullopt), border_left(std::nullopt, "FF0000FF"),
       [](const StylePatch& p) {
         // Merging the side field by field would give style "thin" with colour FF0000FF. The unset
         // style shows that the earlier side was dropped as a whole, so a caller who wants to keep
         // a style must send it again with the colour.
         EXPECT_EQ(p.border->left, (BorderSide{std::nullopt, "FF0000FF"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh target for each case keeps results from leaking between cases. It also makes the
    // first merge create the part, while the second meets one that may already exist.
    StylePatch target;
    StylePatch::merge(target, c.first);
    StylePatch::merge(target, c.second);
    c.check(target);
  }

  BorderPatch top;
  top.top = BorderSide{"thick", std::nullopt};
  // Replacement works per side, not per border: the patch merged in sets top and leaves left
  // unset, so the left side must survive beside the new top.
  StylePatch two_sides = border_left("thin", std::nullopt);
  StylePatch top_patch;
  top_patch.border = top;
  StylePatch::merge(two_sides, top_patch);
  EXPECT_EQ(two_sides.border->left->style, "thin");
  EXPECT_EQ(two_sides.border->top->style, "thick");

  StylePatch prot;
  // Protection merges field by field, as the font does. The false here is a set value, not a
  // missing one: {false, unset} followed by {unset, true} must give {false, true}.
  prot.protection = ProtectionPatch{false, std::nullopt};
  StylePatch prot2;
  prot2.protection = ProtectionPatch{std::nullopt, true};
  StylePatch::merge(prot, prot2);
  EXPECT_EQ(prot.protection, (ProtectionPatch{false, true}));
}

// A part that is present but holds no set field differs from an absent part. Laid over a bold font
// it must change nothing, yet laid over a patch without a font it must still create one.
TEST(StylePatchMerge, EmptyPresentFontKeepsPropertiesAndIsCreatedPresent) {
  StylePatch empty_font;
  empty_font.font = FontPatch{};
  // Starting from a bold font makes the difference visible: assigning the incoming font part whole
  // would lose the flag.
  StylePatch target = bold();
  StylePatch::merge(target, empty_font);
  EXPECT_EQ(target.font->bold, true);
  StylePatch fresh;
  StylePatch::merge(fresh, empty_font);
  // Stops the test if the part is absent, since the next line dereferences it.
  ASSERT_TRUE(fresh.font);
  EXPECT_TRUE(fresh.font->empty());
  // An empty named style is present and replaces an earlier one.
  StylePatch named;
  named.named_style = std::string("X");
  StylePatch blank;
  blank.named_style = std::string();
  StylePatch::merge(named, blank);
  ASSERT_TRUE(named.named_style);
  EXPECT_EQ(*named.named_style, "");
}

TEST(StylePatchMerge, MergingNeverChangesAPartSharedWithAnotherCell) {
  Vm vm;
  vm.set_style("sheet1", CellRange{1, 1, 2, 1}, bold());  // A1:A2 share one font part
  // Row and column bounds come as first row, first column, last row, last column, so this request
  // covers A1 alone. The merge has to give A1 a font part of its own; writing into the shared one
  // would turn A2 italic as well.
  vm.set_style("sheet1", CellRange{1, 1, 1, 1}, italic());
  const auto& o = vm.entry("sheet1")->cell_style_overrides;
  EXPECT_EQ(o.at(pack_cell_key(1, 1)).font->italic, true);
  EXPECT_EQ(o.at(pack_cell_key(2, 1)).font->italic, std::nullopt);
}

TEST(VmStyles, OverlappingRequestsMergeOnlyInTheOverlap) {
  Vm vm;
  vm.set_style("sheet1", CellRange{1, 1, 2, 2}, bold());
  vm.set_style("sheet1", CellRange{2, 2, 3, 3}, fill("FF112233"));
  // Held by reference, so the size check at the end of the test sees what the later set_style call
  // does to the same map.
  const auto& o = vm.entry("sheet1")->cell_style_overrides;
  // A1:B2 and B2:C3 have four cells each and share B2, so 4 + 4 - 1 = 7 entries. B2 carries both
  // parts, while the corners A1 and C3 carry just the part from their own request.
  EXPECT_EQ(o.size(), 7u);
  EXPECT_EQ(o.at(pack_cell_key(2, 2)).font->bold, true);
  EXPECT_EQ(o.at(pack_cell_key(2, 2)).fill, "FF112233");
  EXPECT_FALSE(o.at(pack_cell_key(1, 1)).fill);
  EXPECT_FALSE(o.at(pack_cell_key(3, 3)).font);
  // A reversed range records nothing.
  vm.set_style("sheet1", CellRange{5, 1, 4, 1}, bold());
  // Rows 5 to 4 cover no cell. If the ends were swapped instead, A4 and A5 would be added and the
  // count would be 9.
  EXPECT_EQ(o.size(), 7u);
}

// Row, column, cell and copy records live in separate maps of the sheet entry. Two requests for
// one row merge with each other, but a request of one kind does not flow into the records of
// another.
TEST(VmStyles, RowColumnAndCopyRecordsAreSeparateEntries) {
  Vm vm;
  vm.set_row_style("sheet1", 4, bold());
  vm.set_row_style("sheet1", 4, fill("FF000000"));
  vm.set_column_style("sheet1", 2, italic());
  // B4 lies in row 4, which is bold, and in column 2, which is italic. Its own record must still
  // hold the fill alone, so the row and column fonts are not copied into the cell when the request
  // is recorded.
  vm.set_style("sheet1", CellRange{4, 2, 4, 2}, fill("FFFFFFFF"));
  const SheetEntry& e = *vm.entry("sheet1");
  EXPECT_EQ(e.row_style_overrides.at(4).font->bold, true);
  EXPECT_EQ(e.row_style_overrides.at(4).fill, "FF000000");
  EXPECT_EQ(e.column_style_overrides.at(2).font->italic, true);
  EXPECT_FALSE(e.cell_style_overrides.at(pack_cell_key(4, 2)).font);

  // The source cell A1 is also inside the destination A1:B2, and it gets a record pointing to
  // itself like its neighbours.
  vm.copy_style("sheet1", 1, 1, CellRange{1, 1, 2, 2});
  // B2 already has a copy record from the call above. The later source replaces it, so B2 ends up
  // pointing to row 9, column 9.
  vm.copy_style("sheet1", 9, 9, CellRange{2, 2, 2, 2});
  vm.set_style("sheet1", CellRange{2, 2, 2, 2}, bold());
  EXPECT_EQ(e.style_copies.at(pack_cell_key(1, 1)), (CellPos{1, 1}));
  EXPECT_EQ(e.style_copies.at(pack_cell_key(2, 2)), (CellPos{9, 9}));
  // Styling a cell after copying to it keeps both records: the copy source checked above and this
  // override stand side by side.
  EXPECT_TRUE(e.cell_style_overrides.contains(pack_cell_key(2, 2)));
}

// ---- argument parsing ----------------------------------------------------------

ArgValue str(std::string s) { return ArgValue::of_str(std::move(s)); }
// The flag separates a whole-number argument from a float of equal value. The indent cases depend
// on it, since 2.0 without the flag is refused even though it has no fraction.
ArgValue num(double x, bool integral = false) { return ArgValue::of_number(x, integral); }
// Builds a dict that can sit inside another dict, such as one border side, and so wraps it as a
// shared argument value. The helper d below builds the outermost dict, which the parsers take
// directly.
ArgValue dict(std::map<std::string, ArgValue, std::less<>> items) {
  return ArgValue::of_dict(std::make_shared<MapArgDict>(std::move(items)));
}
MapArgDict d(std::map<std::string, ArgValue, std::less<>> items) { return MapArgDict(std::move(items)); }

// Surrounding spaces and leading # signs are dropped, then six hex digits gain an FF prefix and
// eight are kept as they are. For example "#4472c4" becomes "FF4472c4", with its lower-case c.
// Five or seven digits, or a letter outside the hex range, are refused.
TEST(StyleArgs, ColoursAreNormalisedWithTheirCaseKept) {
  struct Case {
    std::string given;
    std::optional<std::string> stored;  // none: refused
  };
  const std::vector<Case> cases = {
      {"#4472c4", "FF4472c4"},   {" ##FF4472C4 ", "FF4472C4"}, {"80aBcDeF", "80aBcDeF"},
      {"4472C", std::nullopt},   {"", std::nullopt},           {"#12345g", std::nullopt},
      {"1234567", std::nullopt}, {"\t#\"x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    auto color = parse_color(d({{"color", str(c.given)}}));
    if (c.stored) {
      ASSERT_TRUE(color);
      // The first dereference opens the successful parse result and the second reaches the colour
      // held in it.
      EXPECT_EQ(**color, *c.stored);
    } else {
      ASSERT_FALSE(color);
      // The message quotes the text as the caller gave it, before any trimming.
      EXPECT_EQ(color.error(), (Failure{ErrorCode::Value, "color must be a 6-digit RGB or 8-digit ARGB hex "
                                                              "string, got " + debug_quote(c.given)}));
    }
  }
  // None is a value of the wrong type, not a missing colour.
  auto none = parse_color(d({{"color", ArgValue::other()}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), (Failure{ErrorCode::Type, "\"color\" must be a string"}));
}

// Wrongly typed values mostly fail with ErrorCode::Type, and values of the right type but with
// unusable content with ErrorCode::Value. Indent draws the line elsewhere: -1 and 2.0 fail as type
// errors, while 251 and 4294967295 pass the type check and fail on the range. The largest 32-bit
// value must appear unchanged in its message, not wrapped.
TEST(StyleArgs, DictValueErrorsCarryTheirTypeAndMessage) {
  struct Case {
    const char* what;
    // Parsing is put off until the loop calls it, so a failure is reported under the trace of its
    // own case.
    std::function<Status()> parse;
    Failure expected;
  };
  // The parsers return different result types. Dropping the parsed value and keeping the error
  // gives them one common type, so that they fit in a single table.
  auto status = [](auto r) -> Status {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"bold as int", [&] { return status(parse_font_arg(d({{"bold", num(1, true)}}))); },
       {ErrorCode::Type, "\"bold\" must be a bool"}},
      {"size as text", [&] { return status(parse_font_arg(d({{"size", str("12")}}))); },
       {ErrorCode::Type, "\"size\" must be a number"}},
      {"size zero", [&] { return status(parse_font_arg(d({{"size", num(0, true)}}))); },
       {ErrorCode::Value, "font size must be a finite positive number, got 0"}},
      {"size nan", [&] { return status(parse_font_arg(d({{"size", num(NAN)}}))); },
       {ErrorCode::Value, "font size must be a finite positive number, got NaN"}},
      {"name as None", [&] { return status(parse_font_arg(d({{"name", ArgValue::other()}}))); },
       {ErrorCode::Type, "\"name\" must be a string"}},
      {"empty fill", [&] { return status(parse_fill_arg(d({}))); }, {ErrorCode::Value, "fill requires a 'color'"}},
      {"fill type checked before colour",
       [&] { return status(parse_fill_arg(d({{"type", str("Solid")}, {"color", str("FF0000")}}))); },
       {ErrorCode::Value,
        "fill['type'] \"Solid\" not supported yet -- only \"solid\" is implemented (gradient and pattern fills are "
        "not available yet)"}},
      {"border side not a dict", [&] { return status(parse_border_arg(d({{"left", str("thin")}}))); },
       {ErrorCode::Type, "border[\"left\"] must be a dict"}},
      {"unknown line style", [&] { return status(parse_border_arg(d({{"top", dict({{"style", str("wavy")}})}}))); },
       {ErrorCode::Value,
        "border style \"wavy\" is not supported (expected one of: none, thin, medium, dashed, dotted, thick, "
        "double, hair, mediumDashed, dashDot, mediumDashDot, dashDotDot, mediumDashDotDot, slantDashDot)"}},
      {"indent negative", [&] { return status(parse_alignment_arg(d({{"indent", num(-1, true)}}))); },
       {ErrorCode::Type, "\"indent\" must be a non-negative integer"}},
      {"indent float", [&] { return status(parse_alignment_arg(d({{"indent", num(2.0)}}))); },
       {ErrorCode::Type, "\"indent\" must be a non-negative integer"}},
      // The file format holds 250 levels at most.
      {"indent 251", [&] { return status(parse_alignment_arg(d({{"indent", num(251, true)}}))); },
       {ErrorCode::Value, "alignment indent must be between 0 and 250, got 251"}},
      {"indent at the top of 32 bits",
       [&] { return status(parse_alignment_arg(d({{"indent", num(4294967295.0, true)}}))); },
       {ErrorCode::Value, "alignment indent must be between 0 and 250, got 4294967295"}},
      {"unknown horizontal", [&] { return status(parse_alignment_arg(d({{"horizontal", str("middle")}}))); },
       {ErrorCode::Value,
        "horizontal alignment \"middle\" is not supported (expected one of: general, left, center, right, fill, "
        "justify, centerContinuous, distributed)"}},
      {"locked as text", [&] { return status(parse_protection_arg(d({{"locked", str("yes")}}))); },
       {ErrorCode::Type, "\"locked\" must be a bool"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.parse();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
  }
}

// An empty dict and a dict with just unknown keys both succeed and give a present part with
// nothing set. Together with the merge rule for empty fonts, this means such a dict still counts
// as given.
TEST(StyleArgs, GivenDictsArePresentEvenWhenEmptyAndUnknownKeysAreIgnored) {
  auto font = parse_font_arg(d({{"colour", str("red")}}));
  ASSERT_TRUE(font);
  EXPECT_TRUE(font->empty());
  auto border = parse_border_arg(d({}));
  ASSERT_TRUE(border);
  EXPECT_EQ(*border, BorderPatch{});
  auto side = parse_border_arg(d({{"left", dict({{"color", str("00ff00")}})}}));
  ASSERT_TRUE(side);
  // Colours inside a border side go through the same normalising as elsewhere: six digits gain FF
  // and keep their case. The style that was not given stays unset.
  EXPECT_EQ(side->left, (BorderSide{std::nullopt, "FF00ff00"}));
  auto align = parse_alignment_arg(d({{"indent", num(250, true)}, {"wrap_text", ArgValue::of_bool(true)}}));
  ASSERT_TRUE(align);
  // 250 is the highest level accepted; the error table above refuses 251.
  EXPECT_EQ(align->indent, 250u);
  EXPECT_EQ(align->wrap_text, true);
}

// Several calls break two rules at once, and the message shows which check ran first: empty
// arguments before the address or row bound, dict contents before the named style, and the copy
// source before its destination.
TEST(StyleArgs, MethodBodiesCheckInTheirDocumentedOrder) {
  Vm vm;
  const MapArgDict font = d({{"bold", ArgValue::of_bool(true)}});
  const MapArgDict bad_font = d({{"bold", str("x")}});
  StyleArgs none;
  StyleArgs with_font;
  // The arguments hold a pointer to the dict, not the dict itself, and copies share that pointer.
  // Both font dicts therefore have to outlive the calls that use them.
  with_font.font = &font;
  StyleArgs unknown_sheet = with_font;
  unknown_sheet.sheet = "Nope";
  StyleArgs bad = with_font;
  bad.font = &bad_font;
  StyleArgs unknown_named = with_font;
  // Differs from the defined "Normal" in case alone, so a lookup that ignored case would wrongly
  // accept it.
  unknown_named.named_style = "normal";
  StyleArgs bad_before_named = bad;
  bad_before_named.named_style = "bogus";
  // A refusal of an argument names its parameter.
  auto refused = [](ErrorCode code, std::string message, std::string argument = {}) {
    Failure f{code, std::move(message)};
    f.argument = std::move(argument);
    return f;
  };
  struct Case {
    const char* what;
    std::function<Status()> call;
    Failure expected;
  };
  // The address cases move outward step by step. A0 has no valid row, and XFE1048577 is well
  // formed but one row and one column too far. A1:XFD1048576 is within bounds, yet its 1048576 x
  // 16384 = 17179869184 cells exceed the limit of 50000000 and give ErrorCode::Memory.
  const std::vector<Case> cases = {
      {"nothing given comes first", [&] { return set_style_checked(vm, "not an address", none); },
       refused(ErrorCode::Value, "set_style requires at least one of font/fill/border/alignment/protection/named_style")},
      {"address", [&] { return set_style_checked(vm, "A0", with_font); },
       refused(ErrorCode::Value, "invalid range address (row/column must be >= 1): \"A0\"", "addr")},
      {"address inside the sheet", [&] { return set_style_checked(vm, "XFE1048577", with_font); },
       refused(ErrorCode::Value,
               "range exceeds sheet bounds (max row 1048576, max col 16384), got row 1048577, col 16385", "addr")},
      {"too many cells", [&] { return set_style_checked(vm, "A1:XFD1048576", with_font); },
       refused(ErrorCode::Memory,
               "cannot record 17179869184 cells (A1:XFD1048576): more than 50000000 cells per call")},
      {"sheet before the dicts", [&] { return set_style_checked(vm, "A1", unknown_sheet); },
       refused(ErrorCode::Value, "Sheet 'Nope' not found")},
      {"dict contents", [&] { return set_style_checked(vm, "A1", bad); },
       refused(ErrorCode::Type, "\"bold\" must be a bool", "font")},
      {"dicts before the named style", [&] { return set_style_checked(vm, "A1", bad_before_named); },
       refused(ErrorCode::Type, "\"bold\" must be a bool", "font")},
      {"named style, exact case", [&] { return set_style_checked(vm, "A1", unknown_named); },
       refused(ErrorCode::Value, "named style \"normal\" is not defined in this workbook (its cell styles: \"Normal\")",
               "named_style")},
      {"row: nothing given before the bound", [&] { return set_row_style_checked(vm, 0, none); },
       refused(ErrorCode::Value,
               "set_row_style requires at least one of font/fill/border/alignment/protection/named_style")},
      {"row bound", [&] { return set_row_style_checked(vm, 0, with_font); },
       refused(ErrorCode::Value, "row must be between 1 and 1_048_576", "row")},
      {"column bound", [&] { return set_column_style_checked(vm, 16385, with_font); },
       refused(ErrorCode::Value, "col must be between 1 and 16_384", "col")},
      {"copy: source checked before dest", [&] { return copy_style_checked(vm, "A1:A2", "???", std::nullopt); },
       refused(ErrorCode::Value, "copy_style's source must be exactly one cell", "source")},
      {"copy: dest", [&] { return copy_style_checked(vm, "A1", "???", std::nullopt); },
       refused(ErrorCode::Value, "invalid range address: \"???\"", "dest")},
      {"copy: dest inside the sheet", [&] { return copy_style_checked(vm, "A1", "A4294967295", std::nullopt); },
       refused(ErrorCode::Value,
               "range exceeds sheet bounds (max row 1048576, max col 16384), got row 4294967295, col 1", "dest")},
      {"number format inside the sheet",
       [&] { return set_number_format_checked(vm, "A1048577:B1048577", "0.0", std::nullopt); },
       refused(ErrorCode::Value,
               "range exceeds sheet bounds (max row 1048576, max col 16384), got row 1048577, col 2", "addr")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.call();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.expected.code);
    EXPECT_EQ(r.error().message, c.expected.message);
    EXPECT_EQ(r.error().argument, c.expected.argument);
  }
  // The calls in the table all used this one vm, so empty maps here show that none of the refused
  // requests left a partial record behind.
  EXPECT_TRUE(vm.entry("sheet1")->cell_style_overrides.empty());
  EXPECT_TRUE(vm.entry("sheet1")->number_format_overrides.empty());
  EXPECT_TRUE(vm.entry("sheet1")->style_copies.empty());

  // The last row and column are inside.
  ASSERT_TRUE(set_style_checked(vm, "XFD1048576", with_font));
  EXPECT_EQ(vm.entry("sheet1")->cell_style_overrides.at(pack_cell_key(1'048'576, 16'384)).font->bold, true);
  EXPECT_TRUE(set_row_style_checked(vm, 1'048'576, with_font));
  EXPECT_TRUE(set_column_style_checked(vm, 16'384, with_font));
  // A named style the workbook defines, by its exact name.
  vm.cell_style_names = {"Normal", "Good"};
  StyleArgs named;
  named.named_style = "Good";
  // The address may be lower case, unlike the style name, which must match exactly.
  ASSERT_TRUE(set_style_checked(vm, "b2", named));
  EXPECT_EQ(*vm.entry("sheet1")->cell_style_overrides.at(pack_cell_key(2, 2)).named_style, "Good");
}

}  // namespace
}  // namespace quarvid

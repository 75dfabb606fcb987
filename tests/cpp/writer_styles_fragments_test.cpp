/*
 * Checks the functions that turn a style patch into the XML of one font, border, alignment or
 * protection element. A test sets only some fields of a patch, applies it to a small base element
 * and compares the whole result as text, so the order of children and attributes and the escaping
 * count as much as the values. Fields left unset must leave the base as it was. Fonts and borders
 * come back as whole elements, while alignment and protection take a cell format and give back
 * only the child.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "writer/style_fragments.h"
#include "writer_test_support.h"

namespace quarvid {
namespace {

// Lets a table row build its patch in one expression: the setter gets an empty patch by reference
// and fills in what the case is about.
FontPatch font(auto setter) {
  FontPatch p;
  setter(p);
  return p;
}

TEST(WriterStylesFragments, FontFieldsReplaceOrAppendChildrenInTableOrder) {
  struct Case {
    const char* base;
    FontPatch patch;
    const char* want;
  };
  // The order of assignment does not matter. The second case sets italic before bold and still
  // gets b before i, because missing children are added in a fixed order.
  const Case cases[] = {
      {"<font/>", font([](FontPatch& p) { p.bold = true; }), "<font><b val=\"1\"/></font>"},
      {"<font/>", font([](FontPatch& p) { p.italic = true; p.bold = false; }),
       "<font><b val=\"0\"/><i val=\"1\"/></font>"},
      {"<font><sz val=\"11\"/><name val=\"Calibri\"/></font>", font([](FontPatch& p) { p.size = 14; }),
       "<font><sz val=\"14\"/><name val=\"Calibri\"/></font>"},
      {"<font/>", font([](FontPatch& p) { p.size = 10.5; }), "<font><sz val=\"10.5\"/></font>"},
      {"<font/>", font([](FontPatch& p) { p.size = 12.0; }), "<font><sz val=\"12\"/></font>"},
      // A theme colour becomes an rgb one; underline is on or off.
      {"<font><color theme=\"1\"/><u/></font>",
       font([](FontPatch& p) { p.color = "FF00aa00"; p.underline = false; }),
       "<font><color rgb=\"FF00aa00\"/><u val=\"none\"/></font>"},
      {"<font/>", font([](FontPatch& p) { p.underline = true; p.strike = true; p.name = "A&B \"x\""; }),
       "<font><u val=\"single\"/><strike val=\"1\"/><name val=\"A&amp;B &quot;x&quot;\"/></font>"},
      // Children the model does not know stay where they are.
      {"<font><family val=\"2\"/><scheme val=\"minor\"/></font>", font([](FontPatch& p) { p.bold = true; }),
       "<font><family val=\"2\"/><scheme val=\"minor\"/><b val=\"1\"/></font>"},
      // A size that is no number leaves the font's own size.
      {"<font><sz val=\"11\"/></font>", font([](FontPatch& p) { p.size = std::nan(""); }),
       "<font><sz val=\"11\"/></font>"},
      {"<font/>", font([](FontPatch& p) { p.size = std::numeric_limits<double>::infinity(); }), "<font/>"},
      {"<font><sz val=\"9\"/></font>", font([](FontPatch& p) { p.size = -2; }), "<font><sz val=\"9\"/></font>"},
      {"<font/>", font([](FontPatch& p) { p.size = 0.0; }), "<font/>"},
      {"<font/>", font([](FontPatch& p) { p.size = 0.25; }), "<font><sz val=\"0.25\"/></font>"},
      {"<font/>", FontPatch{}, "<font/>"},
  };
  for (const Case& c : cases) EXPECT_EQ(patch_font_xml(c.base, c.patch), c.want) << c.base;

  // Texts that XML cannot carry as they are still come out legal and survive a re-read.
  const std::string named = patch_font_xml("<font/>", font([](FontPatch& p) { p.name = "Tab\there\x01"; }));
  // A raw tab in an attribute would be read back as a space, so it is written as a character
  // reference. U+0001 is not legal in XML 1.0 even as a reference, hence the _x0001_ form.
  EXPECT_EQ(named, "<font><name val=\"Tab&#9;here_x0001_\"/></font>");
  EXPECT_EQ(test::xml_problem(named), "");
}

TEST(WriterStylesFragments, BorderSidesReplaceInPlaceOrGoBeforeLaterSides) {
  BorderPatch left;
  left.left = BorderSide{"thin", "FF000000"};
  EXPECT_EQ(patch_border_xml("<border/>", left), "<border><left style=\"thin\"><color rgb=\"FF000000\"/></left></border>");

  BorderPatch top;
  top.top = BorderSide{"thin", std::nullopt};
  EXPECT_EQ(patch_border_xml("<border><left/><right/><top/><bottom/><diagonal/></border>", top),
            "<border><left/><right/><top style=\"thin\"/><bottom/><diagonal/></border>");
  // With no top to replace, the new one goes before bottom, the first later side present. The
  // schema fixes the order of the sides.
  EXPECT_EQ(patch_border_xml("<border><left/><bottom/></border>", top),
            "<border><left/><top style=\"thin\"/><bottom/></border>");

  // A side with neither style nor colour clears that side.
  BorderPatch clear;
  // An empty side is not the same as an unset field: unset keeps the old side, empty removes its
  // style and colour but leaves the element.
  clear.right = BorderSide{};
  EXPECT_EQ(patch_border_xml("<border><right style=\"thick\"><color indexed=\"8\"/></right></border>", clear),
            "<border><right/></border>");
  EXPECT_EQ(border_side_xml("diagonal", BorderSide{std::nullopt, "FF112233"}),
            "<diagonal><color rgb=\"FF112233\"/></diagonal>");
}

TEST(WriterStylesFragments, AlignmentAndProtectionReturnTheChildAlone) {
  AlignmentPatch centre;
  centre.horizontal = "center";
  EXPECT_EQ(patch_alignment_xml("<xf/>", centre), "<alignment horizontal=\"center\"/>");
  EXPECT_EQ(patch_alignment_xml("<xf><alignment vertical=\"top\"/></xf>", centre),
            "<alignment vertical=\"top\" horizontal=\"center\"/>");
  AlignmentPatch all;
  all.horizontal = "left";
  all.vertical = "bottom";
  all.wrap_text = false;
  all.indent = 4294967295u;
  // A false flag is written as 0 rather than left out, and the largest 32-bit indent must not turn
  // negative. The unknown textRotation is kept.
  EXPECT_EQ(patch_alignment_xml("<xf><alignment textRotation=\"90\" horizontal=\"right\"/></xf>", all),
            "<alignment textRotation=\"90\" horizontal=\"left\" vertical=\"bottom\" wrapText=\"0\" "
            "indent=\"4294967295\"/>");

  ProtectionPatch unlocked;
  unlocked.locked = false;
  EXPECT_EQ(patch_protection_xml("<xf/>", unlocked), "<protection locked=\"0\"/>");
  ProtectionPatch hidden;
  hidden.hidden = true;
  EXPECT_EQ(patch_protection_xml("<xf><protection locked=\"0\"/></xf>", hidden),
            "<protection locked=\"0\" hidden=\"1\"/>");
}

}  // namespace
}  // namespace quarvid

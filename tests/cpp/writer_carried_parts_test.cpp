// The carried parts of a saved package through the row and column edits of
// their sheet, each part kind on a small text of its own: drawing anchors of
// every kind, notes and their VML shapes, comments, charts, pivot sources and
// locations, extension lists, other carried sheet elements, page breaks,
// panes and selections.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "formula/rewrite.h"
#include "writer/carried_chart.h"
#include "writer/carried_comments.h"
#include "writer/carried_controls.h"
#include "writer/carried_drawing.h"
#include "writer/carried_ext_lst.h"
#include "writer/carried_pivot.h"
#include "writer/carried_sheet_elements.h"
#include "writer/carried_vml.h"
#include "writer/page_breaks_shift.h"
#include "writer/sheet_view_shift.h"
#include "writer/tag_attribute.h"
#include "xml/xml_fragment.h"
#include "xml/xml_well_formed.h"

namespace quarvid {
namespace {

// Checks that the stored text of a saved sheet's side parts stays in step when rows or columns are
// inserted, deleted or the sheet is renamed. The helpers turn a list of edits, applied in order
// and counted from 1, into a bundle of callbacks, which a test hands to a carrier along with a
// small text to compare character by character. An empty result means the text needs no change;
// where a whole part can vanish, the result is nested, and a filled outer with an empty inner
// value means it goes. Kept sheet elements are instead edited in place, while page breaks and
// sheet views take the edits directly, without callbacks.
PositionEdit rows(bool del, std::uint32_t first, std::uint32_t count) { return {false, RefShift{del, first, count}}; }
// The first member is the axis flag, true for columns; first counts from 1, so cols(true, 1, 1)
// deletes column A.
PositionEdit cols(bool del, std::uint32_t first, std::uint32_t count) { return {true, RefShift{del, first, count}}; }

// A carry over the host sheet "data" through `edits`: formulas through the
// reference rewriter, areas through the span rule.
PartCarry carry_of(const PositionEdits& edits) {
  // The host sheet is fixed as "data": a reference without a sheet name is read as one to it,
  // which is why both $B$4 and data!$B$4 follow in the tests.
  PartCarry carry;
  carry.positions = edits;
  // The edits are captured by copy, since the parameter usually refers to a temporary list that is
  // gone before the callback runs in tests that keep the carry in a variable.
  carry.formula = [edits](std::string_view text) -> std::optional<std::string> {
    std::optional<std::string> now;
    // Each edit is stated in the positions left by the one before it, so the text rewritten so far
    // is fed into the next step. Going back to the original text would lose the earlier moves.
    for (const PositionEdit& e : edits) {
      auto moved = rewrite_refs_for_shift(now ? std::string_view(*now) : text, "data", "data", e.columns, e.shift);
      // The result is nested, and a value missing at either level leaves the text as it stands. If
      // no edit touches a reference, the callback returns nothing rather than an equal copy.
      if (moved && *moved) now = std::move(**moved);
    }
    return now;
  };
  // Unlike the formula callback, this one answers with a list whenever there are edits, even if no
  // area moved. The carriers must therefore compare it with what they had, as the tests expect no
  // result for an edit beyond the cells.
  carry.areas = [edits](const std::vector<CellRange>& areas) -> std::optional<std::vector<CellRange>> {
    // With no edits there is nothing to follow. Sheet elements rely on this difference: custom
    // views survive an empty edit list but go with any row or column edit in the test.
    if (edits.empty()) return std::nullopt;
    std::vector<CellRange> now = areas;
    for (const PositionEdit& e : edits) {
      std::vector<CellRange> next;
      // An area whose cells are all deleted yields no range and drops out, so the list may come
      // back shorter or empty. Positions in it no longer match those of the input list.
      for (const CellRange& a : now)
        if (auto m = shift_range(a, e.columns, e.shift)) next.push_back(*m);
      now = std::move(next);
    }
    return now;
  };
  // Single cells use the same rule as areas here, so a deleted cell vanishes from the list instead
  // of being clipped to a neighbour.
  carry.cells = carry.areas;
  return carry;
}

// Column and row count from 0 here, one less than in an edit: row 8 is sheet row 9. The offsets
// are distances into that cell, and the order of the four elements is the one the drawing schema
// prescribes.
std::string marker(std::uint32_t col, std::uint32_t col_off, std::uint32_t row, std::uint32_t row_off) {
  return "<xdr:col>" + std::to_string(col) + "</xdr:col><xdr:colOff>" + std::to_string(col_off) +
         "</xdr:colOff><xdr:row>" + std::to_string(row) + "</xdr:row><xdr:rowOff>" + std::to_string(row_off) +
         "</xdr:rowOff>";
}

// Expected and given drawings go through the same wrapper, so a comparison also shows that the
// root tag and its namespace declarations come through untouched.
std::string drawing_of(const std::string& anchors) {
  return "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
         anchors + "</xdr:wsDr>";
}

// An empty edit_as leaves the attribute out altogether. The schema's default then applies, an
// anchor that both moves and resizes with its cells.
std::string two_cell(std::string_view edit_as, std::string from, std::string to, std::string body = "<xdr:sp/>") {
  std::string tag = "<xdr:twoCellAnchor";
  if (!edit_as.empty()) tag.append(" editAs=\"").append(edit_as).append("\"");
  return tag + "><xdr:from>" + from + "</xdr:from><xdr:to>" + to + "</xdr:to>" + body +
         "<xdr:clientData/></xdr:twoCellAnchor>";
}

// The attribute editAs decides which edges move: by default both do, with "oneCell" the top-left
// edge moves and the size stays, and with "absolute" neither does. A linked text's formula follows
// in all the kinds, as it names a cell and not a place on the sheet.
TEST(CarriedDrawing, AnchorsFollowTheirCellsAsTheirKindSays) {
  // A chart from E9 to L23 (0-based markers: column 4, row 8 to column 11, row 22 with offsets).
  const std::string from = marker(4, 0, 8, 0), to = marker(11, 304800, 22, 76200);
  struct Case {
    const char* what;
    std::string anchor;
    PositionEdits edits;
    std::optional<std::string> expected;  // the anchor afterwards; none: unchanged
  };
  // An edge inside a deleted band lands at the band's start with offset 0: deleting rows 8 to 12
  // takes marker row 8 (sheet row 9) to marker row 7, while the bottom edge goes from 22 to 17 and
  // keeps its offset. In the columns case, inserting two at column 1 makes 4 and 11 into 6 and 13,
  // then deleting columns 8 and 9 brings 13 back to 11. Past the end, 1048570 + 10 is held at the
  // last marker row, 1048575, and its offset is cleared.
  const std::vector<Case> cases = {
      {"insert above moves both edges", two_cell("", from, to), {rows(false, 1, 3)},
       two_cell("", marker(4, 0, 11, 0), marker(11, 304800, 25, 76200))},
      {"insert inside grows it", two_cell("", from, to), {rows(false, 15, 3)},
       two_cell("", from, marker(11, 304800, 25, 76200))},
      {"insert below leaves it", two_cell("", from, to), {rows(false, 30, 3)}, std::nullopt},
      {"delete above moves it up", two_cell("", from, to), {rows(true, 5, 3)},
       two_cell("", marker(4, 0, 5, 0), marker(11, 304800, 19, 76200))},
      {"delete over the top edge shrinks it", two_cell("", marker(4, 0, 8, 5000), to), {rows(true, 8, 5)},
       two_cell("", marker(4, 0, 7, 0), marker(11, 304800, 17, 76200))},
      {"delete over the bottom edge pulls it to the band", two_cell("", from, to), {rows(true, 20, 10)},
       two_cell("", from, marker(11, 304800, 19, 0))},
      {"delete of every row under it leaves it flat", two_cell("", from, to), {rows(true, 1, 30)},
       two_cell("", marker(4, 0, 0, 0), marker(11, 304800, 0, 0))},
      {"a move-only anchor keeps its size", two_cell("oneCell", from, to), {rows(false, 12, 2)}, std::nullopt},
      {"a move-only anchor moves", two_cell("oneCell", from, to), {rows(false, 1, 3), rows(true, 2, 1)},
       two_cell("oneCell", marker(4, 0, 10, 0), marker(11, 304800, 24, 76200))},
      {"an absolute two-cell anchor stays", two_cell("absolute", from, to), {rows(false, 1, 3)}, std::nullopt},
      {"columns", two_cell("", from, to), {cols(false, 1, 2), cols(true, 8, 2)},
       two_cell("", marker(6, 0, 8, 0), marker(11, 304800, 22, 76200))},
      {"nothing goes past the last row", two_cell("", marker(4, 0, 1048570, 10), marker(11, 0, 1048574, 10)),
       {rows(false, 1, 10)}, two_cell("", marker(4, 0, 1048575, 0), marker(11, 0, 1048575, 0))},
      {"a one-cell anchor moves with its cell",
       "<xdr:oneCellAnchor><xdr:from>" + from + "</xdr:from><xdr:ext cx=\"1\" cy=\"1\"/><xdr:pic/></xdr:oneCellAnchor>",
       {rows(false, 9, 1), cols(true, 1, 1)},
       "<xdr:oneCellAnchor><xdr:from>" + marker(3, 0, 9, 0) +
           "</xdr:from><xdr:ext cx=\"1\" cy=\"1\"/><xdr:pic/></xdr:oneCellAnchor>"},
      {"an absolute anchor stays",
       "<xdr:absoluteAnchor><xdr:pos x=\"0\" y=\"0\"/><xdr:ext cx=\"1\" cy=\"1\"/></xdr:absoluteAnchor>",
       {rows(false, 1, 5)}, std::nullopt},
      {"a text linked to a cell follows it",
       two_cell("absolute", from, to, "<xdr:sp macro=\"\" textlink=\"$B$4\"><xdr:txBody/></xdr:sp>"),
       {rows(false, 2, 1)},
       two_cell("absolute", from, to, "<xdr:sp macro=\"\" textlink=\"$B$5\"><xdr:txBody/></xdr:sp>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string drawing = drawing_of(c.anchor);
    // The last argument is the set of relationship ids whose parts are left out; it is empty here,
    // so that a change can come from the edits alone.
    const auto moved = carry_drawing(drawing, carry_of(c.edits), {});
    if (!c.expected) {
      // An unmoved drawing must give no result at all, not a copy equal to it, so that the caller
      // can keep the original text.
      EXPECT_FALSE(moved);
      continue;
    }
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, drawing_of(*c.expected));
  }
}

// With no edits, the removal alone is tested. The whole anchor goes and not just the frame inside
// it, whichever attribute holds the id; the picture stays because its r:embed names rId1.
TEST(CarriedDrawing, ObjectsOfAPartLeftOutGoWithIt) {
  const std::string chart =
      two_cell("", marker(1, 0, 1, 0), marker(5, 0, 9, 0),
               "<xdr:graphicFrame><a:graphic><a:graphicData><c:chart r:id=\"rId2\"/></a:graphicData></a:graphic>"
               "</xdr:graphicFrame>");
  const std::string picture = two_cell("", marker(6, 0, 1, 0), marker(8, 0, 4, 0),
                                       "<xdr:pic><xdr:blipFill><a:blip r:embed=\"rId1\"/></xdr:blipFill></xdr:pic>");
  const auto moved = carry_drawing(drawing_of(chart + picture), carry_of({}), {"rId2"});
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, drawing_of(picture));
  // An id that no object refers to removes nothing, and the result is then empty as for an unmoved
  // drawing.
  EXPECT_FALSE(carry_drawing(drawing_of(chart + picture), carry_of({}), {"rId9"}));
}

// The anchor lists left column, offset, top row, offset, right column, offset, bottom row, offset.
// Row and column count from 0, so 16 and 3 stand for D17. The line break and spaces before the
// numbers are deliberate: the expected text has them too, so rewriting the numbers must not
// disturb them.
std::string note_shape(std::string_view anchor, std::uint32_t row, std::uint32_t col) {
  return "<v:shape id=\"s\" type=\"#_x0000_t202\"><v:textbox><div><font>text<br></font></div></v:textbox>"
         "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>\n    " +
         std::string(anchor) + "</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>" + std::to_string(row) +
         "</x:Row><x:Column>" + std::to_string(col) + "</x:Column></x:ClientData></v:shape>";
}

// The same two flags mean different things by object type: the note carries both and still moves
// with its cell, while the checkbox carrying both stays. In the note's anchor the third and
// seventh numbers are the rows, going from 1 and 5 to 3 and 7 when two rows come in.
TEST(CarriedVml, NotesStayWithTheirCellsAndGoWithThem) {
  // The text box's HTML leaves a tag open: VML is read as text.
  const std::string vml = "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\">" +
                          note_shape("2, 15, 1, 10, 4, 15, 5, 4", 2, 1) + note_shape("4, 15, 15, 10, 6, 15, 19, 4", 16, 3) +
                          "<v:shape><x:ClientData ObjectType=\"Button\"><x:Anchor>1, 0, 3, 0, 2, 0, 4, 0</x:Anchor>"
                          "<x:FmlaLink>$C$20</x:FmlaLink></x:ClientData></v:shape>"
                          "<v:shape><x:ClientData ObjectType=\"Checkbox\"><x:MoveWithCells/><x:SizeWithCells/>"
                          "<x:Anchor>1, 0, 3, 0, 2, 0, 4, 0</x:Anchor></x:ClientData></v:shape></xml>";
  // The open br tag would fail a strict XML parse, so readability must be judged more leniently
  // than well-formedness.
  ASSERT_TRUE(vml_readable(vml));
  // Rows 10 to 20 go: the note on D17 with them; B3's note moves as rows 1 and 2 come in.
  const auto moved = carry_vml(vml, carry_of({rows(true, 10, 11), rows(false, 1, 2)}));
  ASSERT_TRUE(moved);
  const std::string expected =
      "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\">" +
      note_shape("2, 15, 3, 10, 4, 15, 7, 4", 4, 1) +
      // A button without the flags moves and resizes with its cells; its linked cell was deleted.
      "<v:shape><x:ClientData ObjectType=\"Button\"><x:Anchor>1, 0, 5, 0, 2, 0, 6, 0</x:Anchor>"
      "<x:FmlaLink>#REF!</x:FmlaLink></x:ClientData></v:shape>"
      // A control with both flags stays where it is.
      "<v:shape><x:ClientData ObjectType=\"Checkbox\"><x:MoveWithCells/><x:SizeWithCells/>"
      "<x:Anchor>1, 0, 3, 0, 2, 0, 4, 0</x:Anchor></x:ClientData></v:shape></xml>";
  EXPECT_EQ(*moved, expected);
  // Row 30 lies below the notes, the anchors and the linked cell C20, so there is nothing to
  // rewrite.
  EXPECT_FALSE(carry_vml(vml, carry_of({rows(false, 30, 2)})));
  // Leniency ends inside ClientData: a Row closed by a Column tag leaves the note's cell unknown,
  // so such a part is refused.
  EXPECT_FALSE(vml_readable("<xml><x:ClientData ObjectType=\"Note\"><x:Row>1</x:Column></x:ClientData></xml>"));
}

// Shapes are recognised by the namespace their prefix is bound to and not by the usual letter v,
// and a note may be drawn by any of several elements. Removing the ClientData alone would leave an
// empty box on the sheet, so the drawing element must go with it.
TEST(CarriedVml, ANoteGoesWithTheShapeThatDrawsItWhateverItsKind) {
  // A note on the given row of column B, drawn by the element named; the prefix is the one the part
  // binds to the VML namespace, on the root or on the element itself.
  const auto note = [](std::string_view element, std::uint32_t row, std::string_view attrs = {}) {
    // The row is given as the sheet shows it and written one lower, as VML counts from 0; the
    // fixed column 1 is B.
    return "<" + std::string(element) + std::string(attrs) +
           "><w:fill color2=\"#ffffe1\"/><w:textbox><div><font>text<br></font></div></w:textbox>"
           "<x:ClientData ObjectType=\"Note\"><x:Row>" + std::to_string(row - 1) +
           "</x:Row><x:Column>1</x:Column></x:ClientData></" + std::string(element) + ">";
  };
  const std::string root = "<xml xmlns:w=\"urn:schemas-microsoft-com:vml\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\">";
  // A shape type is a template in the same namespace, not a drawn shape. It belongs to no note and
  // must survive when notes are removed.
  const std::string type = "<w:shapetype id=\"t\"><w:path/></w:shapetype>";
  for (const std::string_view element : {"w:shape", "w:roundrect", "w:rect", "w:oval", "w:polyline"}) {
    // Rows 2 and 3 go: the note on row 3 with its shape; the one on row 6 moves to row 4.
    const auto moved = carry_vml(root + type + note(element, 3) + note(element, 6) + "</xml>",
                                 carry_of({rows(true, 2, 2)}));
    EXPECT_EQ(moved, root + type + note(element, 4) + "</xml>") << element;
  }
  // Notes in a group: only the shape of the note that went goes.
  EXPECT_EQ(carry_vml(root + "<w:group>" + note("w:roundrect", 3) + note("w:shape", 6) + "</w:group></xml>",
                      carry_of({rows(true, 3, 1)})),
            root + "<w:group>" + note("w:shape", 5) + "</w:group></xml>");
  // The root binds no VML prefix in this text, so the shape is found only if declarations on the
  // element itself are read as well.
  const std::string excel_only = "<xml xmlns:x=\"urn:schemas-microsoft-com:office:excel\">";
  EXPECT_EQ(carry_vml(excel_only + note("q:oval", 3, " xmlns:q=\"urn:schemas-microsoft-com:vml\"") + "</xml>",
                      carry_of({rows(true, 3, 1)})),
            excel_only + "</xml>");
}

TEST(CarriedComments, CommentsStayWithTheirCells) {
  const std::string part =
      "<comments><authors><author>A</author></authors><commentList>"
      "<comment ref=\"B2\" authorId=\"0\"><text><t>one</t></text></comment>"
      "<comment ref=\"D17\" authorId=\"0\"><text><t>two</t></text></comment></commentList></comments>";
  // The column insert takes B2 to C2 and D17 to E17, then deleting row 17 removes the second
  // comment. The author list is kept whole, because authorId is an index into it and dropping an
  // entry would shift the others.
  const auto moved = carry_comments(part, "comment", carry_of({cols(false, 1, 1), rows(true, 17, 1)}));
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved,
            "<comments><authors><author>A</author></authors><commentList>"
            "<comment ref=\"C2\" authorId=\"0\"><text><t>one</t></text></comment></commentList></comments>");
  const std::string threaded =
      "<ThreadedComments><threadedComment ref=\"A5\" id=\"{1}\"><text>x</text></threadedComment>"
      "<threadedComment ref=\"A5\" id=\"{2}\" parentId=\"{1}\"><text>y</text></threadedComment></ThreadedComments>";
  // The element name is passed in because classic and threaded comments differ in little else that
  // matters here. A thread's first comment and its reply share one ref, so they go together; the
  // emptied container stays.
  EXPECT_EQ(carry_comments(threaded, "threadedComment", carry_of({rows(true, 5, 1)})), "<ThreadedComments></ThreadedComments>");
  EXPECT_FALSE(carry_comments(part, "comment", carry_of({rows(false, 20, 1)})));
}

// Formulas appear under several element names, including c15:f and c15:sqref within the extension
// list, and missing one would leave it pointing at the old cells. Cached values such as the 7 are
// not formulas and stay as stored.
TEST(CarriedChart, EveryFormulaOfTheChartFollows) {
  const std::string chart =
      "<c:chartSpace><c:ser><c:tx><c:strRef><c:f>data!$B$1</c:f><c:strCache><c:pt idx=\"0\"><c:v>7</c:v></c:pt>"
      "</c:strCache></c:strRef></c:tx><c:val><c:numRef><c:f>data!$B$2:$B$6</c:f></c:numRef></c:val>"
      "<c:extLst><c:ext><c15:datalabelsRange><c15:f>data!$C$2:$C$6</c15:f></c15:datalabelsRange>"
      "<c15:fullRef><c15:sqref>data!$B$2:$B$9</c15:sqref></c15:fullRef></c:ext></c:extLst></c:ser></c:chartSpace>";
  const auto moved = carry_chart(chart, carry_of({rows(false, 1, 2)}));
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved,
            "<c:chartSpace><c:ser><c:tx><c:strRef><c:f>data!$B$3</c:f><c:strCache><c:pt idx=\"0\"><c:v>7</c:v></c:pt>"
            "</c:strCache></c:strRef></c:tx><c:val><c:numRef><c:f>data!$B$4:$B$8</c:f></c:numRef></c:val>"
            "<c:extLst><c:ext><c15:datalabelsRange><c15:f>data!$C$4:$C$8</c15:f></c15:datalabelsRange>"
            "<c15:fullRef><c15:sqref>data!$B$4:$B$11</c15:sqref></c15:fullRef></c:ext></c:extLst></c:ser></c:chartSpace>");
  // The lowest cell referred to is row 9, so an insert at row 20 changes no formula and gives no
  // result.
  EXPECT_FALSE(carry_chart(chart, carry_of({rows(false, 20, 2)})));
}

TEST(CarriedControls, LinkedCellsFollow) {
  const std::string part =
      "<formControlPr xmlns=\"x\" objectType=\"Drop\" fmlaLink=\"$B$2\" fmlaRange=\"data!$D$1:$D$4\" sel=\"1\"/>";
  // The link has no sheet name and the range has one; both refer to the host sheet and move down a
  // row. The sel attribute is an index within the list, not a position, and stays 1.
  EXPECT_EQ(carry_control_props(part, carry_of({rows(false, 1, 1)})),
            "<formControlPr xmlns=\"x\" objectType=\"Drop\" fmlaLink=\"$B$3\" fmlaRange=\"data!$D$2:$D$5\" sel=\"1\"/>");
  EXPECT_FALSE(carry_control_props(part, carry_of({rows(false, 9, 1)})));
}

// The source is split over two attributes, ref and sheet, so neither is a complete formula by
// itself. A shift changes the ref and a rename changes the sheet.
TEST(CarriedPivot, SourceAndLocationFollow) {
  const std::string cache =
      "<pivotCacheDefinition><cacheSource type=\"worksheet\"><worksheetSource ref=\"A1:C10\" sheet=\"data\"/>"
      "</cacheSource></pivotCacheDefinition>";
  EXPECT_EQ(carry_pivot_cache(cache, carry_of({rows(false, 1, 2)})),
            "<pivotCacheDefinition><cacheSource type=\"worksheet\"><worksheetSource ref=\"A3:C12\" sheet=\"data\"/>"
            "</cacheSource></pivotCacheDefinition>");
  // Deleting rows 1 to 10 takes the whole source A1:C10. The cache definition stays with a broken
  // reference, unlike a pivot table, which goes when its location is deleted.
  EXPECT_EQ(carry_pivot_cache(cache, carry_of({rows(true, 1, 10)})),
            "<pivotCacheDefinition><cacheSource type=\"worksheet\"><worksheetSource ref=\"#REF!\" sheet=\"data\"/>"
            "</cacheSource></pivotCacheDefinition>");
  // Starting from an empty edit list leaves the area callbacks answering nothing, so the new name
  // can come only through the formula callback. value_or folds the nested result into the single
  // level that callback returns.
  PartCarry renamed = carry_of({});
  renamed.formula = [](std::string_view text) -> std::optional<std::string> {
    return rewrite_refs_for_rename(text, "data", "It's data").value_or(std::nullopt);
  };
  // The attribute holds the bare sheet name. The quotes and doubled apostrophe a formula needs for
  // this name must be undone, and the one apostrophe left is then escaped for XML.
  EXPECT_EQ(carry_pivot_cache(cache, renamed),
            "<pivotCacheDefinition><cacheSource type=\"worksheet\"><worksheetSource ref=\"A1:C10\" "
            "sheet=\"It&apos;s data\"/></cacheSource></pivotCacheDefinition>");
  const std::string named = "<pivotCacheDefinition><cacheSource type=\"worksheet\"><worksheetSource name=\"Table1\"/>"
                            "</cacheSource></pivotCacheDefinition>";
  // A source given by table name has neither ref nor sheet, so a row insert leaves nothing to
  // change in it.
  EXPECT_FALSE(carry_pivot_cache(named, carry_of({rows(false, 1, 2)})));

  const std::string table = "<pivotTableDefinition><location ref=\"E3:F8\" firstHeaderRow=\"1\"/></pivotTableDefinition>";
  EXPECT_EQ(carry_pivot_table(table, carry_of({cols(false, 1, 1)})),
            "<pivotTableDefinition><location ref=\"F3:G8\" firstHeaderRow=\"1\"/></pivotTableDefinition>");
  // Rows 2 to 11 cover the whole location E3:F8. The outer value is set, meaning a change, and the
  // inner one is empty, meaning the pivot table part itself goes.
  const auto gone = carry_pivot_table(table, carry_of({rows(true, 2, 10)}));
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

TEST(CarriedExtLst, SparklinesAndExtendedRulesFollowTheirCells) {
  // The group's own formula and the count of 2 are fixed in this helper, so an expected text with
  // other values has to be patched after it is built.
  const auto ext_lst = [](std::string_view sparklines, std::string_view validations) {
    return "<extLst><ext uri=\"{05C60535}\"><x14:sparklineGroups><x14:sparklineGroup><xm:f>data!$A$1:$A$2</xm:f>"
           "<x14:sparklines>" + std::string(sparklines) + "</x14:sparklines></x14:sparklineGroup>"
           "</x14:sparklineGroups></ext><ext uri=\"{CCE6A557}\"><x14:dataValidations count=\"2\">" +
           std::string(validations) + "</x14:dataValidations></ext></extLst>";
  };
  const auto sparkline = [](std::string_view f, std::string_view sqref) {
    return "<x14:sparkline><xm:f>" + std::string(f) + "</xm:f><xm:sqref>" + std::string(sqref) +
           "</xm:sqref></x14:sparkline>";
  };
  const auto validation = [](std::string_view f, std::string_view sqref) {
    return "<x14:dataValidation type=\"list\"><x14:formula1><xm:f>" + std::string(f) +
           "</xm:f></x14:formula1><xm:sqref>" + std::string(sqref) + "</xm:sqref></x14:dataValidation>";
  };
  const std::string before = ext_lst(sparkline("data!A2:C2", "D2") + sparkline("data!A5:C5", "D5"),
                                     validation("other!$A$1:$A$3", "B2:B4") + validation("$H$1", "E5"));
  // Row 5 goes, with the sparkline and the validation that stood on it.
  const auto moved = carry_ext_lst(before, carry_of({rows(true, 5, 1), rows(false, 1, 1)}));
  ASSERT_TRUE(moved && *moved);
  std::string expected = ext_lst(sparkline("data!A3:C3", "D3"), validation("other!$A$1:$A$3", "B3:B5"));
  // The replacement lengths are those of the searched texts: 14 characters for the range and 9 for
  // count="2". The count must drop to 1, as one validation is left.
  expected.replace(expected.find("data!$A$1:$A$2"), 14, "data!$A$2:$A$3");
  expected.replace(expected.find("count=\"2\""), 9, "count=\"1\"");
  EXPECT_EQ(**moved, expected);
  // Both sparklines' cells gone: the group and its extension go; all gone: the list goes.
  const auto no_sparklines = carry_ext_lst(before, carry_of({cols(true, 4, 1)}));
  ASSERT_TRUE(no_sparklines && *no_sparklines);
  EXPECT_EQ(no_sparklines->value().find("sparkline"), std::string::npos);
  const auto nothing = carry_ext_lst(before, carry_of({rows(true, 1, 10)}));
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_FALSE(carry_ext_lst(before, carry_of({rows(false, 20, 1)})));
}

// Elements are edited in place, and one that cannot be kept correct is erased from the list.
// Losing a custom view or an unknown wrapper is preferred to keeping positions that point at the
// wrong cells.
TEST(CarriedSheetElements, AreasFollowAndWhatCannotFollowGoes) {
  struct Case {
    const char* name;
    PositionEdits edits;
    std::string before;
    std::optional<std::string> after;  // none: the element goes
  };
  const std::string ranges = R"(<protectedRanges><protectedRange sqref="B2:B4 D5" name="In"/>)"
                             R"(<protectedRange sqref="F1" name="Total"/></protectedRanges>)";
  const std::string errors = R"(<ignoredErrors><ignoredError sqref="A2:A9" numberStoredAsText="1"/></ignoredErrors>)";
  const std::string scenario = R"(<scenarios current="0" sqref="C3"><scenario name="s" count="1">)"
                               R"(<inputCells r="C3" val="1"/></scenario></scenarios>)";
  const std::string views = R"(<customSheetViews><customSheetView guid="{0}"><selection sqref="B2"/>)"
                            R"(</customSheetView></customSheetViews>)";
  const std::string wrapped = R"(<mc:AlternateContent><mc:Choice Requires="x14"><controls/></mc:Choice>)"
                              R"(</mc:AlternateContent>)";
  // Inserting two rows at 3 stretches B2:B4 to B2:B6 and moves D5 to D7; deleting rows 3 and 4
  // shrinks A2:A9 to A2:A7. Removal climbs as far as needed: a lost range goes alone while a
  // sibling remains, and the last one takes the container along. With no unchanged result to
  // return, an untouched element is expected back equal to its input.
  const Case cases[] = {
      {"ranges follow a row insert", {rows(false, 3, 2)}, ranges,
       R"(<protectedRanges><protectedRange sqref="B2:B6 D7" name="In"/>)"
       R"(<protectedRange sqref="F1" name="Total"/></protectedRanges>)"},
      {"a range whose cells went goes alone", {cols(true, 6, 1)}, ranges,
       R"(<protectedRanges><protectedRange sqref="B2:B4 D5" name="In"/></protectedRanges>)"},
      {"the last range gone takes its container", {rows(true, 1, 10)}, ranges, std::nullopt},
      {"ignored errors shrink with their cells", {rows(true, 3, 2)}, errors,
       R"(<ignoredErrors><ignoredError sqref="A2:A7" numberStoredAsText="1"/></ignoredErrors>)"},
      {"an edit elsewhere changes nothing", {cols(false, 9, 1)}, errors, errors},
      {"a scenario follows its input cell", {rows(false, 1, 1)}, scenario,
       R"(<scenarios current="0" sqref="C4"><scenario name="s" count="1">)"
       R"(<inputCells r="C4" val="1"/></scenario></scenarios>)"},
      {"a scenario without its input cell goes whole", {cols(true, 3, 1)}, scenario, std::nullopt},
      {"custom views hold positions it does not follow", {rows(false, 1, 1)}, views, std::nullopt},
      {"so may what the schema does not name", {cols(true, 1, 1)}, wrapped, std::nullopt},
      {"without row or column edits both stay", {}, views, views},
  };
  for (const Case& c : cases) {
    // The slot number only has to come back unaltered, since rewriting the text must not change
    // where the element belongs among the others.
    std::vector<KeptSheetElement> elements = {{27, c.before}};
    carry_sheet_elements(carry_of(c.edits), elements);
    if (!c.after) {
      EXPECT_TRUE(elements.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(elements.size(), 1u) << c.name;
    EXPECT_EQ(elements[0].text, *c.after) << c.name;
    EXPECT_EQ(elements[0].slot, 27) << c.name;
  }
}

// A break's id is the last row before it, so the page it opens starts at id + 1, and that row is
// the one followed. Both counts on the container have to match the breaks that remain.
TEST(PageBreaksShift, BreaksMoveWithTheFirstRowOfTheirPage) {
  const std::string breaks =
      "<rowBreaks count=\"3\" manualBreakCount=\"3\"><brk id=\"4\" max=\"16383\" man=\"1\"/>"
      "<brk id=\"8\" max=\"16383\" man=\"1\"/><brk id=\"20\" max=\"16383\" man=\"1\"/></rowBreaks>";
  struct Case {
    const char* what;
    PositionEdits edits;
    // The outer level says whether anything changed and the inner one holds the new text, or
    // nothing when no break is left and the whole element goes.
    std::optional<std::optional<std::string>> expected;
  };
  // Wraps the text in the inner level explicitly, so that a filled result is not confused with the
  // two kinds of empty ones.
  const auto with = [](std::string_view ids_and_counts) { return std::optional<std::string>(std::string(ids_and_counts)); };
  // Inserting at row 9 moves the page's first row to 10, so id 8 becomes 9 while id 4 stays.
  // Deleting rows 9 to 11 removes that first row and its break, and 20 becomes 17. Deleting rows 1
  // to 4 brings row 5 to the top, where id 4 would become 0 and has nothing above it to divide, so
  // it goes.
  const std::vector<Case> cases = {
      {"insert above all", {rows(false, 1, 2)},
       with("<rowBreaks count=\"3\" manualBreakCount=\"3\"><brk id=\"6\" max=\"16383\" man=\"1\"/>"
            "<brk id=\"10\" max=\"16383\" man=\"1\"/><brk id=\"22\" max=\"16383\" man=\"1\"/></rowBreaks>")},
      // The page starting at row 9 keeps its first row: an insert there pushes the break down.
      {"insert at a page's first row", {rows(false, 9, 1)},
       with("<rowBreaks count=\"3\" manualBreakCount=\"3\"><brk id=\"4\" max=\"16383\" man=\"1\"/>"
            "<brk id=\"9\" max=\"16383\" man=\"1\"/><brk id=\"21\" max=\"16383\" man=\"1\"/></rowBreaks>")},
      {"delete a page's first row", {rows(true, 9, 3)},
       with("<rowBreaks count=\"2\" manualBreakCount=\"2\"><brk id=\"4\" max=\"16383\" man=\"1\"/>"
            "<brk id=\"17\" max=\"16383\" man=\"1\"/></rowBreaks>")},
      {"a break pulled to the top goes", {rows(true, 1, 4)},
       with("<rowBreaks count=\"2\" manualBreakCount=\"2\"><brk id=\"4\" max=\"16383\" man=\"1\"/>"
            "<brk id=\"16\" max=\"16383\" man=\"1\"/></rowBreaks>")},
      {"all go", {rows(true, 1, 30)}, std::optional<std::string>{}},
      {"after them", {rows(false, 25, 1)}, std::nullopt},
      {"the other axis", {cols(false, 1, 1)}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The false argument marks these as row breaks; a column edit therefore leaves them alone and
    // gives no result.
    EXPECT_EQ(shift_page_breaks(breaks, false, c.edits), c.expected);
  }
}

// A frozen pane stores its split as a number of rows or columns, which has to agree with
// topLeftCell, activePane and the pane named by each selection. Changing one without the others
// would describe a view that contradicts itself.
TEST(SheetViewShift, PanesAndSelectionsFollow) {
  const std::string frozen =
      "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane xSplit=\"1\" ySplit=\"2\" topLeftCell=\"B3\" "
      "activePane=\"bottomRight\" state=\"frozen\"/><selection pane=\"topRight\" activeCell=\"B1\" sqref=\"B1\"/>"
      "<selection pane=\"bottomLeft\" activeCell=\"A3\" sqref=\"A3\"/><selection pane=\"bottomRight\" "
      "activeCell=\"B5\" sqref=\"B5 D4:E9\" activeCellId=\"0\"/></sheetView></sheetViews>";
  struct Case {
    const char* what;
    PositionEdits edits;
    std::optional<std::string> expected;
  };
  // Two rows inserted at 2 fall inside the band, so ySplit goes from 2 to 4 and topLeftCell from
  // B3 to B5. An insert at row 5 leaves the band alone but stretches D4:E9 to D4:E10. With rows 1
  // and 2 deleted, ySplit is dropped, bottomRight becomes topRight and bottomLeft becomes topLeft;
  // the former topRight selection gives way to the one merged into it. Deleting column 1 as well
  // leaves a single selection, that of the active pane.
  const std::vector<Case> cases = {
      {"rows inserted into the frozen band are frozen too", {rows(false, 2, 2)},
       "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane xSplit=\"1\" ySplit=\"4\" topLeftCell=\"B5\" "
       "activePane=\"bottomRight\" state=\"frozen\"/><selection pane=\"topRight\" activeCell=\"B1\" sqref=\"B1\"/>"
       "<selection pane=\"bottomLeft\" activeCell=\"A5\" sqref=\"A5\"/><selection pane=\"bottomRight\" "
       "activeCell=\"B7\" sqref=\"B7 D6:E11\" activeCellId=\"0\"/></sheetView></sheetViews>"},
      {"rows below the band move the selection only", {rows(false, 5, 1)},
       "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane xSplit=\"1\" ySplit=\"2\" topLeftCell=\"B3\" "
       "activePane=\"bottomRight\" state=\"frozen\"/><selection pane=\"topRight\" activeCell=\"B1\" sqref=\"B1\"/>"
       "<selection pane=\"bottomLeft\" activeCell=\"A3\" sqref=\"A3\"/><selection pane=\"bottomRight\" "
       "activeCell=\"B6\" sqref=\"B6 D4:E10\" activeCellId=\"0\"/></sheetView></sheetViews>"},
      // The active cell's rows go: it is clipped to where they stood, and the
      // selection keeps what is left of its other area.
      {"a deleted active cell is clipped", {rows(true, 5, 1)},
       "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane xSplit=\"1\" ySplit=\"2\" topLeftCell=\"B3\" "
       "activePane=\"bottomRight\" state=\"frozen\"/><selection pane=\"topRight\" activeCell=\"B1\" sqref=\"B1\"/>"
       "<selection pane=\"bottomLeft\" activeCell=\"A3\" sqref=\"A3\"/><selection pane=\"bottomRight\" "
       "activeCell=\"B5\" sqref=\"B5 D4:E8\" activeCellId=\"0\"/></sheetView></sheetViews>"},
      // Both frozen rows go: the view is split by columns only; the bottom panes merge into the top ones.
      {"a frozen band deleted whole stops splitting", {rows(true, 1, 2)},
       "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane xSplit=\"1\" topLeftCell=\"B1\" "
       "activePane=\"topRight\" state=\"frozen\"/><selection pane=\"topLeft\" activeCell=\"A1\" sqref=\"A1\"/>"
       "<selection pane=\"topRight\" activeCell=\"B3\" sqref=\"B3 D2:E7\" activeCellId=\"0\"/></sheetView></sheetViews>"},
      {"both bands gone: no pane", {rows(true, 1, 2), cols(true, 1, 1)},
       "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><selection pane=\"topLeft\" activeCell=\"A3\" "
       "sqref=\"A3 C2:D7\" activeCellId=\"0\"/></sheetView></sheetViews>"},
      {"nothing to move", {rows(false, 20, 1)}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The selections are compared along with the pane, so a result with the right split but a
    // selection for a pane that no longer exists also fails.
    EXPECT_EQ(shift_sheet_views(frozen, c.edits), c.expected);
  }
  // A view scrolled down keeps its top-left cell inside the sheet.
  EXPECT_EQ(shift_sheet_views("<sheetViews><sheetView topLeftCell=\"A1048570\"/></sheetViews>", {rows(false, 1, 10)}),
            "<sheetViews><sheetView topLeftCell=\"A1048576\"/></sheetViews>");
}

// Edits a start tag as text, so that the bytes around the changed attribute stay as they were.
TEST(TagAttribute, ChangedInPlace) {
  // The new value goes between the quotes already there, single ones in this case, so the rest of
  // the tag needs no requoting.
  EXPECT_EQ(with_tag_attribute("<a x='1' y=\"2\"/>", "x", "3"), "<a x='3' y=\"2\"/>");
  // No value means removal, which also takes the space before the attribute and leaves the
  // element's content alone.
  EXPECT_EQ(with_tag_attribute("<a x='1' y=\"2\">t</a>", "y", std::nullopt), "<a x='1'>t</a>");
  // A missing attribute is added after the last one, in double quotes and escaped, ahead of
  // whatever space precedes the closing slash.
  EXPECT_EQ(with_tag_attribute("<a x='1' />", "z", "<&>"), "<a x='1' z=\"&lt;&amp;&gt;\" />");
  EXPECT_EQ(with_tag_attribute("<a>t</a>", "z", "1"), "<a z=\"1\">t</a>");
  // The name is matched without its prefix, so "x" finds p:x, and the prefix is kept in the
  // result.
  EXPECT_EQ(with_tag_attribute("<p:a p:x=\"1\"/>", "x", "2"), "<p:a p:x=\"2\"/>");
}

}  // namespace
}  // namespace quarvid

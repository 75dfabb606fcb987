#include <gtest/gtest.h>

#include "writer/copy_left_out.h"

namespace quarvid {
namespace {

constexpr std::string_view kMc = "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";

// A controls entry as applications write it: the control wrapped for newer readers.
std::string control_entry(int shape, std::string_view id, std::string_view name) {
  return "<mc:AlternateContent " + std::string(kMc) + "><mc:Choice Requires=\"x14\"><control shapeId=\"" +
         std::to_string(shape) + "\" r:id=\"" + std::string(id) + "\" name=\"" + std::string(name) +
         "\"><controlPr r:id=\"" + std::string(id) + "p\"/></control></mc:Choice></mc:AlternateContent>";
}

std::string sheet_with(std::string_view controls, std::string_view objects = "") {
  return "<worksheet xmlns:r=\"r\"><sheetData/><legacyDrawing r:id=\"rId1\"/>" + std::string(objects) +
         "<mc:AlternateContent " + std::string(kMc) + "><mc:Choice Requires=\"x14\"><controls>" +
         std::string(controls) + "</controls></mc:Choice></mc:AlternateContent></worksheet>";
}

const std::string kObjects =
    "<oleObjects><oleObject progId=\"Package\" shapeId=\"1028\" r:id=\"rId9\"><objectPr r:id=\"rId10\"/>"
    "</oleObject></oleObjects>";

std::vector<SheetRelationship> relationships() {
  return {{"rId1", "vmlDrawing", "xl/drawings/vmlDrawing1.vml"},
          {"rId2", "ctrlProp", "xl/ctrlProps/ctrlProp1.xml"},
          {"rId3", "control", "xl/activeX/activeX1.xml"},
          {"rId9", "oleObject", "xl/embeddings/oleObject1.bin"},
          {"rId4", "comments", "xl/comments1.xml"},
          {"rId5", "threadedComment", "xl/threadedComments/threadedComment1.xml"}};
}

// Notes on B2 (its author a thread's), C3 (a plain note) and D4 (a thread on its cell).
const std::string kComments =
    "<comments><authors><author>tc={AA}</author><author>me</author></authors><commentList>"
    "<comment ref=\"B2\" authorId=\"0\"><text><t>[Threaded comment]</t></text></comment>"
    "<comment ref=\"C3\" authorId=\"1\"><text><t>plain</t></text></comment>"
    "<comment ref=\"D4\" authorId=\"1\"><text><t>mirror</t></text></comment></commentList></comments>";
const std::string kThreads = "<ThreadedComments><threadedComment ref=\"D4\" id=\"{BB}\"><text>t</text>"
                             "</threadedComment><threadedComment ref=\"D4\" parentId=\"{BB}\"/></ThreadedComments>";

CopyLeftOut left_out_of(std::string_view sheet) {
  return copy_left_out(sheet, relationships(), [](const std::string& part, CarriedKind) -> std::optional<std::string> {
    if (part == "xl/comments1.xml") return kComments;
    if (part == "xl/threadedComments/threadedComment1.xml") return kThreads;
    return std::nullopt;
  });
}

TEST(CopyLeftOut, ASheetsFrameIsItsTextWithoutItsCells) {
  EXPECT_EQ(sheet_frame("<worksheet><sheetPr/><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"
                        "<oleObjects/></worksheet>"),
            "<worksheet><sheetPr/><sheetData/><oleObjects/></worksheet>");
  EXPECT_EQ(sheet_frame("<x:worksheet><x:sheetData/><x:controls/></x:worksheet>"),
            "<x:worksheet><sheetData/><x:controls/></x:worksheet>");
  EXPECT_EQ(sheet_frame("<worksheet><cols/></worksheet>"), "<worksheet><cols/></worksheet>");
}

TEST(CopyLeftOut, ObjectsAndActiveXControlsGoWholeAndFormControlsNameTheCopysShapes) {
  // A form control (rId2, a properties part) beside an ActiveX control
  // (rId3), and an embedded object.
  const std::string sheet = sheet_with(control_entry(1025, "rId2", "Button 1") + control_entry(1026, "rId3", "Cmd"),
                                       kObjects);
  const CopyLeftOut out = left_out_of(sheet);
  EXPECT_EQ(out.shapes, (std::set<std::uint32_t>{1026, 1028}));
  EXPECT_EQ(out.control_ids, (std::set<std::string>{"rId3"}));
  EXPECT_EQ(out.note_cells, (std::set<CellPos>{{2, 2}, {4, 4}}));

  const auto copy = copy_sheet_text(sheet, out, {{1, 2}});
  EXPECT_EQ(copy, sheet_with(control_entry(2049, "rId2", "Button 1")));
  // What only the entries left out pointed through (the ActiveX control's
  // part and picture, the object's data and icon) goes with them.
  EXPECT_EQ(values_only_left_out(sheet, *copy_sheet_text(sheet, out, {})),
            (std::set<std::string>{"1026", "1028", "Cmd", "Package", "rId10", "rId3", "rId3p", "rId9"}));

  // Without a control left the list goes whole, wrapper and all; nothing
  // to leave out and no block moved: nothing changes.
  EXPECT_EQ(copy_sheet_text(sheet_with(control_entry(1026, "rId3", "Cmd")), out, {}),
            "<worksheet xmlns:r=\"r\"><sheetData/><legacyDrawing r:id=\"rId1\"/></worksheet>");
  const std::string forms = sheet_with(control_entry(1025, "rId2", "Button 1"));
  EXPECT_EQ(copy_sheet_text(forms, left_out_of(forms), {}), std::nullopt);
}

TEST(CopyLeftOut, PartsCopiedWithTheSheetLoseWhatTheCopyLeavesOut) {
  const CopyLeftOut out = left_out_of(sheet_with(control_entry(1026, "rId3", "Cmd"), kObjects));

  // Comments: the notes mirroring threads (by their author or their cell) go.
  const auto comments = copied_part_without(CarriedKind::Comments, kComments, out);
  ASSERT_TRUE(comments && *comments);
  EXPECT_EQ(**comments,
            "<comments><authors><author>tc={AA}</author><author>me</author></authors><commentList>"
            "<comment ref=\"C3\" authorId=\"1\"><text><t>plain</t></text></comment></commentList></comments>");

  // VML: the mirroring notes' shapes and those of what goes, whatever
  // element draws them; a button and the plain note stay.
  const auto shape = [](std::string_view element, int number, std::string_view data) {
    return "<" + std::string(element) + " id=\"_x0000_s" + std::to_string(number) + "\"><x:ClientData " +
           std::string(data) + "</x:ClientData></" + std::string(element) + ">";
  };
  const std::string note_b2 = shape("v:shape", 1030, "ObjectType=\"Note\"><x:Row>1</x:Row><x:Column>1</x:Column>");
  const std::string note_c3 = shape("v:rect", 1031, "ObjectType=\"Note\"><x:Row>2</x:Row><x:Column>2</x:Column>");
  const std::string button = shape("v:shape", 1025, "ObjectType=\"Button\"><x:FmlaMacro>[0]!Go</x:FmlaMacro>");
  const std::string activex = shape("v:shape", 1026, "ObjectType=\"Pict\">");
  const std::string object = "<v:shape id=\"x\" o:spid=\"_x0000_s1028\"><v:imagedata o:relid=\"rId1\"/>"
                             "<x:ClientData ObjectType=\"Pict\"></x:ClientData></v:shape>";
  const std::string vml_head = "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\">";
  const auto vml = copied_part_without(CarriedKind::Vml,
                                       vml_head + note_b2 + button + activex + note_c3 + object + "</xml>", out);
  ASSERT_TRUE(vml && *vml);
  EXPECT_EQ(**vml, vml_head + button + note_c3 + "</xml>");
  // Nothing of it left: the part is not copied.
  EXPECT_EQ(copied_part_without(CarriedKind::Vml, vml_head + note_b2 + object + "</xml>", out),
            std::optional<std::optional<std::string>>(std::optional<std::string>{}));

  // A drawing: the shapes standing for what goes (a14:compatExt) go.
  const auto anchor = [](int number) {
    return "<mc:AlternateContent><mc:Choice Requires=\"a14\"><xdr:twoCellAnchor><xdr:sp><xdr:cNvPr id=\"" +
           std::to_string(number) + "\"><a14:compatExt spid=\"_x0000_s" + std::to_string(number) +
           "\"/></xdr:cNvPr></xdr:sp></xdr:twoCellAnchor></mc:Choice></mc:AlternateContent>";
  };
  const std::string picture = "<xdr:oneCellAnchor><xdr:pic/></xdr:oneCellAnchor>";
  const auto drawing = copied_part_without(
      CarriedKind::Drawing, "<xdr:wsDr>" + anchor(1025) + anchor(1026) + picture + anchor(1028) + "</xdr:wsDr>", out);
  ASSERT_TRUE(drawing && *drawing);
  EXPECT_EQ(**drawing, "<xdr:wsDr>" + anchor(1025) + picture + "</xdr:wsDr>");

  // A part holding nothing the copy leaves out is copied as it is.
  EXPECT_EQ(copied_part_without(CarriedKind::Drawing, "<xdr:wsDr>" + picture + "</xdr:wsDr>", out), std::nullopt);
  EXPECT_EQ(copied_part_without(CarriedKind::Comments, kComments, CopyLeftOut{}), std::nullopt);
  EXPECT_EQ(copied_part_without(CarriedKind::Chart, "<c:chartSpace/>", out), std::nullopt);
}

}  // namespace
}  // namespace quarvid

#include <gtest/gtest.h>

#include "writer/vml_shape_ids.h"

namespace quarvid {
namespace {

TEST(VmlShapeIds, ACopyClaimsBlocksOfItsOwnAndRenumbersItsShapesInThem) {
  // Two blocks claimed; shapes named by id or by o:spid, under any prefix;
  // a shape type's id, a number in text and another attribute stay.
  const std::string vml =
      "<xml xmlns:o=\"urn:schemas-microsoft-com:office:office\"><o:shapelayout><o:idmap v:ext=\"edit\" "
      "data=\"1, 2\"/></o:shapelayout><v:shapetype id=\"_x0000_t202\"/>"
      "<v:shape id=\"_x0000_s1025\" type=\"#_x0000_t202\"><div>_x0000_s1025</div></v:shape>"
      "<v:shape id=\"LH\" ns0:spid=\"_x0000_s2048\"/><v:shape id=\"_x0000_s2049\" alt=\"_x0000_s1026x\"/></xml>";
  EXPECT_EQ(vml_shape_blocks(vml), (std::set<std::uint32_t>{1, 2}));

  std::set<std::uint32_t> claimed{1, 2, 4};
  const std::uint32_t first = claim_vml_shape_block(claimed);
  const std::uint32_t second = claim_vml_shape_block(claimed);
  EXPECT_EQ(first, 3u);
  EXPECT_EQ(second, 5u);
  EXPECT_EQ(with_vml_shape_blocks(vml, {{1, first}, {2, second}}),
            "<xml xmlns:o=\"urn:schemas-microsoft-com:office:office\"><o:shapelayout><o:idmap v:ext=\"edit\" "
            "data=\"3,5\"/></o:shapelayout><v:shapetype id=\"_x0000_t202\"/>"
            "<v:shape id=\"_x0000_s3073\" type=\"#_x0000_t202\"><div>_x0000_s1025</div></v:shape>"
            "<v:shape id=\"LH\" ns0:spid=\"_x0000_s4096\"/><v:shape id=\"_x0000_s5121\" alt=\"_x0000_s1026x\"/></xml>");
  // A drawing names a control's shape so too.
  EXPECT_EQ(with_vml_shape_blocks("<a14:compatExt spid=\"_x0000_s1025\"/>", {{1, 3}}),
            "<a14:compatExt spid=\"_x0000_s3073\"/>");
  EXPECT_EQ(with_vml_shape_blocks(vml, {{7, 8}}), std::nullopt);
}

TEST(VmlShapeIds, AShapesNumberAndWhereItsBlockMovesIt) {
  // A controls entry names its shape by the bare number (shapeId="1025").
  EXPECT_EQ(moved_vml_shape_number(1025, {{1, 3}}), 3073u);
  EXPECT_EQ(moved_vml_shape_number(2048, {{1, 3}}), 4096u);
  EXPECT_EQ(moved_vml_shape_number(2049, {{1, 3}}), std::nullopt);
  EXPECT_EQ(moved_vml_shape_number(0, {{0, 3}}), std::nullopt);
  EXPECT_EQ(moved_vml_shape_number(1025, {{1, 4194304}}), std::nullopt);  // past 32 bits

  // o:spid names the shape where both are given; a shape type is no shape.
  EXPECT_EQ(vml_shape_number("<v:shape id=\"_x0000_s1025\" o:spid=\"_x0000_s2050\">"), 2050u);
  EXPECT_EQ(vml_shape_number("<v:shape id=\"_x0000_s1025\" type=\"#_x0000_t202\"/>"), 1025u);
  EXPECT_EQ(vml_shape_number("<v:shapetype id=\"_x0000_t202\">"), std::nullopt);
  EXPECT_EQ(vml_shape_number("<v:shape id=\"_x0000_s0\">"), std::nullopt);
}

}  // namespace
}  // namespace quarvid

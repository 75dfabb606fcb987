/*
 * Checks the translation between A1-style address text and numeric positions, in both directions.
 * Positions put the row before the column. The writers put down whatever numbers they are given,
 * zeros and reversed corners included, while parsing comes in three forms: a single address, a
 * pair of addresses that may run backwards, and a range argument that accepts dollar signs, must
 * be in order and reports failures as messages.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "types/cell_range.h"

namespace quarvid {
namespace {

TEST(A1Text, ColumnLetters) {
  // Letters count in base 26 without a zero digit: 52 is 1 * 26 + 26, so "AZ", and 703 is 1 * 676
  // + 1 * 26 + 1, so "AAA".
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, ""},     {1, "A"},     {26, "Z"},       {27, "AA"},       {52, "AZ"},
      {53, "BA"},  {702, "ZZ"},  {703, "AAA"},    {16384, "XFD"},   {4294967295u, "MWLQKWU"},
  };
  for (const auto& [column, letters] : cases) {
    EXPECT_EQ(a1_column_letters(column), letters);
    if (column != 0) {
      // Letters and parser agree on every column, the largest included.
      EXPECT_EQ(parse_cell_address(std::string(letters) + "1"), (CellPos{1, column}));
    }
  }
}

TEST(A1Text, RangeTextWritesWhatTheFieldsHold) {
  EXPECT_EQ(a1_range_text({1, 1, 2, 2}), "A1:B2");
  EXPECT_EQ(a1_range_text({5, 3, 5, 3}), "C5:C5");
  EXPECT_EQ(a1_range_text({3, 2, 1, 1}), "B3:A1");
  // Column 0 writes no letters, which leaves the bare row 4, and row 0 is written as it stands.
  EXPECT_EQ(a1_range_text({4, 0, 0, 1}), "4:A0");
  EXPECT_EQ(a1_cell_text(3, 2), "B3");
}

TEST(A1Text, CellCountNeverWraps) {
  EXPECT_EQ((CellRange{1, 1, 2, 3}).cell_count(), 6u);
  EXPECT_EQ((CellRange{2, 1, 1, 1}).cell_count(), 0u);
  EXPECT_EQ((CellRange{1, 1, 1048576, 16384}).cell_count(), 17'179'869'184u);
  EXPECT_EQ((CellRange{1, 1, UINT32_MAX, UINT32_MAX}).cell_count(), 0xFFFFFFFE00000001u);
  // 2^32 rows times 2^32 columns is 2^64, one more than 64 bits hold, so the count stops at the
  // maximum.
  EXPECT_EQ((CellRange{0, 0, UINT32_MAX, UINT32_MAX}).cell_count(), UINT64_MAX);
}

TEST(A1Parse, CellAddress) {
  const struct {
    const char* text;
    std::optional<CellPos> expected;
  } cases[] = {
      {" b12 ", CellPos{12, 2}},
      {"XFD1048576", CellPos{1048576, 16384}},
      {"A0", CellPos{0, 1}},
      {"\u00a0c3\t", CellPos{3, 3}},       // Unicode white space trims
      {"\u00df1", CellPos{1, 19 * 26 + 19}},  // full upper-casing: "SS1"
      {"A4294967295", CellPos{4294967295u, 1}},
      {"12", std::nullopt},
      {"A", std::nullopt},
      {"", std::nullopt},
      {"A1B", std::nullopt},
      {"A99999999999", std::nullopt},
      {"A4294967296", std::nullopt},
      {"A-1", std::nullopt},  // only letters may precede the row
      {"$A$1", std::nullopt},
      {"A 1", std::nullopt},
      {"A+1", std::nullopt},
      {"1A", std::nullopt},
      {"MWLQKWV1", std::nullopt},  // column 2^32 would wrap
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1", std::nullopt},
      {"\xff" "1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cell_address(c.text), c.expected) << c.text;
}

TEST(A1Parse, RangePair) {
  using Pair = std::pair<CellPos, CellPos>;
  EXPECT_EQ(parse_range_address_pair("A1:B2"), (Pair{{1, 1}, {2, 2}}));
  EXPECT_EQ(parse_range_address_pair("C3"), (Pair{{3, 3}, {3, 3}}));
  // The pair keeps the corners as written; parse_range_arg refuses such an order.
  EXPECT_EQ(parse_range_address_pair("B2:A1"), (Pair{{2, 2}, {1, 1}}));
  EXPECT_EQ(parse_range_address_pair("A1 : B2"), (Pair{{1, 1}, {2, 2}}));
  EXPECT_EQ(parse_range_address_pair("A1:B2:C3"), std::nullopt);
  EXPECT_EQ(parse_range_address_pair(":B2"), std::nullopt);
  EXPECT_EQ(parse_range_address_pair("A1:"), std::nullopt);
}

TEST(A1Parse, RangeArgumentMessagesQuoteTheArgumentAsWritten) {
  EXPECT_EQ(parse_range_arg("$A$1:B2").value(), (CellRange{1, 1, 2, 2}));
  EXPECT_EQ(parse_range_arg("c3").value(), (CellRange{3, 3, 3, 3}));
  // ZZZ is 26 * 676 + 26 * 26 + 26 = 18278; an address past XFD1048576 is still accepted.
  EXPECT_EQ(parse_range_arg("A1:ZZZ99999999").value(), (CellRange{1, 1, 99999999, 18278}));
  const std::pair<const char*, const char*> failures[] = {
      {"A1,B2", "multi-area address not supported: \"A1,B2\""},
      {",", "multi-area address not supported: \",\""},
      {"$A$1:$B", "invalid range address: \"$A$1:$B\""},
      {"", "invalid range address: \"\""},
      {"A\"1", "invalid range address: \"A\\\"1\""},
      {"A1\tB", "invalid range address: \"A1\\tB\""},
      {"A0:B2", "invalid range address (row/column must be >= 1): \"A0:B2\""},
      {"$B$2:$A$1", "reversed range address: \"$B$2:$A$1\""},
      {"A2:B1", "reversed range address: \"A2:B1\""},
  };
  for (const auto& [text, message] : failures) {
    const auto got = parse_range_arg(text);
    if (got) {
      ADD_FAILURE() << text << " parsed";
      // Reading error() needs a failed result, so a text that parsed is reported and the loop
      // moves on.
      continue;
    }
    EXPECT_EQ(got.error().message, message) << text;
  }
}

}  // namespace
}  // namespace quarvid

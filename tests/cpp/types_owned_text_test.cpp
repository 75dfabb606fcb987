#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "types/owned_text.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

// The empty text is a text (an empty formula is kept as one), distinct from
// no text; every length and byte comes back as given, NULs included.
TEST(OwnedText, KeepsEveryTextExactlyAndTellsEmptyFromNone) {
  const std::string long_text(100'000, 'x');
  const std::string cases[] = {"", "A17*2", std::string("a\0b", 3), "SUM(A1:A9)&\"\xC3\xA9\"", long_text};
  for (const std::string& text : cases) {
    OwnedText held(text);
    EXPECT_TRUE(held.has_value()) << text.size();
    EXPECT_EQ(held.view(), text);
    OwnedText copy(held);
    EXPECT_EQ(copy.view(), text);
    EXPECT_NE(copy.view().data(), held.view().data()) << "a copy owns its own characters";
    OwnedText moved(std::move(held));
    EXPECT_EQ(moved.view(), text);
    EXPECT_FALSE(held.has_value());
    copy = OwnedText();
    EXPECT_FALSE(copy.has_value());
    EXPECT_EQ(copy.view(), "");
  }
  OwnedText a("first"), b("second");
  a = b;
  b = OwnedText("changed");
  EXPECT_EQ(a.view(), "second");
  a = a;  // self-assignment keeps the text
  EXPECT_EQ(a.view(), "second");
}

// A cell copied and then changed leaves the original's formula alone, and an
// empty formula text still makes a formula cell.
TEST(OwnedText, CellFormulasAreOwnedPerCell) {
  Cell cell(Value::integer(4), "A1*2");
  Cell copy = cell;
  copy.set_formula("B1+1");
  EXPECT_EQ(cell.formula(), "A1*2");
  EXPECT_EQ(copy.formula(), "B1+1");
  copy.set_formula(std::string());
  EXPECT_TRUE(copy.has_formula());
  EXPECT_EQ(copy.formula_opt(), std::string());
  copy.set_formula(std::nullopt);
  EXPECT_FALSE(copy.has_formula());
  EXPECT_EQ(copy.formula_opt(), std::nullopt);
}

// The owner's bit goes wherever the text goes, and a cell stays entered or
// loaded through every replacement of its text: a rewrite is the same formula.
TEST(OwnedText, TheMarkTravelsWithTheTextAndACellKeepsItsOwn) {
  OwnedText none;
  none.set_mark(true);
  EXPECT_FALSE(none.marked());
  const std::string long_text(100'000, 'x');
  OwnedText marked(long_text);
  EXPECT_FALSE(marked.marked());
  marked.set_mark(true);
  EXPECT_EQ(marked.view(), long_text) << "the mark leaves the length alone";
  EXPECT_TRUE(OwnedText(marked).marked());
  OwnedText moved(std::move(marked));
  EXPECT_TRUE(moved.marked());
  moved.set_mark(false);
  EXPECT_FALSE(moved.marked());
  EXPECT_EQ(moved.view().size(), long_text.size());

  Cell entered(Value::integer(4), "A1*2");
  entered.mark_formula_entered();
  Cell copy = entered;
  copy.set_formula("A2*2");
  EXPECT_TRUE(copy.formula_entered());
  OwnedText staged("A3*2");
  copy.swap_formula(staged);
  EXPECT_TRUE(copy.formula_entered());
  EXPECT_EQ(copy.formula(), "A3*2");
  Cell loaded(Value::integer(4), "A1*2");
  loaded.swap_formula(staged);  // the text a marked cell held
  EXPECT_FALSE(loaded.formula_entered());
  copy.set_formula(std::nullopt);
  EXPECT_FALSE(copy.formula_entered());
}

}  // namespace
}  // namespace quarvid

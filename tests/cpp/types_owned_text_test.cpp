#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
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

// The owner's mark goes wherever the text goes, beside a note and never
// into the length; a cell stays entered or loaded through a rewrite of its
// references, and a text made afresh is unmarked.
TEST(OwnedText, TheMarkTravelsWithTheTextAndACellKeepsItsOwn) {
  OwnedText none;
  none.set_mark(true);
  EXPECT_FALSE(none.marked());
  const std::string long_text(100'000, 'x');
  for (const std::optional<std::string_view> note : {std::optional<std::string_view>(), std::optional<std::string_view>("_xlfn.X")}) {
    OwnedText marked(long_text, note);
    EXPECT_FALSE(marked.marked());
    marked.set_mark(true);
    EXPECT_EQ(marked.view(), long_text) << "the mark leaves the length alone";
    EXPECT_EQ(marked.note(), note);
    EXPECT_TRUE(OwnedText(marked).marked());
    OwnedText moved(std::move(marked));
    EXPECT_TRUE(moved.marked());
    moved.set_mark(false);
    EXPECT_FALSE(moved.marked());
    EXPECT_EQ(moved.view().size(), long_text.size());
    EXPECT_EQ(moved.note(), note);
  }

  Cell entered(Value::integer(4), "A1*2");
  entered.mark_formula_entered();
  Cell copy = entered;
  OwnedText rewritten = copy.rewritten_formula("A2*2");
  copy.swap_formula(rewritten);
  EXPECT_TRUE(copy.formula_entered());
  EXPECT_EQ(copy.formula(), "A2*2");
  Cell loaded(Value::integer(4));
  loaded.set_read_formula("A1*2", std::nullopt);
  OwnedText kept = loaded.rewritten_formula("A3*2");
  loaded.swap_formula(kept);
  EXPECT_FALSE(loaded.formula_entered());
  copy.set_formula("A1*3");
  EXPECT_FALSE(copy.formula_entered());
}

// A note rides in the text's allocation: copies and moves take it along, an
// empty note is a note, and a text without one has none.
TEST(OwnedText, ANoteGoesWhereTheTextGoes) {
  const std::string long_text(70'000, 'y');
  const std::optional<std::string_view> notes[] = {std::nullopt, "", "_xlfn.SINGLE(A1)", long_text};
  for (const std::string_view text : {std::string_view(""), std::string_view("SINGLE(A1)"), std::string_view(long_text)})
    for (const auto& note : notes) {
      OwnedText held(text, note);
      EXPECT_EQ(held.view(), text);
      EXPECT_EQ(held.note(), note);
      const OwnedText copy(held);
      EXPECT_EQ(copy.view(), text);
      EXPECT_EQ(copy.note(), note);
      const OwnedText moved(std::move(held));
      EXPECT_EQ(moved.note(), note);
      EXPECT_EQ(held.note(), std::nullopt);
    }
}

// A read formula's file spelling stays through a rewrite of its text and
// goes with a formula entered in its place.
TEST(OwnedText, AReadFormulaKeepsItsSpellingUntilAFormulaIsEntered) {
  Cell cell(Value::integer(1));
  cell.set_read_formula("SINGLE(A1)", "_xlfn.SINGLE(A1)");
  OwnedText rewritten = cell.rewritten_formula("SINGLE(A3)");
  cell.swap_formula(rewritten);
  EXPECT_EQ(cell.formula(), "SINGLE(A3)");
  EXPECT_EQ(cell.file_spelling(), "_xlfn.SINGLE(A1)");
  const Cell copy = cell;
  EXPECT_EQ(copy.file_spelling(), "_xlfn.SINGLE(A1)");
  cell.set_formula("SINGLE(A3)");
  EXPECT_EQ(cell.file_spelling(), std::nullopt);
  cell.set_read_formula("SUM(A1)", std::nullopt);
  EXPECT_EQ(cell.file_spelling(), std::nullopt);
}

// An extra rides after the note, or alone: copies and moves take it along
// with the note and the mark, and neither changes what the other reads.
TEST(OwnedText, AnExtraGoesWhereTheTextGoesBesideANote) {
  const std::string long_text(70'000, 'z');
  const std::optional<std::string_view> parts[] = {std::nullopt, "", std::string_view("i\0\x01", 3), long_text};
  for (const auto& note : parts)
    for (const auto& extra : parts) {
      OwnedText held("A1*2", note, extra);
      held.set_mark(true);
      const OwnedText copy(held);
      const OwnedText moved(std::move(held));
      for (const OwnedText* t : {&copy, &moved}) {
        EXPECT_EQ(t->view(), "A1*2");
        EXPECT_EQ(t->note(), note);
        EXPECT_EQ(t->extra(), extra);
        EXPECT_TRUE(t->marked());
      }
    }
  EXPECT_EQ(OwnedText("x").extra(), std::nullopt);
  EXPECT_EQ(OwnedText().extra(), std::nullopt);
}

// A loaded formula's file value comes back as it was kept, of every kind a
// file gives a formula; it stays through copies and rewrites of the
// formula's references, and goes when a formula is entered or read in its
// place. A value no file gives a formula (an array) is not kept.
TEST(OwnedText, ACellKeepsItsFilesValueUntilAFormulaReplacesIt) {
  const Value values[] = {Value::integer(-7),
                          Value::floating(-0.0),
                          Value::floating(1e-300),
                          Value::str(std::string("[k.xlsx]S\0\xC3\xA9", 12)),
                          Value::str(""),
                          Value::boolean(true),
                          Value::boolean(false),
                          Value::error(ErrorKind::Num),
                          Value::date(45306),
                          Value()};
  for (const Value& v : values) {
    SCOPED_TRACE(v.debug_fmt());
    Cell cell(v);
    cell.set_read_formula("IF(A1>0,CELL(\"filename\"),\"no\")", "IF(A1>0,CELL(\"filename\"),\"no\")");
    EXPECT_FALSE(cell.holds_file_value());
    EXPECT_EQ(cell.file_value(), std::nullopt);
    cell.keep_file_value();
    cell.value = Value::str("no");
    cell.keep_file_value();  // the first value kept stays
    ASSERT_TRUE(cell.holds_file_value());
    const auto kept = cell.file_value();
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(*kept == v);
    EXPECT_EQ(kept->debug_fmt(), v.debug_fmt());
    OwnedText rewritten = Cell(cell).rewritten_formula("IF(A2>0,CELL(\"filename\"),\"no\")");
    Cell moved(Value::str("no"));
    moved.swap_formula(rewritten);
    EXPECT_EQ(moved.formula(), "IF(A2>0,CELL(\"filename\"),\"no\")");
    EXPECT_EQ(moved.file_spelling(), "IF(A1>0,CELL(\"filename\"),\"no\")");
    EXPECT_EQ(moved.file_value()->debug_fmt(), v.debug_fmt());
    moved.set_formula("A1");
    EXPECT_FALSE(moved.holds_file_value());
    cell.set_read_formula("A1", std::nullopt);
    EXPECT_FALSE(cell.holds_file_value());
  }
  Cell array(Value::array({Value::integer(1)}));
  array.set_read_formula("SEQUENCE(1)", std::nullopt);
  array.keep_file_value();
  EXPECT_FALSE(array.holds_file_value());
  Cell plain(Value::integer(1));
  plain.keep_file_value();
  EXPECT_FALSE(plain.holds_file_value());
}

}  // namespace
}  // namespace quarvid

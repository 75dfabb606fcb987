// Random token streams and mutated realistic modules through the VBA
// parser: each must give a module or a message, never a crash, a hang or a
// leak (the sanitizer build runs this too), and a module that parses must
// dump, which walks every tree it holds.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "vba_parse_harness.h"

namespace quarvid {
namespace {

// True when a module was built.
bool exercise(const std::string& text) {
  // A text that is refused must come back as a Syntax error with a message, so any other error
  // code counts as a failure even though no module was expected. The checks are EXPECT, because
  // ASSERT returns without a value and cannot be used in a function that returns bool.
  auto module = parse_module(text);
  if (!module) {
    EXPECT_FALSE(module.error().message.empty()) << text;
    EXPECT_EQ(module.error().code, ErrorCode::Syntax);
    return false;
  }
  const std::string dump = dump_module(*module);
  EXPECT_FALSE(dump.empty());
  return true;
}

// Every line, the last included, must end in a newline. MutatedRealisticModules looks for '\n' to
// split this text, and a last line without one would give npos, whose + 1 wraps to 0, so the split
// would start over and never end.
const char* const kRealistic =
    "Attribute VB_Name = \"Fuzz\"\n"
    "Option Explicit\nOption Base 1\n"
    "Private Type Pt\n  X As Long\n  Tags(1 To 3) As String\nEnd Type\n"
    "Public Sub Main(ByVal n As Long, Optional_ As Variant)\n"
    "  Dim i As Long, s As String, a(1 To 10) As Variant, p As Pt, r\n"
    "  On Error GoTo Handler\n"
    "  For i = 1 To n Step 2\n"
    "    If Cells(i, 1).Value > 0 And Not IsEmpty(a(i)) Then\n"
    "      s = s & CStr(i) & \", \"\n"
    "    ElseIf i Mod 3 = 0 Then: a(i) = i \\ 2 ^ -1\n"
    "    Else\n      p.X = p.X + 1\n    End If\n"
    "  Next i\n"
    "  Select Case s\n    Case \"\", \"x\": s = \"y\"\n    Case Is > \"m\"\n    Case 1 To 5\n    Case Else\n  End Select\n"
    "  Do While i > 0: i = i - 1: Loop\n"
    "  While False\n  Wend\n"
    "  With Range(\"$A$1:B2\")\n    .Font.Bold = True\n    .Cells(1, 1).Value = #1/2/2024#\n  End With\n"
    "  With Worksheets(\"Data\")\n    .Range(\"A1\").Value = 1\n  End With\n"
    "  Set r = Union(Range(\"a1\"), Range(\"b2\")).Areas(1)\n"
    "  Worksheets(\"Data\").Range(\"B2\").Formula = \"=SUM(A1:A9)\"\n"
    "  Range(\"A1:C10\").Sort Key1:=Range(\"B1\"), Order1:=xlDescending, Header:=xlYes\n"
    "  Range(\"A1\").Copy Destination:=Range(\"D1\")\n"
    "  Cells(i, 2).Value = Cells(Rows.Count, 1).End(xlUp).Row\n"
    "  Application.Calculation = xlCalculationManual\n"
    "  Err.Raise vbObjectError + 1, , \"bad\"\n"
    "  Größe = WorksheetFunction.Sum(1, 2) + Cells.Find(What:=\"x\").Row\n"
    "  DoWork 1, \"two\": Call DoWork(3, 4)\n"
    "  Exit Sub\n"
    "Handler:\n  MsgBox \"Error \" & Err.Number: Resume Next\n"
    "End Sub\n"
    "Function F(x)\n  F = x * 2: If x Then F = -F Else F = Not x\nEnd Function\n";

// The mutation test starts from this text, so it has to parse unchanged. If it stopped parsing,
// the mutations would mostly exercise early rejection. The one Sub is Main and the one Function is
// F.
TEST(VbaParserFuzz, RealisticModuleParses) {
  auto module = parse_module(kRealistic);
  ASSERT_TRUE(module.has_value()) << module.error().message;
  EXPECT_EQ(module->subs.size(), 1u);
  EXPECT_EQ(module->functions.size(), 1u);
}

TEST(VbaParserFuzz, RandomTokenStreams) {
  // The pieces carry their own spaces and newlines because they are joined with nothing between
  // them. Some are deliberately broken, such as the lone quote, the lone # and the date with month
  // 13.
  const char* pieces[] = {
      "Sub A()\n", "End Sub\n", "Function F(x)\n", "End Function\n", "Type T\n", "End Type\n", "If ", " Then ",
      "Else ", "ElseIf ", "End If\n", "For ", "For Each ", " In ", " To ", " Step ", "Next\n", "Do ", "Loop ",
      "While ", "Wend\n", "Until ", "Select Case ", "Case ", "Case Else", "End Select\n", "With ", "End With\n",
      "Exit Sub", "Dim ", "ReDim Preserve ", " As ", "Long", "Const ", "Set ", "Call ", "GoTo ", "On Error ",
      "Resume Next", "Err.Raise ", "Err.Clear", "MsgBox ", "Debug.Print ", "Range(\"A1\")", "Cells(1, 2)",
      "Worksheets(\"S\")", "Sheets(2)", "Workbooks(1)", "Application.", "WorksheetFunction.Sum(", "ActiveSheet",
      ".Value", ".Formula", ".Offset(1, 0)", ".End(xlUp)", ".Row", ".Copy", "Destination:=", ".Sort ", "Key1:=",
      ".Find(What:=", ".Areas(1)", ".SpecialCells(12)", "Union(", "x", "y", "Größe", " = ", " + ", " - ", " * ",
      " / ", " \\ ", " ^ ", " & ", " Mod ", " And ", " Or ", " Xor ", "Not ", " Is Nothing", " < ", " <> ",
      " >= ", "(", ")", ", ", ".", ":", ":=", "\n", "\r\n", " _\n", "'c\n", "Rem r\n", "1", "2.5", "\"s\"",
      "\"", "#1/2/2024#", "#13/1/2024#", "#1/2/2024 9:00#", "#", "$", "99999999999999999999", "True", "Nothing",
      "Public ", "Private ", "Option Base 1\n", "Attribute VB_Name = ", "Beep", "Print #1, ", "End\n"};
  // The seed is fixed and the numbers are taken with % instead of a distribution, so the sequence
  // of texts is the same on every run. Only how far the loop gets depends on the clock.
  std::mt19937_64 rng(20261214);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int built = 0, runs = 0;
  // The deadline is looked at between runs only, so it limits a slow machine but does not
  // interrupt a parse that hangs.
  for (; runs < 100'000 && std::chrono::steady_clock::now() < deadline; ++runs) {
    std::string text;
    const std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) {
      // About one draw in 24 adds a raw byte of any value, including NUL and bytes that are not
      // valid UTF-8.
      if (rng() % 24 == 0) {
        text.push_back(static_cast<char>(rng() % 256));
      } else {
        text += pieces[rng() % std::size(pieces)];
      }
    }
    if (exercise(text)) ++built;
    // Inside a procedure most texts reach the statement parsers.
    if (exercise("Sub Z()\n" + text + "\nEnd Sub\n")) ++built;
  }
  // The lower bound on runs fails if parsing becomes so slow that four seconds hold too few texts.
  // The one on built shows that the parser does not simply refuse everything; each run can add up
  // to two.
  EXPECT_GT(runs, 1000);
  EXPECT_GT(built, 0);
}

TEST(VbaParserFuzz, MutatedRealisticModules) {
  const std::string base = kRealistic;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < base.size();) {
    const std::size_t end = base.find('\n', start);
    // The + 1 keeps the newline with its line: the first line has its '\n' at index 26, so 27
    // bytes are taken and the next line starts at 27.
    lines.push_back(base.substr(start, end - start + 1));
    start = end + 1;
  }
  std::mt19937_64 rng(7);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int built = 0, runs = 0;
  for (; runs < 50'000 && std::chrono::steady_clock::now() < deadline; ++runs) {
    std::string text;
    switch (rng() % 5) {
      case 0: {  // drop, repeat or swap lines
        // The edits work on a copy, so each run starts again from the unmodified lines.
        std::vector<std::string> mutated = lines;
        for (int k = 0, edits = 1 + static_cast<int>(rng() % 4); k < edits; ++k) {
          const std::size_t i = rng() % mutated.size(), j = rng() % mutated.size();
          switch (rng() % 3) {
            case 0: mutated.erase(mutated.begin() + static_cast<std::ptrdiff_t>(i)); break;
            // The inserted value refers into the same vector, which insert has to support even
            // when it shifts or reallocates the elements.
            case 1: mutated.insert(mutated.begin() + static_cast<std::ptrdiff_t>(i), mutated[j]); break;
            default: std::swap(mutated[i], mutated[j]); break;
          }
          // This leaves the edit loop, since another round would compute rng() % 0.
          if (mutated.empty()) break;
        }
        for (const std::string& line : mutated) text += line;
        break;
      }
      case 1: {  // flip, insert or delete bytes
        text = base;
        for (int k = 0, edits = 1 + static_cast<int>(rng() % 8); k < edits && !text.empty(); ++k) {
          const std::size_t at = rng() % text.size();
          switch (rng() % 3) {
            case 0: text[at] = static_cast<char>(rng() % 256); break;
            // The literal holds exactly 12 characters, so the index 0 to 11 never picks its
            // terminating NUL.
            case 1: text.insert(at, 1, "():=.,_\"'#\n "[rng() % 12]); break;
            default: text.erase(at, 1); break;
          }
        }
        break;
      }
      case 2:  // cut anywhere
        // The cut gives 0 to size - 1 bytes, so the text may be empty but is never the whole
        // module, and it can end inside a two-byte letter of Größe.
        text = base.substr(0, rng() % base.size());
        break;
      case 3: {  // one line's text in a random place of another line
        text = base;
        const std::string& line = lines[rng() % lines.size()];
        // The newline is left off, so the inserted text runs into the line it lands in instead of
        // splitting it.
        text.insert(rng() % text.size(), line.substr(0, line.size() - 1));
        break;
      }
      default: {  // lines joined with colons
        // A nonzero remainder keeps the newline, so about one line in three is joined to the next
        // with a colon.
        for (const std::string& line : lines) text += line.substr(0, line.size() - 1) + (rng() % 3 ? "\n" : ": ");
        break;
      }
    }
    if (exercise(text)) ++built;
  }
  EXPECT_GT(runs, 1000);
  EXPECT_GT(built, 0);
}

}  // namespace
}  // namespace quarvid

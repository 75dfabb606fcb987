// Parsing a 100,000-line VBA module: tokenizing and the whole parse, best
// and median of several runs, and the time to release the tree.
//
//   cmake --build build/rel --target bench_vba_parse && ./build/rel/bench_vba_parse [lines]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vba_parser/vba_module.h"
#include "vba_parser/vba_token.h"

namespace {

// A module of realistic macros: declarations, loops over cells, branches,
// Select Case, string building, error handling, calls and object-model
// statements, repeated with fresh names until it has `lines` lines.
std::string make_module(std::size_t lines) {
  // The header ends four lines, so the count below starts at 4. With `lines` at 4 or less the loop
  // adds nothing and the module is just this header.
  std::string src = "Attribute VB_Name = \"Bench\"\nOption Explicit\nOption Base 1\n\n";
  std::size_t count = 4;
  // Whole rounds only: a round adds 41 lines, so the result can run past `lines` but does not stop
  // inside a procedure. For 100,000 lines the loop runs 2,439 times and gives 4 + 2,439 * 41 =
  // 100,003.
  for (std::size_t n = 0; count < lines; ++n) {
    // The round's number goes into the names of its Sub and its Function, so no two rounds define
    // the same procedure.
    const std::string id = std::to_string(n);
    const std::string body =
        "' Procedure " + id + ": totals a column and reports it\n"
        "Public Sub Report" + id + "(ByVal first As Long, last)\n"
        "    Dim total As Double, i As Long, label As String\n"
        "    Dim values(1 To 10) As Variant\n"
        "    On Error GoTo Failed\n"
        "    total = 0\n"
        "    For i = first To last Step 1\n"
        "        If Cells(i, 2).Value > 100 And Not IsEmpty(Cells(i, 3).Value) Then\n"
        "            total = total + Cells(i, 2).Value * 1.5 - (i Mod 7) \\ 2\n"
        "        ElseIf Cells(i, 2).Value < 0 Then\n"
        "            total = total - Abs(Cells(i, 2).Value)\n"
        "        Else\n"
        "            label = label & \"row \" & CStr(i) & \", \"\n"
        "        End If\n"
        "    Next i\n"
        "    Select Case total\n"
        "        Case Is > 1000: label = \"large\"\n"
        "        Case 0 To 1000, -1: label = \"small\"\n"
        "        Case Else\n"
        "            label = \"negative\"\n"
        "    End Select\n"
        "    Do While total > 10\n"
        "        total = total / 2\n"
        "    Loop\n"
        "    With Range(\"A1:C10\")\n"
        "        .Font.Bold = True\n"
        "    End With\n"
        "    Range(\"$D$1\").Value = total\n"
        "    Worksheets(\"Summary\").Cells(" + id + " + 1, 1).Value = label\n"
        "    Range(\"A1:C10\").Sort Key1:=Range(\"B1\"), Order1:=xlDescending, Header:=xlYes\n"
        "    LogLine \"done \" & total, first\n"
        "    If total > 5 Then Call Helper" + id + "(total) Else MsgBox \"low: \" & total\n"
        "    Exit Sub\n"
        "Failed:\n"
        "    Err.Raise vbObjectError + 513, \"Report" + id + "\", Err.Description\n"
        "End Sub\n"
        "\n"
        "Function Helper" + id + "(x)\n"
        "    Helper" + id + " = WorksheetFunction.Max(x, 0) + #1/2/2024#\n"
        "End Function\n"
        "\n";
    src += body;
    // Counted from the text itself, so the procedures above can be edited without a line constant
    // to keep in step.
    count += static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
  }
  return src;
}

// A steady clock does not jump when the system time is set, so a difference of two readings is a
// true duration.
double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quarvid;
  // Text that is not a number reads as 0, which leaves the header-only module.
  const std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const std::string src = make_module(lines);
  // The real number of lines, which may exceed the number asked for; the report and the lines per
  // second use this one.
  const auto line_count = std::count(src.begin(), src.end(), '\n');

  std::vector<double> tokenize_ms, parse_ms, free_ms;
  std::size_t tokens = 0, procedures = 0;
  // An odd number of runs, so that the median is one measured run and not a point between two.
  for (int run = 0; run < 7; ++run) {
    auto start = std::chrono::steady_clock::now();
    // The list stays alive until the end of the round, so releasing it falls into none of the
    // three timings.
    const TokenList list = tokenize(src);
    tokenize_ms.push_back(ms_since(start));
    tokens = list.tokens.size();

    start = std::chrono::steady_clock::now();
    // Given the source text and not the token list: the time measured here owes nothing to the
    // tokenizing above.
    auto module = parse_module(src);
    parse_ms.push_back(ms_since(start));
    if (!module) {
      std::fprintf(stderr, "parse failed: %s\n", module.error().message.c_str());
      return 1;
    }
    // Read before the tree is released; afterwards the module is empty.
    procedures = module->subs.size() + module->functions.size();
    start = std::chrono::steady_clock::now();
    // Assigning an empty module drops the parsed tree while the clock runs. Left to the end of the
    // round, the release would go unmeasured.
    module = Result<VbaModule>{};
    free_ms.push_back(ms_since(start));
  }
  // Needs at least one run, since the smallest element is dereferenced.
  auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
  auto median = [](std::vector<double> v) {
    // The vector came by value, so sorting leaves the caller's times in the order of the runs.
    std::sort(v.begin(), v.end());
    // With seven runs this is index 3, the fourth smallest.
    return v[v.size() / 2];
  };
  std::printf("module: %lld lines, %.1f MB, %zu tokens, %zu procedures\n", static_cast<long long>(line_count),
              src.size() / 1e6, tokens, procedures);
  std::printf("tokenize:            best %7.1f ms  median %7.1f ms\n", best(tokenize_ms), median(tokenize_ms));
  // The rate comes from the median and not from the best run: 100,003 lines in a median of 50 ms
  // print as 2,000,060 lines/s.
  std::printf("parse_module (all):  best %7.1f ms  median %7.1f ms  (%.0f lines/s)\n", best(parse_ms),
              median(parse_ms), line_count / (median(parse_ms) / 1000.0));
  std::printf("release the tree:    best %7.1f ms  median %7.1f ms\n", best(free_ms), median(free_ms));
  return 0;
}

// Reading the reference files of tests/data/libreoffice_reference/ (data
// cells, hidden rows, formulas with the result LibreOffice showed for them)
// and comparing them with this engine's results, where every difference must
// be listed with its reason.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "formula/eval.h"
#include "types/value.h"

namespace quarvid::libreoffice_reference {

inline std::string data_path(std::string_view file_name) {
  return std::string(QUARVID_SOURCE_DIR) + "/tests/data/libreoffice_reference/" + std::string(file_name);
}

// The fields of a line; "a\t" is two fields, the second empty.
inline std::vector<std::string> split_fields(const std::string& line, char sep = '\t') {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == sep) out.emplace_back();
    else out.back().push_back(c);
  }
  return out;
}

// A data cell written as "n:<number>", "s:<text>", "b:TRUE" or "e:<error>";
// anything else is an empty cell.
inline Value decode_tagged(const std::string& text) {
  const std::string payload = text.size() >= 2 ? text.substr(2) : "";
  switch (text.empty() ? ' ' : text[0]) {
    case 'n': return normalize_number(std::strtod(payload.c_str(), nullptr));
    case 's': return Value::str(payload);
    case 'b': return Value::boolean(payload == "TRUE");
    case 'e': return Value::error(error_kind_from_text(payload).value_or(ErrorKind::NA));
    default: return Value::empty();
  }
}

// Whether LibreOffice showed an error ("#N/A", "Err:502", ...).
inline bool is_spreadsheet_error(const std::string& text) {
  return (!text.empty() && text[0] == '#') || text.rfind("Err:", 0) == 0;
}

// One formula ("=..." as written) and the text LibreOffice showed for it.
struct ReferenceCase {
  std::string formula;
  std::string shown;
};

struct FormulaResults {
  std::vector<std::pair<std::string, Value>> cells;  // A1 address, value
  std::vector<std::uint32_t> hidden_rows;
  std::vector<ReferenceCase> cases;
};

// Reads the lines "cell <A1> <tagged value>", "hidden <row>" and
// "case <formula> <shown>"; "#" starts a comment line.
inline void read_formula_results(std::string_view file_name, FormulaResults& out) {
  const std::string path = data_path(file_name);
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto fields = split_fields(line);
    ASSERT_GE(fields.size(), 2u) << line;
    const std::string third = fields.size() > 2 ? fields[2] : "";
    if (fields[0] == "cell") out.cells.emplace_back(fields[1], decode_tagged(third));
    else if (fields[0] == "hidden") out.hidden_rows.push_back(static_cast<std::uint32_t>(std::stoul(fields[1])));
    else out.cases.push_back({fields[1], third});
  }
}

// Formula -> why this engine's result intentionally differs from LibreOffice's.
using Differences = std::map<std::string, std::string>;

// Every case agrees with LibreOffice, or is listed and (still) differs; every
// listed formula is among the cases.
inline void expect_agreement(const std::vector<ReferenceCase>& cases, const Differences& differences,
                             const std::function<EvalResult(const std::string&)>& eval,
                             const std::function<bool(const EvalResult&, const std::string&)>& agrees,
                             const std::function<std::string(const EvalResult&)>& describe) {
  std::size_t listed_and_seen = 0;
  for (const auto& [formula, theirs] : cases) {
    const EvalResult ours = eval(formula);
    const bool same = agrees(ours, theirs);
    if (differences.contains(formula)) {
      EXPECT_FALSE(same) << formula << " is listed as a difference but agrees now";
      ++listed_and_seen;
      continue;
    }
    EXPECT_TRUE(same) << formula << ": ours " << describe(ours) << ", LibreOffice \"" << theirs << "\"";
  }
  EXPECT_EQ(listed_and_seen, differences.size()) << "a listed formula is not among the cases";
}

}  // namespace quarvid::libreoffice_reference

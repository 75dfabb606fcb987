// Reading the reference files of tests/data/libreoffice_reference/ (data
// cells, hidden rows, formulas with the result LibreOffice showed for them)
// and comparing them with this engine's results, where every difference must
// be listed with its reason.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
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
#include "formula/functions/dates.h"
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

// A data cell written as "n:<number>", "s:<text>", "b:TRUE", "d:<day
// serial>" (a date cell) or "e:<error>"; anything else is an empty cell.
inline Value decode_tagged(const std::string& text) {
  const std::string payload = text.size() >= 2 ? text.substr(2) : "";
  switch (text.empty() ? ' ' : text[0]) {
    case 'n': return normalize_number(std::strtod(payload.c_str(), nullptr));
    case 's': return Value::str(payload);
    case 'b': return Value::boolean(payload == "TRUE");
    case 'd': return Value::date(std::strtoll(payload.c_str(), nullptr, 10));
    case 'e': return Value::error(error_kind_from_text(payload).value_or(ErrorKind::NA));
    default: return Value::empty();
  }
}

// Whether LibreOffice showed an error ("#N/A", "Err:502", ...).
inline bool is_spreadsheet_error(const std::string& text) {
  return (!text.empty() && text[0] == '#') || text.rfind("Err:", 0) == 0;
}

// "MM/DD/YYYY" as LibreOffice shows a date result.
inline std::string us_date(std::int64_t serial) {
  const YearMonthDay d = true_ymd(serial);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02u/%02lld/%04lld", d.month, static_cast<long long>(d.day),
                static_cast<long long>(d.year));
  return buf;
}

// "hh:mm:ss AM" or "hh:mm:ss.ss" as LibreOffice shows a time result, in days.
inline bool parse_time(const std::string& text, double& days) {
  int h = 0, m = 0;
  double s = 0;
  char ampm[3] = {};
  if (std::sscanf(text.c_str(), "%d:%d:%lf %2s", &h, &m, &s, ampm) < 3) return false;
  if (std::string(ampm) == "PM" && h != 12) h += 12;
  if (std::string(ampm) == "AM" && h == 12) h = 0;
  days = (h * 3600 + m * 60 + s) / 86400;
  return true;
}

// "YYYY-MM-DD", the display of a date-formatted result in the year-first
// format of the data cells.
inline std::string iso_date(std::int64_t serial) {
  const YearMonthDay d = true_ymd(serial);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02lld", static_cast<long long>(d.year), d.month,
                static_cast<long long>(d.day));
  return buf;
}

// Whether a number of ours is what LibreOffice shows: a date display
// ("MM/DD/YYYY", or "YYYY-MM-DD" with an optional time of day) for a day
// serial, a time display, or digits (with a percent sign for the rates), to
// `tolerance` relative to the larger of 1 and the shown number plus
// `absolute`.
inline bool shown_number_agrees(double x, const std::string& theirs, double tolerance, double absolute = 0) {
  if (std::isnan(x)) return false;
  double t = 0;
  if (theirs.size() >= 10 && theirs[4] == '-' && theirs[7] == '-') {
    if (!(std::fabs(x) < 1e12)) return false;
    const double day = std::floor(x);
    if (iso_date(static_cast<std::int64_t>(day)) != theirs.substr(0, 10)) return false;
    if (theirs.size() == 10) return x == day;
    return parse_time(theirs.substr(11), t) && std::fabs((x - day) - t) < 1e-7;
  }
  if (theirs.find(':') != std::string::npos) return parse_time(theirs, t) && std::fabs(x - t) < 1e-7;
  if (theirs.find('/') != std::string::npos)
    return x == std::floor(x) && std::fabs(x) < 1e12 && us_date(static_cast<std::int64_t>(x)) == theirs;
  const bool percent = !theirs.empty() && theirs.back() == '%';
  const std::string digits = percent ? theirs.substr(0, theirs.size() - 1) : theirs;
  char* end = nullptr;
  t = std::strtod(digits.c_str(), &end);
  if (digits.empty() || *end != '\0') return false;
  if (percent) t /= 100;
  return std::fabs(x - t) <= tolerance * std::max(1.0, std::fabs(t)) + absolute;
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

// The dispatcher's whole name table: every one of its 217 names has a body,
// and calling each without arguments ends in a value or a failure message.
// The README lists the same names, each function's names together.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "formula/functions/registry.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

TEST(FunctionTable, EveryNameHasABody) {
  const auto names = worksheet_function_names();
  ASSERT_EQ(names.size(), 217u);
  std::string missing;
  for (std::string_view name : names)
    if (worksheet_functions().find(name) == nullptr) missing += std::string(name) + " ";
  EXPECT_EQ(missing, "");
  EXPECT_EQ(worksheet_functions().size(), names.size());

  Sheet sheet;
  const EvalContext ctx{sheet, nullptr, worksheet_functions()};
  for (std::string_view name : names) {
    const EvalResult r = call_function(name, {}, ctx);
    // A body that exists never answers #NAME? for its own name.
    if (r.has_value()) {
      EXPECT_FALSE(r->is_error() && r->as_error() == ErrorKind::Name) << name;
    }
  }
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.back() == ' ' || s.back() == '.'))
    s = s.front() == ' ' ? s.substr(1) : s.substr(0, s.size() - 1);
  return std::string(s);
}

// The parts of `s` between the `at` characters outside parentheses.
std::vector<std::string> split(std::string_view s, char at) {
  std::vector<std::string> out;
  int depth = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    depth += s[i] == '(' ? 1 : s[i] == ')' ? -1 : 0;
    if (s[i] == at && depth == 0) {
      out.push_back(trimmed(s.substr(from, i - from)));
      from = i + 1;
    }
  }
  out.push_back(trimmed(s.substr(from)));
  return out;
}

// An entry's names, without the note in parentheses that may follow them
// ("MODE.MULT (one number)").
std::string without_note(const std::string& entry) {
  const std::size_t open = entry.find(" (");
  if (open == std::string::npos || entry.back() != ')') return entry;
  return trimmed(std::string_view(entry).substr(0, open));
}

// The functions the README's section "Worksheet functions" lists: one list
// item per group, "- Group: NAME, NAME/ALIAS (note), ..." (an item may wrap
// onto indented lines), each entry a function with its names and, in
// parentheses, what it does not read or does otherwise.
std::vector<std::vector<std::string>> readme_functions() {
  std::ifstream in(std::string(QUARVID_SOURCE_DIR) + "/README.md");
  std::vector<std::string> items;
  bool inside = false, in_item = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) inside = line == "## Worksheet functions";
    if (!inside) continue;
    if (line.starts_with("- ")) items.push_back(line.substr(2));
    else if (in_item && line.starts_with("  ")) items.back() += " " + trimmed(line);
    in_item = line.starts_with("- ") || (in_item && line.starts_with("  "));
  }
  std::vector<std::vector<std::string>> functions;
  for (const std::string& item : items) {
    const std::size_t colon = item.find(": ");
    if (colon == std::string::npos) continue;
    for (const std::string& entry : split(std::string_view(item).substr(colon + 2), ','))
      functions.push_back(split(without_note(entry), '/'));
  }
  return functions;
}

TEST(FunctionTable, TheReadmeListsEveryNameEachFunctionOnce) {
  const std::vector<std::vector<std::string>> functions = readme_functions();
  ASSERT_FALSE(functions.empty()) << "no list under '## Worksheet functions' in README.md";
  std::set<std::string, std::less<>> listed;
  std::string twice, spelling;
  for (const auto& names : functions)
    for (const std::string& name : names) {
      if (!listed.insert(name).second) twice += name + " ";
      const bool upper = !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.") ==
                                              std::string::npos;
      if (!upper) spelling += "'" + name + "' ";
    }
  EXPECT_EQ(twice, "");
  EXPECT_EQ(spelling, "") << "an entry is a name in capitals, or names joined by '/'";

  std::string unlisted, unknown;
  for (std::string_view name : worksheet_function_names())
    if (!listed.contains(name)) unlisted += std::string(name) + " ";
  for (const std::string& name : listed)
    if (worksheet_functions().find(name) == nullptr) unknown += name + " ";
  EXPECT_EQ(unlisted, "") << "names the dispatcher answers that the README does not list";
  EXPECT_EQ(unknown, "") << "names the README lists that the dispatcher does not answer";

  // The names of one entry are one function, and no function is listed in
  // two entries: an alias stands beside its function.
  std::map<FunctionBody, std::string> entry_of;
  std::string apart, joined;
  for (const auto& names : functions) {
    const FunctionBody body = worksheet_functions().find(names.front());
    if (body == nullptr) continue;
    for (const std::string& name : names)
      if (worksheet_functions().find(name) != body) joined += names.front() + "/" + name + " ";
    const auto [seen, first] = entry_of.emplace(body, names.front());
    if (!first) apart += seen->second + " and " + names.front() + "; ";
  }
  EXPECT_EQ(joined, "") << "names joined by '/' that are different functions";
  EXPECT_EQ(apart, "") << "names of one function listed apart";
}

}  // namespace
}  // namespace quarvid

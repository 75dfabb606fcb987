// The dispatcher's whole name table: every one of its 217 names has a body,
// and calling each without arguments ends in a value or a failure message.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace quarvid

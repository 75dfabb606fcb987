// Worksheet functions: conditional sums, counts and aggregates.
#include "formula/functions/families.h"

namespace quarvid {

void register_conditional_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

// Worksheet functions: the criteria matching shared by the conditional and database functions.
#include "formula/functions/families.h"

namespace quarvid {

void register_criteria_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

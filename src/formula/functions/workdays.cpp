// Worksheet functions: working-day functions.
#include "formula/functions/families.h"

namespace quarvid {

void register_workdays_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

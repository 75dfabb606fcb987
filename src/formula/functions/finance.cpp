// Worksheet functions: financial functions.
#include "formula/functions/families.h"

namespace quarvid {

void register_finance_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

// Worksheet functions: logical functions.
#include "formula/functions/families.h"

namespace quarvid {

void register_logical_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

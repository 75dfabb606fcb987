// Worksheet functions: reference functions.
#include "formula/functions/families.h"

namespace quarvid {

void register_reference_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

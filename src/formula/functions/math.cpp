// Worksheet functions: mathematical functions.
#include "formula/functions/families.h"

namespace quarvid {

void register_math_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

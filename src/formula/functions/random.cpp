// Worksheet functions: random numbers.
#include "formula/functions/families.h"

namespace quarvid {

void register_random_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

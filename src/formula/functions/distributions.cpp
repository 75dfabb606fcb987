// Worksheet functions: distribution functions.
#include "formula/functions/families.h"

namespace quarvid {

void register_distributions_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

// Worksheet functions: lookup functions.
#include "formula/functions/families.h"

namespace quarvid {

void register_lookup_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

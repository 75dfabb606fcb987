// Worksheet functions: array shaping functions.
#include "formula/functions/families.h"

namespace quarvid {

void register_array_shaping_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

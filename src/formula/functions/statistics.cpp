// Worksheet functions: statistical functions.
#include "formula/functions/families.h"

namespace quarvid {

void register_statistics_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

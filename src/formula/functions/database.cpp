// Worksheet functions: database functions.
#include "formula/functions/families.h"

namespace quarvid {

void register_database_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

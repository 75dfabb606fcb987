// Worksheet functions: date and time functions.
#include "formula/functions/families.h"

namespace quarvid {

void register_dates_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

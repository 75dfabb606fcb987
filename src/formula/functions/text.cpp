// Worksheet functions: text functions.
#include "formula/functions/families.h"

namespace quarvid {

void register_text_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

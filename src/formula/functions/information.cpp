// Worksheet functions: information functions.
#include "formula/functions/families.h"

namespace quarvid {

void register_information_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

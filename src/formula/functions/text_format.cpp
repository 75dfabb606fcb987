// Worksheet functions: TEXT number formatting and width conversion.
#include "formula/functions/families.h"

namespace quarvid {

void register_text_format_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

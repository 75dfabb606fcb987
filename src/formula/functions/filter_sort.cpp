// Worksheet functions: filtering, sorting and uniqueness.
#include "formula/functions/families.h"

namespace quarvid {

void register_filter_sort_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

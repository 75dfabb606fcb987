// Worksheet functions: the small bodies served directly by the dispatcher.
#include "formula/functions/families.h"

namespace quarvid {

void register_dispatcher_bodies_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

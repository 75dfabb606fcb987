// Worksheet functions: LAMBDA and the functions that apply it.
#include "formula/functions/families.h"

namespace quarvid {

void register_lambda_functions(FunctionTable& table) {
  (void)table;
}

}  // namespace quarvid

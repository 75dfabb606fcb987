// One registration function per family file of worksheet functions; each
// adds its family's names to the dispatcher's table.
#pragma once

#include "formula/functions/registry.h"

namespace quarvid {

// Lets the code that fills the function table call each family without seeing its handlers, which
// can stay private to their own source files. The functions return nothing, so their effect is
// what they add to the table passed by reference, and a family that is not called adds no names. A
// definition whose parameter type differs from its declaration here compiles as a separate
// overload, and calls to the declared one then fail at link time.
void register_sum_max_min_functions(FunctionTable& table);
void register_let_functions(FunctionTable& table);

void register_criteria_functions(FunctionTable& table);
void register_math_functions(FunctionTable& table);
void register_statistics_functions(FunctionTable& table);
void register_conditional_functions(FunctionTable& table);
void register_distributions_functions(FunctionTable& table);
void register_random_functions(FunctionTable& table);
void register_logical_functions(FunctionTable& table);

void register_lookup_functions(FunctionTable& table);
void register_reference_functions(FunctionTable& table);
void register_lambda_functions(FunctionTable& table);
void register_array_shaping_functions(FunctionTable& table);
void register_filter_sort_functions(FunctionTable& table);
void register_information_functions(FunctionTable& table);

void register_dates_functions(FunctionTable& table);
void register_workdays_functions(FunctionTable& table);
void register_text_functions(FunctionTable& table);
void register_text_format_functions(FunctionTable& table);
void register_width_conversion_functions(FunctionTable& table);
void register_finance_functions(FunctionTable& table);
void register_database_functions(FunctionTable& table);
void register_dispatcher_bodies_functions(FunctionTable& table);

}  // namespace quarvid

// Declarations and storage: Dim in its forms, ReDim (Preserve), Erase, the
// assignment of an array element, and record fields, on a variable or on an
// element of an array of records. Every statement computes its new value
// first and stores it last, so a failure leaves the variable as it was.
#include <cmath>
#include <set>

#include "types/checked_math.h"
#include "vm/vba/exec.h"
#include "vm/vba/values.h"

namespace quarvid::vba {

namespace {

// Runs the statements that create, resize, clear or fill variables; exec_declaration picks the
// handler by statement kind. Most handlers work on a variable's slot, while worksheet, workbook
// and range variables live in a separate table of objects. Two kinds of array are kept apart: a
// VbaArray with bounds, used by Dim, ReDim, element assignment and Erase, and a plain list made by
// a typed Dim, whose elements take field assignments. Starting values come from
// default_value_of_type, which builds nested records recursively.
Status not_an_array(const std::string& name) { return run_fail("'" + name + "' is not an array"); }

// Type names are compared exactly, so they must arrive in lower case. A user type becomes a record
// with each field set to its own type's default. `open_types` holds the types whose records are
// still being built around this one.
Result<Value> default_value(const VbaRun& run, std::string_view type_name,
                            std::set<std::string, std::less<>>& open_types) {
  if (type_name == "long" || type_name == "byte" || type_name == "integer" || type_name == "longlong") {
    return Value::integer(0);
  }
  if (type_name == "single" || type_name == "double" || type_name == "decimal" || type_name == "currency") {
    return Value::floating(0);
  }
  if (type_name == "string") return Value::str(std::string());
  if (type_name == "boolean") return Value::boolean(false);
  if (type_name == "date") return Value::date(0);
  const auto& types = run.vm.vba.user_types;
  auto type = types.find(std::string(type_name));
  if (type == types.end()) return Value();  // Variant, Object and unknown names
  // A Type that holds itself, directly or through others, has no finite
  // default instance.
  if (!open_types.insert(type->first).second) {
    return run_fail("Type '" + type->first + "' contains itself");
  }
  Record record;
  for (const auto& [field, field_type] : type->second) {
    QV_ASSIGN_OR_RETURN(record[field], default_value(run, field_type, open_types));
  }
  // The type is closed again once its record is complete, so two fields of the same Type side by
  // side are fine; only nesting a Type inside itself is refused.
  open_types.erase(type->first);
  return Value::record(std::move(record));
}

// The element count of a typed array: the first dimension's upper bound,
// truncated, negative and NaN 0; refused beyond the array element limit.
Result<std::uint64_t> eval_typed_count(VbaRun& run, const VbaExpr& expr) {
  QV_ASSIGN_OR_RETURN(const Value v, eval(run, expr));
  QV_ASSIGN_OR_RETURN(const double x, value_to_number(v));
  const std::uint64_t upper = saturating_u64(x);
  // The test comes before the + 1, so the count returned never exceeds kMaxElements.
  if (upper >= static_cast<std::uint64_t>(VbaArray::kMaxElements)) return fail(ErrorCode::Memory, "Out of memory");
  // Indices run from 0 to the upper bound, so one more element is needed: a bound of 3 gives 4,
  // 2.9 gives 3, and a negative bound gives 1.
  return upper + 1;
}

Status exec_dim(VbaRun& run, const VbaStmt& stmt, const VbaStmt::Dim& node) {
  const std::uint32_t slot = run.slot_of(stmt, node.name);
  // A variable that exists keeps its value: a Dim in a loop or in a
  // procedure called again does not reset it.
  if (run.vars.at(slot) != nullptr) return {};
  QV_ASSIGN_OR_RETURN(Value initial, default_value_of_type(run, node.type_name));
  run.vars.set(slot, std::move(initial));
  return {};
}

Status exec_dim_array(VbaRun& run, const VbaStmt& stmt, const VbaStmt::DimArray& node) {
  const std::uint32_t slot = run.slot_of(stmt, node.name);
  // An array declared without bounds starts as an empty VbaArray, which a later ReDim can size.
  if (node.bounds.empty()) {
    run.vars.set(slot, Value::vba_array(VbaArray{}));
    return {};
  }
  QV_ASSIGN_OR_RETURN(const std::vector<ArrayBound> bounds, eval_array_bounds(run, node.bounds));
  QV_ASSIGN_OR_RETURN(VbaArray array, VbaArray::create(bounds));
  QV_ASSIGN_OR_RETURN(const Value initial, default_value_of_type(run, node.type_name));
  // A type whose default is Empty, such as Variant, needs no filling; the elements stay as create
  // made them.
  if (!initial.is_empty()) {
    for (std::size_t i = 0; i < array.elements.size(); ++i) {
      QV_TRY(interrupt_every(i));
      array.elements[i] = initial;
    }
  }
  run.vars.set(slot, Value::vba_array(std::move(array)));
  return {};
}

// Both arrays must have the same number of dimensions, since old.bounds is read at each index of
// `bounds`; exec_redim checks this before the call.
Result<VbaArray> redim_preserve(const VbaArray& old, const std::vector<ArrayBound>& bounds) {
  // Only the upper bound of the last dimension may change.
  for (std::size_t d = 0; d < bounds.size(); ++d) {
    const bool last = d + 1 == bounds.size();
    if (bounds[d].lower != old.bounds[d].lower || (!last && bounds[d].upper != old.bounds[d].upper)) {
      return run_fail("Subscript out of range");
    }
  }
  QV_ASSIGN_OR_RETURN(VbaArray resized, VbaArray::create(bounds));
  // The arrays differ only in the length of the last dimension: copy row by
  // row the part both have.
  const auto old_last = static_cast<std::size_t>(old.bounds.back().len());
  const auto new_last = static_cast<std::size_t>(resized.bounds.back().len());
  // Growing the last dimension keeps all of each row; shrinking it from 5 to 3 drops the last two
  // elements of each.
  const std::size_t kept = std::min(old_last, new_last);
  // The number of rows is the product of the other dimensions. An empty last dimension leaves
  // nothing to copy and must not reach the division.
  const std::size_t rows = old_last == 0 ? 0 : old.elements.size() / old_last;
  std::uint64_t copied = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t i = 0; i < kept; ++i) {
      // The count runs on across rows, so interrupt points come evenly even when each row is
      // short.
      QV_TRY(interrupt_every(copied++));
      // Elements of the last dimension lie next to each other, so a new length moves the start of
      // every later row. When 2 rows of 3 become 2 rows of 5, the first element of the second row
      // moves from index 3 to index 5.
      resized.elements[r * new_last + i] = old.elements[r * old_last + i];
    }
  }
  return resized;
}

Status exec_redim(VbaRun& run, const VbaStmt& stmt, const VbaStmt::ReDim& node) {
  const std::uint32_t slot = run.slot_of(stmt, node.name);
  QV_ASSIGN_OR_RETURN(const std::vector<ArrayBound> bounds, eval_array_bounds(run, node.bounds));
  // Looked up after the bounds are evaluated, so no evaluation comes between taking the pointer
  // and using it.
  Value* current = run.vars.at(slot);
  // Old elements are carried over only when the variable already holds a VbaArray with the same
  // number of dimensions. Otherwise a new array takes its place, also with Preserve.
  if (node.preserve && current != nullptr && current->is_vba_array() &&
      current->as_vba_array().bounds.size() == bounds.size()) {
    QV_ASSIGN_OR_RETURN(VbaArray resized, redim_preserve(current->as_vba_array(), bounds));
    *current = Value::vba_array(std::move(resized));
    return {};
  }
  QV_ASSIGN_OR_RETURN(VbaArray fresh, VbaArray::create(bounds));
  run.vars.set(slot, Value::vba_array(std::move(fresh)));
  return {};
}

Status exec_index_assign(VbaRun& run, const VbaStmt& stmt, const VbaStmt::IndexAssign& node) {
  // The value is evaluated before the indices, and the variable is looked up after both.
  QV_ASSIGN_OR_RETURN(Value v, eval(run, *node.value));
  QV_ASSIGN_OR_RETURN(const std::vector<std::int64_t> indices, eval_index_numbers(run, node.indices));
  Value* target = run.vars.at(run.slot_of(stmt, node.name));
  if (target == nullptr || !target->is_vba_array()) return not_an_array(node.name);
  VbaArray& array = target->as_vba_array();
  auto flat = array.flat_index(indices);
  // No flat index means that the indices do not fit the array; the element is then left untouched.
  if (!flat) return run_fail("Subscript out of range");
  array.elements[*flat] = std::move(v);
  return {};
}

// Stores `value` at the end of a field path, making records on the way; a
// value on the path that is not a record is replaced by one.
void assign_record_member(Value& target, std::span<const std::string> path, Value value) {
  Value* at = &target;
  // With the path a, b and an Empty target, the target becomes a record, its new field a becomes a
  // record too, and b receives the value. An empty path replaces the target itself.
  for (const std::string& field : path) {
    if (!at->is_record()) *at = Value::record(Record{});
    at = &at->as_record()[field];
  }
  *at = std::move(value);
}

Status exec_indexed_field_assign(VbaRun& run, const VbaStmt& stmt,
                                 const VbaStmt::IndexedFieldAssign& node) {
  QV_ASSIGN_OR_RETURN(Value v, eval(run, *node.value));
  if (node.indices.empty()) return run_fail("Subscript out of range");
  // Only the first index is used, since these arrays are one flat list.
  QV_ASSIGN_OR_RETURN(const std::int64_t index, eval_truncated(run, *node.indices.front()));
  Value* target = run.vars.at(run.slot_of(stmt, node.name));
  if (target == nullptr || !target->is_array()) return not_an_array(node.name);
  auto& elements = target->as_array();
  // A negative index is raised to 0, in the way eval_typed_count treats a negative upper bound.
  // After that the unsigned comparison with size() is enough.
  const auto i = static_cast<std::uint64_t>(std::max<std::int64_t>(index, 0));
  if (i >= elements.size()) return run_fail("Subscript out of range");
  assign_record_member(elements[i], std::span(&node.member, 1), std::move(v));
  return {};
}

Status exec_dim_as(VbaRun& run, const VbaStmt& stmt, const VbaStmt::DimAs& node) {
  // User types are looked up first, so a Type that bears the name of one of the object types below
  // takes precedence.
  if (run.vm.vba.user_types.contains(node.type_name)) {
    QV_ASSIGN_OR_RETURN(Value instance, default_value_of_type(run, node.type_name));
    run.vars.set(run.slot_of(stmt, node.name), std::move(instance));
    return {};
  }
  if (node.type_name == "worksheet" || node.type_name == "workbook" || node.type_name == "range") {
    run.vm.vba.object_variables.try_emplace(node.name);  // Nothing, unless it holds an object
    return {};
  }
  return run.pass_over(run.statement_start, "Dim '" + node.name + "' As " + node.type_name +
                                                ": the type is not modelled; no variable was created");
}

Status exec_dim_typed_array(VbaRun& run, const VbaStmt& stmt, const VbaStmt::DimTypedArray& node) {
  if (node.dims.empty()) return run_fail("Dim '" + node.name + "': an array of a Type needs a size");
  QV_ASSIGN_OR_RETURN(const std::uint64_t count, eval_typed_count(run, *node.dims.front()));
  QV_ASSIGN_OR_RETURN(const Value element, default_value_of_type(run, node.type_name));
  Value::ArrayList elements;
  // The element limit bounds the count but not the memory, because each element may be a whole
  // record. Running out is reported as a failure of the statement, not as an exception.
  try {
    elements.assign(static_cast<std::size_t>(count), element);
  } catch (const std::bad_alloc&) {
    return fail(ErrorCode::Memory, "Out of memory");
  }
  run.vars.set(run.slot_of(stmt, node.name), Value::array(std::move(elements)));
  return {};
}

}  // namespace

Status exec_field_store(VbaRun& run, const VbaStmt& stmt, const std::string& var,
                        std::span<const std::string> path, const VbaExpr& value) {
  // The value is evaluated before the variable is touched, so a failing expression does not leave
  // a new empty record behind.
  QV_ASSIGN_OR_RETURN(Value v, eval(run, value));
  const std::uint32_t slot = run.slot_of(stmt, var);
  // A variable without a value becomes a record first, so a field can be assigned without a Dim.
  if (run.vars.at(slot) == nullptr) run.vars.set(slot, Value::record(Record{}));
  assign_record_member(*run.vars.at(slot), path, std::move(v));
  return {};
}

Result<Value> default_value_of_type(const VbaRun& run, std::string_view type_name) {
  // Each call starts with an empty set, so a failure part way through leaves nothing behind for
  // the next one.
  std::set<std::string, std::less<>> open_types;
  return default_value(run, type_name, open_types);
}

Status exec_declaration(VbaRun& run, const VbaStmt& stmt) {
  switch (stmt.kind()) {
    case VbaStmtKind::Dim: return exec_dim(run, stmt, stmt.get<VbaStmt::Dim>());
    case VbaStmtKind::DimArray: return exec_dim_array(run, stmt, stmt.get<VbaStmt::DimArray>());
    case VbaStmtKind::ReDim: return exec_redim(run, stmt, stmt.get<VbaStmt::ReDim>());
    case VbaStmtKind::IndexAssign: return exec_index_assign(run, stmt, stmt.get<VbaStmt::IndexAssign>());
    case VbaStmtKind::Erase: {
      const std::string& name = stmt.get<VbaStmt::Erase>().name;
      Value* target = run.vars.at(run.slot_of(stmt, name));
      if (target == nullptr || !target->is_vba_array()) {
        return run.pass_over(run.statement_start,
                             "Erase '" + name + "': not an array made by Dim, ReDim or Array; nothing was erased");
      }
      std::vector<Value>& elements = target->as_vba_array().elements;
      for (std::size_t i = 0; i < elements.size(); ++i) {
        QV_TRY(interrupt_every(i));  // a stopped Erase leaves the elements after it as they were
        // The array keeps its bounds and size; each element becomes Empty, not the default of its
        // declared type.
        elements[i] = Value();
      }
      return {};
    }
    case VbaStmtKind::DimAs: return exec_dim_as(run, stmt, stmt.get<VbaStmt::DimAs>());
    case VbaStmtKind::DimTypedArray: return exec_dim_typed_array(run, stmt, stmt.get<VbaStmt::DimTypedArray>());
    case VbaStmtKind::FieldAssign: {
      const auto& node = stmt.get<VbaStmt::FieldAssign>();
      return exec_field_store(run, stmt, node.var, node.path, *node.value);
    }
    case VbaStmtKind::IndexedFieldAssign:
      return exec_indexed_field_assign(run, stmt, stmt.get<VbaStmt::IndexedFieldAssign>());
    // Reaching this is a mistake in the calling code and not in the macro, so it throws where the
    // handlers return a failed Status.
    default: throw InternalError("exec_declaration: not a declaration");
  }
}

}  // namespace quarvid::vba

// Statement dispatch, the block rule, and the control-flow and general
// statements: assignment, Call, If, the loops, Select Case, Exit, GoTo,
// With and statement lists.
#include <cmath>

#include "types/checked_math.h"
#include "vm/vba/exec.h"
#include "vm/vba/range_objects.h"
#include "vm/vba/values.h"

namespace quarvid::vba {

namespace {

// After a loop body: an exit of the loop's own kind is taken here; any other
// exit, and a jump to a label outside the body, end the loop and travel on.
// True when the loop must end.
bool loop_ends(VbaRun& run, PendingExit own) {
  // In a Do inside a For, Exit For reaches the Do first. Its kind does not match, so the Do ends
  // with the exit still pending, and the For around it takes it and clears it.
  if (run.pending_exit == own) {
    run.pending_exit = PendingExit::None;
    return true;
  }
  return run.pending_exit != PendingExit::None || run.pending_goto.has_value();
}

// The arguments are evaluated before the name is looked up, so their side effects happen even when
// the call then fails as not found. Functions are searched before subs, and a function called as a
// statement has its result dropped.
Status exec_call(VbaRun& run, const VbaStmt::Call& node) {
  QV_ASSIGN_OR_RETURN(std::vector<Value> args, eval_args(run, node.args));
  if (auto f = run.functions.find(node.name); f != run.functions.end()) {
    QV_TRY(call_function(run, *f->second, std::move(args)));
    return {};
  }
  if (auto s = run.subs.find(node.name); s != run.subs.end()) {
    return run_sub(run, *s->second, std::move(args));
  }
  return run_fail("Sub/Function '" + node.name + "' not found");
}

// Start, end and step are evaluated once, in that order, before the variable is first set, so For
// i = 1 To i uses the old i as its end. When the start is already past the end, the body never
// runs and the variable is left untouched.
Status exec_for(VbaRun& run, const VbaStmt& stmt, const VbaStmt::For& node) {
  QV_ASSIGN_OR_RETURN(const Value start_value, eval(run, *node.start));
  QV_ASSIGN_OR_RETURN(const double start, value_to_number(start_value));
  QV_ASSIGN_OR_RETURN(const Value end_value, eval(run, *node.end));
  QV_ASSIGN_OR_RETURN(const double end, value_to_number(end_value));
  double step = 1;
  if (node.step) {
    QV_ASSIGN_OR_RETURN(const Value step_value, eval(run, *node.step));
    QV_ASSIGN_OR_RETURN(step, value_to_number(step_value));
  }
  if (step == 0) return run_fail("For loop: step cannot be zero");
  auto goes_on = [&](double counter) {
    // The sign of the step picks the direction: 10 To 1 Step -4 runs for 10, 6 and 2, then stops
    // at -2.
    return (counter <= end && step > 0) || (end <= counter && step < 0);
  };
  if (!goes_on(start)) return {};
  const std::uint32_t slot = run.slot_of(stmt, node.var);
  double counter = start;
  for (;;) {
    // The counter is private: an assignment to the variable inside the body
    // does not change the iterations.
    run.vars.set(slot, number_to_value(counter));
    QV_TRY(run_block(run, node.body));
    if (loop_ends(run, PendingExit::For)) return {};
    const double next = counter + step;
    // At 2^53 a step of 1 is lost to rounding: 9007199254740992 + 1 gives the same double again.
    if (next == counter) {
      // A step this small next to the counter would never reach the end.
      return run_fail("For loop: step is too small to change the counter");
    }
    counter = next;
    // An empty body runs no statement and so never ticks by itself; this tick keeps such a loop
    // interruptible.
    QV_TRY(run.tick());
    if (!goes_on(counter)) return {};
  }
}

Status exec_for_each(VbaRun& run, const VbaStmt& stmt) {
  // For Each walks a Range: the object model resolves it.
  return exec_object_statement(run, stmt);
}

// A missing condition counts as true, so a bare Do ... Loop goes on until something in the body
// ends it. For Until the comparison flips the truth: a true value gives true != true, which stops
// the loop.
Result<bool> eval_condition(VbaRun& run, const std::optional<VbaLoopCondition>& condition) {
  if (!condition) return true;
  QV_ASSIGN_OR_RETURN(const Value v, eval(run, *condition->condition));
  return value_truthy(v) != condition->until;
}

Status exec_do(VbaRun& run, const VbaStmt::DoLoop& node) {
  for (;;) {
    QV_ASSIGN_OR_RETURN(const bool go, eval_condition(run, node.pre));
    if (!go) return {};
    QV_TRY(run_block(run, node.body));
    // Must come before the closing condition: once the body has asked to leave, evaluating that
    // condition could still fail or call a function.
    if (loop_ends(run, PendingExit::Do)) return {};
    QV_ASSIGN_OR_RETURN(const bool again, eval_condition(run, node.post));
    if (!again) return {};
    QV_TRY(run.tick());
  }
}

// Tests one item of a Case list. Both bounds of a range are evaluated before either is compared,
// and both are inclusive; a reversed range such as 5 To 1 matches no number. Is = and Is <> go
// through values_equal, which cannot fail, while the ordering operators can pass on a failure of
// values_compare.
Result<bool> case_item_matches(VbaRun& run, const Value& selector, const CaseItem& item) {
  if (const auto* value = std::get_if<CaseItem::Value>(&item.item)) {
    QV_ASSIGN_OR_RETURN(const Value v, eval(run, *value->value));
    return values_equal(selector, v);
  }
  if (const auto* range = std::get_if<CaseItem::Range>(&item.item)) {
    QV_ASSIGN_OR_RETURN(const Value low, eval(run, *range->low));
    QV_ASSIGN_OR_RETURN(const Value high, eval(run, *range->high));
    QV_ASSIGN_OR_RETURN(const std::weak_ordering above_low, values_compare(selector, low));
    if (above_low < 0) return false;
    QV_ASSIGN_OR_RETURN(const std::weak_ordering below_high, values_compare(selector, high));
    return below_high <= 0;
  }
  const auto& is = std::get<CaseItem::Is>(item.item);
  QV_ASSIGN_OR_RETURN(const Value v, eval(run, *is.value));
  if (is.op == VbaBinOp::Eq) return values_equal(selector, v);
  if (is.op == VbaBinOp::Ne) return !values_equal(selector, v);
  QV_ASSIGN_OR_RETURN(const std::weak_ordering order, values_compare(selector, v));
  switch (is.op) {
    case VbaBinOp::Lt: return order < 0;
    case VbaBinOp::Le: return order <= 0;
    case VbaBinOp::Gt: return order > 0;
    default: return order >= 0;
  }
}

// The selector is evaluated once and the first matching item wins; the items after it are not even
// evaluated. With Case 1 To 5 ahead of Case 3, a selector of 3 runs the first arm.
Status exec_select(VbaRun& run, const VbaStmt::SelectCase& node) {
  QV_ASSIGN_OR_RETURN(const Value selector, eval(run, *node.selector));
  for (const VbaCaseArm& arm : node.arms) {
    for (const CaseItem& item : arm.items) {
      QV_ASSIGN_OR_RETURN(const bool match, case_item_matches(run, selector, item));
      if (match) return run_block(run, arm.body);
    }
  }
  return run_block(run, node.else_body);
}

Status exec_with(VbaRun& run, const VbaStmt::With& node) {
  QV_ASSIGN_OR_RETURN(WithObject target, eval_object_target(run, node.target));
  run.with_stack.push_back(std::move(target));
  // The status is kept rather than returned at once, so that the target is popped on failure too;
  // otherwise later With members would resolve against a block that has ended.
  Status status = run_block(run, node.body);
  run.with_stack.pop_back();
  return status;
}

Status exec_list(VbaRun& run, const VbaStmt::StmtList& node) {
  // The parts of one declaration line run and fail together.
  for (const VbaStmt& part : node.stmts) QV_TRY(exec_statement(run, part));
  return {};
}

}  // namespace

// Searches only the block's own statements, not the bodies nested in them, so a GoTo can leave a
// block but not enter one. The names are compared exactly.
std::optional<std::size_t> find_label(const VbaBlock& block, std::string_view name) {
  for (std::size_t i = 0; i < block.size(); ++i) {
    const auto* label = block[i].stmt.get_if<VbaStmt::Label>();
    if (label != nullptr && label->name == name) return i;
  }
  return std::nullopt;
}

// Runs a block and returns success also when it is left early: the caller has to look at
// pending_exit and pending_goto to learn whether it ran to its end. A backward GoTo cannot hang
// the run, because each statement passes the tick in exec_checked.
Status run_block(VbaRun& run, const VbaBlock& block) {
  const std::size_t n = block.size();
  for (std::size_t p = 0; p < n;) {
    QV_TRY(exec_checked(run, block[p]));
    if (run.pending_exit != PendingExit::None) return {};
    if (run.pending_goto) {
      // A GoTo leaves the blocks until one of them holds its label.
      const std::optional<std::size_t> target = find_label(block, *run.pending_goto);
      if (!target) return {};
      // Cleared before going on; still set, it would send control back to the label after the
      // label itself had run, without end.
      run.pending_goto.reset();
      p = *target;
      continue;
    }
    ++p;
  }
  return {};
}

// Runs one statement under the error handling of the run. The tick stands outside the loop, so an
// interruption found there goes straight up and is not offered to handle_failure.
Status exec_checked(VbaRun& run, const VbaSpannedStmt& spanned) {
  if (run.pending_exit != PendingExit::None) return {};
  QV_TRY(run.tick());
  const VbaStmt& stmt = spanned.stmt;
  for (;;) {
    // Set on every turn, since statements nested in this one overwrite it and a retry must name
    // this one again.
    run.statement_start = spanned.start;
    Status status = exec_statement(run, stmt);
    if (status) {
      // A raise whose failure some part of the statement absorbed is over:
      // it must not name a later, unrelated error.
      run.pending_raise.reset();
      return status;
    }
    bool retry = false;
    // An error handed back travels up. Otherwise the statement either runs again or counts as
    // done, and run_block then looks for a pending exit or jump before moving on.
    QV_TRY(handle_failure(run, std::move(status.error()), retry));
    if (!retry) return {};
  }
}

// Dispatches by kind and handles no errors itself. Exit and GoTo merely record what is pending and
// report success; run_block and the loops carry it out.
Status exec_statement(VbaRun& run, const VbaStmt& stmt) {
  using K = VbaStmtKind;
  switch (stmt.kind()) {
    case K::Assign: {
      const auto& node = stmt.get<VbaStmt::Assign>();
      QV_ASSIGN_OR_RETURN(Value v, eval(run, *node.value));
      run.vars.set(run.slot_of(stmt, node.name), std::move(v));
      return {};
    }
    case K::CellsWrite: return exec_cells_write(run, stmt.get<VbaStmt::CellsWrite>());
    case K::Call: return exec_call(run, stmt.get<VbaStmt::Call>());
    case K::If: {
      const auto& node = stmt.get<VbaStmt::If>();
      QV_ASSIGN_OR_RETURN(const Value condition, eval(run, *node.condition));
      return run_block(run, value_truthy(condition) ? node.then_body : node.else_body);
    }
    case K::For: return exec_for(run, stmt, stmt.get<VbaStmt::For>());
    case K::ForEach: return exec_for_each(run, stmt);
    case K::DoLoop: return exec_do(run, stmt.get<VbaStmt::DoLoop>());
    case K::SelectCase: return exec_select(run, stmt.get<VbaStmt::SelectCase>());
    case K::ExitFor: run.pending_exit = PendingExit::For; return {};
    case K::ExitDo: run.pending_exit = PendingExit::Do; return {};
    case K::ExitSub: run.pending_exit = PendingExit::Sub; return {};
    case K::ExitFunction: run.pending_exit = PendingExit::Function; return {};
    case K::GoTo: run.pending_goto = stmt.get<VbaStmt::GoTo>().label; return {};
    case K::Label:
    case K::Ignored:
    case K::Skipped: return {};
    case K::With: return exec_with(run, stmt.get<VbaStmt::With>());
    case K::StmtList: return exec_list(run, stmt.get<VbaStmt::StmtList>());
    case K::OnError:
    case K::OnErrorGoTo:
    case K::Resume:
    case K::ErrClear:
    case K::ErrRaise: return exec_error_statement(run, stmt);
    case K::Dim:
    case K::DimArray:
    case K::ReDim:
    case K::IndexAssign:
    case K::Erase:
    case K::DimAs:
    case K::DimTypedArray:
    case K::FieldAssign:
    case K::IndexedFieldAssign: return exec_declaration(run, stmt);
    // Kinds without a case end up here, so a newly added kind compiles without notice and is
    // treated as an object statement.
    default: return exec_object_statement(run, stmt);
  }
}

}  // namespace quarvid::vba

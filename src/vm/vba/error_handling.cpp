// The error model: the frame's On Error handler, the Err object, Err.Raise
// and Err.Clear, and Resume.
//
// A failure is a message. The statement that failed hands it to the handler
// of its procedure's frame: under On Error Resume Next it is recorded and the
// next statement runs; under On Error GoTo label the handler code runs from
// the label while the failed statement's blocks are still in place, so its
// Resume can run the statement again and its Resume Next can continue after
// it, inside the same loop or branch.
#include <cmath>

#include "types/checked_math.h"
#include "vm/vba/error_numbers.h"
#include "vm/vba/exec.h"
#include "vm/vba/values.h"

namespace quarvid::vba {

namespace {

void set_handler(VbaRun& run, OnErrorTarget target) {
  if (!run.frames.empty()) run.frames.back().on_error = std::move(target);
}

// Runs the handler at `label` for the failure of the innermost frame's
// statement. Success with `retry` set asks for the statement again; success
// without it continues after the statement (or leaves the procedure, when an
// exit or a jump is now travelling).
Status run_handler(VbaRun& run, const std::string& label, bool& retry) {
  const std::size_t frame_index = run.frames.size() - 1;
  const ProcInfo& proc = *run.frames[frame_index].proc;
  const std::optional<std::size_t> target = find_label(proc.proc.body, label);
  if (!target) return run_fail("On Error GoTo: label '" + label + "' not found");
  std::optional<std::string> outer_handling = std::move(run.frames[frame_index].handling);
  run.frames[frame_index].handling = label;
  Status status = run_top_level(run, proc, *target, true);
  run.frames[frame_index].handling = std::move(outer_handling);
  QV_TRY(status);
  if (run.pending_exit == PendingExit::Resume) {
    run.pending_exit = PendingExit::None;
    retry = run.resume == ResumeKind::Retry;
  }
  return {};
}

// Rounded to the nearest whole number, ties to even, saturating (NaN 0).
Result<std::int64_t> eval_rounded(VbaRun& run, const VbaExpr& expr) {
  QV_ASSIGN_OR_RETURN(const Value v, eval(run, expr));
  QV_ASSIGN_OR_RETURN(const double x, value_to_number(v));
  return saturating_i64(std::nearbyint(x));
}

Result<std::string> eval_display(VbaRun& run, const VbaExpr& expr) {
  QV_ASSIGN_OR_RETURN(const Value v, eval(run, expr));
  return value_display_string(v);
}

Status exec_raise(VbaRun& run, const VbaStmt::ErrRaise& node) {
  ErrObject raised;
  QV_ASSIGN_OR_RETURN(raised.number, eval_rounded(run, *node.number));
  if (node.source) {
    QV_ASSIGN_OR_RETURN(raised.source, eval_display(run, *node.source));
  }
  if (node.description) {
    QV_ASSIGN_OR_RETURN(raised.description, eval_display(run, *node.description));
  } else {
    raised.description = std::string(vba_error_text(raised.number));
  }
  if (node.help_file) {
    QV_ASSIGN_OR_RETURN(raised.help_file, eval_display(run, *node.help_file));
  }
  if (node.help_context) {
    QV_ASSIGN_OR_RETURN(raised.help_context, eval_rounded(run, *node.help_context));
  }
  std::string message = raised.description;
  run.pending_raise = PendingRaise{std::move(raised)};
  return run_fail(std::move(message));
}

Status exec_resume(VbaRun& run, const VbaStmt::Resume& node) {
  if (run.frames.empty() || !run.frames.back().handling) return run_fail("Resume without error");
  CallFrame& frame = run.frames.back();
  // The handler that jumped here traps errors again, unless the handler code
  // installed another one meanwhile.
  if (frame.on_error.kind == OnErrorTarget::Kind::None) {
    frame.on_error = OnErrorTarget{OnErrorTarget::Kind::Label, *frame.handling};
  }
  run.resume = node.next ? ResumeKind::Next : ResumeKind::Retry;
  run.pending_exit = PendingExit::Resume;
  return {};
}

}  // namespace

void set_err_from_message(VbaRun& run, const std::string& message) {
  if (run.pending_raise) {
    run.err = std::move(run.pending_raise->err);
    run.pending_raise.reset();
    return;
  }
  run.err = ErrObject{error_number_for_message(message), message, {}, {}, 0};
}

Status handle_failure(VbaRun& run, Failure failure, bool& retry) {
  retry = false;
  // A run the host stopped stops, whatever the macro's handlers say.
  if (ends_run(failure) || run.frames.empty()) return fail(std::move(failure));
  CallFrame& frame = run.frames.back();
  switch (frame.on_error.kind) {
    case OnErrorTarget::Kind::None: return fail(std::move(failure));
    case OnErrorTarget::Kind::ResumeNext: set_err_from_message(run, failure.message); return {};
    case OnErrorTarget::Kind::Label: {
      // While its code runs, the handler traps nothing (a failure there
      // leaves the procedure); Resume arms it again.
      const std::string label = std::move(frame.on_error.label);
      frame.on_error = OnErrorTarget{};
      set_err_from_message(run, failure.message);
      // An exit or jump travelling when the statement failed is dropped:
      // the handler decides where the run goes.
      run.pending_goto.reset();
      return run_handler(run, label, retry);
    }
  }
  return fail(std::move(failure));
}

Status exec_error_statement(VbaRun& run, const VbaStmt& stmt) {
  switch (stmt.kind()) {
    case VbaStmtKind::OnError:
      set_handler(run, stmt.get<VbaStmt::OnError>().resume_next
                           ? OnErrorTarget{OnErrorTarget::Kind::ResumeNext, {}}
                           : OnErrorTarget{});
      return {};
    case VbaStmtKind::OnErrorGoTo:
      set_handler(run, OnErrorTarget{OnErrorTarget::Kind::Label, stmt.get<VbaStmt::OnErrorGoTo>().label});
      return {};
    case VbaStmtKind::Resume: return exec_resume(run, stmt.get<VbaStmt::Resume>());
    case VbaStmtKind::ErrClear: run.err = ErrObject{}; return {};
    case VbaStmtKind::ErrRaise: return exec_raise(run, stmt.get<VbaStmt::ErrRaise>());
    default: throw InternalError("exec_error_statement: not an error statement");
  }
}

}  // namespace quarvid::vba

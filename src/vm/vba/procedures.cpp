// The run entry and the procedure runners: parameter binding, call frames,
// a procedure's top-level statement loop with its jumps, and the result of a
// Function.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "vm/vba/exec.h"
#include "vm/vba/module_check.h"

namespace quarvid::vba {

namespace {

std::atomic<std::uint64_t> g_next_run_id{1};

// The lowest address the run lets its stack grow to: the thread's stack
// minus a reserve for the frames below the check points (built-ins, the
// host's own frames when a failure is reported).
std::uintptr_t stack_limit_of_this_thread() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || low == nullptr) return 0;
  const std::size_t reserve = std::min(std::max<std::size_t>(64 * 1024, size / 4), size / 2);
  return reinterpret_cast<std::uintptr_t>(low) + reserve;
}

struct SavedParam {
  std::uint32_t slot;
  bool present;
  Value value;
};

// Binds the arguments by value to the parameters' variables and returns what
// those variables held, to be put back when the call returns. A parameter
// without an argument keeps the variable's value.
std::vector<SavedParam> bind_params(VbaRun& run, const ProcInfo& proc, std::vector<Value>& args) {
  std::vector<SavedParam> saved;
  saved.reserve(proc.param_slots.size());
  for (std::size_t i = 0; i < proc.param_slots.size(); ++i) {
    const std::uint32_t slot = proc.param_slots[i];
    const Value* current = run.vars.at(slot);
    if (i < args.size()) {
      saved.push_back({slot, current != nullptr, current ? run.vars.take(slot) : Value()});
      run.vars.set(slot, std::move(args[i]));
    } else {
      saved.push_back({slot, current != nullptr, current ? *current : Value()});
    }
  }
  return saved;
}

// Puts the parameters' variables back as they were before the call, in
// parameter order.
void restore_params(VbaRun& run, std::vector<SavedParam>& saved) {
  for (SavedParam& p : saved) {
    if (p.present) {
      run.vars.set(p.slot, std::move(p.value));
    } else {
      run.vars.take(p.slot);
    }
  }
}

// Nothing a procedure left travelling outlives its return: an exit of a
// kind no construct of it took, a jump to a label it never reached.
void clear_travelling_state(VbaRun& run) {
  run.pending_exit = PendingExit::None;
  run.pending_goto.reset();
}

Status enter_call(VbaRun& run, const ProcInfo& proc) {
  if (run.frames.size() >= kMaxCallDepth) return run_fail("Out of stack space");
  QV_TRY(run.check_stack());
  QV_TRY(run.tick());
  run.frames.push_back(CallFrame{&proc, {}, std::nullopt});
  return {};
}

void install_procedures(VbaRun& run, const VbaModule& module) {
  auto add = [&](const VbaProcedure& proc, bool is_function) {
    auto info = std::make_unique<ProcInfo>();
    info->proc = proc;
    info->is_function = is_function;
    info->name_slot = run.vars.slot(proc.name);
    for (const std::string& param : proc.params) info->param_slots.push_back(run.vars.slot(param));
    // The later of two procedures with one name wins.
    (is_function ? run.functions : run.subs)[proc.name] = info.get();
    run.procedures.push_back(std::move(info));
  };
  for (const VbaProcedure& proc : module.functions) add(proc, true);
  for (const VbaProcedure& proc : module.subs) add(proc, false);
}

}  // namespace

VbaRun::VbaRun(Vm& vm_ref, VbaRunHooks run_hooks)
    : vm(vm_ref), vars(vm_ref.vba.variables), id(g_next_run_id.fetch_add(1)), hooks(run_hooks),
      stack_limit_(stack_limit_of_this_thread()) {}

Status VbaRun::pass_over(std::uint32_t start, std::string_view text) {
  if (hooks.warn == nullptr || !passed_over_.insert(start).second) return {};
  return hooks.warn(hooks.context, start, text);
}

Status VbaRun::check_stack() const {
  // The frame address, not a local's: a sanitizer may keep locals elsewhere.
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here < stack_limit_) return run_fail("Out of stack space");
  return {};
}

Status run_top_level(VbaRun& run, const ProcInfo& proc, std::size_t start, bool as_handler) {
  const VbaBlock& body = proc.proc.body;
  std::size_t p = start;
  for (;;) {
    if (run.pending_goto) {
      // A handler leaves a jump to the blocks around the failed statement:
      // the label may sit in one of them.
      if (as_handler) return {};
      const std::optional<std::size_t> target = find_label(body, *run.pending_goto);
      if (!target) return run_fail("GoTo: label '" + *run.pending_goto + "' not found");
      run.pending_goto.reset();
      p = *target;
      QV_TRY(run.tick());
      continue;
    }
    if (run.pending_exit != PendingExit::None) return {};
    if (p >= body.size()) {
      // A handler that runs off the end ends its procedure.
      if (as_handler) run.pending_exit = PendingExit::Sub;
      return {};
    }
    QV_TRY(exec_checked(run, body[p]));
    ++p;
  }
}

Status run_sub(VbaRun& run, const ProcInfo& proc, std::vector<Value> args) {
  QV_TRY(enter_call(run, proc));
  std::vector<SavedParam> saved = bind_params(run, proc, args);
  const std::uint32_t caller_start = run.statement_start;
  Status status = run_top_level(run, proc, 0, false);
  run.statement_start = caller_start;
  run.frames.pop_back();
  clear_travelling_state(run);
  restore_params(run, saved);
  return status;
}

Result<Value> call_function(VbaRun& run, const ProcInfo& proc, std::vector<Value> args) {
  QV_TRY(enter_call(run, proc));
  std::vector<SavedParam> saved = bind_params(run, proc, args);
  // Inside the body the Function's name is a variable that starts absent;
  // the value of an outer call of the same Function waits meanwhile.
  const bool had_outer = run.vars.at(proc.name_slot) != nullptr;
  Value outer = run.vars.take(proc.name_slot);
  const std::uint32_t caller_start = run.statement_start;
  Status status = run_top_level(run, proc, 0, false);
  run.statement_start = caller_start;
  run.frames.pop_back();
  clear_travelling_state(run);
  Value result = run.vars.take(proc.name_slot);
  restore_params(run, saved);
  if (had_outer) run.vars.set(proc.name_slot, std::move(outer));
  if (!status) return std::unexpected(std::move(status.error()));
  return result;
}

Status run_procedure(Vm& vm, const VbaModule& module, std::string_view macro_name,
                     VbaRunHooks hooks) {
  std::optional<InterruptWatch> watch;
  if (hooks.interrupted != nullptr) watch.emplace(InterruptHook{hooks.interrupted, hooks.context});
  VbaRun run(vm, hooks);
  run.option_base = module.option_base;
  install_procedures(run, module);
  for (const VbaTypeDef& type : module.types) vm.vba.user_types[type.name] = type.fields;
  Status status = validate_module(module);
  if (status) {
    auto sub = run.subs.find(Vm::sheet_key(macro_name));
    if (sub == run.subs.end()) return run_fail("Sub '" + std::string(macro_name) + "' not found");
    status = run_sub(run, *sub->second, {});
  }
  if (!status && !ends_run(status.error())) status.error().code = ErrorCode::Runtime;
  return status;
}

}  // namespace quarvid::vba

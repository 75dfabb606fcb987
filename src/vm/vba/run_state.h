// The state of one macro run: the procedures of the module, the call frames
// with their error handlers, the Err object, the jumps and exits on their way
// out, and the watch over stack use.
//
// It lives as long as the run; what outlives a run is in the workbook's
// VbaState (variables, object variables, user Types, ...).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "types/flat_map.h"
#include "types/interrupt_watch.h"
#include "types/result.h"
#include "vba_parser/vba_module.h"
#include "vm/vba/interpreter.h"
#include "vm/vm.h"

namespace quarvid::vba {

// How deep procedure calls may nest. Deeper calls fail with "Out of stack
// space" instead of exhausting the native stack.
inline constexpr std::size_t kMaxCallDepth = 1000;

// The Exit statement (or the Resume) whose effect is still travelling
// outwards through the enclosing blocks.
enum class PendingExit : std::uint8_t { None, For, Do, Sub, Function, Resume };

struct OnErrorTarget {
  enum class Kind : std::uint8_t { None, ResumeNext, Label };
  Kind kind = Kind::None;
  std::string label;  // lower-case, for Label
};

struct ErrObject {
  std::int64_t number = 0;
  std::string description;
  std::string source;
  std::string help_file;
  std::int64_t help_context = 0;
};

// The arguments of an Err.Raise whose failure is still travelling.
struct PendingRaise {
  ErrObject err;
};

// One procedure of the module, with its names resolved to variable slots.
struct ProcInfo {
  VbaProcedure proc;  // shares the parsed body
  bool is_function = false;
  std::uint32_t name_slot = 0;
  std::vector<std::uint32_t> param_slots;
};

struct CallFrame {
  const ProcInfo* proc = nullptr;
  OnErrorTarget on_error;
  // The handler that jumped to its label and is running now: Resume puts it
  // back in place.
  std::optional<std::string> handling;
};

// The target of a With block.
struct WithObject {
  struct Unmodelled {};
  struct Worksheet { std::string key; };
  struct Name { std::string name; };  // a variable used as a record
  std::variant<Unmodelled, VbaRangeRef, Worksheet, Name> target;
};

// What a Resume asked for.
enum class ResumeKind : std::uint8_t { Retry, Next };

class VbaRun {
 public:
  VbaRun(Vm& vm, VbaRunHooks hooks);

  Vm& vm;
  VbaVariables& vars;
  const std::uint64_t id;  // tags the names this run resolved in the trees
  VbaRunHooks hooks;

  std::vector<std::unique_ptr<ProcInfo>> procedures;
  FlatMap<std::string, const ProcInfo*> functions;
  FlatMap<std::string, const ProcInfo*> subs;
  std::int64_t option_base = 0;

  std::vector<CallFrame> frames;
  std::vector<WithObject> with_stack;
  ErrObject err;
  std::optional<PendingRaise> pending_raise;
  std::optional<std::string> pending_goto;
  PendingExit pending_exit = PendingExit::None;
  ResumeKind resume = ResumeKind::Next;

  // Where the statement running now starts (a character offset of the
  // module text): what a warning about it names.
  std::uint32_t statement_start = 0;

  // Counts statements and loop turns; every few dozen is an interrupt point
  // (a statement that works long has interrupt points of its own).
  Status tick() {
    if ((++ticks_ & 63u) != 0) return {};
    return interrupt_point();
  }
  // "Out of stack space" when the native stack is nearly used up.
  Status check_stack() const;
  // Tells the host that the statement starting at `start` was passed over
  // (`text` says what and why), once per statement and run.
  Status pass_over(std::uint32_t start, std::string_view text);

  // The slot of the name a node holds, resolved once per run.
  template <typename Node>
  std::uint32_t slot_of(const Node& node, std::string_view name) {
    if (node.resolved.run != id) node.resolved = {id, vars.slot(name), 0};
    return node.resolved.slot;
  }

 private:
  std::uint32_t ticks_ = 0;
  std::uintptr_t stack_limit_ = 0;
  FlatSet<std::uint32_t> passed_over_;
};

// A failure that ends the run whatever its handlers say: the host stopped
// it, or the host's own hook failed.
inline bool ends_run(const Failure& failure) {
  return failure.code == ErrorCode::Interrupted || failure.code == ErrorCode::Raised;
}

// A failure of the run: the kind the host sees for every run-time error.
inline std::unexpected<Failure> run_fail(std::string message) {
  return std::unexpected<Failure>(Failure{ErrorCode::Runtime, std::move(message)});
}

}  // namespace quarvid::vba

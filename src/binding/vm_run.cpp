// Macro runs: Vm.run and the module function run_macro. Both parse the VBA
// source first; a parse failure is a SyntaxError carrying the parser's
// message and the place (line, column, the line's text), and the Vm is left
// untouched. What the parser and the run pass over reaches Python as
// RuntimeWarnings, one per source line. Ctrl-C stops the parse and the run
// within milliseconds.
#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "binding/module_functions.h"
#include "binding/values.h"
#include "binding/vm_methods.h"
#include "binding/vm_object.h"
#include "types/background_release.h"
#include "types/flat_map.h"
#include "types/interrupt_watch.h"
#include "vba_parser/source_lines.h"
#include "vba_parser/vba_module.h"
#include "vm/vba/interpreter.h"
#include "vm/vm.h"

namespace quarvid::py {

namespace {

// The file name SyntaxErrors give the macro's source.
constexpr std::string_view kSourceName = "<vba>";
// A source this large has trees worth freeing on a thread of their own.
constexpr std::size_t kLargeModuleBytes = std::size_t{4} << 20;

// The SyntaxError of a parse failure, pointing at the token it names.
std::unexpected<Failure> syntax_error_at(const Failure& failure, std::string_view source, TokenSpan span) {
  const SourceLines lines(source);
  const SourcePosition start = lines.at(span.start);
  const SourcePosition end = lines.at(span.end);
  return raise_syntax_error(failure.message, SyntaxErrorLocation{kSourceName, start.line, start.column, end.line,
                                                                 end.column, start.line_text});
}

// The warnings of one call: at most one per source line, "VBA line N: ...",
// through the warnings module (so filters apply; "error" makes the warning
// the call's exception).
class MacroWarnings {
 public:
  explicit MacroWarnings(std::string_view source) : source_(source) {}

  // Everything the parser passed over, before the run starts: a filter that
  // turns warnings into errors then stops the macro before it changed
  // anything. Several on one line make one warning.
  Status issue_parse_warnings(const VbaModule& module) {
    const std::vector<ParseWarning> all = all_parse_warnings(module);
    for (std::size_t i = 0; i < all.size();) {
      const std::uint32_t line = lines().at(all[i].start).line;
      std::vector<std::string_view> texts;
      for (; i < all.size() && lines().at(all[i].start).line == line; ++i) {
        if (std::find(texts.begin(), texts.end(), all[i].text) == texts.end()) texts.push_back(all[i].text);
      }
      std::string text;
      for (std::string_view t : texts) text.append(text.empty() ? "" : "; ").append(t);
      QV_TRY(issue(line, text));
      QV_TRY(interrupt_point());
    }
    return {};
  }

  // The run's hook: a statement it passed over.
  static Status on_pass_over(void* context, std::uint32_t offset, std::string_view text) {
    auto* self = static_cast<MacroWarnings*>(context);
    return self->issue(self->lines().at(offset).line, text);
  }

 private:
  const SourceLines& lines() {
    if (!lines_) lines_.emplace(source_);
    return *lines_;
  }

  Status issue(std::uint32_t line, std::string_view text) {
    if (!warned_lines_.insert(line).second) return {};
    return warn(PyExc_RuntimeWarning, "VBA line " + std::to_string(line) + ": " + std::string(text));
  }

  std::string_view source_;
  std::optional<SourceLines> lines_;  // built at the first warning
  FlatSet<std::uint32_t> warned_lines_;
};

Status run_vba(Vm& vm, const std::string& vba_code, const std::string& macro_name) {
  // The parse, the warnings and the run answer to Ctrl-C.
  InterruptWatch watch(python_signal_hook());
  constexpr std::uint32_t kNowhere = UINT32_MAX;
  TokenSpan failure_span{kNowhere, kNowhere};
  Result<VbaModule> module = parse_module(vba_code, &failure_span);
  if (!module) {
    if (module.error().code == ErrorCode::Syntax && failure_span.start != kNowhere) {
      return syntax_error_at(module.error(), vba_code, failure_span);
    }
    return as_python<void>(fail(std::move(module.error())));  // SyntaxError without a place, or a stop
  }
  MacroWarnings warnings(vba_code);
  Status status = as_python(warnings.issue_parse_warnings(*module));
  if (status) {
    const vba::VbaRunHooks hooks{nullptr, &warnings, &MacroWarnings::on_pass_over};
    status = as_python(vba::run_procedure(vm, *module, macro_name, hooks));
  }
  // Freeing the trees of a large module takes a while: the call returns
  // (a Ctrl-C above all) without waiting for it.
  if (vba_code.size() > kLargeModuleBytes) release_in_background(std::move(*module));
  return status;
}

}  // namespace

const Callable kVmRun{
    .sig = {"Vm", "run", {{"vba_code"}, {"macro_name"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Parse and execute vba_code, the full source of a VBA module, running the Sub named "
           "macro_name against this workbook. Raises SyntaxError (with lineno, offset and text) when "
           "the source does not parse and RuntimeError when the run fails; changes made before a "
           "failure stay. Each source line the parser or the run passes over gives a RuntimeWarning.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto vba_code, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto macro_name, c.args.text(1));
      QV_TRY(run_vba(c.vm(), vba_code, macro_name));
      return none();
    }};

const Callable kRunMacro{
    .sig = {"", "run_macro", {{"vba_code"}, {"macro_name"}, {"on_msgbox", "\"skip\""}}},
    .borrow = Borrow::None,
    .doc = "Run the Sub named macro_name from the full VBA source vba_code on a fresh Vm and "
           "return the resulting cells of its active sheet as a dict {(row, col): value}. "
           "on_msgbox is the MsgBox policy (\"skip\" or \"error\"). Raises SyntaxError (with lineno, "
           "offset and text) when the source does not parse and RuntimeError when the run fails. "
           "Each source line the parser or the run passes over gives a RuntimeWarning.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto vba_code, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto macro_name, c.args.text(1));
      QV_ASSIGN_OR_RETURN(const bool msgbox_raises, msgbox_raises_arg(c.args, 2));
      Vm vm;
      vm.vba.msgbox_raises = msgbox_raises;
      QV_TRY(run_vba(vm, vba_code, macro_name));
      return cells_to_pydict(vm.active_sheet());
    }};

}  // namespace quarvid::py

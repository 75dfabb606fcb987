/*
 * Walks a parsed module without running its statements and returns the first jump, call or
 * argument count that cannot work. For each procedure, ModuleCheck first gathers the names it
 * declares at any depth and its top-level labels, then descends through the blocks with a stack of
 * those still open. statement_expressions and child_blocks tell the walk what hangs below a
 * statement, and collect_calls finds the calls inside an expression. The name and label sets are
 * refilled for each procedure, while the probes of built-ins and the step counter last for the
 * whole module.
 */
#include "vm/vba/module_check.h"

#include <set>
#include <string>
#include <vector>

#include "types/flat_map.h"
#include "types/interrupt_watch.h"

#include "vm/vba/builtins.h"

namespace quarvid::vba {

namespace {

using NameSet = std::set<std::string, std::less<>>;

// Merges several lambdas into one visitor for std::visit. A lambda for the exact node type wins
// over the generic const auto& one, so a node type without its own lambda falls silently into the
// generic one. A new statement type that holds expressions, blocks or names must therefore be
// added to each visitor concerned, or the check never sees them.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The expressions a statement holds directly, in payload order (those of a
// statement list's parts included; not those of nested blocks).
void statement_expressions(const VbaStmt& stmt, std::vector<const VbaExpr*>& out) {
  // An optional part that the source leaves out is a null pointer and is dropped here, so the
  // users of out can dereference every entry.
  auto add = [&](const VbaExprPtr& e) {
    if (e) out.push_back(e.get());
  };
  auto add_all = [&](const VbaExprList& list) {
    for (const VbaExprPtr& e : list) add(e);
  };
  auto add_bounds = [&](const std::vector<VbaDimBound>& bounds) {
    for (const VbaDimBound& b : bounds) {
      add(b.upper);
      add(b.lower);
    }
  };
  using S = VbaStmt;
  std::visit(
      Overloaded{
          [&](const S::Assign& n) { add(n.value); },
          [&](const S::CellsWrite& n) { add(n.row), add(n.col), add(n.value); },
          [&](const S::SetApplicationProperty& n) { add(n.value); },
          [&](const S::RangeWrite& n) { add(n.value); },
          [&](const S::Paste& n) { add(n.transpose); },
          [&](const S::SheetPaste& n) { add(n.sheet); },
          [&](const S::SheetProtect& n) { add(n.sheet), add(n.user_interface_only); },
          [&](const S::RangeOffsetWrite& n) { add(n.row_offset), add(n.col_offset), add(n.value); },
          [&](const S::RowsColumnsDelete& n) { add(n.index); },
          [&](const S::RowsColumnsInsert& n) { add(n.index); },
          [&](const S::RangeAutoFilter& n) { add(n.field), add(n.criteria1); },
          [&](const S::SheetCellsWrite& n) { add(n.sheet), add(n.row), add(n.col), add(n.value); },
          [&](const S::SheetRangeWrite& n) { add(n.sheet), add(n.value); },
          [&](const S::WorksheetDelete& n) { add(n.sheet); },
          [&](const S::For& n) { add(n.start), add(n.end), add(n.step); },
          [&](const S::If& n) { add(n.condition); },
          [&](const S::DoLoop& n) {
            if (n.pre) add(n.pre->condition);
            if (n.post) add(n.post->condition);
          },
          [&](const S::SelectCase& n) {
            add(n.selector);
            // Only the values the arms test are taken here; the bodies of the arms come from
            // child_blocks.
            for (const VbaCaseArm& arm : n.arms) {
              for (const CaseItem& item : arm.items) {
                std::visit(Overloaded{[&](const CaseItem::Value& v) { add(v.value); },
                                      [&](const CaseItem::Range& r) { add(r.low), add(r.high); },
                                      [&](const CaseItem::Is& i) { add(i.value); }},
                           item.item);
              }
            }
          },
          [&](const S::ErrRaise& n) {
            add(n.number), add(n.source), add(n.description), add(n.help_file), add(n.help_context);
          },
          [&](const S::Call& n) { add_all(n.args); },
          [&](const S::DimArray& n) { add_bounds(n.bounds); },
          [&](const S::ReDim& n) { add_bounds(n.bounds); },
          [&](const S::IndexAssign& n) { add_all(n.indices), add(n.value); },
          [&](const S::With& n) {
            if (n.target) {
              if (const auto* cells = std::get_if<VbaWithTarget::Cells>(&n.target->target)) {
                add(cells->row), add(cells->col);
              }
            }
          },
          [&](const S::ObjectAssign& n) {
            if (const auto* cells = std::get_if<VbaPropertyTarget::Cells>(&n.target.target)) {
              add(cells->row), add(cells->col);
            }
            add(n.value);
          },
          [&](const S::MsgBox& n) { add(n.prompt); },
          [&](const S::ObjectVarAssign& n) { add(n.value); },
          [&](const S::DimTypedArray& n) { add_all(n.dims); },
          [&](const S::StmtList& n) {
            // The parts of a statement list are flattened into the same vector, because
            // child_blocks does not report a list as a nested block.
            for (const VbaStmt& part : n.stmts) statement_expressions(part, out);
          },
          [&](const S::FieldAssign& n) { add(n.value); },
          [&](const S::IndexedFieldAssign& n) { add_all(n.indices), add(n.value); },
          [&](const auto&) {},
      },
      stmt.node());
}

// The nested blocks of a statement, in order.
void child_blocks(const VbaStmt& stmt, std::vector<const VbaBlock*>& out) {
  using S = VbaStmt;
  // The pointers lead into the statement itself, so the module must stay alive and unchanged while
  // they are used. Empty bodies, such as that of a missing Else, are passed on too and cost the
  // walk nothing.
  std::visit(Overloaded{
                 [&](const S::WithSheet& n) { out.push_back(&n.body); },
                 [&](const S::For& n) { out.push_back(&n.body); },
                 [&](const S::ForEach& n) { out.push_back(&n.body); },
                 [&](const S::DoLoop& n) { out.push_back(&n.body); },
                 [&](const S::With& n) { out.push_back(&n.body); },
                 [&](const S::If& n) { out.push_back(&n.then_body), out.push_back(&n.else_body); },
                 [&](const S::SelectCase& n) {
                   for (const VbaCaseArm& arm : n.arms) out.push_back(&arm.body);
                   out.push_back(&n.else_body);
                 },
                 [&](const auto&) {},
             },
             stmt.node());
}

// Every Call node of an expression, depth first, a call before the calls in
// its arguments.
void collect_calls(const VbaExpr& expr, std::vector<const VbaExpr::Call*>& out) {
  // The outer call goes first so that for f(g(1)), with both names unknown, the failure names f.
  if (const auto* call = expr.get_if<VbaExpr::Call>()) out.push_back(call);
  // Kinds not listed count as leaves. A new expression kind with operands has to join the list, or
  // the calls inside it go unchecked.
  switch (expr.kind()) {
    case VbaExprKind::Binary: case VbaExprKind::Neg: case VbaExprKind::Not:
    case VbaExprKind::CellsRead: case VbaExprKind::Call: case VbaExprKind::RangeOffsetRead:
    case VbaExprKind::CellsFind: case VbaExprKind::SheetCellsRead: case VbaExprKind::SheetRangeRead:
    case VbaExprKind::WorkbookSheetRef: case VbaExprKind::CellsEnd: case VbaExprKind::IndexedMember: {
      std::vector<const VbaExpr*> children;
      expr.children(children);
      for (const VbaExpr* child : children) collect_calls(*child, out);
      break;
    }
    default: break;
  }
}

// Adds the names a statement makes known to its procedure. An assignment, a loop variable or a
// With target counts as much as a Dim, since VBA lets variables appear without declaration. It
// matters because an indexed read looks like a call: after a(1) = 5, the expression a(1) is
// accepted only because "a" was recorded here.
void add_declared_name(const VbaStmt& stmt, NameSet& names) {
  using S = VbaStmt;
  std::visit(Overloaded{
                 [&](const S::Assign& n) { names.insert(n.name); },
                 [&](const S::Dim& n) { names.insert(n.name); },
                 [&](const S::DimArray& n) { names.insert(n.name); },
                 [&](const S::ReDim& n) { names.insert(n.name); },
                 [&](const S::IndexAssign& n) { names.insert(n.name); },
                 [&](const S::ObjectVarAssign& n) { names.insert(n.var); },
                 [&](const S::DimAs& n) { names.insert(n.name); },
                 [&](const S::DimTypedArray& n) { names.insert(n.name); },
                 [&](const S::FieldAssign& n) { names.insert(n.var); },
                 [&](const S::IndexedFieldAssign& n) { names.insert(n.name); },
                 [&](const S::Set& n) { names.insert(n.name); },
                 [&](const S::For& n) { names.insert(n.var); },
                 [&](const S::ForEach& n) { names.insert(n.var); },
                 [&](const S::With& n) {
                   if (n.target) {
                     if (const auto* name = std::get_if<VbaWithTarget::Name>(&n.target->target)) {
                       names.insert(name->name);
                     }
                   }
                 },
                 [&](const S::StmtList& n) {
                   for (const VbaStmt& part : n.stmts) add_declared_name(part, names);
                 },
                 [&](const auto&) {},
             },
             stmt.node());
}

// An interrupt point every few hundred statements a walk visits.
Status walk_step(std::uint32_t& steps) {
  // The mask lets through steps 256, 512 and so on. The counter may overflow harmlessly, because
  // its range is a multiple of 256.
  if ((++steps & 255u) != 0) return {};
  return interrupt_point();
}

// Runs over the whole procedure before any statement is checked, so a name may be used above the
// statement that declares it. The step counter is the caller's, shared by all levels of the
// recursion, so many small blocks also add up to an interrupt point.
Status collect_declared_names(const VbaBlock& block, NameSet& names, std::uint32_t& steps) {
  std::vector<const VbaBlock*> children;
  for (const VbaSpannedStmt& s : block) {
    QV_TRY(walk_step(steps));
    add_declared_name(s.stmt, names);
    children.clear();
    child_blocks(s.stmt, children);
    for (const VbaBlock* child : children) QV_TRY(collect_declared_names(*child, names, steps));
  }
  return {};
}

// Checks procedures one after another with the same object, so what one learns about the built-ins
// serves the next. It keeps a reference to the module, which must outlive it. check_block relies
// on the sets that check_procedure fills beforehand.
class ModuleCheck {
 public:
  explicit ModuleCheck(const VbaModule& module) : module_(module) {}

  Status check_procedure(const VbaProcedure& proc) {
    known_.clear();
    known_.insert(proc.params.begin(), proc.params.end());
    // A VBA Function returns its result by assigning to its own name, so inside the body that name
    // is known like a variable.
    known_.insert(proc.name);
    QV_TRY(collect_declared_names(proc.body, known_, steps_));
    top_labels_.clear();
    for (const VbaSpannedStmt& s : proc.body) {
      QV_TRY(walk_step(steps_));
      // Only labels directly in the body are kept; one inside an If or a loop does not qualify for
      // On Error GoTo, however deep that statement itself stands.
      if (const auto* label = s.stmt.get_if<VbaStmt::Label>()) top_labels_.insert(label->name);
    }
    enclosing_.clear();
    return check_block(proc.body);
  }

 private:
  Status check_block(const VbaBlock& block) {
    enclosing_.push_back(&block);
    // The status is held in a variable instead of going through QV_TRY, so that the block is
    // popped on failure as well.
    Status status = check_statements(block);
    enclosing_.pop_back();
    return status;
  }

  // Searches the direct statements of every open block, whether the label stands before or after
  // the jump. For a GoTo in a loop inside a Then branch these are the loop body, the Then branch
  // and the procedure body; a label in the Else branch is not found, because that block is not on
  // the stack.
  bool label_reachable(const std::string& label) const {
    for (const VbaBlock* block : enclosing_) {
      for (const VbaSpannedStmt& s : *block) {
        const auto* l = s.stmt.get_if<VbaStmt::Label>();
        if (l != nullptr && l->name == label) return true;
      }
    }
    return false;
  }

  // Each statement is judged in three steps: its own jump or call, then the calls in its
  // expressions, then its nested blocks. The order decides which of several problems is reported.
  // The vectors are cleared and reused to spare an allocation per statement.
  Status check_statements(const VbaBlock& block) {
    std::vector<const VbaExpr*> exprs;
    std::vector<const VbaExpr::Call*> calls;
    std::vector<const VbaBlock*> children;
    for (const VbaSpannedStmt& s : block) {
      QV_TRY(walk_step(steps_));
      const VbaStmt& stmt = s.stmt;
      if (const auto* on_error = stmt.get_if<VbaStmt::OnErrorGoTo>()) {
        if (!top_labels_.contains(on_error->label)) {
          return fail("On Error GoTo: label '" + on_error->label + "' not found");
        }
      } else if (const auto* go = stmt.get_if<VbaStmt::GoTo>()) {
        if (!label_reachable(go->label)) return fail("GoTo: label '" + go->label + "' not found");
      } else if (const auto* call = stmt.get_if<VbaStmt::Call>()) {
        if (!known_callable(call->name)) return fail("Sub/Function '" + call->name + "' not found");
        // A name the procedure declares itself takes precedence over a module procedure of the
        // same name, so its argument count is not compared.
        if (!known_.contains(call->name)) QV_TRY(check_arity(call->name, call->args.size()));
      }
      exprs.clear();
      statement_expressions(stmt, exprs);
      for (const VbaExpr* e : exprs) {
        calls.clear();
        collect_calls(*e, calls);
        for (const VbaExpr::Call* c : calls) QV_TRY(check_call_expression(*c));
      }
      children.clear();
      child_blocks(stmt, children);
      for (const VbaBlock* child : children) QV_TRY(check_block(*child));
    }
    return {};
  }

  Status check_call_expression(const VbaExpr::Call& call) {
    if (!known_callable(call.name)) {
      // known_callable has just probed this name, so the answer comes from the cache. It carries
      // the built-in's own wording, which can say more than that the name is unknown.
      const std::optional<std::string> refusal = builtin_refusal(call.name);
      if (refusal) return fail(*refusal);
      return fail("Unknown VBA function: '" + call.name + "'");
    }
    // A name of the procedure itself indexes an array variable.
    if (known_.contains(call.name)) return {};
    return check_arity(call.name, call.args.size());
  }

  // Demands an exact match with the parameter list. A null proc means the name is not a procedure
  // of the module but a built-in, whose argument count is not judged here.
  Status check_arity(const std::string& name, std::size_t count) const {
    const VbaProcedure* proc = first_procedure(name);
    if (proc == nullptr || proc->params.size() == count) return {};
    return fail("'" + name + "' expects " + std::to_string(proc->params.size()) + " argument(s), got " +
                std::to_string(count));
  }

  // Subs are searched before Functions and the first match wins, so with duplicate names the
  // argument count is held against the earliest one. The comparison is exact, including letter
  // case.
  const VbaProcedure* first_procedure(const std::string& name) const {
    for (const VbaProcedure& p : module_.subs) {
      if (p.name == name) return &p;
    }
    for (const VbaProcedure& p : module_.functions) {
      if (p.name == name) return &p;
    }
    return nullptr;
  }

  // The probe of the built-ins stands last because it calls one; the short circuit spares it for
  // names the procedure or the module already explains.
  bool known_callable(const std::string& name) {
    return known_.contains(name) || first_procedure(name) != nullptr || builtin_exists(name);
  }

  // The message of the built-in called with no arguments; none when that
  // call succeeds.
  std::optional<std::string> builtin_refusal(const std::string& name) {
    auto it = probes_.find(name);
    if (it != probes_.end()) return it->second;
    std::optional<std::string> refusal;
    // Range reads the workbook: the interpreter serves it itself.
    if (name != "range") {
      // This is a real call: a built-in that needs no arguments runs here once, and one that needs
      // some fails with a message that builtin_exists then interprets.
      Result<Value> probe = call_builtin_values(name, {});
      if (!probe) refusal = probe.error().message;
    }
    // Success is stored too, as an empty optional, so a name is probed at most once per module.
    probes_.emplace(name, refusal);
    return refusal;
  }

  bool builtin_exists(const std::string& name) {
    const std::optional<std::string> refusal = builtin_refusal(name);
    if (!refusal) return true;
    // An arity or argument failure proves the built-in is there.
    return !refusal->starts_with("Unknown VBA function: '") && !refusal->ends_with("is not implemented");
  }

  const VbaModule& module_;
  // Parameters, own name and declared names of the procedure being checked.
  NameSet known_;
  NameSet top_labels_;
  // The open blocks, outermost first; the last one holds the statement being checked.
  std::vector<const VbaBlock*> enclosing_;
  // A missing key means not probed yet; an empty optional means the call without arguments
  // succeeded.
  FlatMap<std::string, std::optional<std::string>> probes_;
  std::uint32_t steps_ = 0;
};

}  // namespace

// Stops at the first failure, so later procedures stay unchecked; a module without procedures
// passes.
Status validate_module(const VbaModule& module) {
  ModuleCheck check(module);
  for (const VbaProcedure& proc : module.subs) QV_TRY(check.check_procedure(proc));
  for (const VbaProcedure& proc : module.functions) QV_TRY(check.check_procedure(proc));
  return {};
}

}  // namespace quarvid::vba

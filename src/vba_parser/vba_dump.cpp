/*
 * Turns parsed VBA trees into text in one pass, with every piece appended to a single string. Each
 * public function makes a fresh Dumper, lets it walk the tree it was given and moves the finished
 * string out. The walk picks its output by variant alternative: statements call into blocks,
 * object expressions and value expressions, and blocks call back into statements. Field order,
 * brackets and separators are fixed in code, so equal trees give equal text, and changing any of
 * them changes existing dumps.
 */
#include "vba_parser/vba_dump.h"

#include <type_traits>

#include "types/number_text.h"
#include "types/value.h"

namespace quarvid {

namespace {

// Holds the output and the recursive walk. The methods only append and never reset or look back,
// so their call order is the text order. A caller that wants several pieces in one string keeps
// using the same Dumper, as dump_module does through dump_procedure.
class Dumper {
 public:
  std::string out;

  // For free text such as string literals, addresses and warnings. Quoting keeps commas, brackets
  // or a lone "-" inside the text apart from the dump's own punctuation.
  void text(std::string_view s) { append_debug_quote(out, s); }
  // Appends without quoting, so it is meant for identifiers, node kinds and operator names, which
  // hold none of the dump's punctuation.
  void word(std::string_view s) { out.append(s); }
  // Lower-case on purpose: node flags read true/false, while a VBA Bool literal is written
  // True/False by expr, so the two can be told apart.
  void flag(bool b) { out.append(b ? "true" : "false"); }
  void sep() { out.append(", "); }

  void names(const NameList& list) {
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The separator goes before every item but the first, so an empty list gives "[]" and there
      // is no trailing comma.
      if (i) sep();
      word(list[i]);
    }
    out.push_back(']');
  }

  void exprs(const VbaExprList& list) {
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) sep();
      expr(list[i]);
    }
    out.push_back(']');
  }

  // A null pointer stands for a field that was not given. It still prints "-", so the fields after
  // it keep their positions.
  void expr(const VbaExprPtr& e) {
    if (e) expr(*e);
    else out.push_back('-');
  }

  // Kind(a, b, ...): `fields` writes the fields with sep() between them.
  template <typename F>
  void node(std::string_view kind, F&& fields) {
    word(kind);
    out.push_back('(');
    // The callback runs here, before node returns, so callers may capture locals and loop indices
    // by reference. Because it writes to the same buffer, nested nodes land between this pair of
    // brackets.
    fields();
    out.push_back(')');
  }

  // Recurses once per tree level. For parsed trees the depth is limited by kMaxVbaNesting; this
  // walk keeps no count of its own.
  void expr(const VbaExpr& e) {
    std::visit(
        [&](const auto& n) {
          using T = std::remove_cvref_t<decltype(n)>;
          // T must have const and the reference stripped, since n is a const reference and
          // is_same_v would otherwise match no branch. The chain is resolved at compile time for
          // each alternative, so a branch may use fields that only its own type has.
          if constexpr (std::is_same_v<T, VbaExpr::Int>) {
            out.append(std::to_string(n.value));
          } else if constexpr (std::is_same_v<T, VbaExpr::Float>) {
            append_float_debug_text(out, n.value);
          } else if constexpr (std::is_same_v<T, VbaExpr::Str>) {
            text(n.text);
          } else if constexpr (std::is_same_v<T, VbaExpr::Bool>) {
            word(n.value ? "True" : "False");
          } else if constexpr (std::is_same_v<T, VbaExpr::Var>) {
            word(n.name);
          } else if constexpr (std::is_same_v<T, VbaExpr::Date>) {
            out.push_back('#');
            out.append(serial_to_date_text(n.serial));
            out.push_back('#');
          } else if constexpr (std::is_same_v<T, VbaExpr::Binary>) {
            // The operator name serves as the node kind, so a - b - c, nested to the left, prints
            // as Sub(Sub(a, b), c). The comma operator evaluates left to right, which guarantees
            // the output order here and in the other field lists.
            node(bin_op_name(n.op), [&] { expr(n.lhs), sep(), expr(n.rhs); });
          } else if constexpr (std::is_same_v<T, VbaExpr::Neg>) {
            node("Neg", [&] { expr(n.operand); });
          } else if constexpr (std::is_same_v<T, VbaExpr::Not>) {
            node("Not", [&] { expr(n.operand); });
          } else if constexpr (std::is_same_v<T, VbaExpr::CellsRead>) {
            node("CellsRead", [&] { expr(n.row), sep(), expr(n.col); });
          } else if constexpr (std::is_same_v<T, VbaExpr::Call>) {
            node("Call", [&] { word(n.name), sep(), exprs(n.args); });
          } else if constexpr (std::is_same_v<T, VbaExpr::RangeRead>) {
            node("RangeRead", [&] { text(n.address); });
          } else if constexpr (std::is_same_v<T, VbaExpr::RangeOffsetRead>) {
            node("RangeOffsetRead", [&] { text(n.address), sep(), expr(n.row_offset), sep(), expr(n.col_offset); });
          } else if constexpr (std::is_same_v<T, VbaExpr::CellsFind>) {
            node("CellsFind", [&] { expr(n.what), sep(), flag(n.want_row); });
          } else if constexpr (std::is_same_v<T, VbaExpr::SheetCellsRead>) {
            node("SheetCellsRead", [&] { expr(n.sheet), sep(), expr(n.row), sep(), expr(n.col); });
          } else if constexpr (std::is_same_v<T, VbaExpr::SheetRangeRead>) {
            node("SheetRangeRead", [&] { expr(n.sheet), sep(), text(n.address); });
          } else if constexpr (std::is_same_v<T, VbaExpr::WorkbookSheetRef>) {
            node("WorkbookSheetRef", [&] { expr(n.book), sep(), expr(n.sheet); });
          } else if constexpr (std::is_same_v<T, VbaExpr::RowsCount>) {
            // Kinds without fields are written bare, with no brackets. They stay distinct from
            // variables because VbaExpr keeps names in lower case: a variable would read
            // rowscount.
            word("RowsCount");
          } else if constexpr (std::is_same_v<T, VbaExpr::ColumnsCount>) {
            word("ColumnsCount");
          } else if constexpr (std::is_same_v<T, VbaExpr::CellsEnd>) {
            node("CellsEnd", [&] {
              expr(n.row), sep(), expr(n.col), sep();
              // direction is a std::uint8_t. to_string promotes it to int and yields a digit,
              // whereas appending it directly would put a raw byte in the output.
              out.append(std::to_string(n.direction));
              sep(), flag(n.want_column);
            });
          } else if constexpr (std::is_same_v<T, VbaExpr::ActiveSheetName>) {
            word("ActiveSheetName");
          } else if constexpr (std::is_same_v<T, VbaExpr::ObjectName>) {
            node("ObjectName", [&] { word(n.variable); });
          } else if constexpr (std::is_same_v<T, VbaExpr::IsNothing>) {
            node("IsNothing", [&] { word(n.variable); });
          } else if constexpr (std::is_same_v<T, VbaExpr::WithMember>) {
            node("WithMember", [&] { names(n.path); });
          } else if constexpr (std::is_same_v<T, VbaExpr::Member>) {
            node("Member", [&] { word(n.object), sep(), word(n.member); });
          } else if constexpr (std::is_same_v<T, VbaExpr::MemberPath>) {
            node("MemberPath", [&] { word(n.object), sep(), names(n.path); });
          } else if constexpr (std::is_same_v<T, VbaExpr::IndexedMember>) {
            node("IndexedMember", [&] { word(n.name), sep(), exprs(n.indices), sep(), word(n.member); });
          } else if constexpr (std::is_same_v<T, VbaExpr::ErrNumber>) {
            word("ErrNumber");
          } else if constexpr (std::is_same_v<T, VbaExpr::ErrDescription>) {
            word("ErrDescription");
          } else if constexpr (std::is_same_v<T, VbaExpr::ErrSource>) {
            word("ErrSource");
          } else if constexpr (std::is_same_v<T, VbaExpr::ErrHelpFile>) {
            word("ErrHelpFile");
          } else if constexpr (std::is_same_v<T, VbaExpr::ErrHelpContext>) {
            word("ErrHelpContext");
          } else {
            // The condition depends on T, so it is checked only if some alternative reaches this
            // branch. Adding a kind to VbaExpr::Node therefore stops the build until it gets a
            // branch above; stmt ends the same way.
            static_assert(sizeof(T) == 0, "every expression kind is dumped");
          }
        },
        e.node());
  }

  // Has no "-" form, unlike expr: the pointer must not be null. VbaObjectExpr's constructor sets
  // the same condition for union parts and bases, as it reads their height.
  void object(const VbaObjectExprPtr& o) { object(*o); }
  void object(const VbaObjectExpr& o) {
    std::visit(
        [&](const auto& n) {
          using T = std::remove_cvref_t<decltype(n)>;
          if constexpr (std::is_same_v<T, VbaObjectExpr::Range>) {
            node("Range", [&] { text(n.address); });
          } else if constexpr (std::is_same_v<T, VbaObjectExpr::Var>) {
            word(n.name);
          } else if constexpr (std::is_same_v<T, VbaObjectExpr::Union>) {
            // Parts are objects themselves and may nest, for example Union([Range("A1"), Areas(r,
            // 2)]).
            node("Union", [&] {
              out.push_back('[');
              for (std::size_t i = 0; i < n.parts.size(); ++i) {
                if (i) sep();
                object(n.parts[i]);
              }
              out.push_back(']');
            });
          } else if constexpr (std::is_same_v<T, VbaObjectExpr::Areas>) {
            node("Areas", [&] { object(n.base), sep(), expr(n.index); });
          } else {
            // This last branch takes whatever alternative is left and does not check its type. A
            // new object kind needs its own branch before it, or it would be printed under this
            // name if it also has a base. case_item, with_target and property_target end the same
            // way.
            node("SpecialCellsVisible", [&] { object(n.base); });
          }
        },
        o.node());
  }

  // An absent value prints a bare "-", while a present value of "-" is quoted, so the two cannot
  // be confused.
  void opt_text(const std::optional<std::string>& s) {
    if (s) text(*s);
    else out.push_back('-');
  }

  void condition(const std::optional<VbaLoopCondition>& c) {
    if (!c) {
      out.push_back('-');
      return;
    }
    // The loop sense becomes the node kind, so the same test x reads Until(x) or While(x) and
    // needs no extra flag.
    node(c->until ? "Until" : "While", [&] { expr(c->condition); });
  }

  void bounds(const std::vector<VbaDimBound>& list) {
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) sep();
      // A missing lower bound is left out and not written as "-", which shows that the source gave
      // none: bounds (1 To 5, 3) print as [1 To 5, 3]. The Option Base that applies then appears
      // only in the module header.
      if (list[i].lower) {
        expr(list[i].lower);
        out.append(" To ");
      }
      expr(list[i].upper);
    }
    out.push_back(']');
  }

  void case_item(const CaseItem& item) {
    std::visit(
        [&](const auto& n) {
          using T = std::remove_cvref_t<decltype(n)>;
          if constexpr (std::is_same_v<T, CaseItem::Value>) {
            node("Value", [&] { expr(n.value); });
          } else if constexpr (std::is_same_v<T, CaseItem::Range>) {
            node("Range", [&] { expr(n.low), sep(), expr(n.high); });
          } else {
            // The comparison is written by its operator name, so Case Is > 5 gives Is(Gt, 5).
            node("Is", [&] { word(bin_op_name(n.op)), sep(), expr(n.value); });
          }
        },
        item.item);
  }

  // An absent target prints "-" so that the body remains the second field of With.
  void with_target(const std::optional<VbaWithTarget>& target) {
    if (!target) {
      out.push_back('-');
      return;
    }
    std::visit(
        [&](const auto& n) {
          using T = std::remove_cvref_t<decltype(n)>;
          if constexpr (std::is_same_v<T, VbaWithTarget::Object>) {
            node("Object", [&] { object(n.object); });
          } else if constexpr (std::is_same_v<T, VbaWithTarget::Cells>) {
            node("Cells", [&] { expr(n.row), sep(), expr(n.col); });
          } else {
            node("Name", [&] { word(n.name); });
          }
        },
        target->target);
  }

  void property_target(const VbaPropertyTarget& target) {
    std::visit(
        [&](const auto& n) {
          using T = std::remove_cvref_t<decltype(n)>;
          if constexpr (std::is_same_v<T, VbaPropertyTarget::Range>) {
            node("Range", [&] { text(n.address), sep(), names(n.path); });
          } else if constexpr (std::is_same_v<T, VbaPropertyTarget::With>) {
            node("With", [&] { names(n.path); });
          } else {
            // The property path comes before the row and column here, while the Range form puts
            // its address before the path.
            node("Cells", [&] { names(n.path), sep(), expr(n.row), sep(), expr(n.col); });
          }
        },
        target.target);
  }

  // Writes the whole block on one line, for example [@0-5 Assign(x, 1); @7-14 ExitSub]. Statements
  // are parted by "; " because ", " already separates fields. An empty block gives "[]".
  void block(const VbaBlock& b, bool with_spans) {
    out.push_back('[');
    bool first = true;
    for (const VbaSpannedStmt& s : b) {
      if (!first) out.append("; ");
      first = false;
      if (with_spans) span(s);
      // The flag is passed on so that blocks nested in this statement show spans too, or none at
      // all.
      stmt(s.stmt, with_spans);
    }
    out.push_back(']');
  }

  // The trailing space belongs to the prefix, so the statement text can follow directly: start 12
  // and end 20 give "@12-20 ".
  void span(const VbaSpannedStmt& s) {
    out.push_back('@');
    out.append(std::to_string(s.start));
    out.push_back('-');
    out.append(std::to_string(s.end));
    out.push_back(' ');
  }

  // Never writes the span of s itself, since a VbaStmt does not carry one; block and
  // dump_procedure do that from the VbaSpannedStmt around it. The spans argument matters only for
  // statements that contain others.
  void stmt(const VbaStmt& s, bool spans = false) {
    using S = VbaStmt;
    std::visit(
        [&](const auto& n) {
          using T = std::remove_cvref_t<decltype(n)>;
          if constexpr (std::is_same_v<T, S::Assign>) {
            node("Assign", [&] { word(n.name), sep(), expr(n.value); });
          } else if constexpr (std::is_same_v<T, S::CellsWrite>) {
            node("CellsWrite", [&] { expr(n.row), sep(), expr(n.col), sep(), expr(n.value); });
          } else if constexpr (std::is_same_v<T, S::SetCalculation>) {
            node("SetCalculation", [&] { flag(n.manual); });
          } else if constexpr (std::is_same_v<T, S::SetApplicationProperty>) {
            node("SetApplicationProperty", [&] { word(n.property), sep(), expr(n.value); });
          } else if constexpr (std::is_same_v<T, S::RangeWrite>) {
            node("RangeWrite", [&] { text(n.address), sep(), expr(n.value), sep(), flag(n.is_formula); });
          } else if constexpr (std::is_same_v<T, S::RangeCopy>) {
            node("RangeCopy", [&] { text(n.source), sep(), opt_text(n.destination); });
          } else if constexpr (std::is_same_v<T, S::ObjectCopy>) {
            node("ObjectCopy", [&] { word(n.var), sep(), opt_text(n.destination); });
          } else if constexpr (std::is_same_v<T, S::Set>) {
            node("Set", [&] { word(n.name), sep(), object(n.object); });
          } else if constexpr (std::is_same_v<T, S::Paste>) {
            node("Paste", [&] { text(n.address), sep(), expr(n.transpose); });
          } else if constexpr (std::is_same_v<T, S::SheetPaste>) {
            node("SheetPaste", [&] { text(n.address), sep(), expr(n.sheet); });
          } else if constexpr (std::is_same_v<T, S::SheetProtect>) {
            node("SheetProtect", [&] { expr(n.sheet), sep(), expr(n.user_interface_only), sep(), flag(n.protect); });
          } else if constexpr (std::is_same_v<T, S::RangeClear>) {
            node("RangeClear", [&] { text(n.address), sep(), flag(n.contents_only); });
          } else if constexpr (std::is_same_v<T, S::RangeOffsetWrite>) {
            node("RangeOffsetWrite", [&] {
              text(n.address), sep(), expr(n.row_offset), sep(), expr(n.col_offset), sep(), expr(n.value);
            });
          } else if constexpr (std::is_same_v<T, S::RangeDelete>) {
            node("RangeDelete", [&] { text(n.address), sep(), flag(n.columns); });
          } else if constexpr (std::is_same_v<T, S::RangeInsert>) {
            node("RangeInsert", [&] { text(n.address), sep(), flag(n.columns); });
          } else if constexpr (std::is_same_v<T, S::RowsColumnsDelete>) {
            node("RowsColumnsDelete", [&] { expr(n.index), sep(), flag(n.columns); });
          } else if constexpr (std::is_same_v<T, S::RowsColumnsInsert>) {
            node("RowsColumnsInsert", [&] { expr(n.index), sep(), flag(n.columns); });
          } else if constexpr (std::is_same_v<T, S::RangeSort>) {
            node("RangeSort", [&] {
              text(n.address), sep();
              out.append(std::to_string(n.key_col));
              sep(), flag(n.descending), sep(), flag(n.header);
            });
          } else if constexpr (std::is_same_v<T, S::RangeAutoFilter>) {
            node("RangeAutoFilter", [&] { text(n.address), sep(), expr(n.field), sep(), expr(n.criteria1); });
          } else if constexpr (std::is_same_v<T, S::RangeName>) {
            node("RangeName", [&] { text(n.address), sep(), text(n.name); });
          } else if constexpr (std::is_same_v<T, S::SheetCellsWrite>) {
            node("SheetCellsWrite", [&] { expr(n.sheet), sep(), expr(n.row), sep(), expr(n.col), sep(), expr(n.value); });
          } else if constexpr (std::is_same_v<T, S::SheetRangeWrite>) {
            // The address precedes the sheet, whereas SheetRangeRead writes the sheet first. For
            // A1 on sheet S the read is SheetRangeRead("S", "A1") and the write starts
            // SheetRangeWrite("A1", "S".
            node("SheetRangeWrite", [&] {
              text(n.address), sep(), expr(n.sheet), sep(), expr(n.value), sep(), flag(n.is_formula);
            });
          } else if constexpr (std::is_same_v<T, S::WithSheet>) {
            node("WithSheet", [&] { text(n.sheet), sep(), block(n.body, spans); });
          } else if constexpr (std::is_same_v<T, S::WorksheetsAdd>) {
            word("WorksheetsAdd");
          } else if constexpr (std::is_same_v<T, S::WorksheetDelete>) {
            node("WorksheetDelete", [&] { expr(n.sheet); });
          } else if constexpr (std::is_same_v<T, S::For>) {
            node("For", [&] {
              // A null step prints "-", so a loop from 1 to 10 without one reads For(i, 1, 10, -,
              // [...]) and the body is still the fifth field.
              word(n.var), sep(), expr(n.start), sep(), expr(n.end), sep(), expr(n.step), sep();
              block(n.body, spans);
            });
          } else if constexpr (std::is_same_v<T, S::ForEach>) {
            node("ForEach", [&] { word(n.var), sep(), text(n.address), sep(), block(n.body, spans); });
          } else if constexpr (std::is_same_v<T, S::If>) {
            // Both bodies are always written, so an empty else_body shows as "[]" and not as "-".
            node("If", [&] {
              expr(n.condition), sep(), block(n.then_body, spans), sep(), block(n.else_body, spans);
            });
          } else if constexpr (std::is_same_v<T, S::DoLoop>) {
            // Both condition slots are always written, so the place of the test stays visible:
            // only pre set gives DoLoop(While(x), -, [...]), only post set gives DoLoop(-,
            // While(x), [...]).
            node("DoLoop", [&] { condition(n.pre), sep(), condition(n.post), sep(), block(n.body, spans); });
          } else if constexpr (std::is_same_v<T, S::SelectCase>) {
            // Arms are separated by "; " and the items within an arm by ", ". One arm matching 1
            // or 2 To 3 that exits the sub, with an empty else_body, reads SelectCase(x,
            // [Case([Value(1), Range(2, 3)], [ExitSub])], []).
            node("SelectCase", [&] {
              expr(n.selector), sep();
              out.push_back('[');
              for (std::size_t i = 0; i < n.arms.size(); ++i) {
                if (i) out.append("; ");
                node("Case", [&] {
                  out.push_back('[');
                  for (std::size_t j = 0; j < n.arms[i].items.size(); ++j) {
                    if (j) sep();
                    case_item(n.arms[i].items[j]);
                  }
                  out.push_back(']');
                  sep(), block(n.arms[i].body, spans);
                });
              }
              out.push_back(']');
              sep(), block(n.else_body, spans);
            });
          } else if constexpr (std::is_same_v<T, S::ExitFor>) {
            word("ExitFor");
          } else if constexpr (std::is_same_v<T, S::ExitDo>) {
            word("ExitDo");
          } else if constexpr (std::is_same_v<T, S::ExitSub>) {
            word("ExitSub");
          } else if constexpr (std::is_same_v<T, S::ExitFunction>) {
            word("ExitFunction");
          } else if constexpr (std::is_same_v<T, S::OnError>) {
            node("OnError", [&] { flag(n.resume_next); });
          } else if constexpr (std::is_same_v<T, S::OnErrorGoTo>) {
            node("OnErrorGoTo", [&] { word(n.label); });
          } else if constexpr (std::is_same_v<T, S::ErrClear>) {
            word("ErrClear");
          } else if constexpr (std::is_same_v<T, S::ErrRaise>) {
            // All five fields are written in a fixed order, with "-" for each null one, so a raise
            // with just a number and a description reads ErrRaise(5, -, "x", -, -).
            node("ErrRaise", [&] {
              expr(n.number), sep(), expr(n.source), sep(), expr(n.description), sep(), expr(n.help_file), sep();
              expr(n.help_context);
            });
          } else if constexpr (std::is_same_v<T, S::Label>) {
            node("Label", [&] { word(n.name); });
          } else if constexpr (std::is_same_v<T, S::GoTo>) {
            node("GoTo", [&] { word(n.label); });
          } else if constexpr (std::is_same_v<T, S::Resume>) {
            node("Resume", [&] { flag(n.next); });
          } else if constexpr (std::is_same_v<T, S::Call>) {
            node("Call", [&] { word(n.name), sep(), exprs(n.args); });
          } else if constexpr (std::is_same_v<T, S::Ignored>) {
            word("Ignored");
          } else if constexpr (std::is_same_v<T, S::Dim>) {
            node("Dim", [&] { word(n.name); });
          } else if constexpr (std::is_same_v<T, S::DimArray>) {
            node("DimArray", [&] { word(n.name), sep(), bounds(n.bounds); });
          } else if constexpr (std::is_same_v<T, S::ReDim>) {
            node("ReDim", [&] { word(n.name), sep(), bounds(n.bounds), sep(), flag(n.preserve); });
          } else if constexpr (std::is_same_v<T, S::IndexAssign>) {
            node("IndexAssign", [&] { word(n.name), sep(), exprs(n.indices), sep(), expr(n.value); });
          } else if constexpr (std::is_same_v<T, S::Erase>) {
            node("Erase", [&] { word(n.name); });
          } else if constexpr (std::is_same_v<T, S::With>) {
            node("With", [&] { with_target(n.target), sep(), block(n.body, spans); });
          } else if constexpr (std::is_same_v<T, S::ObjectAssign>) {
            node("ObjectAssign", [&] { property_target(n.target), sep(), expr(n.value); });
          } else if constexpr (std::is_same_v<T, S::MsgBox>) {
            node("MsgBox", [&] { expr(n.prompt); });
          } else if constexpr (std::is_same_v<T, S::ObjectVarAssign>) {
            node("ObjectVarAssign", [&] { word(n.var), sep(), word(n.property), sep(), expr(n.value); });
          } else if constexpr (std::is_same_v<T, S::DimAs>) {
            node("DimAs", [&] { word(n.name), sep(), word(n.type_name); });
          } else if constexpr (std::is_same_v<T, S::DimTypedArray>) {
            // dims is a plain expression list, so it goes through exprs and has no "To" form,
            // unlike the bounds of DimArray and ReDim.
            node("DimTypedArray", [&] { word(n.name), sep(), exprs(n.dims), sep(), word(n.type_name); });
          } else if constexpr (std::is_same_v<T, S::StmtList>) {
            // Looks like a block, but its members are bare statements without spans, so no "@"
            // prefix is written for them even when spans is true. Blocks inside them still show
            // theirs.
            node("StmtList", [&] {
              out.push_back('[');
              for (std::size_t i = 0; i < n.stmts.size(); ++i) {
                if (i) out.append("; ");
                stmt(n.stmts[i], spans);
              }
              out.push_back(']');
            });
          } else if constexpr (std::is_same_v<T, S::FieldAssign>) {
            node("FieldAssign", [&] { word(n.var), sep(), names(n.path), sep(), expr(n.value); });
          } else if constexpr (std::is_same_v<T, S::IndexedFieldAssign>) {
            node("IndexedFieldAssign", [&] {
              word(n.name), sep(), exprs(n.indices), sep(), word(n.member), sep(), expr(n.value);
            });
          } else if constexpr (std::is_same_v<T, S::Skipped>) {
            node("Skipped", [&] { text(n.warning); });
          } else {
            static_assert(sizeof(T) == 0, "every statement kind is dumped");
          }
        },
        s.node());
  }
};

// Writes a header line such as "sub main(a, b)", then one indented line per top-level statement.
// Nested blocks stay on the line of the statement that owns them. It appends to the caller's
// Dumper, so procedures follow each other in one text.
void dump_procedure(Dumper& d, std::string_view kind, const VbaProcedure& p) {
  d.word(kind);
  d.out.push_back(' ');
  d.word(p.name);
  d.out.push_back('(');
  for (std::size_t i = 0; i < p.params.size(); ++i) {
    if (i) d.sep();
    d.word(p.params[i]);
  }
  d.out.append(")\n");
  for (const VbaSpannedStmt& s : p.body) {
    d.out.append("  ");
    d.span(s);
    // Must be true to match the span written just before; the default of stmt would leave nested
    // statements without theirs.
    d.stmt(s.stmt, true);
    d.out.push_back('\n');
  }
}

}  // namespace

std::string dump_expr(const VbaExpr& expr) {
  Dumper d;
  d.expr(expr);
  // The move is needed because out is a member of a local object: returning it plainly would copy
  // the string.
  return std::move(d.out);
}

std::string dump_object_expr(const VbaObjectExpr& object) {
  Dumper d;
  d.object(object);
  return std::move(d.out);
}

// Leaves spans at the default of false, so nested blocks print without positions and the text does
// not change when the same statement moves within the source.
std::string dump_stmt(const VbaStmt& stmt) {
  Dumper d;
  d.stmt(stmt);
  return std::move(d.out);
}

// Gives the bracketed one-line form of block, unlike dump_module, which puts each top-level
// statement on a line of its own.
std::string dump_block(const VbaBlock& block, bool with_spans) {
  Dumper d;
  d.block(block, with_spans);
  return std::move(d.out);
}

// Every section appends to the same Dumper and ends its lines with a newline, so an empty section
// leaves no trace.
std::string dump_module(const VbaModule& module) {
  Dumper d;
  d.out.append("name: ");
  // A module without a name prints "name: -"; a present name is quoted.
  d.opt_text(module.name);
  d.out.append("\noption base: ");
  d.out.append(std::to_string(module.option_base));
  d.out.push_back('\n');
  for (const VbaTypeDef& type : module.types) {
    d.out.append("type ");
    d.word(type.name);
    d.out.push_back('(');
    for (std::size_t i = 0; i < type.fields.size(); ++i) {
      if (i) d.sep();
      // Each field is a pair of name and type name, giving lines such as "type point(x As long, y
      // As long)".
      d.word(type.fields[i].first);
      d.out.append(" As ");
      d.word(type.fields[i].second);
    }
    d.out.append(")\n");
  }
  // All subs come before all functions, so a mixed source order is not kept in the listing; the
  // statement spans still show where each body stood.
  for (const VbaProcedure& sub : module.subs) dump_procedure(d, "sub", sub);
  for (const VbaProcedure& function : module.functions) dump_procedure(d, "function", function);
  for (const ParseWarning& warning : module.warnings) {
    // Repeats the "@start-end " layout by hand, because span accepts only a VbaSpannedStmt. Keep
    // the two in step if the format changes.
    d.out.append("warning @");
    d.out.append(std::to_string(warning.start));
    d.out.push_back('-');
    d.out.append(std::to_string(warning.end));
    d.out.push_back(' ');
    d.text(warning.text);
    d.out.push_back('\n');
  }
  return std::move(d.out);
}

}  // namespace quarvid

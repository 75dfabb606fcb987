// The VBA statement tree: `VbaStmt` (58 kinds), `VbaSpannedStmt` (a statement
// with the character span of its text) and the records statements carry.
//
// The kinds are not a one-to-one image of VBA syntax: the object-model shapes
// the parser understands are lowered into dedicated kinds, and every shape it
// does not support becomes `Skipped` with a warning text. Blocks are shared
// and immutable (`VbaBlock`): copying a statement or a procedure body shares
// its nested blocks and expressions instead of copying them, so an
// interpreter can hold and walk bodies without copying them per call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vba_parser/vba_expr.h"

namespace quarvid {

struct VbaSpannedStmt;

// An ordered list of statements; empty by default.
class VbaBlock {
 public:
  VbaBlock() = default;
  explicit VbaBlock(std::vector<VbaSpannedStmt> stmts);

  const std::vector<VbaSpannedStmt>& stmts() const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  const VbaSpannedStmt& operator[](std::size_t i) const;
  std::vector<VbaSpannedStmt>::const_iterator begin() const;
  std::vector<VbaSpannedStmt>::const_iterator end() const;

 private:
  std::shared_ptr<const std::vector<VbaSpannedStmt>> p_;
};

// The condition of a Do loop, before or after the body.
struct VbaLoopCondition {
  bool until = false;  // Until, else While
  VbaExprPtr condition;
};

// One dimension of Dim or ReDim: «10» (upper only) or «1 To 10».
struct VbaDimBound {
  VbaExprPtr upper;
  VbaExprPtr lower;  // null unless written with To
};

// One condition of a Case line.
struct CaseItem {
  struct Value { VbaExprPtr value; };
  struct Range { VbaExprPtr low; VbaExprPtr high; };
  struct Is { VbaBinOp op; VbaExprPtr value; };  // Eq, Ne, Lt, Le, Gt or Ge
  std::variant<Value, Range, Is> item;
};

struct VbaCaseArm {
  std::vector<CaseItem> items;  // never empty
  VbaBlock body;
};

// What a With-block line «.member ... = expr» assigns to.
struct VbaPropertyTarget {
  // «.Range("a").x.y»: the address as written (without "$"), the members after it.
  struct Range { std::string address; NameList path; };
  // «.a.b»: at least one name.
  struct With { NameList path; };
  // «.Cells(r, c).x»: the members after Cells(...).
  struct Cells { NameList path; VbaExprPtr row; VbaExprPtr col; };
  std::variant<Range, With, Cells> target;
};

// The statement kinds, in their fixed order: the index of VbaStmt::Node.
enum class VbaStmtKind : std::uint8_t {
  Assign, CellsWrite, SetCalculation, SetApplicationProperty, RangeWrite, RangeCopy, ObjectCopy,
  Set, Paste, SheetPaste, SheetProtect, RangeClear, RangeOffsetWrite, RangeDelete, RangeInsert,
  RowsColumnsDelete, RowsColumnsInsert, RangeSort, RangeAutoFilter, RangeName, SheetCellsWrite,
  SheetRangeWrite, WithSheet, WorksheetsAdd, WorksheetDelete, For, ForEach, If, DoLoop,
  SelectCase, ExitFor, ExitDo, ExitSub, ExitFunction, OnError, OnErrorGoTo, ErrClear, ErrRaise,
  Label, GoTo, Resume, Call, Ignored, Dim, DimArray, ReDim, IndexAssign, Erase, With,
  ObjectAssign, MsgBox, ObjectVarAssign, DimAs, DimTypedArray, StmtList, FieldAssign,
  IndexedFieldAssign, Skipped,
};

// Optional expressions are null pointers when absent. Names are lower-case;
// addresses and sheet names come from string literals (addresses without
// their "$" signs).
class VbaStmt {
 public:
  // «name = expr»; «Const name = expr»; a WorksheetFunction statement stores
  // its result in the variable "_".
  struct Assign { std::string name; VbaExprPtr value; };
  struct CellsWrite { VbaExprPtr row; VbaExprPtr col; VbaExprPtr value; };
  struct SetCalculation { bool manual; };
  struct SetApplicationProperty { std::string property; VbaExprPtr value; };
  struct RangeWrite { std::string address; VbaExprPtr value; bool is_formula; };
  struct RangeCopy { std::string source; std::optional<std::string> destination; };
  struct ObjectCopy { std::string var; std::optional<std::string> destination; };
  struct Set { std::string name; VbaObjectExprPtr object; };
  struct Paste { std::string address; VbaExprPtr transpose; };
  struct SheetPaste { std::string address; VbaExprPtr sheet; };
  struct SheetProtect { VbaExprPtr sheet; VbaExprPtr user_interface_only; bool protect; };
  struct RangeClear { std::string address; bool contents_only; };
  struct RangeOffsetWrite { std::string address; VbaExprPtr row_offset; VbaExprPtr col_offset; VbaExprPtr value; };
  struct RangeDelete { std::string address; bool columns; };
  struct RangeInsert { std::string address; bool columns; };
  struct RowsColumnsDelete { VbaExprPtr index; bool columns; };
  struct RowsColumnsInsert { VbaExprPtr index; bool columns; };
  // key_col is a sheet column number (A = 1).
  struct RangeSort { std::string address; std::uint32_t key_col; bool descending; bool header; };
  struct RangeAutoFilter { std::string address; VbaExprPtr field; VbaExprPtr criteria1; };
  struct RangeName { std::string address; std::string name; };
  struct SheetCellsWrite { VbaExprPtr sheet; VbaExprPtr row; VbaExprPtr col; VbaExprPtr value; };
  struct SheetRangeWrite { std::string address; VbaExprPtr sheet; VbaExprPtr value; bool is_formula; };
  struct WithSheet { std::string sheet; VbaBlock body; };  // sheet name lower-cased
  struct WorksheetsAdd {};
  struct WorksheetDelete { VbaExprPtr sheet; };
  struct For { std::string var; VbaExprPtr start; VbaExprPtr end; VbaExprPtr step; VbaBlock body; };
  // The address is upper-cased; empty when the collection is not Range("...").
  struct ForEach { std::string var; std::string address; VbaBlock body; };
  // An ElseIf chain is one nested If, the only statement of else_body.
  struct If { VbaExprPtr condition; VbaBlock then_body; VbaBlock else_body; };
  struct DoLoop { std::optional<VbaLoopCondition> pre; std::optional<VbaLoopCondition> post; VbaBlock body; };
  struct SelectCase { VbaExprPtr selector; std::vector<VbaCaseArm> arms; VbaBlock else_body; };
  struct ExitFor {};
  struct ExitDo {};
  struct ExitSub {};
  struct ExitFunction {};
  struct OnError { bool resume_next; };
  struct OnErrorGoTo { std::string label; };
  struct ErrClear {};
  struct ErrRaise {
    VbaExprPtr number;
    VbaExprPtr source;
    VbaExprPtr description;
    VbaExprPtr help_file;
    VbaExprPtr help_context;
  };
  struct Label { std::string name; };
  struct GoTo { std::string label; };
  struct Resume { bool next; };
  // «Call name(args)», «name(args)», and «name args» / «name» alone.
  struct Call { std::string name; VbaExprList args; };
  struct Ignored {};
  // type_name: the built-in type after As, lower-case; empty when none was written.
  struct Dim { std::string name; std::string type_name = {}; };
  struct DimArray { std::string name; std::vector<VbaDimBound> bounds; std::string type_name = {}; };
  struct ReDim { std::string name; std::vector<VbaDimBound> bounds; bool preserve; };
  struct IndexAssign { std::string name; VbaExprList indices; VbaExprPtr value; };
  struct Erase { std::string name; };
  struct With { std::optional<VbaWithTarget> target; VbaBlock body; };  // no target: not modelled
  struct ObjectAssign { VbaPropertyTarget target; VbaExprPtr value; };
  struct MsgBox { VbaExprPtr prompt; };
  struct ObjectVarAssign { std::string var; std::string property; VbaExprPtr value; };
  struct DimAs { std::string name; std::string type_name; };  // a type that is not built in
  struct DimTypedArray { std::string name; VbaExprList dims; std::string type_name; };
  // «Dim a, b»: Dim, DimArray, DimAs, DimTypedArray or Ignored statements.
  struct StmtList { std::vector<VbaStmt> stmts; };
  struct FieldAssign { std::string var; NameList path; VbaExprPtr value; };  // two names or more
  struct IndexedFieldAssign { std::string name; VbaExprList indices; std::string member; VbaExprPtr value; };
  struct Skipped { std::string warning; };

  using Node = std::variant<
      Assign, CellsWrite, SetCalculation, SetApplicationProperty, RangeWrite, RangeCopy, ObjectCopy,
      Set, Paste, SheetPaste, SheetProtect, RangeClear, RangeOffsetWrite, RangeDelete, RangeInsert,
      RowsColumnsDelete, RowsColumnsInsert, RangeSort, RangeAutoFilter, RangeName, SheetCellsWrite,
      SheetRangeWrite, WithSheet, WorksheetsAdd, WorksheetDelete, For, ForEach, If, DoLoop,
      SelectCase, ExitFor, ExitDo, ExitSub, ExitFunction, OnError, OnErrorGoTo, ErrClear, ErrRaise,
      Label, GoTo, Resume, Call, Ignored, Dim, DimArray, ReDim, IndexAssign, Erase, With,
      ObjectAssign, MsgBox, ObjectVarAssign, DimAs, DimTypedArray, StmtList, FieldAssign,
      IndexedFieldAssign, Skipped>;

  // A default statement is Ignored: it does nothing.
  VbaStmt() : node_(Ignored{}) {}
  // Implicit from any kind: `VbaStmt s = VbaStmt::Label{"again"};`.
  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, VbaStmt> && std::is_constructible_v<Node, T &&>)
  VbaStmt(T&& node) : node_(std::forward<T>(node)) {}

  VbaStmtKind kind() const { return static_cast<VbaStmtKind>(node_.index()); }
  const Node& node() const { return node_; }
  template <typename T>
  const T* get_if() const { return std::get_if<T>(&node_); }
  template <typename T>
  const T& get() const { return std::get<T>(node_); }

  mutable VbaResolved resolved;

 private:
  Node node_;
};

// One statement of a block with its character span: `start` is where its
// first token begins, `end` where the first token after the statement (and
// its line break or colons) begins, or the text length at the end.
struct VbaSpannedStmt {
  VbaStmt stmt;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

inline std::vector<VbaSpannedStmt>::const_iterator VbaBlock::begin() const { return stmts().begin(); }
inline std::vector<VbaSpannedStmt>::const_iterator VbaBlock::end() const { return stmts().end(); }
inline std::size_t VbaBlock::size() const { return p_ ? p_->size() : 0; }
inline const VbaSpannedStmt& VbaBlock::operator[](std::size_t i) const { return (*p_)[i]; }

}  // namespace quarvid

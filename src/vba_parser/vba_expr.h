// The VBA expression tree: value expressions (`VbaExpr`), the range objects of
// Set and With (`VbaObjectExpr`) and the target of a With statement
// (`VbaWithTarget`).
//
// Trees are built once by the parser and never changed: nodes are shared,
// immutable and reference-counted (`VbaExprPtr`), so copying a statement or
// a whole procedure body copies pointers, never subtrees. Every node knows
// its height; the parser refuses trees deeper than kMaxVbaNesting, so any
// recursive walk is bounded, and destroying a tree never recurses.
//
// The object-model shapes the front end understands (Cells, Range,
// Worksheets, Workbooks, Rows, Columns, the Err object, WorksheetFunction)
// are lowered into node kinds of their own at parse time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarvid {

// How deep statements and expressions may nest, counting every block, every
// parenthesis, sign and call, and one level per operator of a left-deep chain
// («1+1+...+1»). Deeper code is refused with
// "statement or expression is nested too deeply (more than 1000 levels)".
inline constexpr std::uint32_t kMaxVbaNesting = 1000;

// The binary operators, in their fixed order.
enum class VbaBinOp : std::uint8_t {
  Add, Sub, Mul, Div, Mod, IntDiv, Pow, Eq, Ne, Lt, Le, Gt, Ge, Concat, And, Or, Xor
};
std::string_view bin_op_name(VbaBinOp op);

// What an interpreter resolved a node's name to while running the tree (a
// variable slot, a procedure), tagged with the run that resolved it, so a
// name is looked up once per run instead of once per use. The tree itself
// stays as parsed; only this note changes, and only the run that owns the
// tree writes it.
struct VbaResolved {
  std::uint64_t run = 0;  // 0: nothing resolved yet
  std::uint32_t slot = 0;
  std::uint32_t what = 0;
};

class VbaExpr;
using VbaExprPtr = std::shared_ptr<const VbaExpr>;
using VbaExprList = std::vector<VbaExprPtr>;
using NameList = std::vector<std::string>;

// The expression kinds, in their fixed order: the index of VbaExpr::Node.
enum class VbaExprKind : std::uint8_t {
  Int, Float, Str, Bool, Var, Binary, Neg, Not, CellsRead, Call, RangeRead, RangeOffsetRead,
  CellsFind, SheetCellsRead, SheetRangeRead, WorkbookSheetRef, RowsCount, ColumnsCount, CellsEnd,
  ActiveSheetName, ObjectName, IsNothing, WithMember, Member, MemberPath, IndexedMember,
  ErrNumber, ErrDescription, ErrSource, ErrHelpFile, ErrHelpContext,
  // A «#...#» literal: a whole-day serial of the 1900 date system.
  Date,
};

class VbaExpr {
 public:
  // Names are lower-case (they come from identifiers). Range addresses are
  // upper-cased and lose their "$" signs; other string literals keep their text.
  struct Int { std::int64_t value; };
  struct Float { double value; };
  struct Str { std::string text; };
  struct Bool { bool value; };
  // A bare name: a variable, a constant or a built-in used without arguments.
  struct Var { std::string name; };
  // Operators of one precedence level nest to the left: a - b - c is
  // Binary(Sub, Binary(Sub, a, b), c).
  struct Binary { VbaBinOp op; VbaExprPtr lhs; VbaExprPtr rhs; };
  struct Neg { VbaExprPtr operand; };
  struct Not { VbaExprPtr operand; };
  // Cells(row, col).Value on the active sheet.
  struct CellsRead { VbaExprPtr row; VbaExprPtr col; };
  // name(args). WorksheetFunction.F(args) is named "wsf_f"; Range("a")
  // without a member is "range" with one Str argument, the address.
  struct Call { std::string name; VbaExprList args; };
  struct RangeRead { std::string address; };
  struct RangeOffsetRead { std::string address; VbaExprPtr row_offset; VbaExprPtr col_offset; };
  // Cells.Find(What:=x).Row (want_row) or any other final member; `what` is
  // an empty Str when no What:= was written.
  struct CellsFind { VbaExprPtr what; bool want_row; };
  // The sheet operand of the sheet forms is always a Str (name), an Int
  // (index), ActiveSheetName, ObjectName or WorkbookSheetRef.
  struct SheetCellsRead { VbaExprPtr sheet; VbaExprPtr row; VbaExprPtr col; };
  struct SheetRangeRead { VbaExprPtr sheet; std::string address; };
  // Workbooks(book).Worksheets(sheet); book and sheet are each Str or Int.
  struct WorkbookSheetRef { VbaExprPtr book; VbaExprPtr sheet; };
  struct RowsCount {};
  struct ColumnsCount {};
  // Cells(r, c).End(dir).Row (want_column false) or any other final member;
  // direction 0 xlUp, 1 xlDown, 2 xlToLeft, 3 xlToRight.
  struct CellsEnd { VbaExprPtr row; VbaExprPtr col; std::uint8_t direction; bool want_column; };
  struct ActiveSheetName {};
  // The sheet held by an object variable.
  struct ObjectName { std::string variable; };
  struct IsNothing { std::string variable; };
  // .a.b... inside a With block (one name or more).
  struct WithMember { NameList path; };
  struct Member { std::string object; std::string member; };
  // name.a.b... (two names or more).
  struct MemberPath { std::string object; NameList path; };
  struct IndexedMember { std::string name; VbaExprList indices; std::string member; };
  struct ErrNumber {};
  struct ErrDescription {};
  struct ErrSource {};
  struct ErrHelpFile {};
  struct ErrHelpContext {};
  struct Date { std::int64_t serial; };

  using Node = std::variant<Int, Float, Str, Bool, Var, Binary, Neg, Not, CellsRead, Call, RangeRead,
                            RangeOffsetRead, CellsFind, SheetCellsRead, SheetRangeRead,
                            WorkbookSheetRef, RowsCount, ColumnsCount, CellsEnd, ActiveSheetName,
                            ObjectName, IsNothing, WithMember, Member, MemberPath, IndexedMember,
                            ErrNumber, ErrDescription, ErrSource, ErrHelpFile, ErrHelpContext, Date>;

  explicit VbaExpr(Node node);
  VbaExpr(const VbaExpr&) = delete;
  VbaExpr& operator=(const VbaExpr&) = delete;
  ~VbaExpr();

  VbaExprKind kind() const { return static_cast<VbaExprKind>(node_.index()); }
  const Node& node() const { return node_; }
  template <typename T>
  const T* get_if() const { return std::get_if<T>(&node_); }
  template <typename T>
  const T& get() const { return std::get<T>(node_); }
  // 1 for a leaf, else 1 + the largest height of the children.
  std::uint32_t height() const { return height_; }

  // Appends the direct children, in payload order.
  void children(std::vector<const VbaExpr*>& out) const;

  mutable VbaResolved resolved;

 private:
  void take_children(std::vector<VbaExprPtr>& out);
  Node node_;
  std::uint32_t height_ = 1;
};

// A shared node holding `node`.
VbaExprPtr make_expr(VbaExpr::Node node);

class VbaObjectExpr;
using VbaObjectExprPtr = std::shared_ptr<const VbaObjectExpr>;

enum class VbaObjectExprKind : std::uint8_t { Range, Var, Union, Areas, SpecialCellsVisible };

// A range object of Set or With. Member steps nest outward:
// Range("A1:B9").SpecialCells(xlCellTypeVisible).Areas(2) is
// Areas(SpecialCellsVisible(Range("A1:B9")), 2).
class VbaObjectExpr {
 public:
  struct Range { std::string address; };  // upper-cased, without "$"
  // An identifier not followed by "(": an object variable, or a word such as
  // Nothing or ActiveSheet, resolved when the object is used.
  struct Var { std::string name; };
  struct Union { std::vector<VbaObjectExprPtr> parts; };  // one or more
  struct Areas { VbaObjectExprPtr base; VbaExprPtr index; };
  struct SpecialCellsVisible { VbaObjectExprPtr base; };

  using Node = std::variant<Range, Var, Union, Areas, SpecialCellsVisible>;

  explicit VbaObjectExpr(Node node);
  VbaObjectExprKind kind() const { return static_cast<VbaObjectExprKind>(node_.index()); }
  const Node& node() const { return node_; }
  template <typename T>
  const T* get_if() const { return std::get_if<T>(&node_); }
  template <typename T>
  const T& get() const { return std::get<T>(node_); }
  // The object steps' nesting plus the height of an Areas index.
  std::uint32_t height() const { return height_; }

 private:
  Node node_;
  std::uint32_t height_ = 1;
};

VbaObjectExprPtr make_object_expr(VbaObjectExpr::Node node);

// The target of a With statement.
struct VbaWithTarget {
  struct Object { VbaObjectExprPtr object; };      // With Range(...), With Union(...)
  struct Cells { VbaExprPtr row; VbaExprPtr col; };  // With Cells(r, c)
  struct Name { std::string name; };               // With <lone identifier>
  std::variant<Object, Cells, Name> target;
};

}  // namespace quarvid

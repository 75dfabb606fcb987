// The one value type of cells, formula results and VBA variables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "types/box.h"
#include "types/result.h"
#include "types/shared_text.h"

namespace quarvid {

// The cell errors, in code order: the seven every application knows, then
// those newer applications write into their files (a spilled array that
// finds its cells taken, a calculation the engine cannot do, data still
// arriving ...). Kinds keep their codes: a new kind goes at the end.
enum class ErrorKind : std::uint8_t {
  DivZero = 0,
  NA,
  Value,
  Ref,
  Name,
  Num,
  Null,
  GettingData,
  Spill,
  Connect,
  Blocked,
  Unknown,
  Field,
  Calc,
  Busy,
};
inline constexpr std::size_t kErrorKindCount = 15;

// "#DIV/0!", "#N/A", ...
std::string_view error_kind_text(ErrorKind kind);
// "DivZero", "NA", ... (the debug form names the kind)
std::string_view error_kind_name(ErrorKind kind);
// Exact, case-sensitive match of one of the texts, as files write them.
std::optional<ErrorKind> error_kind_from_text(std::string_view text);
// The same with the letters A to Z matched in either case ("#n/a", "#Spill!"),
// as a caller may type a code.
std::optional<ErrorKind> error_kind_from_text_any_case(std::string_view text);

// One dimension of a VBA array.
struct ArrayBound {
  std::int64_t lower = 0;
  std::int64_t upper = -1;
  // upper - lower + 1 in wrapping arithmetic; 0 when that is not positive.
  std::int64_t len() const;
  bool operator==(const ArrayBound&) const = default;
};

class Value;

// A multi-dimensional VBA array: row-major, the last subscript varies fastest.
struct VbaArray {
  static constexpr std::int64_t kMaxElements = 10'000'000;

  std::vector<ArrayBound> bounds;
  std::vector<Value> elements;

  // Every element Empty; fails "array must have at least one dimension" or "Out of memory".
  static Result<VbaArray> create(const std::vector<ArrayBound>& bounds);
  // One dimension (0, n - 1); no element limit.
  static VbaArray from_vec(std::vector<Value> values);

  // The position in `elements` of the subscripts, or "Subscript out of
  // range" (also for every subscript list of an array without dimensions).
  Result<std::size_t> flat_index(const std::vector<std::int64_t>& subscripts) const;
  Result<Value> get(const std::vector<std::int64_t>& subscripts) const;
  Result<std::int64_t> lbound(std::uint32_t dimension) const;
  Result<std::int64_t> ubound(std::uint32_t dimension) const;

  bool operator==(const VbaArray& other) const;
};

// Flat index of subscripts within bounds, or "Subscript out of range".
Result<std::size_t> vba_array_flat_index(const std::vector<ArrayBound>& bounds,
                                         const std::vector<std::int64_t>& subscripts);

// The variants of Value in tag order (the tags are part of the interface).
enum class ValueKind : std::uint8_t {
  Integer = 0, Float, Str, Boolean, Date, Error, Empty, Null, Array, VbaArray, Record
};

// An instance of a VBA user-defined Type. Its order carries no meaning.
using Record = std::map<std::string, Value>;

class Value {
 public:
  struct EmptyTag { bool operator==(const EmptyTag&) const = default; };
  struct NullTag { bool operator==(const NullTag&) const = default; };
  struct DateTag {
    std::int64_t serial;
    bool operator==(const DateTag&) const = default;
  };
  using ArrayList = std::vector<Value>;

  Value();  // Empty
  Value(const Value&);
  // A moved-from value is Empty (never a husk whose array box is gone), so
  // it can be read, copied, compared and displayed like any other value.
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  static Value integer(std::int64_t v);
  static Value floating(double v);
  static Value str(std::string v);
  // Shares the text's allocation (no copy of the characters).
  static Value str(SharedText v);
  static Value boolean(bool v);
  static Value date(std::int64_t serial);
  static Value error(ErrorKind kind);
  static Value empty();
  static Value null();
  static Value array(ArrayList items);
  static Value vba_array(VbaArray array);
  static Value record(Record fields);

  ValueKind kind() const { return static_cast<ValueKind>(data_.index()); }
  bool is_integer() const { return kind() == ValueKind::Integer; }
  bool is_float() const { return kind() == ValueKind::Float; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_str() const { return kind() == ValueKind::Str; }
  bool is_boolean() const { return kind() == ValueKind::Boolean; }
  bool is_date() const { return kind() == ValueKind::Date; }
  bool is_error() const { return kind() == ValueKind::Error; }
  bool is_empty() const { return kind() == ValueKind::Empty; }
  bool is_null() const { return kind() == ValueKind::Null; }
  bool is_array() const { return kind() == ValueKind::Array; }
  bool is_vba_array() const { return kind() == ValueKind::VbaArray; }
  bool is_record() const { return kind() == ValueKind::Record; }

  // Accessors; calling the wrong one is an internal error (std::bad_variant_access).
  std::int64_t as_integer() const { return std::get<std::int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  // Integer or Float as a double.
  double as_number() const {
    return is_integer() ? static_cast<double>(as_integer()) : as_float();
  }
  const std::string& as_str() const { return std::get<SharedText>(data_).str(); }
  const SharedText& as_shared_str() const { return std::get<SharedText>(data_); }
  bool as_boolean() const { return std::get<bool>(data_); }
  std::int64_t as_date() const { return std::get<DateTag>(data_).serial; }
  ErrorKind as_error() const { return std::get<ErrorKind>(data_); }
  const ArrayList& as_array() const { return *std::get<Box<ArrayList>>(data_); }
  ArrayList& as_array() { return *std::get<Box<ArrayList>>(data_); }
  const VbaArray& as_vba_array() const { return *std::get<Box<VbaArray>>(data_); }
  VbaArray& as_vba_array() { return *std::get<Box<VbaArray>>(data_); }
  const Record& as_record() const { return *std::get<Box<Record>>(data_); }
  Record& as_record() { return *std::get<Box<Record>>(data_); }

  // The display text shared by every subsystem ("True", "2023-03-15", "[1, a, ]").
  std::string fmt() const;
  // Appends the display text (no temporary strings for nested values).
  void append_fmt(std::string& out) const;
  // The text that names the variant ("Integer(5)", "Str(\"a\")").
  std::string debug_fmt() const;
  void append_debug_fmt(std::string& out) const;

  // Structural equality (same variant, same payload; NaN unequal to itself).
  // Not the formula language's `=`: see lookup_equal for that.
  bool operator==(const Value& other) const;

 private:
  // Sixteen bytes: every payload wider than eight bytes sits behind a pointer.
  using Data = std::variant<std::int64_t, double, SharedText, bool, DateTag, ErrorKind,
                            EmptyTag, NullTag, Box<ArrayList>, Box<VbaArray>, Box<Record>>;
  explicit Value(Data data);
  Data data_;
};
static_assert(sizeof(Value) == 16, "cells are stored by the million: keep Value small");

// "YYYY-MM-DD" of a 1900-system day serial (serial 60 reads as 1900-03-01).
std::string serial_to_date_text(std::int64_t serial);

// "name: value" of each record entry, in map order.
std::vector<std::string> record_entry_texts(const Record& record);

// A text in double quotes with backslash escapes: \" \\ \n \r \t \0, other
// control, invisible and combining characters as \u{hex} (lower-case hex); a
// single quote stays as it is. Used by
// the debug text of a Str and by messages that quote an argument.
std::string debug_quote(std::string_view text);
void append_debug_quote(std::string& out, std::string_view text);

}  // namespace quarvid

namespace quarvid {
// Defined here, where every payload type is complete, so copies stay inline.
inline Value::Value() : data_(EmptyTag{}) {}
inline Value::Value(Data data) : data_(std::move(data)) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&& other) noexcept : data_(std::move(other.data_)) {
  other.data_.emplace<EmptyTag>();
}
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    data_ = std::move(other.data_);
    other.data_.emplace<EmptyTag>();
  }
  return *this;
}
inline Value::~Value() = default;

inline Value Value::integer(std::int64_t v) { return Value(Data(std::in_place_index<0>, v)); }
inline Value Value::floating(double v) { return Value(Data(std::in_place_index<1>, v)); }
inline Value Value::str(std::string v) { return Value(Data(std::in_place_index<2>, SharedText(std::move(v)))); }
inline Value Value::str(SharedText v) { return Value(Data(std::in_place_index<2>, std::move(v))); }
inline Value Value::boolean(bool v) { return Value(Data(std::in_place_index<3>, v)); }
inline Value Value::date(std::int64_t serial) { return Value(Data(DateTag{serial})); }
inline Value Value::error(ErrorKind kind) { return Value(Data(kind)); }
inline Value Value::empty() { return Value(); }
inline Value Value::null() { return Value(Data(NullTag{})); }
inline Value Value::array(ArrayList items) { return Value(Data(Box<ArrayList>(std::move(items)))); }
inline Value Value::vba_array(VbaArray array) { return Value(Data(Box<VbaArray>(std::move(array)))); }
inline Value Value::record(Record fields) { return Value(Data(Box<Record>(std::move(fields)))); }
}  // namespace quarvid

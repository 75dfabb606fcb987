// Reading the style arguments of set_style, set_row_style and
// set_column_style into a StylePatch.
//
// The parsers see each argument dict through ArgDict, a small read-only view
// that the binding implements over the caller's dict and tests implement over
// a map, so all checks and messages live here, in the core.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vm/edit_ops.h"
#include "vm/style_patch.h"

namespace quarvid {

class ArgDict;

// One value of an argument dict, as far as the parsers need to know it.
struct ArgValue {
  enum class Kind {
    Bool,  // exactly a bool
    Str,   // a str (one that cannot be UTF-8, such as a lone surrogate, is Other)
    Dict,  // a dict or a dict subclass
    Other  // anything else: numbers, None, lists, ...
  };
  Kind kind = Kind::Other;
  bool boolean = false;
  std::string text;
  std::shared_ptr<const ArgDict> dict;
  // What float(value) gives, when the value converts (bool, int, float, ...).
  std::optional<double> as_float;
  // The value when it is an integer in 0..4294967295.
  std::optional<std::uint32_t> as_u32;

  static ArgValue of_bool(bool b) {
    ArgValue v;
    v.kind = Kind::Bool;
    v.boolean = b;
    v.as_float = b ? 1.0 : 0.0;
    v.as_u32 = b ? 1 : 0;
    return v;
  }
  static ArgValue of_str(std::string s) {
    ArgValue v;
    v.kind = Kind::Str;
    v.text = std::move(s);
    return v;
  }
  static ArgValue of_dict(std::shared_ptr<const ArgDict> d) {
    ArgValue v;
    v.kind = Kind::Dict;
    v.dict = std::move(d);
    return v;
  }
  // A number: an integer when `integral`, else a float.
  static ArgValue of_number(double x, bool integral) {
    ArgValue v;
    v.as_float = x;
    if (integral && x >= 0 && x <= 4294967295.0) v.as_u32 = static_cast<std::uint32_t>(x);
    return v;
  }
  static ArgValue other() { return ArgValue{}; }
};

// A read-only view of one argument dict. `get` gives none when the key is
// missing; a key present with None is a value of kind Other. Reading a
// value may fail (the host's own code that converts it raised): the parse
// then ends with that failure as it is, before anything changes.
class ArgDict {
 public:
  virtual ~ArgDict() = default;
  virtual Result<std::optional<ArgValue>> get(std::string_view key) const = 0;
};

// An ArgDict over an ordinary map (tests, and callers inside the core).
class MapArgDict final : public ArgDict {
 public:
  MapArgDict() = default;
  explicit MapArgDict(std::map<std::string, ArgValue, std::less<>> items) : items_(std::move(items)) {}
  Result<std::optional<ArgValue>> get(std::string_view key) const override {
    auto it = items_.find(key);
    if (it == items_.end()) return std::optional<ArgValue>();
    return std::optional<ArgValue>(it->second);
  }

 private:
  std::map<std::string, ArgValue, std::less<>> items_;
};

// The style arguments of one call; a null dict pointer is an absent argument.
struct StyleArgs {
  const ArgDict* font = nullptr;
  const ArgDict* fill = nullptr;
  const ArgDict* border = nullptr;
  const ArgDict* alignment = nullptr;
  const ArgDict* protection = nullptr;
  std::optional<std::string> named_style;
  std::optional<std::string> sheet;
};

Result<std::optional<std::string>> dict_get_str(const ArgDict& dict, std::string_view key);
Result<std::optional<bool>> dict_get_bool(const ArgDict& dict, std::string_view key);
// The key "color": absent, or 6 or 8 hex digits (after trimming and any
// leading "#") as 8 digits alpha first, letter case kept.
Result<std::optional<std::string>> parse_color(const ArgDict& dict);

Result<FontPatch> parse_font_arg(const ArgDict& dict);
Result<std::string> parse_fill_arg(const ArgDict& dict);  // the colour
Result<std::optional<BorderSide>> parse_border_side_arg(const ArgDict& border, std::string_view side);
Result<BorderPatch> parse_border_arg(const ArgDict& dict);
// indent: 0 to kMaxIndent (ValueError beyond it, TypeError for a value that
// is no non-negative integer).
inline constexpr std::uint32_t kMaxIndent = 250;
Result<AlignmentPatch> parse_alignment_arg(const ArgDict& dict);
Result<ProtectionPatch> parse_protection_arg(const ArgDict& dict);

// The checked style edits (see edit_ops.h), checks in their documented order.
Status set_style_checked(Vm& vm, std::string_view addr, const StyleArgs& args);
Status set_row_style_checked(Vm& vm, std::uint32_t row, const StyleArgs& args);
Status set_column_style_checked(Vm& vm, std::uint32_t col, const StyleArgs& args);

}  // namespace quarvid

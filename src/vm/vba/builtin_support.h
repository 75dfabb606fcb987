// What the files of the built-in functions share: the name table they fill
// and the argument readings that recur across them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "types/flat_map.h"

#include "types/result.h"
#include "types/value.h"
#include "vm/vba/builtins.h"

namespace quarvid::vba {

class BuiltinTable {
 public:
  // `name` is lower case and outlives the table (a literal).
  void add(std::string_view name, BuiltinFn fn);
  BuiltinFn find(std::string_view name) const;

 private:
  FlatMap<std::string_view, BuiltinFn> functions_;
};

// Each family registers its functions once.
void add_text_builtins(BuiltinTable& table);
void add_number_builtins(BuiltinTable& table);
void add_value_builtins(BuiltinTable& table);

// Format(x [, format]), in builtins_format.cpp.
Result<Value> vba_format(BuiltinArgs args);

// Fails with `message` when fewer than `count` arguments were given.
Status require_args(BuiltinArgs args, std::size_t count, std::string_view message);

// A count or position: value_to_number truncated toward zero into the
// unsigned 64-bit range (negative numbers and NaN 0, 2^64 and above the
// largest value).
Result<std::uint64_t> count_arg(const Value& v);

// value_to_text of an argument, refused beyond the text limit. A Str
// argument is read in place (the arguments outlive the call), anything else
// is converted into a text of its own.
class TextArg {
 public:
  static TextArg shared(const std::string& text) {
    TextArg arg;
    arg.shared_ = &text;
    return arg;
  }
  static TextArg owned(std::string text) {
    TextArg arg;
    arg.owned_ = std::move(text);
    return arg;
  }
  std::string_view view() const { return shared_ ? std::string_view(*shared_) : std::string_view(owned_); }

 private:
  const std::string* shared_ = nullptr;
  std::string owned_;
};
Result<TextArg> text_arg(const Value& v);

}  // namespace quarvid::vba

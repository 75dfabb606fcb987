// Worksheet function TEXT(value, format_text): the value shown under a
// number-format code, as a cell with that format shows it.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "formula/functions/families.h"
#include "formula/functions/number_format_code.h"
#include "formula/functions/number_format_render.h"
#include "formula/functions/scalar_args.h"
#include "types/typed_number.h"

namespace quarvid {

namespace {

// Recalculating a column reads the same code cell after cell: each thread
// keeps the last few codes it read (short ones), so a code is read once.
class RecentFormats {
 public:
  // The code read, valid until the next call on this thread.
  Result<const NumberFormat*> get(std::string_view code) {
    for (Entry& e : entries_)
      if (e.used && e.code == code) return &e.format;
    QV_ASSIGN_OR_RETURN(auto format, parse_number_format(code));
    if (code.size() > kMaxKeptCode) {
      scratch_ = std::move(format);
      return &scratch_;
    }
    std::string key(code);
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    e.code = std::move(key);
    e.format = std::move(format);
    e.used = true;
    return &e.format;
  }

 private:
  static constexpr std::size_t kMaxKeptCode = 256;
  struct Entry {
    bool used = false;
    std::string code;
    NumberFormat format;
  };
  std::array<Entry, 8> entries_;
  std::size_t next_ = 0;
  NumberFormat scratch_;
};

EvalResult ws_text(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("TEXT requires 2 arguments");
  QV_ASSIGN_OR_RETURN(const Value value, eval_scalar(args[0], ctx));
  QV_ASSIGN_OR_RETURN(const std::string code, arg_text(args[1], ctx));
  thread_local RecentFormats recent;
  QV_ASSIGN_OR_RETURN(const NumberFormat* read, recent.get(code));
  const NumberFormat& format = *read;
  // A logical value is shown as its name under every code.
  if (value.is_boolean()) return Value::str(value.as_boolean() ? "TRUE" : "FALSE");
  std::optional<double> x;
  if (value.is_str()) {
    x = typed_number(value.as_str());
    if (!x) {
      QV_ASSIGN_OR_RETURN(auto shown, render_text(format, value.as_str()));
      return Value::str(std::move(shown));
    }
  } else {
    QV_ASSIGN_OR_RETURN(x, to_number(value));
  }
  if (!std::isfinite(*x)) return Value::error(ErrorKind::Num);
  QV_ASSIGN_OR_RETURN(auto shown, render_number(format, *x));
  return Value::str(std::move(shown));
}

}  // namespace

void register_text_format_functions(FunctionTable& table) { table.add("TEXT", ws_text); }

}  // namespace quarvid

// Work on texts of any size that answers to interrupts: each operation walks
// a large text a slice (kInterruptTextSlice bytes) at a time, and a large
// array a few thousand elements at a time, with an interrupt point between
// them, so a built-in over a text of hundreds of megabytes still stops
// within milliseconds of Ctrl-C. The results are those of the plain
// operations (types/unicode.h, Value::fmt, value_to_text).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "types/interrupt_watch.h"
#include "types/result.h"
#include "types/value.h"

namespace quarvid::vba {

// out += piece.
Status append_sliced(std::string& out, std::string_view piece);

// The length of the value's display text (display_text_length) and the
// text itself appended to `out` (Value::fmt: Null "Null", arrays in
// brackets).
Result<std::uint64_t> display_length(const Value& v);
Status append_display(std::string& out, const Value& v);

// The same for value_to_text (Null and Empty empty, arrays without
// brackets, a record "[Record]").
Result<std::uint64_t> text_length(const Value& v);
Status append_text(std::string& out, const Value& v);

// The number of characters (Unicode scalar values) of the text.
Result<std::uint64_t> char_count(std::string_view text);
// The byte offset of the character at `index` (text.size() past the end).
Result<std::size_t> char_byte_offset(std::string_view text, std::uint64_t index);

// The text through a case mapping (to_upper, to_lower), slice by slice; a
// slice ends after a blank or a line break, where no mapping looks across.
Result<std::string> case_mapped(std::string_view text, std::string (*map)(std::string_view));

// The byte offsets of `sought` (not empty) in `text`, left to right without
// overlap; `visit(offset)` returns false to stop.
template <typename Visit>
Status for_each_occurrence(std::string_view text, std::string_view sought, Visit visit) {
  std::size_t pos = 0;
  while (pos < text.size() && text.size() - pos >= sought.size()) {
    // The matches that start in the next slice, each found whole.
    const std::size_t limit = pos + std::min(text.size() - pos, kInterruptTextSlice + sought.size() - 1);
    const std::string_view window = text.substr(0, limit);
    for (std::size_t hit = window.find(sought, pos); hit != std::string_view::npos; hit = window.find(sought, pos)) {
      if (!visit(hit)) return {};
      pos = hit + sought.size();
    }
    // A match that runs past the window starts in its last bytes.
    pos = std::max(pos, limit - (sought.size() - 1));
    QV_TRY(interrupt_point());
  }
  return {};
}

}  // namespace quarvid::vba

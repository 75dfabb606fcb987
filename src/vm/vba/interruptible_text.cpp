/*
 * Measures, joins, counts and case-maps texts in slices with an interrupt point between them; a
 * stop comes back as a failure through QV_TRY. The length and append functions walk arrays alike:
 * joined_length and append_joined visit the elements and call back the public function for each,
 * which is how nested arrays recurse. Counting, offset lookup and case mapping cut with slice_end,
 * so that each piece can be decoded by itself. An append that fails leaves in the output what it
 * had written so far.
 */
#include "vm/vba/interruptible_text.h"

#include <algorithm>
#include <vector>

#include "types/checked_math.h"
#include "types/conversions.h"
#include "types/unicode.h"

namespace quarvid::vba {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 gives 0x80, while the lead byte
// 0xC3 gives 0xC0.
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

// The end of the slice of `text` that starts at `pos`: kInterruptTextSlice
// bytes on, moved back to the start of a character.
std::size_t slice_end(std::string_view text, std::size_t pos) {
  // pos must not exceed text.size(), or the unsigned subtraction wraps.
  if (text.size() - pos <= kInterruptTextSlice) return text.size();
  std::size_t end = pos + kInterruptTextSlice;
  while (end > pos && continuation_byte(text[end])) --end;
  // end falls back to pos only when malformed text has nothing but continuation bytes there; the
  // full slice is then taken, so that the callers' loops still advance.
  return end > pos ? end : pos + kInterruptTextSlice;
}

// Null for a value that is no array; otherwise a pointer into v, good only while v lives
// unchanged.
const std::vector<Value>* elements_of(const Value& v) {
  if (v.is_array()) return &v.as_array();
  if (v.is_vba_array()) return &v.as_vba_array().elements;
  return nullptr;
}

// The joined length of the elements' parts and the separators ", ".
template <typename PartLength>
Result<std::uint64_t> joined_length(const std::vector<Value>& items, PartLength part_length) {
  // Three items have two separators, 4 bytes. No items are a case apart because size() - 1 would
  // wrap.
  std::uint64_t total = items.empty() ? 0 : saturating_mul<std::uint64_t>(items.size() - 1, 2);
  for (std::size_t i = 0; i < items.size(); ++i) {
    QV_TRY(interrupt_every(i));
    QV_ASSIGN_OR_RETURN(const std::uint64_t part, part_length(items[i]));
    // Saturates, so that a sum too large for the type stays huge instead of wrapping to a small
    // length.
    total = saturating_add(total, part);
  }
  return total;
}

template <typename AppendPart>
Status append_joined(std::string& out, const std::vector<Value>& items, AppendPart append_part) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    QV_TRY(interrupt_every(i));
    if (i) out.append(", ");
    QV_TRY(append_part(out, items[i]));
  }
  return {};
}

}  // namespace

// Cuts may fall inside a character, since the pieces join up again in out. The piece must not view
// out itself: growing out can move its bytes.
Status append_sliced(std::string& out, std::string_view piece) {
  for (std::size_t pos = 0; pos < piece.size(); pos += kInterruptTextSlice) {
    if (pos) QV_TRY(interrupt_point());
    out.append(piece.substr(pos, kInterruptTextSlice));
  }
  return {};
}

Result<std::uint64_t> display_length(const Value& v) {
  const std::vector<Value>* items = elements_of(v);
  if (items == nullptr) return display_text_length(v);
  QV_ASSIGN_OR_RETURN(const std::uint64_t inner, joined_length(*items, display_length));
  return saturating_add<std::uint64_t>(inner, 2);
}

Status append_display(std::string& out, const Value& v) {
  if (v.is_str()) return append_sliced(out, v.as_str());
  const std::vector<Value>* items = elements_of(v);
  if (items == nullptr) {
    v.append_fmt(out);
    return {};
  }
  out.push_back('[');
  QV_TRY(append_joined(out, *items, append_display));
  out.push_back(']');
  return {};
}

Result<std::uint64_t> text_length(const Value& v) {
  const std::vector<Value>* items = elements_of(v);
  if (items == nullptr) return value_to_text_length(v);
  // Nothing is added for brackets, so a nested array runs into its parent's list: [[1, 2], 3] is
  // measured as "1, 2, 3".
  return joined_length(*items, text_length);
}

Status append_text(std::string& out, const Value& v) {
  if (v.is_str()) return append_sliced(out, v.as_str());
  const std::vector<Value>* items = elements_of(v);
  if (items == nullptr) {
    append_value_to_text(out, v);
    return {};
  }
  return append_joined(out, *items, append_text);
}

Result<std::uint64_t> char_count(std::string_view text) {
  std::uint64_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (pos) QV_TRY(interrupt_point());
    const std::size_t end = slice_end(text, pos);
    count += utf8_length(text.substr(pos, end - pos));
    pos = end;
  }
  return count;
}

Result<std::size_t> char_byte_offset(std::string_view text, std::uint64_t index) {
  if (index == 0) return 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = slice_end(text, pos);
    const std::string_view slice = text.substr(pos, end - pos);
    const std::uint64_t chars = utf8_length(slice);
    // index counts from the slice's start by now: if the first slice holds 1000 characters, index
    // 1200 arrives here as 200 in the second.
    if (index < chars) return pos + utf8_byte_offset(slice, static_cast<std::size_t>(index));
    index -= chars;
    pos = end;
    QV_TRY(interrupt_point());
  }
  return text.size();
}

Result<std::string> case_mapped(std::string_view text, std::string (*map)(std::string_view)) {
  if (text.size() <= kInterruptTextSlice) return map(text);
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = slice_end(text, pos);
    // Cut after a blank or a line break: a mapping that looks at the
    // neighbouring letters (a Greek final sigma) never looks across one.
    if (end < text.size()) {
      std::size_t cut = end;
      while (cut > pos && text[cut - 1] != ' ' && text[cut - 1] != '\n' && text[cut - 1] != '\t') --cut;
      // A slice without a blank keeps the character boundary from slice_end, so the loop still
      // moves on.
      if (cut > pos) end = cut;
    }
    out += map(text.substr(pos, end - pos));
    pos = end;
    QV_TRY(interrupt_point());
  }
  return out;
}

}  // namespace quarvid::vba

/*
 * Searches and patches XML as plain text, without building a tree. find_next_start_tag describes
 * one tag, element_end extends that to the whole element, and the functions that find, collect,
 * insert and replace elements rest on these two. Found elements are views into the caller's text,
 * which must outlive them, while the patching functions return new strings. When append_child_xml
 * or set_attribute finds no start tag to work on, the fragment comes back unchanged.
 */
#include "xml/xml_fragment.h"

#include "types/interrupt_watch.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {

namespace {

// Tells a whole name from a prefix of a longer one: "<c" followed by a space is a `c` tag, while
// "<cols" is not.
bool is_name_end(char c) { return is_ascii_xml_space(c) || c == '/' || c == '>'; }

// The attribute part without a self-closing '/' (end trimmed first).
std::string_view attributes_without_slash(std::string_view attr_part) {
  // Without a slash the untrimmed input is returned, so trailing white space is kept in that case.
  const std::string_view trimmed = trim_white_space_end(attr_part);
  if (!trimmed.empty() && trimmed.back() == '/') return trimmed.substr(0, trimmed.size() - 1);
  return attr_part;
}

// text.find(needle, from) a slice at a time, with an interrupt point between
// two: a search through a sheet's hundreds of MB stops soon when the host
// asks. npos once the host has said stop (the walks then answer as if they
// found nothing, and the operation stops at its next point).
std::size_t find_watched(std::string_view text, std::string_view needle, std::size_t from) {
  for (;;) {
    // The slice is longer than the needle, so `from` moves forward on each turn even after the
    // step back below.
    const std::size_t end = std::min(text.size(), from + kInterruptTextSlice + needle.size());
    const std::size_t at = text.substr(0, end).find(needle, from);
    if (at != std::string_view::npos || end == text.size()) return at;
    // Stepping back by the needle's length less one catches a match cut by the slice's edge: for a
    // needle of 4 bytes, the last 3 are searched again.
    from = end - needle.size() + 1;  // a match may begin in the last bytes looked at
    if (!interrupt_point()) return std::string_view::npos;
  }
}

// Where a matched start tag's element ends (offset past it), or npos when a
// non-self-closing element has no end tag or its start tag is not closed.
// Elements of the same name nested inside count: cutting at the first end
// tag would leave a piece with more start tags than end tags, and a writer
// that keeps the piece would write a part no parser accepts. Each start and
// end tag after the element's start is looked at once.
std::size_t element_end(std::string_view text, const StartTagRecord& tag) {
  if (!tag.closed) return std::string_view::npos;
  if (tag.self_closing()) return tag.end();
  std::string close;
  close.reserve(tag.name.size() + 3);
  close.append("</").append(tag.name).append(">");
  std::string open_tag;
  open_tag.reserve(tag.name.size() + 1);
  open_tag.append("<").append(tag.name);
  // Counts the elements of this name that are open. In "<a><a/><a></a></a>" the self-closing tag
  // leaves it at 1, the third tag raises it to 2, and the two end tags bring it to 0, where the
  // element ends.
  std::size_t depth = 1;
  std::size_t pos = tag.end();
  // Kept across turns of the loop below: a start tag found beyond the current end tag waits for
  // the next one instead of being searched for again.
  std::size_t next_open = find_watched(text, open_tag, pos);
  std::uint64_t turn = 0;
  for (;;) {
    const std::size_t at_close = find_watched(text, close, pos);
    if (at_close == std::string_view::npos || !interrupt_every(turn++)) return std::string_view::npos;
    // Start tags before this end tag must be counted first, or the end tag of a nested element
    // would be taken for the outer one's.
    while (next_open != std::string_view::npos && next_open < at_close) {
      if (!interrupt_every(turn++)) return std::string_view::npos;
      const std::size_t name_end = next_open + open_tag.size();
      // Used when the match is merely the beginning of a longer name; the search then goes on one
      // byte further.
      std::size_t resume = next_open + 1;
      if (name_end < text.size() && is_name_end(text[name_end])) {
        const std::size_t gt = find_tag_close(text, name_end);
        if (gt == std::string_view::npos) return std::string_view::npos;  // a start tag left open runs to the end
        const std::string_view attrs = trim_white_space_end(text.substr(name_end, gt - name_end));
        if (attrs.empty() || attrs.back() != '/') ++depth;
        resume = gt + 1;
      }
      next_open = find_watched(text, open_tag, resume);
    }
    pos = at_close + close.size();
    // `pos` is already past the end tag, so the returned offset includes it.
    if (--depth == 0) return pos;
  }
}

}  // namespace

bool StartTagRecord::self_closing() const {
  const std::string_view trimmed = trim_white_space_end(attr_part);
  return !trimmed.empty() && trimmed.back() == '/';
}

std::optional<StartTagRecord> find_next_start_tag(std::string_view text, std::size_t offset) {
  std::size_t pos = offset;
  for (;;) {
    pos = text.find('<', pos);
    if (pos == std::string_view::npos) return std::nullopt;
    if (pos + 1 < text.size()) {
      const char c = text[pos + 1];
      // Just the '<' is passed over, not the whole construct, so a start tag written inside a
      // comment is still reported.
      if (c == '!' || c == '/' || c == '?') {
        ++pos;
        continue;
      }
    }
    StartTagRecord tag;
    tag.offset = pos;
    std::size_t name_end = pos + 1;
    while (name_end < text.size() && !is_name_end(text[name_end])) ++name_end;
    tag.name = text.substr(pos + 1, name_end - pos - 1);
    const std::size_t close = find_tag_close(text, name_end);
    tag.closed = close != std::string_view::npos;
    // A tag left open ends at the end of the text, so a walk that continues from end() terminates
    // there.
    tag.end_offset = tag.closed ? close + 1 : text.size();
    tag.attr_part = text.substr(name_end, (close == std::string_view::npos ? text.size() : close) - name_end);
    return tag;
  }
}

std::optional<std::string> get_attribute(std::string_view fragment, std::string_view name) {
  const auto tag = find_next_start_tag(fragment, 0);
  if (!tag) return std::nullopt;
  // The slash is removed first so that it is not read as part of the attributes.
  return attribute_value(attributes_without_slash(tag->attr_part), name);
}

std::uint32_t get_attribute_u32(std::string_view fragment, std::string_view name) {
  const auto value = get_attribute(fragment, name);
  if (!value) return 0;
  return parse_whole_number<std::uint32_t>(*value).value_or(0);
}

// Unlike get_attribute_u32, this keeps an id of 0 apart from a missing or unreadable one.
std::optional<std::uint32_t> element_id_u32(std::string_view fragment) {
  const auto value = get_attribute(fragment, "id");
  if (!value) return std::nullopt;
  return parse_whole_number<std::uint32_t>(*value);
}

bool has_id_attribute(std::string_view fragment) {
  const auto tag = find_next_start_tag(fragment, 0);
  if (!tag) return false;
  // Tests presence alone: an id that is not a number still counts.
  return find_raw_attribute(tag->attr_part, "id").has_value();
}

std::optional<std::string> element_attributes_text(std::string_view fragment, std::string_view name) {
  const auto tag = find_next_start_tag(fragment, 0);
  if (!tag || local_name(tag->name) != name) return std::nullopt;
  std::string_view text = trim_white_space(tag->attr_part);
  // Trimmed a second time because white space may stand before the slash: for the tag `<c r="1"
  // />` the result is `r="1"`.
  if (!text.empty() && text.back() == '/') text = trim_white_space_end(text.substr(0, text.size() - 1));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The element walks below go on after a non-matching start tag from the end
// of that tag, not from the byte after its '<': the two agree for every tag
// whose quoted values hold no '<' (as XML requires), and only the former keeps
// the walks linear on hostile text (a tag left open runs to the end).
std::optional<std::string_view> find_element_xml(std::string_view text, std::string_view name) {
  std::size_t pos = 0;
  for (std::uint64_t turn = 0; interrupt_every(turn); ++turn) {
    const auto tag = find_next_start_tag(text, pos);
    if (!tag) break;
    if (local_name(tag->name) == name) {
      const std::size_t end = element_end(text, *tag);
      // The first match decides: when it has no end, no later element of that name is tried.
      if (end == std::string_view::npos) return std::nullopt;
      return text.substr(tag->offset, end - tag->offset);
    }
    // Continuing after the start tag, not after the element, makes the walk descend, so a match
    // may lie at any depth.
    pos = tag->end();  // past the whole tag: every walk stays linear
  }
  return std::nullopt;
}

std::vector<std::string_view> collect_elements(std::string_view text, std::string_view name) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (std::uint64_t turn = 0; interrupt_every(turn); ++turn) {
    const auto tag = find_next_start_tag(text, pos);
    if (!tag) break;
    if (local_name(tag->name) == name) {
      const std::size_t end = element_end(text, *tag);
      // What was collected before an unterminated element is still returned.
      if (end == std::string_view::npos) break;
      out.push_back(text.substr(tag->offset, end - tag->offset));
      // Jumping past the whole element is what keeps nested matches out of the list.
      pos = end;
    } else {
      pos = tag->end();
    }
  }
  return out;
}

std::vector<std::string_view> collect_child_elements(std::string_view text, std::string_view container,
                                                     std::string_view child) {
  const auto outer = find_element_xml(text, container);
  if (!outer) return {};
  // The searched text begins with the container's own tag, so `child` must differ from
  // `container`, or the container itself is returned. Children are found at any depth below it.
  return collect_elements(*outer, child);
}

std::string append_child_xml(std::string_view fragment, std::string_view child) {
  const auto tag = find_next_start_tag(fragment, 0);
  if (!tag) return std::string(fragment);
  // A self-closing element has to be opened up: `<a x="1"/>` with the child `<b/>` becomes `<a
  // x="1"><b/></a>`. The result holds this element alone, so the fragment should have nothing
  // before or after it.
  if (tag->self_closing()) {
    const std::string_view trimmed = trim_white_space_end(tag->attr_part);
    const std::string_view attrs = trimmed.substr(0, trimmed.size() - 1);
    std::string out;
    out.append("<").append(tag->name).append(attrs).append(">").append(child);
    out.append("</").append(tag->name).append(">");
    return out;
  }
  std::string close = "</";
  close.append(tag->name).append(">");
  // The last end tag of that name is taken, as earlier ones may belong to nested elements of the
  // same name.
  const std::size_t at = fragment.rfind(close);
  if (at == std::string_view::npos) return std::string(fragment);
  std::string out;
  out.reserve(fragment.size() + child.size());
  out.append(fragment.substr(0, at)).append(child).append(fragment.substr(at));
  return out;
}

namespace {

// `text` with the first occurrence of `old` replaced by `replacement`.
std::string replace_first(std::string_view text, std::string_view old, std::string_view replacement) {
  // `old` may be a view into `text`, since the result is built in a separate string.
  const std::size_t at = text.find(old);
  if (at == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() - old.size() + replacement.size());
  out.append(text.substr(0, at)).append(replacement).append(text.substr(at + old.size()));
  return out;
}

}  // namespace

std::string upsert_child_element(std::string_view fragment, std::string_view name,
                                 const std::optional<std::string>& new_child) {
  // The search covers the fragment's own element and all depths below it, so `name` must not be
  // the name of that element.
  const auto old = find_element_xml(fragment, name);
  if (new_child) {
    if (old) return replace_first(fragment, *old, *new_child);
    return append_child_xml(fragment, *new_child);
  }
  if (old) return replace_first(fragment, *old, "");
  return std::string(fragment);
}

std::string upsert_child_with_content(std::string_view fragment, std::string_view name,
                                      const std::vector<std::string>& order,
                                      const std::optional<std::string>& new_child) {
  // The order matters for insertion alone; removal and replacement leave the place as it is.
  if (!new_child || find_element_xml(fragment, name)) return upsert_child_element(fragment, name, new_child);
  std::size_t index = 0;
  while (index < order.size() && order[index] != name) ++index;
  // With the order a, b, c, d and a fragment holding a and d, a new b is tried before c, which is
  // absent, and then lands before d. A name that is not in `order`, or that has no present
  // successor, goes last.
  if (index < order.size()) {
    for (std::size_t i = index + 1; i < order.size(); ++i) {
      if (const auto next = find_element_xml(fragment, order[i])) {
        // Insertion is done as a replacement: the successor is swapped for the new child followed
        // by that same successor.
        std::string replacement = *new_child;
        replacement.append(*next);
        return replace_first(fragment, *next, replacement);
      }
    }
  }
  return append_child_xml(fragment, *new_child);
}

std::string set_attribute(std::string_view fragment, std::string_view name, std::string_view value,
                          AttributeEscaper escape) {
  if (!escape) escape = append_xml_escaped;
  const auto tag = find_next_start_tag(fragment, 0);
  if (!tag) return std::string(fragment);
  const bool self_closing = tag->self_closing();
  const std::string_view attrs = self_closing ? attributes_without_slash(tag->attr_part) : tag->attr_part;
  std::string out;
  out.append("<").append(tag->name);
  AttributeWalker walker(attrs);
  RawAttribute raw;
  std::string scratch;
  while (walker.next(raw)) {
    // The old value is dropped here and the new one written after the loop, so the attribute moves
    // to the end. Local names are compared, so setting "id" also drops an "r:id".
    if (local_name(raw.name) == name) continue;
    out.append(" ").append(raw.name).append("=\"");
    // Values are unescaped before they are escaped again, or "&amp;" would turn into "&amp;amp;".
    // The view may point into `scratch`, so it is used up before the next turn.
    escape(out, unescape_xml_view(raw.raw_value, scratch));
    out.append("\"");
  }
  out.append(" ").append(name).append("=\"");
  escape(out, value);
  out.append("\"");
  if (self_closing) {
    out.append("/>");
  } else {
    // Position of the closing '>', which is copied together with the content behind it. For a tag
    // left open this is the end of the text, so nothing is added and the tag stays open.
    const std::size_t close = tag->end() - (tag->closed ? 1 : 0);
    out.append(fragment.substr(close));
  }
  return out;
}

std::optional<std::string> ensure_r_namespace(std::string_view attr_text) {
  AttributeWalker walker(attr_text);
  RawAttribute raw;
  std::string scratch;
  while (walker.next(raw)) {
    if (raw.name == "xmlns:r") {
      // The prefix is already declared: with the right namespace the text can be used as it is,
      // with another one it cannot be rebound here.
      if (unescape_xml_view(raw.raw_value, scratch) == kRelationshipsNamespace) return std::string(attr_text);
      return std::nullopt;
    }
  }
  std::string out(attr_text);
  // Added at the very end, so `attr_text` must come without the slash of a self-closing tag.
  out.append(" xmlns:r=\"").append(kRelationshipsNamespace).append("\"");
  return out;
}

std::vector<DefinedNameElement> find_defined_name_elements(std::string_view workbook_xml) {
  std::vector<DefinedNameElement> out;
  const auto container = find_element_xml(workbook_xml, "definedNames");
  if (!container) return out;
  const std::string_view text = *container;
  std::size_t pos = 0;
  while (auto tag = find_next_start_tag(text, pos)) {
    if (local_name(tag->name) != "definedName") {
      pos = tag->end();
      continue;
    }
    const std::size_t end = element_end(text, *tag);
    if (end == std::string_view::npos) break;
    DefinedNameElement element;
    // A copy, so the element and its offsets do not depend on the workbook text staying alive.
    element.xml = std::string(text.substr(tag->offset, end - tag->offset));
    if (tag->self_closing()) {
      // There is no content, and both offsets point at the end of the element text, giving an
      // empty range.
      element.content_start = element.content_end = element.xml.size();
    } else {
      element.content_start = tag->end() - tag->offset;
      // The 3 stands for "</" and ">". In `<definedName name="a">B1</definedName>`, 38 bytes long,
      // the content starts at 22 and ends at 38 - (11 + 3) = 24.
      element.content_end = element.xml.size() - (tag->name.size() + 3);
    }
    out.push_back(std::move(element));
    pos = end;
  }
  return out;
}

std::string normalize_part_path(std::string_view path, bool* escaped) {
  // Cleared first, then set by any ".." without a segment to remove; later segments do not clear
  // it again.
  if (escaped != nullptr) *escaped = false;
  std::vector<std::string_view> kept;
  std::size_t pos = 0;
  // Empty segments are dropped, so leading, trailing and doubled slashes vanish:
  // "/xl/sheets/../media/a.png" gives "xl/media/a.png". "../a" gives "a" with `escaped` set.
  while (pos <= path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::string_view segment =
        path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      else if (escaped != nullptr) *escaped = true;
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i != 0) out.push_back('/');
    out.append(kept[i]);
  }
  return out;
}

}  // namespace quarvid

/*
 * Judges whether text can stand as XML content, as a whole document or as an attribute list, by
 * one forward scan that stops at the first violation. The public functions pass through check,
 * which first settles forbidden characters and UTF-8 and then runs a Checker once. The Checker
 * moves one position through the text while keeping a stack of open elements and the prefixes
 * declared on them. Its names are views into the text, which must therefore outlive it.
 */
#include "xml/xml_well_formed.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/flat_map.h"
#include "types/merge_sort.h"
#include "types/unicode.h"
#include "xml/xml_out.h"

namespace quarvid {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Names are made of ASCII characters here; a byte of a multi-byte character ends a name and so
// leads to refusal.
bool is_name_start(char c) { return is_ascii_letter(c) || c == '_' || c == ':'; }
bool is_name_char(char c) { return is_name_start(c) || is_ascii_digit(c) || c == '-' || c == '.'; }

// A name with at most one colon, with a prefix and a local part that are
// both names without colons.
bool is_qualified_name(std::string_view name) {
  // Expects a name from read_name, so only the colons and the start of the local part remain to be
  // tested: "x:a" passes, while ":a", "x:", "x:y:z" and "x:1" do not.
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return true;
  if (colon == 0 || colon + 1 >= name.size() || name.find(':', colon + 1) != std::string_view::npos) return false;
  return is_name_start(name[colon + 1]);
}

std::string_view prefix_of(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

// Serves for one check: p_ is not rewound and the scope records are not restored after a failure.
// The parsing methods expect p_ at the start of their construct and, on success, leave it just
// behind.
class Checker {
 public:
  Checker(std::string_view text, PrefixBound outer) : t_(text), outer_(outer) {}

  bool document() {
    if (t_.starts_with("\xEF\xBB\xBF")) p_ = 3;
    // The space test separates the declaration from a target such as "xml-stylesheet". It is
    // accepted only here, at the very start; anywhere else the target "xml" is refused as a
    // processing instruction.
    if (at("<?xml") && p_ + 5 < t_.size() && is_space(t_[p_ + 5]) && !xml_declaration()) return false;
    return body(true);
  }

  bool content() { return body(false); }

  // One start tag that closes itself and nothing after it.
  bool empty_tag_only() { return t_.starts_with('<') && start_tag() && open_.empty() && p_ == t_.size(); }

 private:
  // p_ may equal the text size, which compares unequal to any non-empty s, but must not exceed it,
  // where substr throws.
  bool at(std::string_view s) const { return t_.substr(p_, s.size()) == s; }

  std::size_t skip_space() {
    const std::size_t from = p_;
    while (p_ < t_.size() && is_space(t_[p_])) ++p_;
    return p_ - from;
  }

  // Returns an empty name and leaves p_ unmoved when no name starts here; callers treat that as an
  // error.
  std::string_view read_name() {
    const std::size_t from = p_;
    if (p_ < t_.size() && is_name_start(t_[p_])) {
      ++p_;
      while (p_ < t_.size() && is_name_char(t_[p_])) ++p_;
    }
    return t_.substr(from, p_ - from);
  }

  bool body(bool document) {
    bool root_seen = false;
    while (p_ < t_.size()) {
      // Taken before the construct is read, since start_tag changes open_.
      const bool top = open_.empty();
      if (t_[p_] != '<') {
        // Around the root of a document only white space may stand as text, not even a character
        // reference. Content allows text at its top level.
        if (document && top) {
          if (!is_space(t_[p_])) return false;
          ++p_;
        } else if (!char_data()) {
          return false;
        }
        continue;
      }
      bool ok = false;
      if (at("<!--")) {
        ok = comment();
      } else if (at("<![CDATA[")) {
        ok = !(document && top) && cdata();
      } else if (at("<!")) {
        ok = false;  // a document type declaration, or nothing XML knows
      } else if (at("<?")) {
        ok = processing_instruction();
      } else if (at("</")) {
        // The order of these tests matters: the comment and CDATA openings also begin with "<!",
        // and what reaches the last branch is taken as a start tag.
        ok = end_tag();
      } else if (!(document && top && root_seen)) {  // a document has one root
        ok = start_tag();
        root_seen = root_seen || top;
      }
      if (!ok) return false;
    }
    // Elements left open fail here, as does a document without a root. Content may be empty or
    // hold several top-level elements.
    return open_.empty() && (!document || root_seen);
  }

  bool char_data() {
    while (p_ < t_.size() && t_[p_] != '<') {
      if (t_[p_] == '&') {
        if (!reference()) return false;
      } else if (t_[p_] == ']' && at("]]>")) {
        return false;
      } else {
        ++p_;
      }
    }
    return true;
  }

  // "&lt;", "&gt;", "&amp;", "&apos;", "&quot;", "&#N;" or "&#xH;".
  bool reference() {
    if (t_.substr(p_, 2) == "&#") {
      const auto ref = read_character_reference(t_, p_);
      // The reader also accepts "&#X41;" and reports values out of range, so both are refused here
      // rather than by the reader.
      if (!ref || ref->upper_x || !xml_allows_character(ref->code_point)) return false;
      p_ += ref->length;
      return true;
    }
    ++p_;
    const std::string_view name = read_name();
    if (p_ >= t_.size() || t_[p_] != ';') return false;
    ++p_;
    return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
  }

  bool comment() {
    // The first "--" after the opening must already be the end, so "<!-- a--b -->" and "<!-- a
    // --->" fail while "<!---->" passes.
    const std::size_t dashes = t_.find("--", p_ + 4);
    if (dashes == std::string_view::npos || dashes + 2 >= t_.size() || t_[dashes + 2] != '>') return false;
    p_ = dashes + 3;
    return true;
  }

  bool cdata() {
    const std::size_t end = t_.find("]]>", p_ + 9);
    if (end == std::string_view::npos) return false;
    p_ = end + 3;
    return true;
  }

  bool processing_instruction() {
    p_ += 2;
    const std::string_view target = read_name();
    // A target has no colon, and "xml" is reserved in any letter case.
    if (target.empty() || target.find(':') != std::string_view::npos || ascii_iequals(target, "xml")) return false;
    const std::size_t end = t_.find("?>", p_);
    // After the target comes either "?>" at once or white space; anything else means the target
    // was not a proper name.
    if (end == std::string_view::npos || (end != p_ && !is_space(t_[p_]))) return false;
    p_ = end + 2;
    return true;
  }

  // version="1.x", then perhaps encoding (UTF-8 only: the part is written
  // as such) and standalone, in that order.
  bool xml_declaration() {
    p_ += 5;
    const std::size_t end = t_.find("?>", p_);
    if (end == std::string_view::npos) return false;
    constexpr std::string_view kNames[3] = {"version", "encoding", "standalone"};
    std::optional<std::string_view> values[3];
    std::size_t next = 0;  // the pseudo-attributes come in this order
    // Each pseudo-attribute needs white space before it. In `version="1.0"encoding="UTF-8"` the
    // loop ends after the version with p_ short of `end`, and the test below refuses it.
    while (skip_space() > 0 && p_ < end) {
      const std::string_view name = read_name();
      std::size_t slot = next;
      while (slot < 3 && kNames[slot] != name) ++slot;
      if (slot == 3 || (next == 0 && slot != 0)) return false;
      next = slot + 1;
      skip_space();
      if (p_ >= end || t_[p_] != '=') return false;
      ++p_;
      skip_space();
      if (p_ >= end || (t_[p_] != '"' && t_[p_] != '\'')) return false;
      const std::size_t close = t_.find(t_[p_], p_ + 1);
      if (close == std::string_view::npos || close >= end) return false;
      values[slot] = t_.substr(p_ + 1, close - p_ - 1);
      p_ = close + 1;
    }
    // The shortest version that passes is "1." with one digit, such as "1.0".
    if (p_ != end || !values[0] || values[0]->size() < 3 || !values[0]->starts_with("1.")) return false;
    for (char c : values[0]->substr(2))
      if (!is_ascii_digit(c)) return false;
    if (values[1] && !ascii_iequals(*values[1], "UTF-8")) return false;
    if (values[2] && *values[2] != "yes" && *values[2] != "no") return false;
    p_ = end + 2;
    return true;
  }

  bool start_tag() {
    ++p_;
    const std::string_view name = read_name();
    if (name.empty() || !is_qualified_name(name) || prefix_of(name) == "xmlns") return false;
    // The depth this element has once open. end_tag closes the scope with open_.size() before
    // popping, which is the same number.
    const std::size_t depth = open_.size() + 1;
    attributes_.clear();
    bool empty = false;
    for (;;) {
      const std::size_t space = skip_space();
      if (p_ >= t_.size()) return false;
      if (t_[p_] == '>') {
        ++p_;
        break;
      }
      if (at("/>")) {
        p_ += 2;
        empty = true;
        break;
      }
      if (space == 0) return false;  // attributes stand apart from the name and each other
      const std::string_view attribute = read_name();
      if (attribute.empty() || !is_qualified_name(attribute)) return false;
      skip_space();
      if (p_ >= t_.size() || t_[p_] != '=') return false;
      ++p_;
      skip_space();
      if (p_ >= t_.size() || (t_[p_] != '"' && t_[p_] != '\'')) return false;
      const char quote = t_[p_++];
      const std::size_t value_start = p_;
      while (p_ < t_.size() && t_[p_] != quote) {
        // A raw '<' is forbidden in a value, while '>' is allowed.
        if (t_[p_] == '<') return false;
        if (t_[p_] == '&') {
          if (!reference()) return false;
        } else {
          ++p_;
        }
      }
      if (p_ >= t_.size()) return false;
      const std::string_view value = t_.substr(value_start, p_ - value_start);
      ++p_;
      if (attribute.starts_with("xmlns:")) {
        const std::string_view prefix = attribute.substr(6);
        // A prefix cannot be unbound, and "xmlns" is never declared.
        if (value.empty() || prefix == "xmlns") return false;
        // Counted rather than flagged, because a nested element may declare the prefix again: when
        // the inner element closes the count goes from 2 to 1 and the outer declaration still
        // holds.
        ++in_scope_[prefix];
        declared_.push_back({prefix, depth});
      }
      attributes_.push_back(attribute);
    }
    // Names are compared as written. This may reorder attributes_, which does no harm because the
    // remaining loop does not depend on order.
    if (!distinct(attributes_)) return false;
    // Prefixes are tested only after the whole tag is read, since a declaration may follow its
    // use: `<x:a x:b="1" xmlns:x="u"/>` is legal.
    if (!bound(prefix_of(name))) return false;
    for (std::string_view attribute : attributes_) {
      const std::string_view prefix = prefix_of(attribute);
      if (prefix != "xmlns" && !bound(prefix)) return false;
    }
    // An empty tag gets no end tag, so its declarations must end here or they would stay in force
    // for its siblings.
    if (empty) close_scope(depth);
    else open_.push_back(name);
    return true;
  }

  bool end_tag() {
    p_ += 2;
    const std::string_view name = read_name();
    skip_space();
    // The name must equal the innermost open one as written, prefix included, so crossed elements
    // such as <a><b></a></b> fail.
    if (p_ >= t_.size() || t_[p_] != '>' || open_.empty() || open_.back() != name) return false;
    ++p_;
    close_scope(open_.size());
    open_.pop_back();
    return true;
  }

  bool bound(std::string_view prefix) {
    // A name without prefix needs no declaration, and "xml" is bound by definition.
    if (prefix.empty() || prefix == "xml") return true;
    // An entry stays in the map after its scope closes, so presence alone proves nothing; the
    // count must be above zero.
    if (auto it = in_scope_.find(prefix); it != in_scope_.end() && it->second > 0) return true;
    return outer_(prefix);
  }

  void close_scope(std::size_t depth) {
    // Declarations are stacked in order of depth, so those of the closing element lie together at
    // the end.
    while (!declared_.empty() && declared_.back().depth == depth) {
      --in_scope_[declared_.back().prefix];
      declared_.pop_back();
    }
  }

  // No name twice; a tag with many attributes is sorted, not compared pairwise.
  static bool distinct(std::vector<std::string_view>& names) {
    // Up to 8 names take at most 28 comparisons and no sorting; beyond that, sorting puts equal
    // names side by side.
    if (names.size() <= 8) {
      for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = i + 1; j < names.size(); ++j)
          if (names[i] == names[j]) return false;
      return true;
    }
    merge_sort(names, [](std::string_view a, std::string_view b) { return a < b; });
    for (std::size_t i = 1; i < names.size(); ++i)
      if (names[i] == names[i - 1]) return false;
    return true;
  }

  struct Declaration {
    std::string_view prefix;
    std::size_t depth = 0;
  };

  std::string_view t_;
  std::size_t p_ = 0;
  PrefixBound outer_;
  std::vector<std::string_view> open_;  // names of the open elements, innermost last
  std::vector<Declaration> declared_;   // prefix declarations in scope, innermost last
  FlatMap<std::string_view, std::uint32_t> in_scope_;
  std::vector<std::string_view> attributes_;  // of the tag being read
};

enum class Form { Content, Document, EmptyTag };

bool check(std::string_view text, PrefixBound outer, ForbiddenCharacters forbidden, Form form) {
  // Declared outside the branch because `text`, and the views the Checker takes from it, may refer
  // to this copy until the return.
  std::string kept;
  if (holds_characters_xml_forbids(text)) {
    if (forbidden == ForbiddenCharacters::Malformed) return false;
    // The part drops them before it is written: judge the text as it will be
    // (a forbidden reference that the dropping puts together is refused).
    kept.assign(text);
    drop_characters_xml_forbids(kept);
    if (holds_characters_xml_forbids(kept)) return false;
    text = kept;
  }
  // The Checker works byte by byte and lets non-ASCII bytes in text and values pass unexamined, so
  // their encoding is verified here.
  if (!is_valid_utf8(text)) return false;
  Checker checker(text, outer);
  switch (form) {
    case Form::Content: return checker.content();
    case Form::Document: return checker.document();
    case Form::EmptyTag: return checker.empty_tag_only();
  }
  return false;
}

// For text judged on its own: every prefix other than "xml" must be declared in the text itself.
bool no_outer_prefix(std::string_view) { return false; }

}  // namespace

bool is_well_formed_xml_content(std::string_view text, PrefixBound outer, ForbiddenCharacters forbidden) {
  return check(text, outer, forbidden, Form::Content);
}

bool is_well_formed_xml_content(std::string_view text, ForbiddenCharacters forbidden) {
  return check(text, no_outer_prefix, forbidden, Form::Content);
}

bool is_well_formed_xml_document(std::string_view text, ForbiddenCharacters forbidden) {
  return check(text, no_outer_prefix, forbidden, Form::Document);
}

bool is_well_formed_xml_attributes(std::string_view attributes, ForbiddenCharacters forbidden) {
  // The list is judged inside a made-up tag, so a prefixed attribute passes only if the list also
  // declares its prefix. An empty list gives "<a />" and passes.
  std::string tag = "<a ";
  tag.append(attributes).append("/>");
  return check(tag, no_outer_prefix, forbidden, Form::EmptyTag);
}

}  // namespace quarvid

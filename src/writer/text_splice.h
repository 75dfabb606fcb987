// Replacements of byte ranges of a source text, applied in one pass: the
// carried parts are patched where an edit moved something and every other
// byte stays as it was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/merge_sort.h"

namespace quarvid {

// The raw character data of an element "<x ...>text</x>" as a view into it;
// none for an empty element.
inline std::optional<std::string_view> element_content(std::string_view element) {
  const std::size_t open_end = element.find('>');
  const std::size_t close = element.rfind('<');
  if (open_end == std::string_view::npos || close == std::string_view::npos || close <= open_end) return std::nullopt;
  return element.substr(open_end + 1, close - open_end - 1);
}

class TextSplices {
 public:
  // Replaces text[at, at + length) by `with`. Replacements must not overlap.
  void replace(std::size_t at, std::size_t length, std::string with) {
    edits_.push_back({at, length, std::move(with)});
  }
  // Replaces `piece`, a view into the text being patched.
  void replace(std::string_view text, std::string_view piece, std::string with) {
    replace(static_cast<std::size_t>(piece.data() - text.data()), piece.size(), std::move(with));
  }
  void remove(std::string_view text, std::string_view piece) { replace(text, piece, {}); }
  bool empty() const { return edits_.empty(); }

  std::string apply(std::string_view text) {
    merge_sort(edits_, [](const Edit& a, const Edit& b) { return a.at < b.at; });
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const Edit& e : edits_) {
      out.append(text.substr(copied, e.at - copied));
      out.append(e.with);
      copied = e.at + e.length;
    }
    out.append(text.substr(copied));
    return out;
  }

 private:
  struct Edit {
    std::size_t at;
    std::size_t length;
    std::string with;
  };
  std::vector<Edit> edits_;
};

}  // namespace quarvid

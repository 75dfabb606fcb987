// A table of distinct texts, each held once as a SharedText and named by its
// index: interning a text the table already holds returns its index, so a
// text given to many owners (a number-format code set on a million cells)
// is stored once and each owner keeps 4 bytes.
//
// Texts stay in the table for its lifetime and indices never change; a table
// is meant for the few distinct texts of one kind a workbook uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "types/flat_map.h"
#include "types/result.h"
#include "types/shared_text.h"

namespace quarvid {

class TextPool {
 public:
  // Strong guarantee: a throw leaves the table as it was.
  std::uint32_t intern(std::string_view text) {
    if (auto it = index_.find(text); it != index_.end()) return it->second;
    if (texts_.size() >= UINT32_MAX) throw InternalError("text table: more distinct texts than indices");
    SharedText held(text);
    texts_.reserve(texts_.size() + 1);
    const auto index = static_cast<std::uint32_t>(texts_.size());
    // The key views the held text's characters, which never move.
    index_.try_emplace(held.view(), index);
    texts_.push_back(std::move(held));  // within capacity: cannot throw
    return index;
  }
  // The text at an index intern returned.
  const SharedText& text(std::uint32_t index) const { return texts_[index]; }
  std::string_view view(std::uint32_t index) const { return texts_[index].view(); }
  std::size_t size() const { return texts_.size(); }

 private:
  std::vector<SharedText> texts_;
  FlatMap<std::string_view, std::uint32_t> index_;
};

}  // namespace quarvid

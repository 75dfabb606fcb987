// A set of distinct texts handed out as SharedText: interning a text the pool
// already holds returns the held copy, so a text given to many owners (a
// number-format code set on a million cells) is stored once.
//
// Texts stay in the pool for its lifetime; a pool is meant for the few
// distinct texts of one kind a workbook uses.
#pragma once

#include <cstddef>
#include <string_view>

#include "types/flat_map.h"
#include "types/shared_text.h"

namespace quarvid {

class TextPool {
 public:
  // Strong guarantee: a throw leaves the pool as it was.
  SharedText intern(std::string_view text) {
    if (auto it = texts_.find(text); it != texts_.end()) return it->second;
    SharedText held(text);
    // The key views the held text's characters, which never move.
    texts_.try_emplace(held.view(), held);
    return held;
  }
  std::size_t size() const { return texts_.size(); }

 private:
  FlatMap<std::string_view, SharedText> texts_;
};

}  // namespace quarvid

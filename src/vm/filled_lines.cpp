#include "vm/filled_lines.h"

#include <algorithm>
#include <new>
#include <utility>

namespace quarvid {

const std::vector<std::uint32_t>& FilledLines::keep(Axis axis, std::uint32_t line,
                                                    std::vector<std::uint32_t>&& places) {
  places.shrink_to_fit();
  return lines_.insert_or_assign(key(axis, line), std::move(places)).first->second;
}

void FilledLines::follow(std::uint64_t line, std::uint32_t place, bool filled) noexcept {
  const auto it = lines_.find(line);
  if (it == lines_.end()) return;
  std::vector<std::uint32_t>& places = it->second;
  const auto at = std::lower_bound(places.begin(), places.end(), place);
  const bool there = at != places.end() && *at == place;
  // A change already followed (a cell written twice) moves nothing.
  if (there == filled) return;
  if (static_cast<std::size_t>(places.end() - at) > kFollowed) {
    lines_.erase(line);
    return;
  }
  if (!filled) {
    places.erase(at);
    return;
  }
  try {
    places.insert(at, place);
  } catch (const std::bad_alloc&) {
    lines_.erase(line);
  }
}

}  // namespace quarvid

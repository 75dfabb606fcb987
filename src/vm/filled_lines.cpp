#include "vm/filled_lines.h"

#include <algorithm>
#include <new>
#include <utility>

namespace quarvid {

namespace {

using Levels = std::vector<std::vector<std::uint64_t>>;

// Empty levels over `words` words of places: each level a bit per word of
// the one below, up to a level of one word.
Levels empty_levels(std::size_t words) {
  Levels levels;
  levels.emplace_back(std::max<std::size_t>(words, 1));
  while (levels.back().size() > 1) levels.emplace_back((levels.back().size() + 63) / 64);
  return levels;
}

std::size_t words_for(std::uint64_t cover) { return static_cast<std::size_t>((cover + 63) / 64); }

}  // namespace

FilledLine::FilledLine(std::uint32_t cover)
    : levels_(empty_levels(words_for(std::min(cover, kMaxCover)))) {}

std::size_t FilledLine::bytes() const {
  std::size_t n = sizeof(FilledLine) + levels_.capacity() * sizeof(levels_[0]);
  for (const auto& words : levels_) n += words.capacity() * sizeof(std::uint64_t);
  return n;
}

std::optional<std::uint32_t> FilledLine::next(std::uint32_t p) const {
  // Up the levels until one holds a set bit at or after the place's own
  // (at the level above, the words after the one just read)...
  std::uint64_t at = p;
  std::size_t level = 0;
  for (;;) {
    const std::vector<std::uint64_t>& words = levels_[level];
    const std::uint64_t w = at / 64;
    if (w >= words.size()) return std::nullopt;
    const std::uint64_t bits = words[w] & (~std::uint64_t{0} << (at % 64));
    if (bits != 0) {
      at = w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
      break;
    }
    if (level + 1 == levels_.size()) return std::nullopt;
    at = w + 1;
    ++level;
  }
  // ... then down through the first set bit of each word it names.
  while (level > 0) {
    --level;
    at = at * 64 + static_cast<std::uint64_t>(std::countr_zero(levels_[level][at]));
  }
  return static_cast<std::uint32_t>(at);
}

bool FilledLine::set(std::uint32_t p, bool filled) {
  if (this->filled(p) == filled) return true;
  if (p >= kMaxCover) return false;
  if (p / 64 >= levels_[0].size()) {
    // Past the cover every place is blank: only a filled one needs room,
    // and half as much again for those that follow it.
    const std::uint64_t now = cover();
    grow(std::min<std::uint64_t>(std::max<std::uint64_t>(std::uint64_t{p} + 1, now + now / 2), kMaxCover));
  }
  mark(p, filled);
  return true;
}

void FilledLine::mark(std::uint32_t p, bool filled) noexcept {
  std::uint64_t at = p;
  for (auto& words : levels_) {
    std::uint64_t& word = words[at / 64];
    const bool was_empty = word == 0;
    const std::uint64_t bit = std::uint64_t{1} << (at % 64);
    word = filled ? word | bit : word & ~bit;
    // A word that stays empty, or holds bits still, changes nothing above.
    if ((word == 0) == was_empty) break;
    at /= 64;
  }
  count_ = filled ? count_ + 1 : count_ - 1;
}

void FilledLine::grow(std::uint64_t cover) {
  // Everything is made before anything changes: a throw leaves the line.
  Levels fresh = empty_levels(words_for(cover));
  std::copy(levels_[0].begin(), levels_[0].end(), fresh[0].begin());
  for (std::size_t k = 1; k < fresh.size(); ++k)
    for (std::size_t w = 0; w < fresh[k - 1].size(); ++w)
      if (fresh[k - 1][w] != 0) fresh[k][w / 64] |= std::uint64_t{1} << (w % 64);
  levels_.swap(fresh);
}

const FilledLine* FilledLines::find(Axis axis, std::uint32_t line) const {
  const auto it = lines_.find(key(axis, line));
  if (it == lines_.end()) return nullptr;
  it->second.asked = ++asks_;
  return it->second.line.get();
}

const FilledLine* FilledLines::keep(Axis axis, std::uint32_t line, std::unique_ptr<FilledLine> made) noexcept {
  const std::uint64_t k = key(axis, line);
  if (const auto it = lines_.find(k); it != lines_.end()) {
    bytes_ -= it->second.line->bytes();
    lines_.erase(it);
  }
  const std::size_t bytes = made->bytes();
  make_room(bytes);
  try {
    const auto it = lines_.insert_or_assign(k, Kept{std::move(made), ++asks_}).first;
    bytes_ += bytes;
    return it->second.line.get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void FilledLines::make_room(std::size_t bytes) noexcept {
  const auto release = [&](auto&& done) {
    for (auto it = lines_.begin(); it != lines_.end(); ++it)
      if (done(it->second)) {
        bytes_ -= it->second.line->bytes();
        lines_.erase(it);
      }
  };
  if (asks_ > kIdleAsks) release([&](const Kept& kept) { return kept.asked < asks_ - kIdleAsks; });
  while (!lines_.empty() && bytes_ + bytes > kBudget) {
    // The half asked for least recently (by the asks' counts, the oldest
    // always among them).
    std::uint64_t oldest = asks_, newest = 0;
    for (const auto& [line, kept] : lines_) {
      oldest = std::min(oldest, kept.asked);
      newest = std::max(newest, kept.asked);
    }
    const std::uint64_t middle = oldest + (newest - oldest) / 2;
    release([&](const Kept& kept) { return kept.asked <= middle; });
  }
}

void FilledLines::follow(std::uint64_t line, std::uint32_t place, bool filled) noexcept {
  const auto it = lines_.find(line);
  if (it == lines_.end()) return;
  FilledLine& kept = *it->second.line;
  // A change already followed (a cell written twice) moves nothing.
  if (kept.filled(place) == filled) return;
  const std::size_t before = kept.bytes();
  bool followed = false;
  try {
    followed = kept.set(place, filled);
  } catch (const std::bad_alloc&) {
  }
  bytes_ = bytes_ - before + kept.bytes();
  if (!followed || bytes_ > kBudget) {
    bytes_ -= kept.bytes();
    lines_.erase(it);
  }
}

}  // namespace quarvid

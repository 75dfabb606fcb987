// The one map of VBA variables that every procedure of every run shares.
//
// A name is given a slot the first time it is met and keeps it for the life
// of the workbook, so the interpreter resolves a name once and then reads and
// writes the slot directly. A slot may be empty: the name is then not a
// variable (never assigned, or removed again when a call's parameter is put
// back), which is not the same as a variable holding Empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>


#include "types/value.h"

namespace quarvid {

class VbaVariables {
 public:
  static constexpr std::uint32_t kNoSlot = UINT32_MAX;

  // The slot of a lower-case name, made (empty) when the name has none yet.
  std::uint32_t slot(std::string_view name) {
    auto it = index_.find(name);
    if (it != index_.end()) return it->second;
    // Everything that can fail comes before the first change: a name in the
    // index without its slot would send later reads past the arrays.
    const auto slot = static_cast<std::uint32_t>(values_.size());
    room_for_one_more(names_);
    room_for_one_more(values_);
    room_for_one_more(present_);
    std::string stored(name);
    index_.emplace(std::string(name), slot);
    names_.push_back(std::move(stored));
    values_.emplace_back();
    present_.push_back(0);
    return slot;
  }
  std::uint32_t find_slot(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? kNoSlot : it->second;
  }

  // The value in a slot, or nullptr when the slot is empty.
  Value* at(std::uint32_t slot) { return present_[slot] ? &values_[slot] : nullptr; }
  const Value* at(std::uint32_t slot) const { return present_[slot] ? &values_[slot] : nullptr; }
  void set(std::uint32_t slot, Value value) {
    if (!present_[slot]) {
      present_[slot] = 1;
      ++count_;
    }
    values_[slot] = std::move(value);
  }
  // Empties the slot and hands back what it held.
  Value take(std::uint32_t slot) {
    if (!present_[slot]) return Value();
    present_[slot] = 0;
    --count_;
    return std::move(values_[slot]);
  }
  const std::string& name_of(std::uint32_t slot) const { return names_[slot]; }

  // By name, for callers outside the hot path.
  const Value* find(std::string_view name) const {
    const std::uint32_t s = find_slot(name);
    return s == kNoSlot ? nullptr : at(s);
  }
  void set(std::string_view name, Value value) { set(slot(name), std::move(value)); }

  // The number of variables (filled slots).
  std::size_t size() const { return count_; }
  // Visits every variable as f(name, value), in the order the names were first met.
  template <typename F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (present_[i]) f(names_[i], values_[i]);
    }
  }

 private:
  // Grows by doubling, so that the pushes after it cannot fail.
  template <typename T>
  static void room_for_one_more(std::vector<T>& v) {
    if (v.size() == v.capacity()) v.reserve(v.empty() ? 8 : v.size() * 2);
  }

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> index_;
  std::vector<std::string> names_;
  std::vector<Value> values_;
  std::vector<std::uint8_t> present_;
  std::size_t count_ = 0;
};

}  // namespace quarvid

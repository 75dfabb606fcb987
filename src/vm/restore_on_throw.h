// Gives an edit of a few small fields the strong guarantee: the guard copies
// the fields when it is made (a copy that throws changes nothing) and, if the
// edit leaves by an exception, swaps the copies back, which cannot throw.
//
// For fields small next to the work of the edit (a filter, a span list, a
// table list, the change marks). A large map is not copied: its edit
// allocates everything first and then changes it with moves.
#pragma once

#include <exception>
#include <tuple>
#include <utility>

namespace quarvid {

template <typename... T>
class RestoreOnThrow {
 public:
  explicit RestoreOnThrow(T&... fields) : fields_(fields...), saved_(fields...) {}
  RestoreOnThrow(const RestoreOnThrow&) = delete;
  RestoreOnThrow& operator=(const RestoreOnThrow&) = delete;
  ~RestoreOnThrow() {
    if (std::uncaught_exceptions() <= exceptions_) return;
    std::apply([&](auto&... saved) { std::apply([&](auto&... live) { (swap_back(live, saved), ...); }, fields_); },
               saved_);
  }

 private:
  template <typename U>
  static void swap_back(U& live, U& saved) noexcept {
    using std::swap;
    swap(live, saved);
  }

  std::tuple<T&...> fields_;
  std::tuple<T...> saved_;
  int exceptions_ = std::uncaught_exceptions();
};

}  // namespace quarvid

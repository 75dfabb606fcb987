// The one sort of the system: a stable merge sort that stays well defined for
// any comparator, including orderings that are not strict weak orders (NaN
// keys, mixed kinds). It only ever asks less(a, b) and never reads outside the
// range, whatever the comparator answers.
//
// Short runs are first sorted in place by insertion (each step compares an
// element with its neighbour only, so a comparator that contradicts itself
// cannot push an index past the run), then merged bottom-up, the passes going
// back and forth between the items and one buffer. Two neighbouring runs that
// are already in order are copied, not merged.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarvid {

namespace merge_sort_detail {

inline constexpr std::size_t kRun = 16;

template <typename T, typename Less>
void insertion_sort(T* first, T* last, Less& less) {
  for (T* i = first + 1; i < last; ++i) {
    if (!less(*i, *(i - 1))) continue;
    T moving = std::move(*i);
    T* j = i;
    // Moves left only past strictly greater neighbours: stability.
    do {
      *j = std::move(*(j - 1));
      --j;
    } while (j > first && less(moving, *(j - 1)));
    *j = std::move(moving);
  }
}

}  // namespace merge_sort_detail

template <typename T, typename Less>
void merge_sort(std::vector<T>& items, Less less) {
  using merge_sort_detail::kRun;
  const std::size_t n = items.size();
  if (n < 2) return;
  for (std::size_t lo = 0; lo < n; lo += kRun)
    merge_sort_detail::insertion_sort(items.data() + lo, items.data() + std::min(lo + kRun, n), less);
  if (n <= kRun) return;
  std::vector<T> other(n);
  T* src = items.data();
  T* dst = other.data();
  for (std::size_t width = kRun; width < n; width = width > n / 2 ? n : width * 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      // A lone run, or two runs already in order, are carried over as they are.
      if (mid == hi || !less(src[mid], src[mid - 1])) {
        std::move(src + lo, src + hi, dst + lo);
        continue;
      }
      std::size_t i = lo, j = mid, k = lo;
      // Take from the right only when it is strictly less: stability.
      if constexpr (std::is_trivially_copyable_v<T>) {
        // Without a branch on the outcome, which is a coin toss on
        // unsorted input.
        while (i < mid && j < hi) {
          const bool right = less(src[j], src[i]);
          dst[k++] = right ? src[j] : src[i];
          j += right;
          i += !right;
        }
      } else {
        while (i < mid && j < hi) {
          if (less(src[j], src[i])) dst[k++] = std::move(src[j++]);
          else dst[k++] = std::move(src[i++]);
        }
      }
      std::move(src + i, src + mid, dst + k);
      k += mid - i;
      std::move(src + j, src + hi, dst + k);
    }
    std::swap(src, dst);
  }
  if (src != items.data()) items.swap(other);
}

}  // namespace quarvid

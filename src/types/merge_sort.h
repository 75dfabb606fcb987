// The one sort of the system: a stable merge sort that stays well defined for
// any comparator, including orderings that are not strict weak orders (NaN
// keys, mixed kinds). It only ever asks less(a, b) and never reads outside the
// range, whatever the comparator answers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace quarvid {

template <typename T, typename Less>
void merge_sort(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  if (n < 2) return;
  // Bottom-up: runs of width 1, 2, 4, ... merged from items into buffer and back.
  std::vector<T>* src = &items;
  std::vector<T> other(n);
  std::vector<T>* dst = &other;
  for (std::size_t width = 1; width < n; width = width > n / 2 ? n : width * 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // Take from the right only when it is strictly less: stability.
        if (less((*src)[j], (*src)[i])) (*dst)[k++] = std::move((*src)[j++]);
        else (*dst)[k++] = std::move((*src)[i++]);
      }
      while (i < mid) (*dst)[k++] = std::move((*src)[i++]);
      while (j < hi) (*dst)[k++] = std::move((*src)[j++]);
    }
    std::swap(src, dst);
  }
  if (src != &items) items = std::move(*src);
}

}  // namespace quarvid

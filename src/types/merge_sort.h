// The one sort of the system: a stable merge sort that stays well defined for
// any comparator, including orderings that are not strict weak orders (NaN
// keys, mixed kinds). It only ever asks less(a, b) and never reads outside the
// range, whatever the comparator answers.
//
// Short runs are first sorted in place by insertion (each step compares an
// element with its neighbour only, so a comparator that contradicts itself
// cannot push an index past the run), then merged bottom-up, the passes going
// back and forth between the items and one buffer. Two neighbouring runs that
// are already in order are copied, not merged; two of equal length of plain
// items are merged from both ends at once.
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

// Merges two runs of equal length from both ends at once: the front takes
// the smaller half of the output as the plain merge does, the back the
// larger half (from the left run only when it is strictly greater), so two
// chains of comparisons run side by side rather than one. Each end takes
// exactly half the items, so neither reads past its runs whatever the
// comparator answers; when the ends do not meet (a comparator that
// contradicts itself), false, and the caller merges again the plain way.
template <typename T, typename Less>
bool merge_from_both_ends(const T* src, T* dst, std::size_t lo, std::size_t mid, std::size_t hi, Less& less) {
  std::size_t i = lo, j = mid, k = lo;
  // The back's places are counted from one past them, so none goes below lo.
  std::size_t bi = mid, bj = hi, bk = hi;
  for (std::size_t step = mid - lo; step > 0; --step) {
    const bool right = less(src[j], src[i]);
    dst[k++] = src[i ^ ((i ^ j) & (std::size_t{0} - right))];
    j += right;
    i += !right;
    const bool left = less(src[bj - 1], src[bi - 1]);
    dst[--bk] = src[(bj ^ ((bj ^ bi) & (std::size_t{0} - left))) - 1];
    bi -= left;
    bj -= !left;
  }
  return i == bi;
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
      if constexpr (std::is_trivially_copyable_v<T>) {
        if (mid - lo == hi - mid && merge_sort_detail::merge_from_both_ends(src, dst, lo, mid, hi, less)) continue;
      }
      std::size_t i = lo, j = mid, k = lo;
      // Take from the right only when it is strictly less: stability.
      if constexpr (std::is_trivially_copyable_v<T>) {
        // Without a branch on the outcome, which is a coin toss on
        // unsorted input (an index picked by a mask: a conditional copy
        // of the item itself is compiled as a branch).
        while (i < mid && j < hi) {
          const bool right = less(src[j], src[i]);
          dst[k++] = src[i ^ ((i ^ j) & (std::size_t{0} - right))];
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

// The pieces a RowStore (vm/row_store.h) builds its rows from.
//
// RowChunk<T>: a run of one row's items in a single allocation (a small
// header, the columns ascending, then the items), so a chunk costs one malloc
// and its handle 8 bytes. ChunkList<T>: a row's chunks in order, the first
// held in place (most rows need one chunk), more on the heap.
//
// Both only ever move items with T's move operations, which must not throw:
// then growing either is the only step that can fail, and it fails before
// anything changed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <span>
#include <type_traits>
#include <utility>

namespace quarvid {

template <typename T>
class RowChunk {
  static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>,
                "chunks move items while they must not fail");

 public:
  RowChunk() noexcept = default;
  // An empty chunk with room for `capacity` items (at least one).
  explicit RowChunk(std::size_t capacity) {
    capacity = std::max<std::size_t>(capacity, 1);
    void* block = ::operator new(bytes_for(capacity));
    h_ = static_cast<Header*>(block);
    h_->size = 0;
    h_->capacity = static_cast<std::uint32_t>(capacity);
  }
  RowChunk(const RowChunk& other) : RowChunk() {
    if (!other.h_) return;
    RowChunk copy(other.size());
    const std::size_t n = other.size();
    std::memcpy(copy.cols_data(), other.cols_data(), n * sizeof(std::uint32_t));
    T* to = copy.items_data();
    const T* from = other.items_data();
    for (std::size_t i = 0; i < n; ++i) {
      new (to + i) T(from[i]);  // a throw here destroys the copies so far
      copy.h_->size = static_cast<std::uint32_t>(i + 1);
    }
    swap(copy);
  }
  RowChunk(RowChunk&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  RowChunk& operator=(const RowChunk& other) {
    if (this != &other) {
      RowChunk copy(other);
      swap(copy);
    }
    return *this;
  }
  RowChunk& operator=(RowChunk&& other) noexcept {
    RowChunk gone(std::move(other));
    swap(gone);
    return *this;
  }
  ~RowChunk() { release(); }
  void swap(RowChunk& other) noexcept { std::swap(h_, other.h_); }

  std::size_t size() const { return h_ ? h_->size : 0; }
  std::size_t capacity() const { return h_ ? h_->capacity : 0; }
  bool full() const { return size() == capacity(); }
  bool empty() const { return size() == 0; }
  std::span<const std::uint32_t> cols() const { return {cols_data(), size()}; }
  std::span<std::uint32_t> cols() { return {cols_data(), size()}; }
  std::span<const T> items() const { return {items_data(), size()}; }
  std::span<T> items() { return {items_data(), size()}; }

  // Starts loading the chunk into the cache (its first few lines) for a
  // walk that will read it shortly.
  void prefetch() const {
    if (!h_) return;
    const std::size_t bytes = std::min<std::size_t>(bytes_for(h_->capacity), 6 * 64);
    for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(reinterpret_cast<const char*>(h_) + at);
  }

  // Starts loading the chunk's first `lines` cache lines without reading
  // the chunk itself (reading its size would wait for the very load the
  // prefetch is meant to hide). Lines past its end are harmless: a
  // prefetch never faults.
  void prefetch_lines(std::size_t lines) const {
    for (std::size_t k = 0; k < lines; ++k) __builtin_prefetch(reinterpret_cast<const char*>(h_) + 64 * k);
  }

  // The index of col's item, or where it would go.
  std::size_t lower(std::uint32_t col) const {
    const std::span<const std::uint32_t> c = cols();
    if (c.empty() || col > c.back()) return c.size();  // appending
    // A chunk without gaps finds its item directly.
    if (col >= c.front()) {
      const std::uint64_t i = std::uint64_t{col} - c.front();
      if (i < c.size() && c[i] == col) return static_cast<std::size_t>(i);
    }
    return static_cast<std::size_t>(std::lower_bound(c.begin(), c.end(), col) - c.begin());
  }

  // Room for `want` items in all; a throw leaves the chunk as it was.
  void reserve(std::size_t want) {
    if (want <= capacity()) return;
    RowChunk bigger(want);
    const std::size_t n = size();
    std::memcpy(bigger.cols_data(), cols_data(), n * sizeof(std::uint32_t));
    T* to = bigger.items_data();
    T* from = items_data();
    for (std::size_t i = 0; i < n; ++i) new (to + i) T(std::move(from[i]));
    bigger.h_->size = static_cast<std::uint32_t>(n);
    swap(bigger);
  }
  // The changes below stay within the capacity: they cannot fail.
  void insert(std::size_t i, std::uint32_t col, T&& item) noexcept {
    const std::size_t n = size();
    std::uint32_t* c = cols_data();
    std::memmove(c + i + 1, c + i, (n - i) * sizeof(std::uint32_t));
    c[i] = col;
    T* it = items_data();
    if (i == n) {
      new (it + n) T(std::move(item));
    } else {
      new (it + n) T(std::move(it[n - 1]));
      for (std::size_t k = n - 1; k > i; --k) it[k] = std::move(it[k - 1]);
      it[i] = std::move(item);
    }
    ++h_->size;
  }
  void push_back(std::uint32_t col, T&& item) noexcept { insert(size(), col, std::move(item)); }
  void erase(std::size_t i) noexcept {
    const std::size_t n = size();
    std::uint32_t* c = cols_data();
    std::memmove(c + i, c + i + 1, (n - i - 1) * sizeof(std::uint32_t));
    T* it = items_data();
    for (std::size_t k = i; k + 1 < n; ++k) it[k] = std::move(it[k + 1]);
    it[n - 1].~T();
    --h_->size;
  }
  // Moves the items from index `from` on to the end of `to` (which has the
  // room), leaving the first `from` here.
  void move_tail(std::size_t from, RowChunk& to) noexcept {
    const std::size_t n = size();
    for (std::size_t k = from; k < n; ++k) to.push_back(cols_data()[k], std::move(items_data()[k]));
    for (std::size_t k = n; k > from; --k) items_data()[k - 1].~T();
    h_->size = static_cast<std::uint32_t>(from);
  }

 private:
  struct Header {
    std::uint32_t size;
    std::uint32_t capacity;
  };
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  static constexpr std::size_t items_offset(std::size_t capacity) {
    const std::size_t end_of_cols = sizeof(Header) + capacity * sizeof(std::uint32_t);
    return (end_of_cols + alignof(T) - 1) / alignof(T) * alignof(T);
  }
  static constexpr std::size_t bytes_for(std::size_t capacity) { return items_offset(capacity) + capacity * sizeof(T); }
  std::uint32_t* cols_data() const {
    return h_ ? reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(h_) + sizeof(Header)) : nullptr;
  }
  T* items_data() const {
    return h_ ? std::launder(reinterpret_cast<T*>(reinterpret_cast<char*>(h_) + items_offset(h_->capacity))) : nullptr;
  }
  void release() noexcept {
    if (!h_) return;
    if constexpr (!std::is_trivially_destructible_v<T>) {
      T* it = items_data();
      for (std::size_t i = 0; i < h_->size; ++i) it[i].~T();
    }
    ::operator delete(h_);
    h_ = nullptr;
  }

  Header* h_ = nullptr;
};

// A row's chunks in column order: like a vector of them, with the first in
// place, in 16 bytes. Growing is the only step that may fail, and it fails
// before any chunk moved.
template <typename T>
class ChunkList {
  using Chunk = RowChunk<T>;

 public:
  ChunkList() noexcept : one_() {}
  ChunkList(const ChunkList& other) : ChunkList() {
    ChunkList copy;
    copy.reserve(other.size_);
    for (const Chunk& c : other) copy.push_back(Chunk(c));
    swap(copy);
  }
  ChunkList(ChunkList&& other) noexcept : one_() { take(other); }
  ChunkList& operator=(const ChunkList& other) {
    if (this != &other) {
      ChunkList copy(other);
      swap(copy);
    }
    return *this;
  }
  ChunkList& operator=(ChunkList&& other) noexcept {
    if (this != &other) {
      clear_all();
      take(other);
    }
    return *this;
  }
  ~ChunkList() {
    clear_all();
    one_.~Chunk();
  }
  void swap(ChunkList& other) noexcept {
    ChunkList tmp(std::move(other));
    other.take(*this);
    take(tmp);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Chunk* data() { return on_heap() ? heap_ : &one_; }
  const Chunk* data() const { return on_heap() ? heap_ : &one_; }
  Chunk* begin() { return data(); }
  Chunk* end() { return data() + size_; }
  const Chunk* begin() const { return data(); }
  const Chunk* end() const { return data() + size_; }
  Chunk& operator[](std::size_t k) { return data()[k]; }
  const Chunk& operator[](std::size_t k) const { return data()[k]; }
  Chunk& back() { return data()[size_ - 1]; }

  // Room for n chunks; a throw leaves the list as it was.
  void reserve(std::size_t n) {
    if (n <= capacity()) return;
    if (n > UINT32_MAX) throw std::length_error("ChunkList: too many chunks");
    Chunk* bigger = std::allocator<Chunk>().allocate(n);
    Chunk* from = data();
    for (std::size_t k = 0; k < size_; ++k) {
      new (bigger + k) Chunk(std::move(from[k]));
      if (on_heap()) from[k].~Chunk();
    }
    if (on_heap()) std::allocator<Chunk>().deallocate(heap_, heap_capacity_);
    else one_.~Chunk();
    heap_ = bigger;
    heap_capacity_ = static_cast<std::uint32_t>(n);
  }
  // Inserts at k, growing first when full.
  void insert(std::size_t k, Chunk&& c) {
    if (size_ == capacity()) reserve(std::max<std::size_t>(std::size_t{size_} * 2, 2));
    Chunk* d = data();
    make_slot(size_);
    for (std::size_t i = size_; i > k; --i) d[i] = std::move(d[i - 1]);
    d[k] = std::move(c);
    ++size_;
  }
  void push_back(Chunk&& c) { insert(size_, std::move(c)); }
  // Replaces the chunks [from, to) by every chunk of `with`; the list must
  // have the room (reserve first). Cannot fail.
  void replace(std::size_t from, std::size_t to, ChunkList& with) noexcept {
    const std::size_t removed = to - from, added = with.size_;
    Chunk* d = data();
    if (added > removed) {
      const std::size_t grow = added - removed;
      for (std::size_t i = size_; i < size_ + grow; ++i) make_slot(i);
      for (std::size_t i = size_; i > to; --i) d[i - 1 + grow] = std::move(d[i - 1]);
    } else if (removed > added) {
      const std::size_t shrink = removed - added;
      for (std::size_t i = to; i < size_; ++i) d[i - shrink] = std::move(d[i]);
      for (std::size_t i = size_ - shrink; i < size_; ++i) drop_slot(i);
    }
    for (std::size_t i = 0; i < added; ++i) d[from + i] = std::move(with[i]);
    size_ = static_cast<std::uint32_t>(size_ + added - removed);
    with.clear_all();
  }
  void erase(std::size_t k) noexcept {
    Chunk* d = data();
    for (std::size_t i = k; i + 1 < size_; ++i) d[i] = std::move(d[i + 1]);
    --size_;
    drop_slot(size_);
  }

 private:
  bool on_heap() const { return heap_capacity_ != 0; }
  std::size_t capacity() const { return on_heap() ? heap_capacity_ : 1; }
  // Heap places past the end are raw memory; the place in the list itself
  // always holds a chunk (null when unused).
  void make_slot(std::size_t i) noexcept {
    if (on_heap()) new (heap_ + i) Chunk();
  }
  void drop_slot(std::size_t i) noexcept {
    if (on_heap()) heap_[i].~Chunk();
    else one_ = Chunk();
  }
  // Moves other's chunks here (this holds none, in place) and leaves other
  // empty, in place.
  void take(ChunkList& other) noexcept {
    if (other.on_heap()) {
      one_.~Chunk();
      heap_ = other.heap_;
      heap_capacity_ = std::exchange(other.heap_capacity_, 0);
      new (&other.one_) Chunk();
    } else {
      one_ = std::move(other.one_);
    }
    size_ = std::exchange(other.size_, 0);
  }
  // Drops every chunk; the list is left in place.
  void clear_all() noexcept {
    if (on_heap()) {
      for (std::size_t k = 0; k < size_; ++k) heap_[k].~Chunk();
      std::allocator<Chunk>().deallocate(heap_, heap_capacity_);
      heap_capacity_ = 0;
      new (&one_) Chunk();
    } else {
      one_ = Chunk();
    }
    size_ = 0;
  }

  // In place (heap_capacity_ 0): one_ holds the only chunk, or a null one.
  // On the heap: heap_ points at heap_capacity_ places, the first size_
  // holding chunks.
  union {
    Chunk one_;
    Chunk* heap_;
  };
  std::uint32_t size_ = 0;
  std::uint32_t heap_capacity_ = 0;
};

static_assert(sizeof(ChunkList<int>) == 16, "a row's chunk list is kept in its row-map slot: keep it small");

}  // namespace quarvid

// Open-addressing hash map and set that stay whole when an allocation fails.
//
// Every container of the workbook and every scratch table an operation builds
// uses these instead of a library map: a library table that grows by first
// recording its new size and then allocating is left unusable (and crashes
// when destroyed) once that allocation throws, which turns a MemoryError into
// a dead process. Here:
//   - growing allocates the new arrays first; a throw leaves the table as it was;
//   - an element is constructed before its slot is marked full, so a throwing
//     constructor inserts nothing;
//   - moving elements between arrays never throws (static_assert), so a grow
//     that allocated always completes.
// Every insertion therefore gives the strong guarantee, and erase, find and
// iteration never allocate. reserve(n) makes the next n - size() insertions
// allocation-free, which is how an edit does all its allocating up front.
//
// The hash's low seven bits are a tag compared before the key and the rest
// picks the home slot, the convention of the usual SIMD tables, so a hash
// written for one (the sheet's cell-key hash) keeps its locality here.
// Probing by windows of neighbouring slots; an erased slot becomes a tombstone, so erasing never moves
// other elements and iterators to them stay valid. No order is defined.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <absl/hash/hash.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarvid {

// The default hash: absl's, transparent over text so a string-keyed table is
// searched with a string_view without building a string.
template <typename K>
struct FlatHash {
  std::size_t operator()(const K& key) const { return absl::Hash<K>{}(key); }
};
template <>
struct FlatHash<std::string> {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return absl::Hash<std::string_view>{}(key); }
};

namespace flat_detail {

template <typename K, typename V>
struct MapPolicy {
  using value_type = std::pair<K, V>;
  static const K& key(const value_type& v) { return v.first; }
};
template <typename K>
struct SetPolicy {
  using value_type = K;
  static const K& key(const value_type& v) { return v; }
};

inline constexpr std::uint8_t kEmpty = 0;
inline constexpr std::uint8_t kDeleted = 1;
inline constexpr std::uint8_t kFull = 0x80;  // | seven tag bits
inline constexpr std::size_t kWindow = 16;

// Bit i set for each of the kWindow control bytes from `p` that equals `tag`
// (match), is empty, or is not full (free).
struct WindowMasks {
  std::uint32_t match = 0, empty = 0, free = 0;
};
inline WindowMasks window_masks(const std::uint8_t* p, std::uint8_t tag) {
  WindowMasks m;
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  m.match = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(tag)))));
  m.empty = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
  m.free = ~static_cast<std::uint32_t>(_mm_movemask_epi8(bytes)) & 0xffffu;
#else
  for (std::size_t i = 0; i < kWindow; ++i) {
    m.match |= static_cast<std::uint32_t>(p[i] == tag) << i;
    m.empty |= static_cast<std::uint32_t>(p[i] == kEmpty) << i;
    m.free |= static_cast<std::uint32_t>(!(p[i] & kFull)) << i;
  }
#endif
  return m;
}

template <typename K, typename Policy, typename Hash, typename Eq>
class Table {
 public:
  using key_type = K;
  using value_type = typename Policy::value_type;
  using size_type = std::size_t;
  static_assert(std::is_nothrow_move_constructible_v<value_type>,
                "growing moves elements: a throwing move would lose them");

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = typename Policy::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;

    Iter() = default;
    template <bool C = Const>
      requires C
    Iter(const Iter<false>& other) : ctrl_(other.ctrl_), slot_(other.slot_), end_(other.end_) {}
    reference operator*() const { return *slot_; }
    pointer operator->() const { return slot_; }
    Iter& operator++() {
      ++ctrl_;
      ++slot_;
      settle();
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.slot_ == b.slot_; }

   private:
    friend class Table;
    template <bool>
    friend class Iter;
    Iter(const std::uint8_t* ctrl, pointer slot, const std::uint8_t* end) : ctrl_(ctrl), slot_(slot), end_(end) {
      settle();
    }
    void settle() {
      while (ctrl_ != end_ && !(*ctrl_ & kFull)) {
        ++ctrl_;
        ++slot_;
      }
    }
    const std::uint8_t* ctrl_ = nullptr;
    pointer slot_ = nullptr;
    const std::uint8_t* end_ = nullptr;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  Table() = default;
  Table(std::initializer_list<value_type> items) {
    reserve(items.size());
    for (const value_type& v : items) insert_value(v);
  }
  Table(const Table& other) : hash_(other.hash_), eq_(other.eq_) {
    Arrays fresh = Arrays::make(capacity_for(other.size_));
    for (const value_type& v : other) fresh.place(v, hash_(Policy::key(v)));  // a throw frees `fresh` whole
    arrays_ = std::move(fresh);
    size_ = other.size_;
  }
  Table(Table&& other) noexcept { swap(other); }
  Table& operator=(const Table& other) {
    if (this != &other) {
      Table copy(other);
      swap(copy);
    }
    return *this;
  }
  Table& operator=(Table&& other) noexcept {
    if (this != &other) {
      Table gone(std::move(other));
      swap(gone);
    }
    return *this;
  }

  // Equal elements, whatever the order or capacity.
  friend bool operator==(const Table& a, const Table& b) {
    if (a.size_ != b.size_) return false;
    for (const value_type& v : a) {
      const auto it = b.find(Policy::key(v));
      if (it == b.end() || !(*it == v)) return false;
    }
    return true;
  }

  void swap(Table& other) noexcept {
    std::swap(arrays_, other.arrays_);
    std::swap(size_, other.size_);
    std::swap(tombstones_, other.tombstones_);
    std::swap(hash_, other.hash_);
    std::swap(eq_, other.eq_);
  }

  iterator begin() { return iterator(arrays_.ctrl, arrays_.slots, arrays_.ctrl + arrays_.capacity); }
  iterator end() { return iterator(arrays_.ctrl + arrays_.capacity, arrays_.slots + arrays_.capacity, arrays_.ctrl + arrays_.capacity); }
  const_iterator begin() const {
    return const_iterator(arrays_.ctrl, arrays_.slots, arrays_.ctrl + arrays_.capacity);
  }
  const_iterator end() const {
    return const_iterator(arrays_.ctrl + arrays_.capacity, arrays_.slots + arrays_.capacity,
                          arrays_.ctrl + arrays_.capacity);
  }

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_type capacity() const { return arrays_.capacity; }

  // Room for n elements in all: the insertions up to that size allocate
  // nothing (beyond what the elements themselves allocate).
  void reserve(size_type n) {
    if (n <= size_ || fits(n + tombstones_)) return;
    rehash_to(capacity_for(n));
  }

  void clear() noexcept {
    arrays_ = Arrays{};
    size_ = 0;
    tombstones_ = 0;
  }

  template <typename Q>
  iterator find(const Q& key) {
    const std::size_t i = find_index(key);
    return i == npos ? end() : at(i);
  }
  template <typename Q>
  const_iterator find(const Q& key) const {
    const std::size_t i = find_index(key);
    return i == npos ? end() : const_iterator(arrays_.ctrl + i, arrays_.slots + i, arrays_.ctrl + arrays_.capacity);
  }
  template <typename Q>
  bool contains(const Q& key) const { return find_index(key) != npos; }
  template <typename Q>
  size_type count(const Q& key) const { return contains(key) ? 1 : 0; }

  template <typename Q>
  size_type erase(const Q& key) {
    const std::size_t i = find_index(key);
    if (i == npos) return 0;
    erase_at(i);
    return 1;
  }
  void erase(const_iterator it) { erase_at(static_cast<std::size_t>(it.slot_ - arrays_.slots)); }
  void erase(iterator it) { erase_at(static_cast<std::size_t>(it.slot_ - arrays_.slots)); }

  // Starts loading the memory a find of `key` reads first (its home window
  // and slot), for a caller that knows its next keys ahead: a find issued a
  // little later then need not wait for memory.
  template <typename Q>
  void prefetch(const Q& key) const noexcept {
    if (!arrays_.capacity) return;
    const std::size_t home = Probe(hash_(key), arrays_.capacity).offset;
    __builtin_prefetch(arrays_.ctrl + home);
    __builtin_prefetch(arrays_.slots + home);
  }

 protected:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Finds `key`, or makes room and constructs a new element from `make(slot)`
  // (which placement-constructs into raw memory) at the slot it will occupy.
  template <typename Q, typename Make>
  std::pair<iterator, bool> find_or_insert(const Q& key, Make&& make) {
    const std::size_t h = hash_(key);
    if (const std::size_t i = find_index_hashed(key, h); i != npos) return {at(i), false};
    if (!fits(size_ + tombstones_ + 1)) rehash_to(capacity_for(size_ + 1));
    const std::size_t i = free_slot(arrays_, h);
    make(arrays_.slots + i);  // a throw leaves the slot free
    if (arrays_.ctrl[i] == kDeleted) --tombstones_;
    arrays_.set_ctrl(i, tag(h));
    ++size_;
    return {at(i), true};
  }

  std::pair<iterator, bool> insert_value(const value_type& v) {
    return find_or_insert(Policy::key(v), [&](value_type* slot) { std::construct_at(slot, v); });
  }
  std::pair<iterator, bool> insert_value(value_type&& v) {
    return find_or_insert(Policy::key(v), [&](value_type* slot) { std::construct_at(slot, std::move(v)); });
  }

  template <typename Q>
  std::size_t find_index(const Q& key) const {
    return find_index_hashed(key, hash_(key));
  }

 private:
  // The control bytes and the slots, owned together: destroying them
  // destroys every full slot's element.
  struct Arrays {
    std::uint8_t* ctrl = nullptr;
    value_type* slots = nullptr;
    std::size_t capacity = 0;  // zero or a power of two

    Arrays() = default;
    Arrays(const Arrays&) = delete;
    Arrays& operator=(const Arrays&) = delete;
    Arrays(Arrays&& other) noexcept
        : ctrl(std::exchange(other.ctrl, nullptr)),
          slots(std::exchange(other.slots, nullptr)),
          capacity(std::exchange(other.capacity, 0)) {}
    Arrays& operator=(Arrays&& other) noexcept {
      if (this != &other) {
        destroy();
        ctrl = std::exchange(other.ctrl, nullptr);
        slots = std::exchange(other.slots, nullptr);
        capacity = std::exchange(other.capacity, 0);
      }
      return *this;
    }
    ~Arrays() { destroy(); }

    // Both arrays or neither: nothing to undo when the second allocation throws.
    static Arrays make(std::size_t capacity) {
      Arrays a;
      if (capacity == 0) return a;
      auto ctrl = std::make_unique<std::uint8_t[]>(capacity + kWindow);  // zeroed: every slot empty
      a.slots = static_cast<value_type*>(
          ::operator new(capacity * sizeof(value_type), std::align_val_t{alignof(value_type)}));
      a.ctrl = ctrl.release();
      a.capacity = capacity;
      return a;
    }
    // For a fresh array (no tombstones, the key absent); copies `v`. A throw
    // leaves the slot empty.
    void place(const value_type& v, std::size_t h) {
      const std::size_t i = free_slot(*this, h);
      std::construct_at(slots + i, v);
      set_ctrl(i, tag(h));
    }
    void set_ctrl(std::size_t i, std::uint8_t c) noexcept {
      ctrl[i] = c;
      if (i < kWindow) ctrl[capacity + i] = c;
    }

   private:
    void destroy() noexcept {
      if (!capacity) return;
      for (std::size_t i = 0; i < capacity; ++i)
        if (ctrl[i] & kFull) std::destroy_at(slots + i);
      ::operator delete(slots, std::align_val_t{alignof(value_type)});
      delete[] ctrl;
      ctrl = nullptr;
      slots = nullptr;
      capacity = 0;
    }
  };

  static std::uint8_t tag(std::size_t h) { return static_cast<std::uint8_t>(kFull | (h & 0x7f)); }
  // The slots a key may occupy, in order: windows of kWindow neighbouring
  // slots, the k-th starting kWindow * k(k+1)/2 slots after the home slot.
  // Keys with neighbouring homes share a window, and runs of full slots do
  // not merge into long clusters as they would with plain linear probing.
  // Over a power-of-two capacity the windows cover every slot once.
  // The control array carries a copy of its first kWindow bytes past its end,
  // so a window starting anywhere reads kWindow bytes in one load.
  struct Probe {
    Probe(std::size_t h, std::size_t capacity) : offset((h >> 7) & (capacity - 1)), mask(capacity - 1) {}
    std::size_t at(std::uint32_t bit) const { return (offset + bit) & mask; }
    void next() {
      step += kWindow;
      offset = (offset + step) & mask;
    }
    std::size_t offset, mask, step = 0;
  };
  // At most seven eighths full, tombstones included.
  bool fits(std::size_t used) const { return used <= arrays_.capacity - arrays_.capacity / 8; }
  static std::size_t capacity_for(std::size_t n) {
    std::size_t capacity = kWindow;
    while (capacity - capacity / 8 < n) {
      if (capacity > (static_cast<std::size_t>(-1) >> 2) / sizeof(value_type)) throw std::bad_alloc();
      capacity *= 2;
    }
    return n == 0 ? 0 : capacity;
  }

  static std::size_t free_slot(const Arrays& a, std::size_t h) {
    for (Probe p(h, a.capacity);; p.next()) {
      const std::uint32_t free = window_masks(a.ctrl + p.offset, kEmpty).free;
      if (free) return p.at(static_cast<std::uint32_t>(std::countr_zero(free)));
    }
  }

  template <typename Q>
  std::size_t find_index_hashed(const Q& key, std::size_t h) const {
    if (!arrays_.capacity) return npos;
    const std::uint8_t t = tag(h);
    Probe p(h, arrays_.capacity);
    // An element sits at the first slot that was free along its probe when it
    // was inserted, and a slot never becomes empty again until a rehash: an
    // empty slot in a window ends the search.
    for (std::size_t windows = 0; windows <= arrays_.capacity / kWindow; ++windows, p.next()) {
      const WindowMasks m = window_masks(arrays_.ctrl + p.offset, t);
      for (std::uint32_t match = m.match; match; match &= match - 1) {
        const std::size_t i = p.at(static_cast<std::uint32_t>(std::countr_zero(match)));
        if (eq_(Policy::key(arrays_.slots[i]), key)) return i;
      }
      if (m.empty) return npos;
    }
    return npos;
  }

  // Allocates first; moving the elements across cannot throw.
  void rehash_to(std::size_t capacity) {
    Arrays fresh = Arrays::make(capacity);
    for (std::size_t i = 0; i < arrays_.capacity; ++i) {
      if (!(arrays_.ctrl[i] & kFull)) continue;
      value_type& v = arrays_.slots[i];
      const std::size_t h = hash_(Policy::key(v));
      const std::size_t j = free_slot(fresh, h);
      std::construct_at(fresh.slots + j, std::move(v));
      fresh.set_ctrl(j, tag(h));
    }
    arrays_ = std::move(fresh);  // destroys the moved-from husks
    tombstones_ = 0;
  }

  void erase_at(std::size_t i) {
    std::destroy_at(arrays_.slots + i);
    // A probe for another key may pass through this slot: it stays in the
    // way until the next rehash.
    arrays_.set_ctrl(i, kDeleted);
    ++tombstones_;
    --size_;
  }

  iterator at(std::size_t i) {
    return iterator(arrays_.ctrl + i, arrays_.slots + i, arrays_.ctrl + arrays_.capacity);
  }

  Arrays arrays_;
  std::size_t size_ = 0;
  std::size_t tombstones_ = 0;
  [[no_unique_address]] Hash hash_;
  [[no_unique_address]] Eq eq_;
};

}  // namespace flat_detail

template <typename K, typename V, typename Hash = FlatHash<K>, typename Eq = std::equal_to<>>
class FlatMap : public flat_detail::Table<K, flat_detail::MapPolicy<K, V>, Hash, Eq> {
  using Base = flat_detail::Table<K, flat_detail::MapPolicy<K, V>, Hash, Eq>;

 public:
  using mapped_type = V;
  using typename Base::iterator;
  using typename Base::value_type;
  using Base::Base;

  template <typename Q, typename... Args>
  std::pair<iterator, bool> try_emplace(Q&& key, Args&&... args) {
    return this->find_or_insert(key, [&](value_type* slot) {
      std::construct_at(slot, std::piecewise_construct, std::forward_as_tuple(std::forward<Q>(key)),
                        std::forward_as_tuple(std::forward<Args>(args)...));
    });
  }
  template <typename Q, typename A>
  std::pair<iterator, bool> emplace(Q&& key, A&& value) {
    return try_emplace(std::forward<Q>(key), std::forward<A>(value));
  }
  std::pair<iterator, bool> insert(const value_type& v) { return this->insert_value(v); }
  std::pair<iterator, bool> insert(value_type&& v) { return this->insert_value(std::move(v)); }
  // An existing element is assigned (a throwing assignment leaves it as the
  // assignment's own guarantee does: strings and values keep the old one).
  template <typename Q, typename A>
  std::pair<iterator, bool> insert_or_assign(Q&& key, A&& value) {
    if (auto it = this->find(key); it != this->end()) {
      it->second = std::forward<A>(value);
      return {it, false};
    }
    return try_emplace(std::forward<Q>(key), std::forward<A>(value));
  }
  template <typename Q>
  V& operator[](Q&& key) {
    return try_emplace(std::forward<Q>(key)).first->second;
  }
  template <typename Q>
  V& at(const Q& key) {
    auto it = this->find(key);
    if (it == this->end()) throw std::out_of_range("FlatMap::at");
    return it->second;
  }
  template <typename Q>
  const V& at(const Q& key) const {
    auto it = this->find(key);
    if (it == this->end()) throw std::out_of_range("FlatMap::at");
    return it->second;
  }
};

template <typename K, typename Hash = FlatHash<K>, typename Eq = std::equal_to<>>
class FlatSet : public flat_detail::Table<K, flat_detail::SetPolicy<K>, Hash, Eq> {
  using Base = flat_detail::Table<K, flat_detail::SetPolicy<K>, Hash, Eq>;

 public:
  using typename Base::iterator;
  using Base::Base;

  std::pair<iterator, bool> insert(const K& key) { return this->insert_value(key); }
  std::pair<iterator, bool> insert(K&& key) { return this->insert_value(std::move(key)); }
  template <typename Q>
  std::pair<iterator, bool> emplace(Q&& key) {
    return this->find_or_insert(key, [&](K* slot) { std::construct_at(slot, std::forward<Q>(key)); });
  }
  template <typename It>
  void insert(It first, It last) {
    for (; first != last; ++first) emplace(*first);
  }
};

// Erases every element for which pred(element) holds; the others stay where
// they are. The count erased.
template <typename K, typename V, typename Hash, typename Eq, typename Pred>
std::size_t erase_if(FlatMap<K, V, Hash, Eq>& table, Pred pred) {
  std::size_t erased = 0;
  for (auto it = table.begin(); it != table.end();) {
    auto here = it++;
    if (pred(*here)) {
      table.erase(here);
      ++erased;
    }
  }
  return erased;
}

}  // namespace quarvid

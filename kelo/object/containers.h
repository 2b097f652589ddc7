// The engine's own containers: stacks of values and records, vectors of
// fixed-size records, the id-keyed object map and the memo table.  All
// memory comes from the engine allocator, which is always given back the
// exact byte size it handed out.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "kelo/object/memory.h"
#include "kelo/object/object.h"

namespace kelo {

// The shared sentinel every empty stack starts on; never freed.
alignas(16) extern unsigned char k_stack_sentinel[64];

// A stack {begin, end, top}; empty when top is begin - 1.  The block keeps
// one spare record below begin, so an empty stack's top is a valid address,
// and every empty stack starts on the shared sentinel.  Every slot up to the
// capacity holds a record: popping only moves top, and the slot keeps what
// it holds until a later push overwrites it or the stack is destroyed.
//
// Traits say how a slot is stored into (assign), emptied (release) and
// visited by the collector.  The defaults copy-assign and reset to a default
// record, which suits values and records whose counted fields are values; a
// record holding a raw counted pointer specialises them.  A default record
// holds nothing counted.
template <typename T>
struct StackTraits {
  static void assign(T& slot, const T& v) { slot = v; }
  static void release(T& slot) { slot = T(); }
  static void visit(const T&, int32_t) {}
};
template <>
struct StackTraits<Any> {
  static void assign(Any& slot, const Any& v) { slot = v; }
  static void release(Any& slot) { slot.clear(); }
  static void visit(const Any& v, int32_t d) { visit_value(v, d); }
};

template <typename T, typename Traits = StackTraits<T>>
class Stack {
 public:
  static_assert(sizeof(T) <= sizeof(k_stack_sentinel), "a record fits the sentinel");
  static_assert(alignof(T) <= 8, "engine blocks are 8-byte aligned");
  Stack() { reset_to_sentinel(); }
  ~Stack() { destroy(); }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  bool empty() const { return top_ < begin_; }
  uint32_t size() const { return static_cast<uint32_t>(top_ + 1 - begin_); }
  uint32_t capacity() const { return static_cast<uint32_t>(end_ - begin_); }
  T& top() { return *top_; }
  T& operator[](uint32_t i) { return begin_[i]; }
  T* begin() { return begin_; }

  void push(const T& v) {
    ++top_;
    if (top_ >= end_) [[unlikely]] {
      push_grown(v);
      return;
    }
    Traits::assign(*top_, v);
  }
  // Advances top by n records, growing when needed, and answers the first of
  // them.  The records keep what their slots held.
  T* push_n(uint32_t n) {
    top_ += n;
    if (top_ >= end_) [[unlikely]] grow(n);
    return top_ - n + 1;
  }
  void pop() { --top_; }
  void pop_n(uint32_t n) { top_ -= n; }
  // Visits every slot of the capacity: popped slots still hold their records.
  void visit(int32_t delta) const {
    for (const T* p = begin_; p < end_; ++p) Traits::visit(*p, delta);
  }
  // Releases every slot of the capacity and frees the block.  The stack is
  // back on the sentinel before any record is released, so a release that
  // reaches this stack finds it empty.
  void destroy() {
    if (is_sentinel()) return;
    T* old = begin_;
    uint32_t cap = capacity();
    reset_to_sentinel();
    for (uint32_t i = 0; i < cap; ++i) Traits::release(old[i]);
    engine_free(old - 1, (size_t{cap} + 1) * sizeof(T));
  }

 private:
  bool is_sentinel() const {
    return reinterpret_cast<const unsigned char*>(begin_ - 1) == k_stack_sentinel;
  }
  void reset_to_sentinel() {
    begin_ = reinterpret_cast<T*>(k_stack_sentinel) + 1;
    end_ = begin_;
    top_ = begin_ - 1;
  }
  // The pushed record may live in this stack, whose storage is about to
  // move, so it is copied first.
  [[gnu::noinline]] void push_grown(const T& v) {
    T copy(v);
    grow(1);
    Traits::assign(*top_, copy);
  }
  // Called after top was advanced by n records past the end: exactly n
  // records from empty, else capacity / 2 + used + n + 2.
  [[gnu::noinline]] void grow(uint32_t n) {
    top_ -= n;
    uint32_t used = size();
    uint32_t cap = capacity();
    uint32_t new_cap = grown_capacity(cap, used, n);
    T* block = static_cast<T*>(engine_malloc((size_t{new_cap} + 1) * sizeof(T)));
    T* nb = block + 1;
    new (block) T();
    // The used records move with what they hold; the popped ones above them
    // are released with the old block.
    for (uint32_t i = 0; i < used; ++i) new (nb + i) T(std::move(begin_[i]));
    for (uint32_t i = used; i < new_cap; ++i) new (nb + i) T();
    T* old = begin_;
    bool had_block = !is_sentinel();
    begin_ = nb;
    end_ = nb + new_cap;
    top_ = nb + (used + n - 1);
    if (had_block) {
      for (uint32_t i = used; i < cap; ++i) Traits::release(old[i]);
      engine_free(old - 1, (size_t{cap} + 1) * sizeof(T));
    }
  }

  T* begin_;
  T* end_;
  T* top_;
};

// A vector of fixed-size records whose fields may be counted values (their
// copies and destruction count).  New records are value-initialised: null
// values, zero elsewhere.  Upsize by n: exactly n from empty, else
// capacity + size + n + 1.
template <typename T>
struct RecordVector {
  static_assert(alignof(T) <= 8, "engine blocks are 8-byte aligned");
  T* data = nullptr;
  uint32_t size = 0;
  uint32_t capacity = 0;

  T* upsize(uint32_t n) {
    if (size + n > capacity) {
      uint32_t new_cap = capacity == 0 ? n : capacity + size + n + 1;
      T* block = static_cast<T*>(engine_malloc(size_t{new_cap} * sizeof(T)));
      for (uint32_t i = 0; i < size; ++i) {
        new (block + i) T(std::move(data[i]));
        data[i].~T();
      }
      engine_free(data, size_t{capacity} * sizeof(T));
      data = block;
      capacity = new_cap;
    }
    T* first = data + size;
    for (uint32_t i = 0; i < n; ++i) new (first + i) T();
    size += n;
    return first;
  }
  // Removes records i to i + n - 1; the records after them move down.
  void erase(uint32_t i, uint32_t n) {
    for (uint32_t k = i; k < i + n; ++k) data[k].~T();
    std::memmove(static_cast<void*>(data + i), static_cast<const void*>(data + i + n),
                 size_t{size - i - n} * sizeof(T));
    size -= n;
  }
  void destroy() {
    T* old = data;
    uint32_t old_size = size;
    uint32_t old_capacity = capacity;
    data = nullptr;
    size = capacity = 0;
    for (uint32_t i = 0; i < old_size; ++i) old[i].~T();
    engine_free(old, size_t{old_capacity} * sizeof(T));
  }
};

// The map from a registration or singleton key to its object (counted).
class IdObjectMap {
 public:
  struct Node {
    uint32_t key;
    RefCountingBase* object;
    Node* next;
  };

  void init(uint32_t buckets);
  // Small keys (the built-in classes' registrations) are answered from a
  // direct table that mirrors the nodes: class_of and the native type
  // checks look them up on every send.
  RefCountingBase* get(uint32_t key) const {
    if (key < DIRECT_KEYS) return direct_[key];
    return get_hashed(key);
  }
  void set(uint32_t key, RefCountingBase* object);
  void erase(uint32_t key);
  void clear();
  void destroy();
  void visit(int32_t delta) const;
  uint32_t count() const { return count_; }
  uint32_t bucket_count() const { return bucket_count_; }
  template <typename F>
  void each(F f) const {
    for (uint32_t b = 0; b < bucket_count_; ++b)
      for (Node* n = buckets_[b]; n; n = n->next) f(n->key, n->object);
  }

 private:
  static constexpr uint32_t DIRECT_KEYS = 128;
  RefCountingBase* get_hashed(uint32_t key) const;
  void rehash(uint32_t n);
  Node** buckets_ = nullptr;
  uint32_t bucket_count_ = 0;
  uint32_t count_ = 0;
  RefCountingBase* direct_[DIRECT_KEYS] = {};  // not counted: the nodes hold the references
};

// The memo table of the grammar executor: two-word keys, entries of two
// values, hashes supplied by the caller.
class MemoTable {
 public:
  struct Entry {
    Any first;
    Any second;
  };
  struct Node {
    uint64_t key0;
    uint64_t key1;
    Entry entry;
    Node* next;
  };

  // The hash callers pass for a key: rehashing places nodes by it.
  static uint32_t hash_of(uint64_t key0, uint64_t key1) {
    uint64_t k = key0 ^ key1;
    return static_cast<uint32_t>(k) ^ static_cast<uint32_t>(k >> 32);
  }

  void init(uint32_t buckets);
  Entry* find(uint64_t key0, uint64_t key1, uint32_t hash) const;
  void insert(uint64_t key0, uint64_t key1, const Entry& entry, uint32_t hash);
  void clear();
  void destroy();
  void visit(int32_t delta) const;
  uint32_t count() const { return count_; }
  uint32_t bucket_count() const { return bucket_count_; }

 private:
  static constexpr uint32_t DIRECT_KEYS = 128;
  RefCountingBase* get_hashed(uint32_t key) const;
  void rehash(uint32_t n);
  Node** buckets_ = nullptr;
  uint32_t bucket_count_ = 0;
  uint32_t count_ = 0;
  RefCountingBase* direct_[DIRECT_KEYS] = {};  // not counted: the nodes hold the references
};

}  // namespace kelo

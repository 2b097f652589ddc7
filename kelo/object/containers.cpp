// The id-keyed object map and the memo table: chained hash tables whose
// nodes come from the small-object pool.  A new node goes to the head of its
// chain; a table grows to 2n + 1 buckets when an insertion takes its load
// above 0.8.
#include "kelo/object/containers.h"

namespace kelo {

alignas(16) unsigned char k_stack_sentinel[64] = {};

namespace {

constexpr uint32_t INITIAL_BUCKETS = 5;

template <typename Node>
Node** new_buckets(uint32_t count) {
  auto** buckets = static_cast<Node**>(engine_malloc(size_t{count} * sizeof(Node*)));
  for (uint32_t i = 0; i < count; ++i) buckets[i] = nullptr;
  return buckets;
}

template <typename Node>
void free_buckets(Node** buckets, uint32_t count) {
  engine_free(buckets, size_t{count} * sizeof(Node*));
}

// The load is computed in double precision and compared in single
// precision, so 4 entries in 5 buckets (exactly 0.8) do not grow the table.
inline bool overloaded(uint32_t count, uint32_t buckets) {
  return static_cast<float>(static_cast<double>(count) / buckets) > 0.8f;
}

// Moves every node, old buckets in order, to the head of its chain in a
// table of n + 2 x old buckets.
template <typename Node, typename Place>
void rehash_into(Node**& buckets, uint32_t& bucket_count, uint32_t n, Place place) {
  uint32_t new_count = n + 2 * bucket_count;
  Node** fresh = new_buckets<Node>(new_count);
  for (uint32_t b = 0; b < bucket_count; ++b) {
    Node* node = buckets[b];
    while (node) {
      Node* next = node->next;
      uint32_t nb = place(node) % new_count;
      node->next = fresh[nb];
      fresh[nb] = node;
      node = next;
    }
  }
  free_buckets(buckets, bucket_count);
  buckets = fresh;
  bucket_count = new_count;
}

// Unhooks every node into one list and empties the buckets, so that the
// releases that follow find the table already empty.
template <typename Node>
Node* detach_all(Node** buckets, uint32_t bucket_count) {
  Node* all = nullptr;
  for (uint32_t b = 0; b < bucket_count; ++b) {
    Node* node = buckets[b];
    buckets[b] = nullptr;
    while (node) {
      Node* next = node->next;
      node->next = all;
      all = node;
      node = next;
    }
  }
  return all;
}

}  // namespace

// ---------------------------------------------------------------------------
// IdObjectMap
// ---------------------------------------------------------------------------

void IdObjectMap::init(uint32_t buckets) {
  buckets_ = new_buckets<Node>(buckets);
  bucket_count_ = buckets;
  count_ = 0;
}

RefCountingBase* IdObjectMap::get_hashed(uint32_t key) const {
  if (!bucket_count_) return nullptr;
  for (Node* n = buckets_[key % bucket_count_]; n; n = n->next)
    if (n->key == key) return n->object;
  return nullptr;
}

void IdObjectMap::set(uint32_t key, RefCountingBase* object) {
  if (!bucket_count_) init(INITIAL_BUCKETS);
  for (Node* n = buckets_[key % bucket_count_]; n; n = n->next) {
    if (n->key == key) {
      assign_ptr(n->object, object);
      if (key < DIRECT_KEYS) direct_[key] = object;
      return;
    }
  }
  // The object is counted before the node is allocated: a collection run by
  // the allocation must see it referenced.
  retain(object);
  ++count_;
  if (overloaded(count_, bucket_count_)) rehash(1);
  Node* node = static_cast<Node*>(engine_malloc(sizeof(Node)));
  uint32_t b = key % bucket_count_;
  node->key = key;
  node->object = object;
  node->next = buckets_[b];
  buckets_[b] = node;
  if (key < DIRECT_KEYS) direct_[key] = object;
}

void IdObjectMap::erase(uint32_t key) {
  if (!bucket_count_) return;
  for (Node** link = &buckets_[key % bucket_count_]; *link; link = &(*link)->next) {
    Node* node = *link;
    if (node->key != key) continue;
    *link = node->next;
    --count_;
    if (key < DIRECT_KEYS) direct_[key] = nullptr;
    RefCountingBase* object = node->object;
    engine_free(node, sizeof(Node));
    release(object);
    return;
  }
}

void IdObjectMap::clear() {
  Node* node = detach_all(buckets_, bucket_count_);
  count_ = 0;
  for (RefCountingBase*& d : direct_) d = nullptr;
  while (node) {
    Node* next = node->next;
    RefCountingBase* object = node->object;
    engine_free(node, sizeof(Node));
    release(object);
    node = next;
  }
}

void IdObjectMap::destroy() {
  clear();
  if (buckets_) free_buckets(buckets_, bucket_count_);
  buckets_ = nullptr;
  bucket_count_ = 0;
}

void IdObjectMap::visit(int32_t delta) const {
  each([delta](uint32_t, RefCountingBase* object) { visit_ptr(object, delta); });
}

void IdObjectMap::rehash(uint32_t n) {
  rehash_into(buckets_, bucket_count_, n, [](Node* node) { return node->key; });
}

// ---------------------------------------------------------------------------
// MemoTable
// ---------------------------------------------------------------------------

void MemoTable::init(uint32_t buckets) {
  buckets_ = new_buckets<Node>(buckets);
  bucket_count_ = buckets;
  count_ = 0;
}

MemoTable::Entry* MemoTable::find(uint64_t key0, uint64_t key1, uint32_t hash) const {
  if (!bucket_count_) return nullptr;
  for (Node* n = buckets_[hash % bucket_count_]; n; n = n->next)
    if (n->key0 == key0 && n->key1 == key1) return &n->entry;
  return nullptr;
}

void MemoTable::insert(uint64_t key0, uint64_t key1, const Entry& entry, uint32_t hash) {
  if (!bucket_count_) init(INITIAL_BUCKETS);
  for (Node* n = buckets_[hash % bucket_count_]; n; n = n->next) {
    if (n->key0 == key0 && n->key1 == key1) {
      n->entry.first = entry.first;
      n->entry.second = entry.second;
      return;
    }
  }
  // The entry is copied (and counted) before the allocation, which in
  // stress mode runs a full collection first.
  Entry copy = entry;
  ++count_;
  if (overloaded(count_, bucket_count_)) rehash(1);
  void* block = engine_malloc(sizeof(Node));
  uint32_t b = hash % bucket_count_;
  Node* node = new (block) Node{key0, key1, std::move(copy), buckets_[b]};
  buckets_[b] = node;
}

void MemoTable::clear() {
  Node* node = detach_all(buckets_, bucket_count_);
  count_ = 0;
  while (node) {
    Node* next = node->next;
    // The values are released at the end of the iteration, after the node
    // is gone.
    Entry entry = std::move(node->entry);
    node->~Node();
    engine_free(node, sizeof(Node));
    node = next;
  }
}

void MemoTable::destroy() {
  clear();
  if (buckets_) free_buckets(buckets_, bucket_count_);
  buckets_ = nullptr;
  bucket_count_ = 0;
}

void MemoTable::visit(int32_t delta) const {
  for (uint32_t b = 0; b < bucket_count_; ++b) {
    for (Node* n = buckets_[b]; n; n = n->next) {
      visit_value(n->entry.first, delta);
      visit_value(n->entry.second, delta);
    }
  }
}

void MemoTable::rehash(uint32_t n) {
  rehash_into(buckets_, bucket_count_, n,
              [](Node* node) { return hash_of(node->key0, node->key1); });
}

}  // namespace kelo

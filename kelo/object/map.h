// The Map and Set kinds: Base objects (tag 16) holding one ordered hash
// table from values to values, iterated in insertion order, and MapIter,
// the iterator over them.  A Set has the Map layout and its own operation
// table; its elements are the keys whose value is truthy.
//
// Keys are normalised by to_interned before they enter or are looked up,
// so two strings with the same text are the same key and the table can
// compare keys by raw equality alone.
#pragma once

#include <cstdint>

#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/object.h"

namespace kelo {

struct MapIter;

// One pair.  Nodes come from the small-object pool.
struct MapNode {
  Any key;    // counted, normalised
  Any value;  // counted
  MapNode* bucket_next;
  MapNode* order_next;
  MapNode* order_prev;
};

// Hash of a normalised key: (tag) xor (p >> 3) xor p, with the payload
// folded to 32 bits first (a non-pointer payload has no high half, so the
// fold leaves it as it is).
inline uint32_t map_key_hash(const Any& key) {
  uint32_t p = fold(key.bits);
  return (key.type & 31) ^ (p >> 3) ^ p;
}

// The key a Map stores for a value: strings held as constant characters or
// as heap Strings become their interned form (hashed and interned once);
// every other value is its own key and costs nothing.
inline Any map_key(const Any& key) {
  uint32_t tag = key.tag();
  if (tag == TAG_CONST_STRING || tag == TAG_STRING) return intern_value(key);
  return key;
}

// The ordered hash table inside every Map and Set.  Keys handed to it are
// already normalised.  It never releases a key or value while the node that
// held it is still reachable: unlink and detach_all hand nodes back
// detached, and free_node / free_chain release them afterwards.
struct MapTable {
  MapNode** buckets;
  MapNode* first;
  MapNode* last;
  uint32_t bucket_count;
  uint32_t count;

  // An empty table of 5 buckets.
  void init();
  // Frees the bucket array of a table that holds no nodes any more.
  void free_buckets();

  MapNode* find(const Any& key, uint32_t hash) const {
    for (MapNode* n = buckets[hash % bucket_count]; n; n = n->bucket_next)
      if (Any::raw_eq(n->key, key)) return n;
    return nullptr;
  }
  // Stores the value under the key: an existing key keeps its place and
  // gets the value (the old one released after the new one is stored);
  // else a new node is appended.  Reports whether a node was added.
  MapNode* insert(const Any& key, const Any& value, uint32_t hash, bool* inserted);
  // Takes the node of the key out of its chain and the order list and
  // answers it, still holding its key and value; null when absent.
  MapNode* unlink(const Any& key, uint32_t hash);
  // Empties the table (the bucket count stays) and answers the old order
  // list, still holding every key and value.
  MapNode* detach_all();
  // Re-buckets to n + 2 x bucket count buckets.
  void rehash(uint32_t n);

  // Frees a detached node, then releases its value and its key.
  static void free_node(MapNode* node);
  // The same for a detached order list.
  static void free_chain(MapNode* head);
};

struct Map : Base {
  MapTable table;
  Any default_value;  // counted; undefined in a new map
  MapIter* iterators;  // live iterators over this map, moved on erase

  static const ClassOps ops;      // Map
  static const ClassOps set_ops;  // Set
  explicit Map(const ClassOps* kind_ops = &ops);

  // New empty maps and sets, counted.
  static Any new_map();
  static Any new_set();

  bool is_set() const { return RefCountingBase::ops == &set_ops; }
  int32_t size() const { return static_cast<int32_t>(table.count); }
  bool empty() const { return table.count == 0; }

  // The stored value's slot for the key, or the default value's slot when
  // the key is absent.  The slot is valid until the map next changes.
  const Any* op_at(const Any& key) const {
    Any k = map_key(key);
    MapNode* n = table.find(k, map_key_hash(k));
    return n ? &n->value : &default_value;
  }
  bool contains_key(const Any& key) const;
  // The script op_set_at / insert: stores the value under the key.
  void insert(const Any& key, const Any& value);
  // Inserts a key that is already normalised (copies between maps).
  void insert_normalised(const Any& key, const Any& value);
  // Removes the key and its value, if present.  Iterators standing on the
  // node move on to the next node in order.
  void erase(const Any& key);
  // Removes every pair; the bucket count stays.  Live iterators end.
  void clear();
  const Any& get_default_value() const { return default_value; }
  void set_default_value(const Any& value) { default_value = value; }

  // A new Map (also for a Set) with every pair in order; the default value
  // is not copied.
  Any clone() const;
  // Every pair of m, in m's order, inserted here (m's values win).
  void insert_all(const Map* m);
  // op_cat: clone, then m's pairs inserted into the clone.
  Any op_cat(const Map* m) const;
  // op_to_map answers the map itself.
  Any op_to_map() { return value(); }

  // Iterators: each / pairs (kind 0), keys (1), values (2); a Set's each
  // gives kind 3 (keys with a truthy value).
  Any make_iterator(uint32_t kind);
  Any each() { return make_iterator(is_set() ? 3 : 0); }
  Any pairs() { return make_iterator(0); }
  Any keys() { return make_iterator(1); }
  Any values() { return make_iterator(2); }

  // Detaches every live iterator (they report the end from then on).
  void end_iterators();
};

// Whether a value is a Map or a Set object.
inline bool is_map(const Any& v) {
  return v.tag() == TAG_BASE && v.object &&
         (v.object->ops == &Map::ops || v.object->ops == &Map::set_ops);
}
inline Map* as_map(const Any& v) { return static_cast<Map*>(v.object); }

// Set membership (x in s): the value op_at gives for x is truthy, so an
// absent key answers the default value's truthiness.
inline bool set_contains(const Map* set, const Any& x) { return set->op_at(x)->truthy(); }

// assign and append: the (key, value) pairs of the source are normalised
// and inserted; assign clears the table first (the default value stays).
// A Map source is walked directly and a MapIter stepped directly; a falsy
// source yields nothing; any other source is iterated with a two-value
// cursor (iterator.h).  Answers true.
bool map_assign(Map* map, const Any& source);
bool map_append(Map* map, const Any& source);

// The iterator over a Map.  It keeps a plain pointer to the node it yields
// next; the map keeps its live iterators in a list so that erasing that
// node moves the iterator to the following node and clearing the map ends
// it.  An iterator that reaches the end leaves the list.
struct MapIter : Base {
  Any map;         // the Map (counted)
  MapNode* node;   // the node to yield next, null at the end
  uint32_t kind;   // 0 pairs, 1 keys, 2 values, 3 keys with a truthy value
  MapIter* live_prev;
  MapIter* live_next;
  bool live;       // listed in the map's iterators

  static const ClassOps ops;
  MapIter(Map* over, uint32_t iter_kind);

  // One native step: kind 0 (key, value); 1 (key, null); 2 (value, null);
  // 3 (key, null) after skipping falsy values; a kind above 3 advances and
  // answers true without touching the outputs.  At the end both outputs
  // become null and the answer is false.
  bool next(Any* first, Any* second);
  // block_next: writes (next, values...) to out and answers the number of
  // results, 3 for kind 0 and 2 for the other kinds.  next is this
  // iterator while it yields, null at the end.
  uint32_t block_next(Any* out);

  void unlink_live();
};

// block_first of a Map: a new kind-0 iterator, then its block_next.
uint32_t map_block_first(Map* map, Any* out);

}  // namespace kelo

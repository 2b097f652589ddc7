// The Map and Set kinds, their ordered hash table and MapIter.
//
// Releasing a key or a value can run a finalizer, and a finalizer can reach
// the map again.  So every operation first brings the table into a
// consistent state (node unlinked, list detached, new value stored) and
// only then lets go of what it removed.
#include "kelo/object/map.h"

#include "kelo/object/class.h"
#include "kelo/object/iterator.h"
#include "kelo/object/memory.h"
#include "kelo/object/registration.h"

namespace kelo {

// ---- MapTable --------------------------------------------------------------

namespace {

constexpr uint32_t NEW_TABLE_BUCKETS = 5;

// engine_malloc does not set the slots, and chain walks stop at a null pointer, so each slot is
// nulled before use.
MapNode** alloc_buckets(uint32_t n) {
  auto** buckets = static_cast<MapNode**>(engine_malloc(n * sizeof(MapNode*)));
  for (uint32_t i = 0; i < n; ++i) buckets[i] = nullptr;
  return buckets;
}

}  // namespace

// rehash reads first, buckets and bucket_count, so they must be zeroed before the call. With 0 old
// buckets it allocates 5 + 2 * 0 = 5 and has no node to move.
void MapTable::init() {
  buckets = nullptr;
  first = nullptr;
  last = nullptr;
  bucket_count = 0;
  count = 0;
  rehash(NEW_TABLE_BUCKETS);
}

// bucket_count goes to 0 last because it gives the size to free. insert and unlink take the hash
// modulo that count, so neither may run until init is called again.
void MapTable::free_buckets() {
  MapNode** old = buckets;
  buckets = nullptr;
  if (old) engine_free(old, bucket_count * sizeof(MapNode*));
  bucket_count = 0;
}

// n is added to twice the current count, so rehash(1) takes 5 buckets to 11 and 11 to 23. Nodes
// are relinked, not copied, so pointers held by iterators stay valid.
void MapTable::rehash(uint32_t n) {
  uint32_t new_count = n + 2 * bucket_count;
  MapNode** fresh = alloc_buckets(new_count);
  // Walking in insertion order and appending at each chain's end keeps
  // every chain in insertion order.
  for (MapNode* node = first; node; node = node->order_next) node->bucket_next = nullptr;
  for (MapNode* node = first; node; node = node->order_next) {
    MapNode** slot = &fresh[map_key_hash(node->key) % new_count];
    while (*slot) slot = &(*slot)->bucket_next;
    *slot = node;
  }
  MapNode** old = buckets;
  uint32_t old_count = bucket_count;
  buckets = fresh;
  bucket_count = new_count;
  if (old) engine_free(old, old_count * sizeof(MapNode*));
}

// The hash must be map_key_hash of this same key, since rehash recomputes it from the stored key.
// A key already present keeps its node and its place in the order; only the value changes.
MapNode* MapTable::insert(const Any& key, const Any& value, uint32_t hash, bool* inserted) {
  if (MapNode* node = find(key, hash)) {
    node->value = value;  // counts the new value, stores it, then releases the old
    if (inserted) *inserted = false;
    return node;
  }
  ++count;
  // The load ratio is compared in single precision, as the growth points
  // (5, 9, 19, 38, 77, 153, ...) are defined by it.
  float ratio = static_cast<float>(static_cast<double>(count) / bucket_count);
  // Four entries in 5 buckets give exactly 0.8f and do not grow the table; the fifth gives 1.0 and
  // does. Growing before the node is linked means its slot is computed with the new bucket count.
  if (ratio > 0.8f) rehash(1);
  auto* node = static_cast<MapNode*>(engine_malloc(sizeof(MapNode)));
  // The old last becomes the node's order_prev here, so last may only be moved on further down.
  new (node) MapNode{key, value, nullptr, nullptr, last};
  MapNode*& head = buckets[hash % bucket_count];
  node->bucket_next = head;
  head = node;
  if (last) last->order_next = node;
  else first = node;
  last = node;
  if (inserted) *inserted = true;
  return node;
}

// Takes the node out of its chain and the order list but leaves its key and value in place. The
// caller owns the result and must pass it to free_node; null means the key was absent.
MapNode* MapTable::unlink(const Any& key, uint32_t hash) {
  MapNode** slot = &buckets[hash % bucket_count];
  while (*slot && !Any::raw_eq((*slot)->key, key)) slot = &(*slot)->bucket_next;
  MapNode* node = *slot;
  if (!node) return nullptr;
  *slot = node->bucket_next;
  if (node->order_prev) node->order_prev->order_next = node->order_next;
  else first = node->order_next;
  if (node->order_next) node->order_next->order_prev = node->order_prev;
  else last = node->order_prev;
  --count;
  node->bucket_next = node->order_next = node->order_prev = nullptr;
  return node;
}

// The returned nodes stay joined through order_next, which is all free_chain follows. The bucket
// array keeps its grown size for later inserts.
MapNode* MapTable::detach_all() {
  MapNode* head = first;
  first = last = nullptr;
  count = 0;
  for (uint32_t i = 0; i < bucket_count; ++i) buckets[i] = nullptr;
  return head;
}

// Key and value are moved to locals and the node's memory is given back first, so a finalizer run
// by the two clears never meets a half-released node.
void MapTable::free_node(MapNode* node) {
  Any key = node->key.take();
  Any value = node->value.take();
  engine_free(node, sizeof(MapNode));
  value.clear();
  key.clear();
}

void MapTable::free_chain(MapNode* head) {
  while (head) {
    MapNode* next = head->order_next;
    free_node(head);
    head = next;
  }
}

// ---- Map -------------------------------------------------------------------

namespace {

// Iterators are ended first because they point straight at nodes. The buckets outlive the entries,
// as a finalizer that inserts into the map needs a bucket count other than 0.
void map_destroy(RefCountingBase* object) {
  auto* map = static_cast<Map*>(object);
  map->end_iterators();
  MapTable::free_chain(map->table.detach_all());
  map->table.free_buckets();
  map->default_value.clear();
}

// Reports the references the map holds: keys, values and the default. The iterator list is left
// out, being plain pointers.
void map_visit(RefCountingBase* object, int32_t delta) {
  auto* map = static_cast<Map*>(object);
  map->visit_base(delta);
  for (MapNode* n = map->table.first; n; n = n->order_next) {
    visit_value(n->key, delta);
    visit_value(n->value, delta);
  }
  visit_value(map->default_value, delta);
}

}  // namespace

const ClassOps Map::ops = plain_kind_ops<Map>(&reg::Map, 0, map_destroy, map_visit);
const ClassOps Map::set_ops = plain_kind_ops<Map>(&reg::Set, 0, map_destroy, map_visit);

Map::Map(const ClassOps* kind_ops) : default_value(TAG_UNDEFINED, 0), iterators(nullptr) {
  init_base(kind_ops);
  table.init();
}

Any Map::new_map() { return new_object<Map>(&ops); }
Any Map::new_set() { return new_object<Map>(&set_ops); }

bool Map::contains_key(const Any& key) const {
  Any k = map_key(key);
  return table.find(k, map_key_hash(k)) != nullptr;
}

void Map::insert(const Any& key, const Any& value) {
  Any k = map_key(key);
  table.insert(k, value, map_key_hash(k), nullptr);
}

// For keys that already went through map_key, such as those read from another map. A raw key
// stored here could be missed by contains_key and erase, which search for the normalised form.
void Map::insert_normalised(const Any& key, const Any& value) {
  table.insert(key, value, map_key_hash(key), nullptr);
}

void Map::erase(const Any& key) {
  Any k = map_key(key);
  uint32_t hash = map_key_hash(k);
  MapNode* node = table.find(k, hash);
  if (!node) return;
  // Iterators standing on the node go on with the node that follows it.
  for (MapIter* it = iterators; it;) {
    // Read ahead, because unlink_live clears live_next.
    MapIter* next = it->live_next;
    if (it->node == node) {
      it->node = node->order_next;
      if (!it->node) it->unlink_live();
    }
    it = next;
  }
  // Must follow the iterator loop, since unlink clears the order_next that the loop reads.
  MapTable::free_node(table.unlink(k, hash));
}

void Map::clear() {
  end_iterators();
  MapTable::free_chain(table.detach_all());
}

// Each unlink_live removes the list's head, which is what ends the loop. The iterators then report
// their end on the next call.
void Map::end_iterators() {
  while (MapIter* it = iterators) {
    it->node = nullptr;
    it->unlink_live();
  }
}

Any Map::clone() const {
  Any copy = new_map();
  as_map(copy)->insert_all(this);
  return copy;
}

void Map::insert_all(const Map* m) {
  for (MapNode* n = m->table.first; n; n = n->order_next) insert_normalised(n->key, n->value);
}

// Entries of m win on shared keys but keep the earlier position: {a:1, b:2} with {b:3, c:4} gives
// a:1, b:3, c:4. Neither operand changes.
Any Map::op_cat(const Map* m) const {
  Any result = clone();
  as_map(result)->insert_all(m);
  return result;
}

Any Map::make_iterator(uint32_t kind) { return new_object<MapIter>(this, kind); }

// ---- assign and append -----------------------------------------------------

namespace {

bool insert_pairs_from(Map* map, const Any& source) {
  if (!source.truthy()) return true;
  if (is_map(source)) {
    // A map's keys are already normalised and go in as they stand; keys from the cursor below pass
    // through map_key in insert.
    map->insert_all(as_map(source));
    return true;
  }
  // A MapIter is stepped directly by the cursor; anything else answers
  // block_first / block_next, of which the first two values of each step
  // are taken.
  BlockCursor2 cursor;
  if (cursor.open(source))
    while (cursor.step()) map->insert(cursor.first(), cursor.second());
  return true;
}

}  // namespace

bool map_assign(Map* map, const Any& source) {
  map->clear();
  return insert_pairs_from(map, source);
}

bool map_append(Map* map, const Any& source) { return insert_pairs_from(map, source); }

// ---- MapIter ---------------------------------------------------------------

namespace {

void map_iter_destroy(RefCountingBase* object) {
  auto* it = static_cast<MapIter*>(object);
  // Must come before map is cleared, as unlinking the list's head writes to the map's iterators
  // field.
  it->unlink_live();
  it->node = nullptr;
  it->map.clear();
}

void map_iter_visit(RefCountingBase* object, int32_t delta) {
  auto* it = static_cast<MapIter*>(object);
  it->visit_base(delta);
  visit_value(it->map, delta);
}

}  // namespace

const ClassOps MapIter::ops =
    plain_kind_ops<MapIter>(&reg::MapIter, 0, map_iter_destroy, map_iter_visit);

MapIter::MapIter(Map* over, uint32_t iter_kind)
    : map(over->value()), node(over->table.first), kind(iter_kind), live_prev(nullptr),
      live_next(nullptr), live(false) {
  init_base(&ops);
  // Over an empty map the iterator never joins the list, so entries added later are not seen.
  if (!node) return;
  live = true;
  live_next = over->iterators;
  if (live_next) live_next->live_prev = this;
  over->iterators = this;
}

// May be called repeatedly: live is true exactly while the iterator is in its map's list. It
// leaves node alone, so callers that end the iteration set that themselves.
void MapIter::unlink_live() {
  if (!live) return;
  live = false;
  if (live_prev) live_prev->live_next = live_next;
  else as_map(map)->iterators = live_next;
  if (live_next) live_next->live_prev = live_prev;
  live_prev = live_next = nullptr;
}

// node is the entry to be yielded next, not the last one yielded, which is why erase can simply
// move it on. Kind 0 yields key and value, 1 keys, 2 values, and 3 the keys whose value is truthy.
bool MapIter::next(Any* first, Any* second) {
  if (kind == 3)
    while (node && !node->value.truthy()) node = node->order_next;
  MapNode* current = node;
  if (!current) {
    unlink_live();
    first->clear();
    second->clear();
    return false;
  }
  node = current->order_next;
  switch (kind) {
    case 0:
      *first = current->key;
      *second = current->value;
      break;
    case 1:
    case 3:
      *first = current->key;
      second->clear();
      break;
    case 2:
      *first = current->value;
      second->clear();
      break;
    default:
      break;
  }
  // After the last entry the iterator leaves the list at once with node null, so entries appended
  // afterwards are not visited.
  if (!node) unlink_live();
  return true;
}

// Fills the iterator itself, then one or two values, and returns the slot count: 3 for kind 0,
// otherwise 2. At the end every slot is cleared, with the count unchanged.
uint32_t MapIter::block_next(Any* out) {
  uint32_t results = kind == 0 ? 3 : 2;
  if (kind > 3) {
    if (node) node = node->order_next;
    if (!node) unlink_live();
    for (uint32_t i = 0; i < results; ++i) out[i].clear();
    return results;
  }
  // next always writes its second output, so kinds with a single value need somewhere to put it.
  Any unused;
  if (!next(&out[1], results == 3 ? &out[2] : &unused)) {
    for (uint32_t i = 0; i < results; ++i) out[i].clear();
    return results;
  }
  out[0] = value();
  return results;
}

uint32_t map_block_first(Map* map, Any* out) {
  // The local reference ends on return; out[0], set by block_next, keeps the iterator for further
  // steps. For an empty map the slots are cleared and the iterator is let go.
  Any iter = map->make_iterator(0);
  return static_cast<MapIter*>(iter.object)->block_next(out);
}

}  // namespace kelo

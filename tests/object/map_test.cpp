#include <gtest/gtest.h>

#include <vector>

#include "kelo/object/array.h"
#include "kelo/object/class.h"
#include "kelo/object/collector.h"
#include "kelo/object/engine.h"
#include "kelo/object/intern.h"
#include "kelo/object/map.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "tests/object/engine_fixture.h"

namespace kelo {
namespace {

class MapTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    map_value = Map::new_map();
    map = as_map(map_value);
  }
  void TearDown() override {
    map_value.clear();
    EngineTest::TearDown();
  }

  // The keys in insertion order, as Ints.
  std::vector<int32_t> int_keys() const {
    std::vector<int32_t> out;
    for (MapNode* n = map->table.first; n; n = n->order_next) out.push_back(n->key.i);
    return out;
  }
  // Every key reached through a kind-k iterator, all steps until the end.
  std::vector<Any> iterate(Map* m, uint32_t kind) {
    Any it = m->make_iterator(kind);
    std::vector<Any> out;
    Any a, b;
    while (static_cast<MapIter*>(it.object)->next(&a, &b)) out.push_back(a);
    return out;
  }

  Any map_value;
  Map* map = nullptr;
};

TEST_F(MapTest, StringKeysOfEveryFormAreOneKey) {
  Any literal = make_literal_string("abcdef", 6);
  Any concatenated = string_concat(make_string("abc", 3), make_string("def", 3));
  Any interned = intern_cstr("abcdef");
  ASSERT_EQ(literal.tag(), TAG_CONST_STRING);
  ASSERT_EQ(concatenated.tag(), TAG_STRING);
  ASSERT_EQ(interned.tag(), TAG_INTERNED_STRING);

  map->insert(literal, make_int(1));
  EXPECT_EQ(map->op_at(concatenated)->i, 1);
  map->insert(concatenated, make_int(2));
  EXPECT_EQ(map->op_at(interned)->i, 2);
  EXPECT_EQ(map->size(), 1);
  // The stored key is the interned form, not the object passed in.
  EXPECT_EQ(map->table.first->key.tag(), TAG_INTERNED_STRING);

  // Short texts are keys in their inline form.
  map->insert(make_string("ab", 2), make_int(3));
  EXPECT_EQ(map->op_at(make_literal_string("ab", 2))->i, 3);
  EXPECT_EQ(map->size(), 2);
}

TEST_F(MapTest, KeysOfDifferentTagsAreDistinct) {
  map->insert(make_int(1), make_int(10));
  map->insert(make_float(1.0f), make_int(20));
  map->insert(make_bool(true), make_int(30));
  Any array = new_array();
  map->insert(array, make_int(40));
  EXPECT_EQ(map->size(), 4);
  EXPECT_EQ(map->op_at(make_int(1))->i, 10);
  EXPECT_EQ(map->op_at(make_float(1.0f))->i, 20);
  EXPECT_EQ(map->op_at(array)->i, 40);
  // Objects are keys by identity.
  EXPECT_TRUE(map->op_at(new_array())->is_undefined());
}

TEST_F(MapTest, GrowsPastLoadFourFifthsKeepingOrder) {
  // (count after the insertion, bucket count) at every growth and just before.
  const uint32_t points[][2] = {{4, 5},   {5, 11},   {8, 11},   {9, 23},   {18, 23},
                                {19, 47}, {37, 47},  {38, 95},  {76, 95},  {77, 191},
                                {152, 191}, {153, 383}};
  EXPECT_EQ(map->table.bucket_count, 5u);
  int32_t next = 1;
  for (const auto& p : points) {
    while (static_cast<uint32_t>(next) <= p[0]) map->insert(make_int(next++), make_int(0));
    EXPECT_EQ(map->table.bucket_count, p[1]) << "at count " << p[0];
  }
  std::vector<int32_t> keys = int_keys();
  ASSERT_EQ(keys.size(), 153u);
  for (int32_t i = 0; i < 153; ++i) EXPECT_EQ(keys[i], i + 1);
  for (int32_t i = 1; i <= 153; ++i) EXPECT_TRUE(map->contains_key(make_int(i))) << i;
  // Every chain lists its nodes in insertion order after a rehash.
  for (uint32_t b = 0; b < map->table.bucket_count; ++b)
    for (MapNode* n = map->table.buckets[b]; n && n->bucket_next; n = n->bucket_next)
      EXPECT_LT(n->key.i, n->bucket_next->key.i);
}

TEST_F(MapTest, ReplaceKeepsPlaceEraseAndReinsertMovesToEnd) {
  for (int32_t i = 1; i <= 4; ++i) map->insert(make_int(i), make_int(i * 10));
  map->insert(make_int(2), make_int(99));
  EXPECT_EQ(int_keys(), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(map->op_at(make_int(2))->i, 99);

  map->erase(make_int(2));
  map->erase(make_int(7));  // absent: nothing happens
  EXPECT_EQ(int_keys(), (std::vector<int32_t>{1, 3, 4}));
  map->insert(make_int(2), make_int(5));
  EXPECT_EQ(int_keys(), (std::vector<int32_t>{1, 3, 4, 2}));
  // Erasing the ends keeps first and last right.
  map->erase(make_int(1));
  map->erase(make_int(2));
  EXPECT_EQ(int_keys(), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(map->table.last->key.i, 4);
  EXPECT_EQ(map->table.last->order_next, nullptr);

  for (int32_t i = 10; i < 20; ++i) map->insert(make_int(i), make_int(0));
  uint32_t buckets = map->table.bucket_count;
  map->clear();
  EXPECT_TRUE(map->empty());
  EXPECT_EQ(map->table.bucket_count, buckets);
  EXPECT_EQ(map->table.first, nullptr);
  map->insert(make_int(3), make_int(1));
  EXPECT_EQ(int_keys(), (std::vector<int32_t>{3}));
}

TEST_F(MapTest, DefaultValueCloneAndCat) {
  EXPECT_TRUE(map->op_at(make_int(5))->is_undefined());
  map->set_default_value(make_int(0));
  EXPECT_EQ(map->op_at(make_int(5))->tag(), TAG_INT);
  EXPECT_EQ(map->op_at(intern_cstr("absent"))->i, 0);

  map->insert(intern_cstr("one"), make_int(1));
  map->insert(intern_cstr("two"), make_int(2));
  Any copy = map->clone();
  EXPECT_TRUE(as_map(copy)->get_default_value().is_undefined());
  EXPECT_EQ(as_map(copy)->size(), 2);
  EXPECT_EQ(as_map(copy)->table.first->key.bits, intern_cstr("one").bits);

  Any right = Map::new_map();
  as_map(right)->insert(intern_cstr("three"), make_int(3));
  as_map(right)->insert(intern_cstr("one"), make_int(100));
  Any cat = map->op_cat(as_map(right));
  std::vector<Any> keys = iterate(as_map(cat), 1);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_TRUE(Any::raw_eq(keys[0], intern_cstr("one")));
  EXPECT_TRUE(Any::raw_eq(keys[1], intern_cstr("two")));
  EXPECT_TRUE(Any::raw_eq(keys[2], intern_cstr("three")));
  EXPECT_EQ(as_map(cat)->op_at(intern_cstr("one"))->i, 100);
  EXPECT_EQ(map->op_at(intern_cstr("one"))->i, 1);  // the left map is unchanged

  map->insert_all(as_map(right));
  EXPECT_EQ(map->size(), 3);
  Any self = map->op_to_map();
  EXPECT_EQ(self.object, map);
}

TEST_F(MapTest, ClassesAndSetMembership) {
  Any set_value = Map::new_set();
  Map* set = as_map(set_value);
  EXPECT_EQ(value_class(map_value), builtin_class(&reg::Map));
  EXPECT_EQ(value_class(set_value), builtin_class(&reg::Set));
  EXPECT_TRUE(is_instance(set_value, builtin_class(&reg::Map)));
  EXPECT_TRUE(is_instance(map_value, builtin_class(&reg::Iterable)));
  EXPECT_TRUE(is_map(set_value));
  EXPECT_FALSE(is_map(new_array()));

  set->insert(intern_cstr("a"), make_bool(true));
  set->insert(intern_cstr("b"), make_bool(false));
  set->insert(intern_cstr("c"), k_null);
  set->insert(intern_cstr("d"), make_bool(true));
  EXPECT_EQ(set->size(), 4);
  std::vector<Any> elements = iterate(set, 3);
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_TRUE(Any::raw_eq(elements[0], intern_cstr("a")));
  EXPECT_TRUE(Any::raw_eq(elements[1], intern_cstr("d")));
  Any it = set->each();
  EXPECT_EQ(static_cast<MapIter*>(it.object)->kind, 3u);

  EXPECT_TRUE(set_contains(set, make_string("a", 1)));
  EXPECT_FALSE(set_contains(set, intern_cstr("b")));
  EXPECT_FALSE(set_contains(set, intern_cstr("c")));
  EXPECT_FALSE(set_contains(set, intern_cstr("zz")));
  // An absent key answers the default value's truthiness.
  set->set_default_value(make_bool(true));
  EXPECT_TRUE(set_contains(set, intern_cstr("zz")));

  Any copy = set->clone();
  EXPECT_EQ(value_class(copy), builtin_class(&reg::Map));
  EXPECT_EQ(as_map(copy)->size(), 4);
}

TEST_F(MapTest, BlockStepsOfEveryKind) {
  map->insert(make_int(1), make_int(10));
  map->insert(make_int(2), make_int(20));
  Any out[3];
  ASSERT_EQ(map_block_first(map, out), 3u);
  Any iter = out[0];
  ASSERT_TRUE(is_instance(iter, builtin_class(&reg::MapIter)));
  EXPECT_EQ(out[1].i, 1);
  EXPECT_EQ(out[2].i, 10);
  auto* it = static_cast<MapIter*>(iter.object);
  ASSERT_EQ(it->block_next(out), 3u);
  EXPECT_EQ(out[0].object, it);
  EXPECT_EQ(out[1].i, 2);
  EXPECT_EQ(out[2].i, 20);
  ASSERT_EQ(it->block_next(out), 3u);
  for (const Any& v : out) EXPECT_TRUE(v.is_null());
  ASSERT_EQ(it->block_next(out), 3u);  // a finished iterator stays finished
  EXPECT_TRUE(out[0].is_null());

  struct Case {
    uint32_t kind;
    int32_t first_value;
  } cases[] = {{1, 1}, {2, 10}, {3, 1}};
  for (const Case& c : cases) {
    Any kit = map->make_iterator(c.kind);
    Any o[3] = {make_int(7), make_int(7), make_int(7)};
    ASSERT_EQ(static_cast<MapIter*>(kit.object)->block_next(o), 2u);
    EXPECT_EQ(o[0].object, kit.object) << c.kind;
    EXPECT_EQ(o[1].i, c.first_value) << c.kind;
    EXPECT_EQ(o[2].i, 7) << "kind " << c.kind << " writes two results";
    static_cast<MapIter*>(kit.object)->block_next(o);
    static_cast<MapIter*>(kit.object)->block_next(o);
    EXPECT_TRUE(o[0].is_null() && o[1].is_null());
  }

  // The native step of kind 0 and its end.
  Any pit = map->pairs();
  Any a, b;
  auto* p = static_cast<MapIter*>(pit.object);
  EXPECT_TRUE(p->next(&a, &b));
  EXPECT_TRUE(p->next(&a, &b));
  EXPECT_EQ(b.i, 20);
  EXPECT_FALSE(p->next(&a, &b));
  EXPECT_TRUE(a.is_null() && b.is_null());
}

// Erasing the node an iterator stands on moves it to the next node; erasing
// the last node or clearing the map ends it.  Run under the address
// sanitizer, a read of a freed node fails the test.
TEST_F(MapTest, IteratorsSurviveEraseAndClear) {
  for (int32_t i = 1; i <= 5; ++i) map->insert(make_int(i), make_int(i));
  Any pairs = map->pairs();
  Any second = map->keys();
  auto* it = static_cast<MapIter*>(pairs.object);
  auto* it2 = static_cast<MapIter*>(second.object);
  Any a, b;
  ASSERT_TRUE(it->next(&a, &b));  // yielded 1, stands on 2
  map->erase(make_int(2));
  ASSERT_TRUE(it->next(&a, &b));
  EXPECT_EQ(a.i, 3);
  ASSERT_TRUE(it2->next(&a, &b));
  EXPECT_EQ(a.i, 1);
  map->erase(make_int(4));  // it stands on 4, it2 on 3
  ASSERT_TRUE(it->next(&a, &b));
  EXPECT_EQ(a.i, 5);
  ASSERT_TRUE(it2->next(&a, &b));
  EXPECT_EQ(a.i, 3);
  map->erase(make_int(5));  // it2 stands on 5, the last node
  EXPECT_FALSE(it2->next(&a, &b));
  EXPECT_EQ(map->iterators, nullptr);

  Any third = map->values();
  map->clear();
  EXPECT_FALSE(static_cast<MapIter*>(third.object)->next(&a, &b));
  map->insert(make_int(9), make_int(9));
  EXPECT_FALSE(static_cast<MapIter*>(third.object)->next(&a, &b));
}

// A key or value whose only reference is the map's own stays valid while
// it is passed back into the map that holds it.
TEST_F(MapTest, OwnSlotsPassedBackInAreSafe) {
  Any key = new_array();
  map->insert(key, new_array());
  key.clear();
  const Any& stored_key = map->table.first->key;
  map->insert(stored_key, map->table.first->value);  // the value slot itself
  EXPECT_EQ(map->size(), 1);
  EXPECT_EQ(map->table.first->value.tag(), TAG_ARRAY);
  map->erase(map->table.first->key);
  EXPECT_TRUE(map->empty());

  map->insert(make_int(1), make_int(1));
  map->set_default_value(new_array());
  map->set_default_value(map->get_default_value());
  EXPECT_EQ(map->get_default_value().tag(), TAG_ARRAY);
}

// A map that holds an iterator over itself, and a map that holds itself,
// are cycles: the collector tears them down without reading freed memory.
TEST_F(MapTest, CyclesThroughIteratorsAreCollected) {
  map->insert(make_int(1), make_int(1));
  map->insert(make_int(2), map->pairs());
  map->insert(make_int(3), map_value);
  Any other = Map::new_set();
  as_map(other)->insert(make_int(1), other);
  as_map(other)->insert(make_int(2), as_map(other)->each());
  other.clear();
  map_value.clear();
  engine().collector.collect();
  engine().collector.collect();
}

TEST_F(MapTest, AssignAndAppend) {
  Any source = Map::new_map();
  as_map(source)->insert(make_int(1), make_int(10));
  as_map(source)->insert(make_int(2), make_int(20));
  map->insert(make_int(5), make_int(50));
  map->set_default_value(make_int(-1));

  EXPECT_TRUE(map_append(map, source));
  EXPECT_EQ(int_keys(), (std::vector<int32_t>{5, 1, 2}));
  EXPECT_TRUE(map_assign(map, source));
  EXPECT_EQ(int_keys(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(map->get_default_value().i, -1);

  Any values_iter = as_map(source)->values();  // yields (value, null) pairs
  EXPECT_TRUE(map_assign(map, values_iter));
  EXPECT_EQ(int_keys(), (std::vector<int32_t>{10, 20}));
  EXPECT_TRUE(map->op_at(make_int(10))->is_null());

  EXPECT_TRUE(map_append(map, k_null));
  EXPECT_EQ(map->size(), 2);
  // Any other iterable is walked by the protocol: an Array's steps yield
  // (element), which becomes a key with a null value.
  Any keys = new_array();
  array_push(to_array(keys), make_int(3));
  EXPECT_TRUE(map_append(map, keys));
  EXPECT_EQ(int_keys(), (std::vector<int32_t>{10, 20, 3}));
  EXPECT_TRUE(map->op_at(make_int(3))->is_null());
}

// Lookups under Int, interned and heap-string keys run with the memory
// state pointed at a probe whose allocator counts: any block taken, pooled
// or not, would reach it.
TEST_F(MapTest, LookupsAllocateNothing) {
  Any heap_key = make_string("lookup-key", 10);
  map->insert(heap_key, make_int(1));
  map->insert(make_int(7), make_int(2));
  Any interned = intern_cstr("lookup-key");
  test::CountingAllocator probe_allocator;
  EngineMemory probe;
  probe.allocator = &probe_allocator;
  EngineMemory* saved = g_memory;
  g_memory = &probe;
  int32_t sum = 0;
  for (int i = 0; i < 100; ++i) {
    sum += map->op_at(interned)->i;
    sum += map->op_at(make_int(7))->i;
    sum += map->op_at(heap_key)->i;
    sum += map->contains_key(heap_key) ? 1 : 0;
  }
  probe.pool.release_pages();
  probe.pool.release_chunks();
  g_memory = saved;
  EXPECT_EQ(sum, 500);
  EXPECT_EQ(probe_allocator.malloc_calls, 0);
}

}  // namespace
}  // namespace kelo

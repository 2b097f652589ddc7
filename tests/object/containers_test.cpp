// The engine's own containers: stacks, record vectors, the id-keyed object
// map and the memo table, with the counts of what they hold.
#include <utility>
#include <vector>

#include "kelo/object/containers.h"
#include "tests/object/memory_fixture.h"

namespace kelo {
namespace {

using test::FakeObject;
using ContainersTest = test::MemoryTest;

// ---------------------------------------------------------------------------
// Stack
// ---------------------------------------------------------------------------

TEST_F(ContainersTest, ValueStackGrowsOneThenFourThenNine) {
  // The capacities pin the growth rule. An empty stack takes exactly what is asked for. After
  // that, a push that does not fit makes the capacity half the old one, plus the used slots, plus
  // the slots asked for, plus 2.
  FakeObject a;
  Stack<Any> s;
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.capacity(), 0u);

  s.push(a.value());
  EXPECT_EQ(s.capacity(), 1u);
  s.push(make_int(1));
  EXPECT_EQ(s.capacity(), 4u);  // 0 + 1 + 1 + 2
  s.push(make_int(2));
  s.push(make_int(3));
  EXPECT_EQ(s.capacity(), 4u);
  s.push(make_int(4));
  EXPECT_EQ(s.capacity(), 9u);  // 4 / 2 + 4 + 1 + 2
  EXPECT_EQ(s.size(), 5u);

  // The value survived two moves with its one count.
  EXPECT_EQ(s[0].object, &a);
  EXPECT_EQ(a.held(), 1u);
  // Four values sit above slot 0, so slot i holds the integer i. Slots 5 to 8 were never pushed,
  // and growth must leave them null because a visit or a release walks the whole capacity, not
  // just the used part.
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(Any::raw_eq(s[i], make_int(i)));
  for (uint32_t i = 5; i < 9; ++i) EXPECT_TRUE(s[i].is_null());

  s.destroy();
  EXPECT_EQ(a.held(), 0u);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.capacity(), 0u);
}

// A pop only lowers the size. The reference stays in the slot until a later push overwrites it,
// the block is replaced or the stack is destroyed, so an object can outlive its pop.
TEST_F(ContainersTest, PoppedSlotKeepsItsValueUntilOverwritten) {
  FakeObject a;
  Stack<Any> s;
  s.push(a.value());
  s.pop();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(a.held(), 1u);

  // Every slot of the capacity is visited, popped ones included.
  s.visit(-1);
  EXPECT_EQ(a.held(), 0u);
  // Puts back the reference the visit took off. Without it, the push below would release a
  // reference that is no longer counted and take the count one too low.
  s.visit(1);

  // The size is 0 and the capacity 1, so this push reuses slot 0 without growing, and the
  // overwrite is what releases the object.
  s.push(make_int(7));
  EXPECT_EQ(a.held(), 0u) << "the push released what the slot held";
}

TEST_F(ContainersTest, PushingTheTopOfAFullStackSurvivesTheGrowth) {
  FakeObject a;
  Stack<Any> s;
  s.push(a.value());
  ASSERT_EQ(s.capacity(), 1u);
  // The pushed value lives in the very block that growth replaces, so the old slot must not be
  // lost before the new one is filled. Two slots then hold the object, hence a count of 2.
  s.push(s.top());
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].object, &a);
  EXPECT_EQ(s[1].object, &a);
  EXPECT_EQ(a.held(), 2u);
}

TEST_F(ContainersTest, GrowthMovesUsedSlotsAndReleasesPoppedOnes) {
  FakeObject a, b;
  Stack<Any> s;
  s.push(a.value());
  s.push(b.value());  // capacity 4
  s.pop();            // b's slot keeps b
  // One used slot and 4 new ones make 5, more than the capacity of 4. Only the used slot moves, so
  // the popped slot's reference must be dropped here or it would leak.
  Any* fresh = s.push_n(4);  // past the end: grows around the one used slot
  EXPECT_EQ(s.capacity(), 4u / 2 + 1 + 4 + 2);
  EXPECT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].object, &a);
  EXPECT_EQ(a.held(), 1u);
  EXPECT_EQ(b.held(), 0u) << "the popped slot was released with the old block";
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(fresh[i].is_null());
}

TEST_F(ContainersTest, PushNFromEmptyTakesExactlyN) {
  Stack<Any> s;
  Any* first = s.push_n(3);
  // With no old block there is no slack to add: 3 slots asked for, 3 allocated.
  EXPECT_EQ(s.capacity(), 3u);
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(first, s.begin());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(first[i].is_null());
  s.pop_n(3);
  EXPECT_TRUE(s.empty());
}

TEST_F(ContainersTest, StackThatNeverGrewFreesNothing) {
  {
    Stack<Any> s;
    // The destructor runs after this explicit call, so both must cope with a stack that has no
    // block. The counters are read outside the scope to cover the two of them.
    s.destroy();
  }
  EXPECT_EQ(allocator_.malloc_calls, 0);
  EXPECT_EQ(pool().chunk_count(), 0u);
}

// Records whose counted field is a value need no traits of their own.
struct CallRecord {
  Any function;
  uint32_t line = 0;
};

TEST_F(ContainersTest, RecordStackCountsItsValueFields) {
  FakeObject a;
  {
    Stack<CallRecord> s;
    // Growth comes at pushes 1, 2 and 5, giving capacities 1, 4 and 9. Each temporary record drops
    // its own reference once pushed, which leaves one count per stored record.
    for (uint32_t i = 0; i < 6; ++i) s.push(CallRecord{a.value(), i});
    EXPECT_EQ(a.held(), 6u);
    EXPECT_EQ(s.capacity(), 9u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(s[i].line, i);
    // Slot 7 lies past the size of 6 but inside the capacity of 9, so it may be read and must be
    // null.
    EXPECT_TRUE(s[7].function.is_null());
  }
  EXPECT_EQ(a.held(), 0u) << "the destructor released every slot";
}

// ---------------------------------------------------------------------------
// RecordVector
// ---------------------------------------------------------------------------

struct Variable {
  Any name;
  // These two fields have no initializer, so the zeros expected of new records below must come
  // from upsize.
  uint32_t index;
  uint32_t flags;
};

TEST_F(ContainersTest, RecordVectorGrowsFourToTen) {
  FakeObject a;
  RecordVector<Variable> v;
  Variable* first = v.upsize(4);
  EXPECT_EQ(v.capacity, 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(first[i].name.is_null());
    EXPECT_EQ(first[i].index, 0u);
    first[i].name = a.value();
    first[i].index = i;
  }
  // Growth can move the records, so from here on they are reached through v.data and no longer
  // through the pointer from the first upsize.
  Variable* added = v.upsize(1);
  EXPECT_EQ(v.capacity, 10u);  // 4 + 4 + 1 + 1
  EXPECT_EQ(v.size, 5u);
  EXPECT_EQ(added, v.data + 4);
  EXPECT_TRUE(added->name.is_null());
  EXPECT_EQ(added->flags, 0u);
  EXPECT_EQ(a.held(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(v.data[i].index, i);

  v.upsize(5);  // fits
  EXPECT_EQ(v.capacity, 10u);
  EXPECT_EQ(v.size, 10u);

  // Takes out records 1 and 2 and closes the gap, so record 3 slides to position 1 with its name.
  // Of the four records naming the object, 0 and 3 are left, hence a count of 2.
  v.erase(1, 2);
  EXPECT_EQ(v.size, 8u);
  EXPECT_EQ(a.held(), 2u);
  EXPECT_EQ(v.data[0].index, 0u);
  EXPECT_EQ(v.data[1].index, 3u);
  EXPECT_EQ(v.data[1].name.object, &a);

  v.destroy();
  EXPECT_EQ(a.held(), 0u);
  EXPECT_EQ(v.data, nullptr);
  EXPECT_EQ(v.size, 0u);
  EXPECT_EQ(v.capacity, 0u);
}

// ---------------------------------------------------------------------------
// IdObjectMap
// ---------------------------------------------------------------------------

std::vector<uint32_t> keys_in_order(const IdObjectMap& map) {
  std::vector<uint32_t> keys;
  // The order seen is bucket by bucket and, within a bucket, from the head of the chain, which is
  // how a test can tell where a new entry was linked.
  map.each([&](uint32_t key, RefCountingBase*) { keys.push_back(key); });
  return keys;
}

TEST_F(ContainersTest, IdObjectMapGrowsToElevenAtTheFifthEntry) {
  FakeObject objects[6];
  IdObjectMap map;
  map.init(5);
  for (uint32_t key = 1; key <= 4; ++key) map.set(key * 5, &objects[key]);
  EXPECT_EQ(map.bucket_count(), 5u) << "a load of exactly 0.8 does not grow";
  // Keys 5 to 20 share bucket 0; the newest heads the chain.
  EXPECT_EQ(keys_in_order(map), (std::vector<uint32_t>{20, 15, 10, 5}));

  // A fifth entry in 5 buckets would be a load of 1.0, past 0.8, so the map grows to 11 and every
  // older entry must be found again in its new bucket.
  map.set(3, &objects[5]);
  EXPECT_EQ(map.bucket_count(), 11u);
  EXPECT_EQ(map.count(), 5u);
  for (uint32_t key = 1; key <= 4; ++key) EXPECT_EQ(map.get(key * 5), &objects[key]);
  EXPECT_EQ(map.get(3), &objects[5]);
  // Key 4 was never set, but 4 and 15 leave the same remainder by 11, so the lookup must compare
  // keys and not just find a filled bucket.
  EXPECT_EQ(map.get(4), nullptr);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(objects[i].held(), 1u);

  map.destroy();
  for (int i = 1; i < 6; ++i) EXPECT_EQ(objects[i].held(), 0u);
  EXPECT_EQ(map.bucket_count(), 0u);
}

TEST_F(ContainersTest, IdObjectMapReplacesErasesAndClears) {
  FakeObject a, b;
  IdObjectMap map;
  map.init(5);
  map.set(7, &a);
  // The same key again swaps the object: the old one is released and the number of entries stays
  // 1.
  map.set(7, &b);
  EXPECT_EQ(map.count(), 1u);
  EXPECT_EQ(map.get(7), &b);
  EXPECT_EQ(a.held(), 0u);
  EXPECT_EQ(b.held(), 1u);

  map.erase(8);  // absent: nothing changes
  EXPECT_EQ(map.count(), 1u);
  map.erase(7);
  EXPECT_EQ(map.count(), 0u);
  EXPECT_EQ(map.get(7), nullptr);
  EXPECT_EQ(b.held(), 0u);

  map.set(1, &a);
  map.set(2, &a);
  // One object under two keys is counted twice, so the visit takes off 2 and leaves the one count
  // that held() does not include.
  map.visit(-1);
  EXPECT_EQ(static_cast<int32_t>(a.count), 1);
  // Must come before the clear, which releases both references itself. Clearing keeps the 5
  // buckets for reuse, while destroy gives them up.
  map.visit(1);
  map.clear();
  EXPECT_EQ(map.count(), 0u);
  EXPECT_EQ(map.bucket_count(), 5u);
  EXPECT_EQ(a.held(), 0u);
  EXPECT_TRUE(keys_in_order(map).empty());
  map.destroy();
}

// ---------------------------------------------------------------------------
// MemoTable
// ---------------------------------------------------------------------------

TEST_F(ContainersTest, MemoTableFindsEveryKeyAcrossItsGrowth) {
  FakeObject a;
  MemoTable memo;
  memo.init(5);
  // Keys differ in either word; the automaton word is a full pointer.
  const uint64_t automaton = 0x00007F1234567890ull;
  std::vector<std::pair<uint64_t, uint64_t>> keys;
  // Even positions pair with the plain word and odd ones with the word 64 higher, so many keys
  // share their second word and only the pair tells them apart.
  for (uint64_t pos = 0; pos < 12; ++pos) keys.push_back({pos, automaton + (pos % 2) * 64});
  for (size_t i = 0; i < keys.size(); ++i) {
    auto [k0, k1] = keys[i];
    memo.insert(k0, k1, MemoTable::Entry{a.value(), make_int(static_cast<int32_t>(i))},
                MemoTable::hash_of(k0, k1));
    if (i == 3) {
      EXPECT_EQ(memo.bucket_count(), 5u);
    }
    if (i == 4) {
      EXPECT_EQ(memo.bucket_count(), 11u);
    }
  }
  // Twelve entries are more than 11 buckets, so a second growth has happened by now.
  EXPECT_EQ(memo.bucket_count(), 23u);
  EXPECT_EQ(memo.count(), 12u);
  EXPECT_EQ(a.held(), 12u);
  for (size_t i = 0; i < keys.size(); ++i) {
    auto [k0, k1] = keys[i];
    MemoTable::Entry* e = memo.find(k0, k1, MemoTable::hash_of(k0, k1));
    ASSERT_NE(e, nullptr) << i;
    EXPECT_TRUE(Any::raw_eq(e->second, make_int(static_cast<int32_t>(i))));
  }
  // Position 0 was stored with the plain second word, so a match on the first word alone must not
  // count as a hit.
  EXPECT_EQ(memo.find(0, automaton + 64, MemoTable::hash_of(0, automaton + 64)), nullptr);

  // Inserting a known key replaces its entry.
  memo.insert(keys[0].first, keys[0].second, MemoTable::Entry{make_int(-1), k_null},
              MemoTable::hash_of(keys[0].first, keys[0].second));
  EXPECT_EQ(memo.count(), 12u);
  EXPECT_EQ(a.held(), 11u);

  memo.visit(-1);
  EXPECT_EQ(a.count, 1u) << "the visit took off all 11 references";
  // Restores the 11 references that destroy is about to release.
  memo.visit(1);
  memo.destroy();
  EXPECT_EQ(a.held(), 0u);
}

}  // namespace
}  // namespace kelo

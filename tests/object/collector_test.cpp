// The cycle collector: sweeps, full collections by trial deletion,
// finalizers, the switches, the list's growth and trimming.
#include <vector>

#include "kelo/object/class.h"
#include "kelo/object/intern.h"
#include "kelo/object/string.h"
#include "tests/object/collector_kinds.h"

namespace kelo {
namespace {

using test::as_arr;
using test::g_log;
using test::listed;
using test::Mortal;
using test::RawHolder;

using CollectorCycles = test::CollectorFixture;

// Two arrays holding each other: the pair every cycle test starts from.
struct Pair {
  Array* a;
  Array* b;
};
Pair make_garbage_pair() {
  Any a = new_array();
  Any b = new_array();
  array_push(as_arr(a), b);
  array_push(as_arr(b), a);
  return {as_arr(a), as_arr(b)};
}

TEST_F(CollectorCycles, PairSurvivesCountingAndLightStepUntilFullCollection) {
  uint32_t before = collector().count();
  Pair p = make_garbage_pair();
  EXPECT_EQ(p.a->count, 1u);
  EXPECT_FALSE(p.a->destroyed());

  gc_light_step();
  EXPECT_TRUE(listed(p.a));
  EXPECT_TRUE(listed(p.b));
  EXPECT_EQ(collector().count(), before + 2);

  gc_full();
  EXPECT_FALSE(listed(p.a));
  EXPECT_FALSE(listed(p.b));
  EXPECT_EQ(collector().count(), before);
  EXPECT_EQ(collector().checkpoint(), before);
  EXPECT_EQ(collector().dead_count(), 0);
}

TEST_F(CollectorCycles, ValueHeldOutsideKeepsEverythingItReaches) {
  // root -> [x <-> y], x -> "long string"; y -> z.  Each case holds one of
  // them from native code; what it reaches survives, the rest goes.
  struct Case {
    int held;  // 0 root, 1 x, 2 z
    bool root_survives, cycle_survives, z_survives;
  };
  const Case cases[] = {{0, true, true, true}, {1, false, true, true}, {2, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    uint32_t before = collector().count();
    Any root = new_array(), x = new_array(), y = new_array(), z = new_array();
    Array *pr = as_arr(root), *px = as_arr(x), *py = as_arr(y), *pz = as_arr(z);
    array_push(pr, x);
    array_push(px, y);
    array_push(py, x);
    array_push(px, make_string_cstr("a string long enough for the heap"));
    array_push(py, z);
    Any keep = c.held == 0 ? root : c.held == 1 ? x : z;
    root.clear(), x.clear(), y.clear(), z.clear();

    gc_full();
    EXPECT_EQ(listed(pr), c.root_survives);
    EXPECT_EQ(listed(px), c.cycle_survives);
    EXPECT_EQ(listed(py), c.cycle_survives);
    EXPECT_EQ(listed(pz), c.z_survives);
    if (c.cycle_survives) {
      EXPECT_FALSE(px->destroyed());
      EXPECT_EQ(array_at(px, 0).object, py);
      EXPECT_EQ(array_at(py, 0).object, px);
      EXPECT_STREQ(string_chars(array_at(px, 1)), "a string long enough for the heap");
      EXPECT_EQ(px->count, 2u);  // y's reference and root's or the native one
    }
    keep.clear();
    gc_full();
    EXPECT_EQ(collector().count(), before);
  }
}

TEST_F(CollectorCycles, ReferenceCountedPastTheVisitHelpersStillKeepsItsTarget) {
  uint32_t before = collector().count();
  Pair p = make_garbage_pair();
  Any holder = new_object<RawHolder>();
  RawHolder* h = static_cast<RawHolder*>(holder.object);
  assign_ptr(h->target, static_cast<RefCountingBase*>(p.a));

  gc_full();
  EXPECT_TRUE(listed(p.a));
  EXPECT_TRUE(listed(p.b));
  EXPECT_FALSE(p.b->destroyed());
  EXPECT_EQ(p.a->count, 2u);
  EXPECT_EQ(p.b->count, 1u);

  holder.clear();
  gc_full();
  EXPECT_EQ(collector().count(), before);
}

// A live chain whose links point from newer to older objects, held at the
// newest: a collection that found the live objects by repeated passes over
// the list would need one pass per link.
TEST_F(CollectorCycles, LongChainsAndCyclesAreCollectedInLinearTime) {
  const int n = 100000;
  uint32_t before = collector().count();
  Any oldest = new_array();
  Any newest = oldest;
  for (int i = 1; i < n; ++i) {
    Any next = new_array();
    array_push(as_arr(next), newest);
    newest = next;
  }
  gc_full();
  EXPECT_EQ(collector().count(), before + n);
  EXPECT_EQ(as_arr(oldest)->count, 2u);

  array_push(as_arr(oldest), newest);  // close the ring
  oldest.clear();
  newest.clear();
  gc_full();
  EXPECT_EQ(collector().count(), before);
}

TEST_F(CollectorCycles, MillionLongRingIsCollectedWithoutDeepNativeStack) {
  const int n = 1000000;
  uint32_t before = collector().count();
  Any head = new_array();
  Array* last = as_arr(head);
  for (int i = 1; i < n; ++i) {
    Any next = new_array();
    array_push(last, next);
    last = as_arr(next);
  }
  gc_full();
  EXPECT_EQ(collector().count(), before + n);
  array_push(last, head);
  head.clear();
  EXPECT_FALSE(last->destroyed());
  gc_full();
  EXPECT_EQ(collector().count(), before);
}

using CollectorSweep = test::CollectorFixture;

TEST_F(CollectorSweep, UnreferencedObjectIsFreedByTheNextSweepCoveringIt) {
  Array* young = construct_object<Array>();
  EXPECT_EQ(young->count, 0u);
  EXPECT_TRUE(listed(young));
  gc_light_step();
  EXPECT_FALSE(listed(young));

  Array* other = construct_object<Array>();
  gc_full();
  EXPECT_FALSE(listed(other));
}

TEST_F(CollectorSweep, ObjectDyingBeforeTheCheckpointWaitsForAFullCollection) {
  Any old = new_array();
  Array* p = as_arr(old);
  gc_full();
  int32_t dead = collector().dead_count();
  old.clear();
  EXPECT_TRUE(p->destroyed());
  EXPECT_EQ(collector().dead_count(), dead + 1);
  gc_light_step();
  EXPECT_TRUE(listed(p));  // behind the checkpoint: not the light step's business
  gc_full();
  EXPECT_FALSE(listed(p));
  EXPECT_EQ(collector().dead_count(), 0);
}

TEST_F(CollectorSweep, FullListSweepsItsDeadYoungInsteadOfGrowing) {
  uint32_t capacity = collector().capacity();
  uint32_t before = collector().count();
  ASSERT_LT(before, capacity / 2);
  while (collector().count() < capacity) new_array();  // each dies at once
  EXPECT_EQ(collector().dead_count(), static_cast<int32_t>(capacity - before));

  Any survivor = new_array();
  EXPECT_EQ(collector().capacity(), capacity);
  EXPECT_EQ(collector().count(), before + 1);
  EXPECT_EQ(collector().dead_count(), 0);

  // Full of live objects, it grows by a block instead.
  std::vector<Any> held;
  while (collector().count() < capacity) held.push_back(new_array());
  held.push_back(new_array());
  EXPECT_EQ(collector().capacity(), capacity + COLLECTOR_BLOCK);
}

TEST_F(CollectorSweep, ReleaseSpareGivesBackTheBlocksPastTheCursor) {
  std::vector<Any> held;
  for (int i = 0; i < 3 * static_cast<int>(COLLECTOR_BLOCK); ++i) held.push_back(new_array());
  uint32_t grown = collector().capacity();
  held.clear();
  gc_full();
  EXPECT_EQ(collector().capacity(), grown);  // a collection keeps the blocks

  gc_disable();
  collector().release_spare();
  EXPECT_EQ(collector().capacity(), grown);
  gc_enable();

  collector().release_spare();
  uint32_t needed = (collector().count() / COLLECTOR_BLOCK + 1) * COLLECTOR_BLOCK;
  EXPECT_EQ(collector().capacity(), needed);
  std::vector<Any> again;
  for (int i = 0; i < 2 * static_cast<int>(COLLECTOR_BLOCK); ++i) again.push_back(new_array());
  EXPECT_GE(collector().capacity(), collector().count());
}

TEST_F(CollectorSweep, ObjectAtAnswersCountedReferencesOnly) {
  Any held = new_array();
  Array* unreferenced = construct_object<Array>();
  uint32_t held_at = 0, loose_at = 0;
  for (uint32_t i = 0; i < collector().count(); ++i) {
    if (collector().at(i) == held.object) held_at = i;
    if (collector().at(i) == unreferenced) loose_at = i;
  }
  Any got = collector().object_at(held_at);
  EXPECT_EQ(got.object, held.object);
  EXPECT_EQ(held.object->count, 2u);
  EXPECT_TRUE(collector().object_at(loose_at).is_null());
  EXPECT_TRUE(collector().object_at(collector().count()).is_null());
}

using CollectorSwitches = test::CollectorFixture;

TEST_F(CollectorSwitches, EachDisableNeedsItsEnable) {
  uint32_t before = collector().count();
  Pair p = make_garbage_pair();
  Array* young = construct_object<Array>();

  gc_disable();
  gc_disable();
  gc_full();
  gc_light_step();
  EXPECT_TRUE(listed(p.a));
  EXPECT_TRUE(listed(young));

  gc_enable();
  gc_full();
  gc_light_step();
  EXPECT_TRUE(listed(p.a));
  EXPECT_TRUE(listed(young));

  gc_enable();
  gc_full();
  EXPECT_EQ(collector().count(), before);
}

TEST_F(CollectorSwitches, StressMakesEveryAllocationCollectWhileTheFlagIsTruthy) {
  struct Case {
    Any flag;
    bool on;
  };
  const Case cases[] = {{make_bool(true), true}, {make_int(0), true},
                        {make_string_cstr("x"), true}, {k_null, false},
                        {make_bool(false), false}, {k_undefined, false}};
  for (const Case& c : cases) {
    gc_set_stress(c.flag);
    EXPECT_EQ(engine().memory.gc_stress, c.on ? 1 : 0);
    Pair p = make_garbage_pair();
    Any s = make_string_cstr("one allocation, pooled or not");
    EXPECT_EQ(listed(p.a), !c.on);
    gc_set_stress(k_null);
    gc_full();
  }
}

using CollectorFinalizers = test::CollectorFixture;

// m <-> array, both garbage.  Its finalizer runs on a pooled machine; when it
// stores itself, the collection judges again and the pair survives.
TEST_F(CollectorFinalizers, GarbageFinalizerRunsOnPooledMachineAndMayRevive) {
  uint32_t before = collector().count();
  VirtualMachine* current = g_current_vm;
  Any m = new_object<Mortal>(7);
  Any a = new_array();
  Mortal* pm = static_cast<Mortal*>(m.object);
  Array* pa = as_arr(a);
  pm->held = a;
  array_push(pa, m);
  m.clear();
  a.clear();

  g_log.revive = 1;
  gc_full();
  ASSERT_EQ(g_log.order, std::vector<int>{7});
  EXPECT_EQ(g_log.counts[0], 2u);  // the array's reference and the finalizer's own
  EXPECT_NE(g_log.vms[0], nullptr);
  EXPECT_NE(g_log.vms[0], current);
  EXPECT_EQ(g_current_vm, current);
  EXPECT_TRUE(listed(pm));
  EXPECT_TRUE(listed(pa));
  EXPECT_FALSE(pm->destroyed());
  EXPECT_FALSE(pa->destroyed());
  EXPECT_EQ(pm->count, 2u);
  EXPECT_EQ(array_at(pa, 0).object, pm);
  EXPECT_NE(pm->type & FLAG_FINALIZER, 0u);
  // The finalizer's machine went back to the pool, alive.
  Array* pool = as_arr(engine().vm_pool);
  ASSERT_EQ(array_size(pool), 1u);
  EXPECT_EQ(array_at(pool, 0).object, g_log.vms[0]);
  EXPECT_TRUE(listed(array_at(pool, 0).object));
  EXPECT_EQ(array_at(pool, 0).object->count, 1u);

  g_log.saved.clear();  // garbage again; this time the finalizer lets go
  gc_full();
  EXPECT_EQ(g_log.order, (std::vector<int>{7, 7}));
  EXPECT_EQ(g_log.vms[1], g_log.vms[0]);  // taken from the pool this time
  EXPECT_FALSE(listed(pm));
  EXPECT_FALSE(listed(pa));
  EXPECT_EQ(collector().count(), before + 1);  // the machine waiting in the pool
}

// A finalizer run by a release collects while the release's queue still
// holds an unreferenced array: the collection must leave it to the queue.
TEST_F(CollectorFinalizers, CollectionInsideAReleaseLeavesQueuedObjectsAlone) {
  uint32_t before = collector().count();
  Any outer = new_array();
  Any inner = new_array();
  Any leaf = new_array();
  array_push(as_arr(inner), leaf);
  array_push(as_arr(outer), new_object<Mortal>(1));
  array_push(as_arr(outer), inner);
  Array* pi = as_arr(inner);
  Array* pl = as_arr(leaf);
  inner.clear();
  leaf.clear();

  bool inner_listed = false, leaf_intact = false;
  g_log.hook = [&](Mortal*) {
    gc_full();
    inner_listed = listed(pi);
    leaf_intact = listed(pl) && !pl->destroyed() && pl->count == 1;
  };
  outer.clear();
  EXPECT_EQ(g_log.order, std::vector<int>{1});
  EXPECT_TRUE(inner_listed);
  EXPECT_TRUE(leaf_intact);
  EXPECT_TRUE(pi->destroyed());  // the queue got to it afterwards
  EXPECT_TRUE(pl->destroyed());
  g_log.hook = nullptr;
  gc_full();
  EXPECT_EQ(collector().count(), before);
}

// The final pass drops the Global registration's entry and collects with
// finalizers off: an object held by the global object is destroyed without
// its finalizer running.
TEST(CollectorTeardown, FinalPassDestroysWithoutFinalizersAndGivesEverythingBack) {
  test::CountingAllocator allocator;
  StartupConfig config;
  config.allocator = &allocator;
  initialize_engine(config);
  g_log = test::FinalizerLog();
  Class* global = static_cast<Class*>(engine().global.object);
  global->define_member(intern_cstr("keeper"), new_object<Mortal>(3));
  Pair p = make_garbage_pair();
  (void)p;
  uninitialize_engine();
  EXPECT_TRUE(g_log.order.empty());
  EXPECT_EQ(allocator.live_blocks, 0);
  EXPECT_EQ(allocator.live_bytes, 0);
}

}  // namespace
}  // namespace kelo

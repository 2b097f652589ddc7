// Reference counting and the release of objects whose count falls to 0:
// immediate frees, deferred frees of collected kinds, finalizers, the order
// of nested releases and chains far deeper than the native stack.
#include <string>
#include <vector>

#include "kelo/object/string.h"
#include "tests/object/collector_kinds.h"

namespace kelo {
namespace {

using test::as_arr;
using test::g_log;
using test::listed;
using test::Mortal;

using ReleaseTest = test::CollectorFixture;

TEST_F(ReleaseTest, StringIsFreedAtOnceArrayOnlyAtTheNextSweep) {
  const std::string text(300, 'k');  // characters above the pool limit
  uint32_t listed_before = collector().count();
  int64_t bytes = allocator.live_bytes;

  Any s = make_string(text.data(), static_cast<uint32_t>(text.size()));
  EXPECT_GT(allocator.live_bytes, bytes);
  EXPECT_EQ(collector().count(), listed_before);  // strings are never listed
  s.clear();
  EXPECT_EQ(allocator.live_bytes, bytes);

  Any a = new_array();
  Array* p = as_arr(a);
  array_push(p, make_string(text.data(), static_cast<uint32_t>(text.size())));
  int32_t dead = collector().dead_count();
  a.clear();
  EXPECT_TRUE(p->destroyed());
  EXPECT_EQ(array_size(p), 0u);
  EXPECT_EQ(allocator.live_bytes, bytes);  // its element went at once
  EXPECT_EQ(collector().dead_count(), dead + 1);
  EXPECT_TRUE(listed(p));
  gc_light_step();
  EXPECT_FALSE(listed(p));
  EXPECT_EQ(collector().dead_count(), 0);
}

TEST_F(ReleaseTest, FinalizerRunsWithCountOneAndMayRevive) {
  Any m = new_object<Mortal>(1);
  Mortal* p = static_cast<Mortal*>(m.object);
  int32_t dead = collector().dead_count();
  g_log.revive = 1;
  m.clear();
  ASSERT_EQ(g_log.order, std::vector<int>{1});
  EXPECT_EQ(g_log.counts[0], 1u);
  EXPECT_FALSE(p->destroyed());
  EXPECT_NE(p->type & FLAG_FINALIZER, 0u);
  EXPECT_EQ(p->count, 1u);
  EXPECT_EQ(collector().dead_count(), dead);

  g_log.saved.clear();  // the second fall to 0 runs it again, and it stays down
  EXPECT_EQ(g_log.order, (std::vector<int>{1, 1}));
  EXPECT_TRUE(p->destroyed());
  EXPECT_EQ(collector().dead_count(), dead + 1);

  release_object(p);  // a destroyed object is not released twice
  EXPECT_EQ(g_log.order.size(), 2u);
  EXPECT_EQ(collector().dead_count(), dead + 1);
}

// outer = [m1, [m2, m3], m4] with m1 holding m5.  Each release finishes
// before the next starts, in the order a recursive release would take; an
// array has let go of its elements before any of them is released.
TEST_F(ReleaseTest, NestedReleasesRunOneAtATimeDepthFirstInIndexOrder) {
  Any outer = new_array();
  Array* po = as_arr(outer);
  Any m1 = new_object<Mortal>(1);
  static_cast<Mortal*>(m1.object)->held = new_object<Mortal>(5);
  Any inner = new_array();
  array_push(as_arr(inner), new_object<Mortal>(2));
  array_push(as_arr(inner), new_object<Mortal>(3));
  array_push(po, m1);
  array_push(po, inner);
  array_push(po, new_object<Mortal>(4));
  m1.clear();
  inner.clear();

  std::vector<uint32_t> outer_sizes;
  std::vector<bool> outer_destroyed;
  g_log.hook = [&](Mortal*) {
    outer_sizes.push_back(array_size(po));
    outer_destroyed.push_back(po->destroyed());
  };
  outer.clear();
  EXPECT_EQ(g_log.order, (std::vector<int>{1, 5, 2, 3, 4}));
  EXPECT_EQ(outer_sizes, std::vector<uint32_t>(5, 0));
  EXPECT_EQ(outer_destroyed, std::vector<bool>(5, true));
}

TEST_F(ReleaseTest, MillionDeepChainIsReleasedWithoutDeepNativeStack) {
  const int n = 1000000;
  uint32_t before = collector().count();
  int32_t dead = collector().dead_count();
  Any head = new_array();
  Array* last = as_arr(head);
  for (int i = 1; i < n; ++i) {
    Any next = new_array();
    array_push(last, next);
    last = as_arr(next);
  }
  head.clear();
  EXPECT_TRUE(last->destroyed());
  EXPECT_EQ(collector().dead_count(), dead + n);
  gc_full();
  EXPECT_EQ(collector().count(), before);
}

TEST_F(ReleaseTest, WideArrayReleasesEveryElement) {
  const int n = 100000;
  uint32_t before = collector().count();
  Any wide = new_array();
  for (int i = 0; i < n; ++i) {
    Any element = new_array();
    array_push(as_arr(element), make_string_cstr("an element's string"));
    array_push(as_arr(wide), element);
  }
  wide.clear();
  EXPECT_EQ(collector().dead_count(), n + 1);
  gc_light_step();
  EXPECT_EQ(collector().count(), before);
}

}  // namespace
}  // namespace kelo

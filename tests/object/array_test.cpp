// Array: the index, insertion and range rules, growth, negative counts,
// releases that happen only after the array is detached, copies, equality,
// filling from iterables and the array iterator.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "kelo/object/array.h"
#include "kelo/object/collector.h"
#include "kelo/object/error.h"
#include "kelo/object/registration.h"
#include "tests/object/engine_fixture.h"

namespace kelo {
namespace {

// An element whose destroy records what the watched array looked like at
// the moment it was released.
struct Probe : Base {
  int id;
  static const ClassOps ops;
  explicit Probe(int n) : id(n) { init_base(&ops); }
};

// Filled by probe_destroy. ids gets an entry for each released probe, while sizes and first_ids
// get one only when an array is being watched, so they can be shorter than ids.
struct ProbeLog {
  // A raw pointer that adds no count to the array, so watching does not keep it alive.
  Array* watched = nullptr;
  std::vector<int> ids;
  std::vector<uint32_t> sizes;
  std::vector<int> first_ids;  // id of the watched array's element 0, or -1
};
ProbeLog g_probe_log;

// Runs in the middle of the release, so what it reads through array_size and array_at is the state
// the array operation has already made visible to any destroy code.
void probe_destroy(RefCountingBase* object) {
  ProbeLog& log = g_probe_log;
  log.ids.push_back(static_cast<Probe*>(object)->id);
  if (!log.watched) return;
  log.sizes.push_back(array_size(log.watched));
  const Any& first = array_at(log.watched, 0);
  // An object found at element 0 is cast to Probe unchecked, so a watched array may hold nothing
  // but probes there. The value -1 covers a slot that no longer holds an object.
  log.first_ids.push_back(first.tag() == TAG_BASE ? static_cast<Probe*>(first.object)->id : -1);
}
// A probe's own field is a plain int, so visiting the base covers every reference it has.
void probe_visit(RefCountingBase* object, int32_t delta) {
  static_cast<Probe*>(object)->visit_base(delta);
}
const ClassOps Probe::ops = plain_kind_ops<Probe>(&reg::Any, 0, probe_destroy, probe_visit);

class ArrayTest : public test::EngineTest {
 protected:
  void TearDown() override {
    // The log is global and outlives the test. It is reset before the base teardown so that a
    // probe released there does not look into an array from the finished test.
    g_probe_log = ProbeLog();
    test::EngineTest::TearDown();
  }

  // Fills by pushing, so the capacity comes from growth rather than from the number of values:
  // three ints end with a capacity of 4, where make_array_sized(3) gives 3.
  static Any ints(std::initializer_list<int32_t> values) {
    Any a = new_array();
    for (int32_t v : values) array_push_back(arr(a), make_int(v));
    return a;
  }
  static Array* arr(const Any& a) { return to_array(a); }
  // Flattens an array for comparison: undefined becomes -1000 and any other value that is not an
  // int becomes -2000. Test data must not use these two numbers as elements.
  static std::vector<int32_t> contents(const Any& a) {
    std::vector<int32_t> out;
    for (uint32_t k = 0; k < array_size(arr(a)); ++k) {
      const Any& v = array_at(arr(a), k);
      out.push_back(v.is_int() ? v.i : (v.is_undefined() ? -1000 : -2000));
    }
    return out;
  }
  // The code of the pending error (empty when none), which it clears.
  static std::string take_error() {
    // The text is copied before the exception is taken, so the result does not depend on how long
    // the code's storage lives. A pending exception without a code also gives an empty string.
    const char* code = pending_error_code();
    std::string out = has_pending_exception() && code ? code : "";
    take_pending_exception();
    return out;
  }
  // An array of probes with ids 1..n, watched by the log.
  static Any probes(int n) {
    // The array ends up with the sole reference to each probe, so removing an element destroys it
    // at once and shows up in the log. Watching starts after the array is filled.
    Any a = new_array();
    for (int k = 1; k <= n; ++k) array_push_back(arr(a), new_object<Probe>(k));
    g_probe_log.watched = arr(a);
    return a;
  }
};

// A negative index counts back from the end, so with three elements -1 is index 2 and -3 is index
// 0. The valid range is -3 to 2; reading at 3 or -4 raises KRE1020 and gives undefined.
TEST_F(ArrayTest, ElementRuleReadsAndStores) {
  Any a = ints({1, 2, 3});
  struct Case {
    int32_t index;
    int32_t expected;  // -1000 for undefined
    bool error;
  };
  for (const Case& c : {Case{0, 1, false}, Case{2, 3, false}, Case{-1, 3, false},
                        Case{-3, 1, false}, Case{3, -1000, true}, Case{-4, -1000, true}}) {
    Any v = array_get(arr(a), c.index);
    EXPECT_EQ(v.is_undefined() ? -1000 : v.i, c.expected) << c.index;
    EXPECT_EQ(take_error(), c.error ? "KRE1020" : "") << c.index;
  }
  array_set(arr(a), -1, make_int(9));
  // Index 3 equals the size, and a store there is refused rather than treated as an append.
  array_set(arr(a), 3, make_int(7));
  EXPECT_EQ(take_error(), "KRE1020");
  EXPECT_EQ(contents(a), (std::vector<int32_t>{1, 2, 9}));

  Any empty = new_array();
  EXPECT_TRUE(array_front(arr(empty)).is_undefined());
  EXPECT_EQ(take_error(), "KRE1020");
  EXPECT_TRUE(array_back(arr(empty)).is_undefined());
  EXPECT_EQ(take_error(), "KRE1020");
  EXPECT_EQ(array_front(arr(a)).i, 1);
  EXPECT_EQ(array_back(arr(a)).i, 9);
}

// For insertion, a negative index counts from the gap after the last element, so -1 appends. With
// {0, 1, 2, 3}, -2 means position 4 + 1 - 2 = 3 and puts 5 before the 3. With five elements the
// range is -6 to 5, so 6 and -7 raise.
TEST_F(ArrayTest, InsertionRule) {
  Any a = ints({1, 2});
  array_insert(arr(a), -1, make_int(3));
  array_insert(arr(a), 0, make_int(0));
  array_insert(arr(a), -2, make_int(5));
  EXPECT_EQ(contents(a), (std::vector<int32_t>{0, 1, 2, 5, 3}));
  array_insert(arr(a), 6, make_int(8));
  EXPECT_EQ(take_error(), "KRE1020");
  array_insert(arr(a), -7, make_int(8));
  EXPECT_EQ(take_error(), "KRE1020");
  array_push_front(arr(a), make_int(-5));
  EXPECT_EQ(contents(a), (std::vector<int32_t>{-5, 0, 1, 2, 5, 3}));
}

// An element inserted into its own array while the storage must grow is
// copied before the storage moves.
TEST_F(ArrayTest, InsertOfOwnElementSurvivesGrowth) {
  // One push leaves size and capacity both at 1, so the insertion below has to grow the storage
  // while its argument refers to a slot inside it.
  Any a = probes(1);
  ASSERT_EQ(arr(a)->items.capacity, 1u);
  array_insert(arr(a), 0, arr(a)->items.data[0]);
  ASSERT_EQ(array_size(arr(a)), 2u);
  EXPECT_EQ(array_at(arr(a), 0).object, array_at(arr(a), 1).object);
  // Two slots hold the same probe, so its count is exactly 2; a higher count would mean a leaked
  // reference, a lower one an early release.
  EXPECT_EQ(array_at(arr(a), 0).object->count, 2u);
}

TEST_F(ArrayTest, RangeRuleForEraseSliceSplice) {
  Any a = ints({1, 2, 3, 4});
  // A slice of zero elements gives an empty array without an error even when the start is far out
  // of range. A count that runs past the end, or a negative one, gives null and KRE1020.
  Any s = array_slice(arr(a), 99, 0);
  ASSERT_NE(arr(s), nullptr);
  EXPECT_EQ(array_size(arr(s)), 0u);
  EXPECT_EQ(take_error(), "");
  EXPECT_TRUE(array_slice(arr(a), 0, 5).is_null());
  EXPECT_EQ(take_error(), "KRE1020");
  EXPECT_TRUE(array_slice(arr(a), 1, -1).is_null());
  EXPECT_EQ(take_error(), "KRE1020");
  EXPECT_EQ(contents(array_slice(arr(a), -2, 2)), (std::vector<int32_t>{3, 4}));

  // Splice returns the removed elements as a new array and closes the gap in the old one: taking
  // two from index 1 of {1, 2, 3, 4} leaves {1, 4}.
  Any sp = array_splice(arr(a), 1, 2);
  EXPECT_EQ(contents(sp), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(contents(a), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(arr(sp)->items.capacity, 2u) << "a copy holds exactly its size";

  // The array now has two elements. Erase refuses a start equal to the size even for a count of 0,
  // unlike slice; the other pairs run past the end, start before the beginning and have a negative
  // count. A refused erase removes nothing.
  for (auto [i, n] : {std::pair{2, 0}, std::pair{0, 3}, std::pair{-3, 1}, std::pair{0, -1}}) {
    array_erase(arr(a), i, n);
    EXPECT_EQ(take_error(), "KRE1020") << i << "," << n;
    EXPECT_EQ(contents(a), (std::vector<int32_t>{1, 4}));
  }
  array_erase(arr(a), -2, 1);
  EXPECT_EQ(contents(a), (std::vector<int32_t>{4}));

  Any e = new_array();
  array_pop_back(arr(e));
  EXPECT_EQ(take_error(), "KRE1020");
  array_pop_front(arr(e));
  EXPECT_EQ(take_error(), "KRE1020");
  Any b = ints({1, 2, 3});
  array_pop_front(arr(b));
  array_pop_back(arr(b));
  EXPECT_EQ(contents(b), (std::vector<int32_t>{2}));
  // Taking from the back hands over the element and shortens the array, so the second call finds
  // it empty, gives undefined and raises.
  EXPECT_EQ(array_take_back(arr(b)).i, 2);
  EXPECT_TRUE(array_take_back(arr(b)).is_undefined());
  EXPECT_EQ(take_error(), "KRE1020");
}

// Storage is allocated with the first element, not with the array: capacity goes from none to 1
// and then to 4. Sized construction allocates exactly the requested number and fills it with
// undefined.
TEST_F(ArrayTest, GrowthAndConstruction) {
  Any a = new_array();
  EXPECT_EQ(arr(a)->items.data, nullptr);
  array_push_back(arr(a), make_int(1));
  EXPECT_EQ(arr(a)->items.capacity, 1u);
  array_push_back(arr(a), make_int(2));
  EXPECT_EQ(arr(a)->items.capacity, 4u);

  Any three = make_array_sized(3);
  EXPECT_EQ(contents(three), (std::vector<int32_t>{-1000, -1000, -1000}));
  EXPECT_EQ(arr(three)->items.capacity, 3u);
  Any zero = make_array_sized(0);
  EXPECT_EQ(arr(zero)->items.data, nullptr);
  array_construct(arr(zero), 2);
  EXPECT_EQ(contents(zero), (std::vector<int32_t>{-1000, -1000}));
}

TEST_F(ArrayTest, NegativeCountsRaiseAndChangeNothing) {
  EXPECT_TRUE(make_array_sized(-1).is_null());
  EXPECT_EQ(take_error(), "KRE1020");
  Any fresh = new_array();
  array_construct(arr(fresh), -1);
  EXPECT_EQ(take_error(), "KRE1020");
  EXPECT_EQ(array_size(arr(fresh)), 0u);

  Any a = ints({1, 2, 3});
  // The three functions share one signature, so a single loop can check that each refuses -1.
  void (*ops[])(Array*, int32_t) = {array_resize, array_upsize, array_downsize};
  for (auto op : ops) {
    op(arr(a), -1);
    EXPECT_EQ(take_error(), "KRE1020");
  }
  // Removing four of three elements is refused as a whole, not cut down to three.
  array_downsize(arr(a), 4);
  EXPECT_EQ(take_error(), "KRE1020");
  EXPECT_EQ(contents(a), (std::vector<int32_t>{1, 2, 3}));

  // resize takes the new size, while upsize and downsize take a difference. The size goes 3, 5, 2,
  // 3 and finally 0, and slots gained by growing read as undefined even where an int had been
  // stored before.
  array_resize(arr(a), 5);
  EXPECT_EQ(contents(a), (std::vector<int32_t>{1, 2, 3, -1000, -1000}));
  array_resize(arr(a), 2);
  array_upsize(arr(a), 1);
  EXPECT_EQ(contents(a), (std::vector<int32_t>{1, 2, -1000}));
  array_downsize(arr(a), 3);
  EXPECT_TRUE(array_empty(arr(a)));
  EXPECT_EQ(take_error(), "");
}

// Every removal lowers the size (or stores the new value) before the old
// elements are released, and releases them in index order.
TEST_F(ArrayTest, ReleasesHappenAfterDetaching) {
  struct Case {
    const char* name;
    void (*op)(Array*);
    std::vector<int> ids;
    std::vector<uint32_t> sizes;
  };
  // Each operation starts from probes 1, 2, 3. ids is the expected release order, and sizes holds
  // the array's size as seen during each release: erasing two from index 0 releases 1 and 2, both
  // seeing a size of 1.
  const Case cases[] = {
      {"clear", [](Array* a) { array_clear(a); }, {1, 2, 3}, {0, 0, 0}},
      {"resize", [](Array* a) { array_resize(a, 1); }, {2, 3}, {1, 1}},
      {"downsize", [](Array* a) { array_downsize(a, 2); }, {2, 3}, {1, 1}},
      {"pop_back", [](Array* a) { array_pop_back(a); }, {3}, {2}},
      {"pop_front", [](Array* a) { array_pop_front(a); }, {1}, {2}},
      {"erase", [](Array* a) { array_erase(a, 0, 2); }, {1, 2}, {1, 1}},
      {"assign", [](Array* a) { array_assign(a, Any()); }, {1, 2, 3}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    g_probe_log = ProbeLog();
    Any a = probes(3);
    c.op(arr(a));
    EXPECT_EQ(g_probe_log.ids, c.ids) << c.name;
    EXPECT_EQ(g_probe_log.sizes, c.sizes) << c.name;
    // Slots between the size and the capacity must be reset to undefined, otherwise a removed
    // element would still be referenced from storage that is no longer counted as content.
    for (uint32_t k = array_size(arr(a)); k < arr(a)->items.capacity; ++k)
      EXPECT_TRUE(arr(a)->items.data[k].is_undefined()) << c.name << " slot " << k;
    // Watching stops before the array goes out of scope, so releasing its remaining probes does
    // not read an array that is being destroyed.
    g_probe_log.watched = nullptr;
  }

  g_probe_log = ProbeLog();
  Any a = probes(1);
  // Replacing an element releases the old one last: while probe 1 is destroyed, element 0 is
  // already probe 7.
  array_set(arr(a), 0, new_object<Probe>(7));
  EXPECT_EQ(g_probe_log.ids, std::vector<int>{1});
  EXPECT_EQ(g_probe_log.first_ids, std::vector<int>{7}) << "the new value is stored first";
  g_probe_log.watched = nullptr;
}

TEST_F(ArrayTest, CopiesShareCountedElements) {
  Any a = probes(2);
  g_probe_log.watched = nullptr;
  // A raw pointer adds no count, which keeps the numbers below exact: 1 from the array, 2 after
  // the clone, and 4 once the joined array holds the probe twice.
  RefCountingBase* first = array_at(arr(a), 0).object;
  Any c = array_clone(arr(a));
  EXPECT_EQ(array_at(arr(c), 0).object, first);
  EXPECT_EQ(first->count, 2u);
  EXPECT_EQ(arr(c)->items.capacity, 2u);

  Any joined = array_cat(arr(a), arr(c));
  EXPECT_EQ(array_size(arr(joined)), 4u);
  EXPECT_EQ(first->count, 4u);
  EXPECT_EQ(array_size(arr(a)), 2u) << "op_cat leaves the receiver alone";
}

TEST_F(ArrayTest, SelfAppendDoublesAndSelfAssignEmpties) {
  Any a = ints({1, 2, 3});
  // Appending an array to itself must stop at the size it had at the start; following the growing
  // size would never end. The call returns the receiver itself, not a copy.
  Any same = array_cat_assign(arr(a), arr(a));
  EXPECT_EQ(same.object, a.object);
  EXPECT_EQ(contents(a), (std::vector<int32_t>{1, 2, 3, 1, 2, 3}));

  Any b = ints({4, 5});
  array_append(arr(b), b);
  EXPECT_EQ(contents(b), (std::vector<int32_t>{4, 5, 4, 5}));
  array_append(arr(b), array_each(arr(b)));
  EXPECT_EQ(array_size(arr(b)), 8u) << "an iterator over the same array is bounded too";

  // Assigning an array to itself leaves it empty, so this is not a no-op as one might expect from
  // assignment.
  array_assign(arr(b), b);
  EXPECT_TRUE(array_empty(arr(b)));

  Any c = ints({9});
  array_assign(arr(c), ints({1, 2}));
  EXPECT_EQ(contents(c), (std::vector<int32_t>{1, 2}));
  array_append(arr(c), array_reverse(arr(ints({7, 8}))));
  EXPECT_EQ(contents(c), (std::vector<int32_t>{1, 2, 8, 7}));
  // Null, undefined and false count as iterables with nothing in them, so appending them neither
  // adds an element nor fails.
  for (const Any& nothing : {Any(), Any(TAG_UNDEFINED, 0), make_bool(false)}) {
    array_append(arr(c), nothing);
    EXPECT_EQ(array_size(arr(c)), 4u);
  }
}

TEST_F(ArrayTest, EqualityOverRawEqualElements) {
  EXPECT_TRUE(array_eq(arr(ints({1, 2})), arr(ints({1, 2}))));
  EXPECT_TRUE(array_eq(arr(new_array()), arr(new_array())));
  EXPECT_FALSE(array_eq(arr(ints({1, 2})), arr(ints({1}))));
  EXPECT_FALSE(array_eq(arr(ints({1, 2})), arr(ints({1, 3}))));
  Any a = probes(1);
  g_probe_log.watched = nullptr;
  Any b = array_clone(arr(a));
  EXPECT_TRUE(array_eq(arr(a), arr(b))) << "the same element object is raw-equal";
}

TEST_F(ArrayTest, ArrayIterWalksBothWaysAndStaysInBounds) {
  Any a = ints({1, 2, 3});
  // Collects the values of an iterator until it reports the end, and checks that the output is set
  // to null then rather than left at the last element.
  auto walk = [](const Any& iter) {
    std::vector<int32_t> out;
    Any v;
    while (array_iter_next(static_cast<ArrayIter*>(iter.object), &v)) out.push_back(v.i);
    EXPECT_TRUE(v.is_null());
    return out;
  };
  EXPECT_EQ(walk(array_each(arr(a))), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(walk(array_reverse(arr(a))), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(walk(array_each(arr(new_array()))), std::vector<int32_t>{});

  // The size is read at every step: shrinking the array under a reverse
  // iterator ends it instead of reading past the end.
  Any it = array_reverse(arr(a));
  auto* iter = static_cast<ArrayIter*>(it.object);
  Any v;
  ASSERT_TRUE(array_iter_next(iter, &v));
  EXPECT_EQ(v.i, 3);
  // The reverse iterator has delivered index 2 and would go on with index 1, which no longer
  // exists once the size is 1. It ends there and does not skip down to index 0.
  array_resize(arr(a), 1);
  EXPECT_FALSE(array_iter_next(iter, &v));
  EXPECT_FALSE(array_iter_next(iter, &v)) << "a finished iterator stays finished";
  EXPECT_TRUE(v.is_null());
}

TEST_F(ArrayTest, BlockProtocolResults) {
  Any a = ints({5});
  Any out[2];
  // The first step gives two results, the iterator in out[0] and the first element in out[1]. A
  // null in out[0] tells the caller that the loop is over.
  EXPECT_EQ(array_block_first(arr(a), out), 2u);
  ASSERT_EQ(out[0].tag(), TAG_BASE);
  EXPECT_EQ(out[1].i, 5);
  // The next call overwrites out, including the reference in out[0], so this copy keeps the
  // iterator alive while it is being advanced.
  Any iter = out[0];
  array_iter_block_next(static_cast<ArrayIter*>(iter.object), out);
  EXPECT_TRUE(out[0].is_null());
  EXPECT_TRUE(out[1].is_null());
  array_block_first(arr(new_array()), out);
  EXPECT_TRUE(out[0].is_null()) << "an empty array ends at the first step";
}

TEST_F(ArrayTest, AsArray) {
  // An array comes back as the same object, not a copy; an int and null are turned into null
  // rather than wrapped.
  Any a = new_array();
  EXPECT_EQ(as_array(a).object, a.object);
  EXPECT_TRUE(as_array(make_int(3)).is_null());
  EXPECT_TRUE(as_array(Any()).is_null());
}


// With a collection at every allocation, every object these operations make
// is referenced before the next allocation, or a sweep would free it.
TEST_F(ArrayTest, OperationsSurviveACollectionAtEveryAllocation) {
  gc_set_stress(make_bool(true));
  Any a = ints({1, 2, 3});
  Any inner = ints({4});
  array_push_back(arr(a), inner);
  // c becomes {1, 2, 3, inner, 1, 2}. Reversed and appended after the two undefined slots of
  // sized, it puts 2 at index 2 and inner at index 4, with 8 elements in all.
  Any c = array_cat(arr(a), arr(array_slice(arr(a), 0, 2)));
  Any it = array_reverse(arr(c));
  Any sized = make_array_sized(2);
  array_append(arr(sized), it);
  gc_set_stress(Any());
  // A last full collection gives any object that is not properly referenced one more chance to be
  // swept before the contents are read.
  gc_full();
  ASSERT_EQ(array_size(arr(sized)), 8u);
  EXPECT_EQ(array_at(arr(sized), 2).i, 2);
  EXPECT_EQ(array_at(arr(sized), 4).object, inner.object);
  EXPECT_EQ(array_at(arr(array_at(arr(sized), 4)), 0).i, 4);
}

}  // namespace
}  // namespace kelo

// Values chains and Arguments: sizes, indexing, equality, the iteration
// step, and what the Arguments constructor keeps.
#include <gtest/gtest.h>

#include "kelo/object/array.h"
#include "kelo/object/error.h"
#include "kelo/object/map.h"
#include "kelo/object/string.h"
#include "kelo/object/values.h"
#include "tests/object/engine_fixture.h"

namespace kelo {
namespace {

// Checks the two containers behind multiple values and call arguments: linked chains of Values,
// and Arguments with an ordered and a named part. The chain tests build their input with a helper,
// then walk it by index, by tail and by the iteration step. The Arguments tests create an empty
// object, fill it through arguments_init or arguments_add_ordered, and read it back by index, by
// name or through iterators. Reads outside the contents are expected to answer undefined or null
// and to leave no exception pending.
class ValuesTest : public test::EngineTest {
 protected:
  // The chain of the given Ints, built from the back.
  static Any chain(std::initializer_list<int32_t> values) {
    // Undefined marks the end of a chain. Every node needs its tail when it is made, hence the
    // walk from the back: 3 is linked to undefined, then 2 to that node, then 1. An empty list
    // gives undefined itself, not a chain.
    Any tail(TAG_UNDEFINED, 0);
    for (auto it = std::rbegin(values); it != std::rend(values); ++it)
      tail = make_values(make_int(*it), tail);
    return tail;
  }
  static Values* vals(const Any& v) { return to_values(v); }
};

TEST_F(ValuesTest, ChainsAreLinkedFromTheFront) {
  Any abc = chain({1, 2, 3});
  EXPECT_EQ(values_size(vals(abc)), 3);
  Values* b = to_values(vals(abc)->tail);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->head.i, 2);
  // The tail of b is the node holding 3, the last one, so its own tail is the end mark.
  EXPECT_TRUE(to_values(b->tail)->tail.is_undefined());

  Any pair = make_values2(make_int(4), make_int(5));
  EXPECT_EQ(values_size(vals(pair)), 2);
  EXPECT_EQ(values_at(vals(pair), 1).i, 5);
}

TEST_F(ValuesTest, IndexingNeverFails) {
  Any one = new_values(make_int(7));
  Any abc = chain({1, 2, 3});
  struct Case {
    const Any* chain;
    int32_t index;
    int32_t expected;  // -1000 for undefined
  };
  // An index below zero gives the head, so -5 on the one-element chain reads 7. INT32_MAX costs no
  // more than the chain's length, because the walk stops where the chain ends.
  for (const Case& c : {Case{&one, 0, 7}, Case{&one, -5, 7}, Case{&one, 1, -1000},
                        Case{&abc, 2, 3}, Case{&abc, 3, -1000}, Case{&abc, INT32_MAX, -1000}}) {
    Any v = values_at(vals(*c.chain), c.index);
    EXPECT_EQ(v.is_undefined() ? -1000 : v.i, c.expected) << c.index;
  }
  EXPECT_EQ(values_size(vals(one)), 1);
  EXPECT_FALSE(has_pending_exception());
}

// The shorter chain is tried on either side, since a walk that follows one side alone could miss
// extra elements on the other.
TEST_F(ValuesTest, EqualityNeedsTheSameLength) {
  struct Case {
    std::initializer_list<int32_t> x, y;
    bool equal;
  };
  const Case cases[] = {{{1, 2}, {1, 2}, true},
                        {{1, 2}, {1, 2, 3}, false},
                        {{1, 2, 3}, {1, 2}, false},
                        {{1, 2}, {1, 3}, false},
                        {{5}, {5}, true}};
  for (const Case& c : cases)
    EXPECT_EQ(values_eq(vals(chain(c.x)), vals(chain(c.y))), c.equal);
  // A tail that is not a chain on the other side ends the comparison.
  Any odd = make_values(make_int(1), make_bool(false));
  EXPECT_FALSE(values_eq(vals(chain({1, 2})), vals(odd)));
}

TEST_F(ValuesTest, BlockNextWalksTheChainAndEndsOnIntZero) {
  Any chain2 = chain({1, 2});
  Any out[2];
  // The step returns 2 for the two slots it fills: out[1] is the current value and out[0] is what
  // to pass to the next step.
  EXPECT_EQ(values_block_next(vals(chain2), out), 2u);
  EXPECT_EQ(out[1].i, 1);
  ASSERT_NE(to_values(out[0]), nullptr);
  // Holds its own reference to the node, because the next call overwrites out[0] while still
  // reading from it.
  Any rest = out[0];
  values_block_next(to_values(rest), out);
  EXPECT_EQ(out[1].i, 2);
  EXPECT_TRUE(out[0].is_int());
  // The last step leaves Int 0 in place of a node, which tells the loop to stop; the value 2 in
  // out[1] is still valid.
  EXPECT_EQ(out[0].i, 0);
}

TEST_F(ValuesTest, ChainsHoldCountedValues) {
  Any shared = new_array();
  {
    Any c = make_values2(shared, shared);
    // One reference belongs to shared itself and one to each of the two heads. Releasing the chain
    // gives both back.
    EXPECT_EQ(shared.object->count, 3u);
  }
  EXPECT_EQ(shared.object->count, 1u);
}

class ArgumentsTest : public test::EngineTest {};

TEST_F(ArgumentsTest, OrderedPartAndIndexing) {
  Any ordered = new_array();
  array_push_back(to_array(ordered), make_int(1));
  array_push_back(to_array(ordered), make_int(2));
  Any args = new_arguments();
  Arguments* a = to_arguments(args);
  ASSERT_NE(a, nullptr);
  arguments_init(a, ordered, Any());
  EXPECT_EQ(arguments_size(a), 2);
  EXPECT_EQ(arguments_at(a, 1).i, 2);
  // A negative index is out of range here, unlike in values_at, where it gives the head.
  EXPECT_TRUE(arguments_at(a, -1).is_undefined());
  EXPECT_TRUE(arguments_at(a, 2).is_undefined());
  EXPECT_FALSE(has_pending_exception());

  // The iterator value must stay in scope while the cast pointer is in use, since it owns the
  // object.
  Any it = arguments_ordered(a);
  Any v;
  ASSERT_TRUE(array_iter_next(static_cast<ArrayIter*>(it.object), &v));
  EXPECT_EQ(v.i, 1);
}

TEST_F(ArgumentsTest, NamedPartByName) {
  Any named = Map::new_map();
  as_map(named)->insert(make_string_cstr("a"), make_int(3));
  Any args = new_arguments();
  Arguments* a = to_arguments(args);
  // Asked before arguments_init, so there is no map to search; the lookup gives undefined and the
  // iterator is null.
  EXPECT_TRUE(arguments_at_name(a, make_string_cstr("a")).is_undefined()) << "no named part";
  EXPECT_TRUE(arguments_named(a).is_null());
  arguments_init(a, Any(), named);
  EXPECT_EQ(arguments_size(a), 0) << "named arguments are not counted";
  EXPECT_EQ(arguments_at_name(a, make_string_cstr("a")).i, 3);
  EXPECT_TRUE(arguments_at_name(a, make_string_cstr("b")).is_undefined());

  Any it = arguments_named(a);
  ASSERT_FALSE(it.is_null());
  Any key, value;
  ASSERT_TRUE(static_cast<MapIter*>(it.object)->next(&key, &value));
  EXPECT_EQ(value.i, 3);
  // The map has a single entry, so the second step reports the end.
  EXPECT_FALSE(static_cast<MapIter*>(it.object)->next(&key, &value));
}

TEST_F(ArgumentsTest, WrongKindsAreDroppedSilently) {
  Any args = new_arguments();
  Arguments* a = to_arguments(args);
  // The Int is not an array and the string is not a map, so both parts stay null and the object
  // behaves as if it had no arguments.
  arguments_init(a, make_int(5), make_string_cstr("x"));
  EXPECT_TRUE(a->ordered.is_null());
  EXPECT_TRUE(a->named.is_null());
  EXPECT_EQ(arguments_size(a), 0);
  EXPECT_TRUE(arguments_ordered(a).is_null());
  EXPECT_TRUE(arguments_at(a, 0).is_undefined());
  EXPECT_FALSE(has_pending_exception());
}

TEST_F(ArgumentsTest, AddOrderedMakesTheArrayOnFirstUse) {
  Any args = new_arguments();
  Arguments* a = to_arguments(args);
  // No arguments_init came before, so the ordered part is still null. The first call creates the
  // array and the second appends to it, which puts 10 at index 0 and 20 at index 1.
  arguments_add_ordered(a, make_int(10));
  arguments_add_ordered(a, make_int(20));
  ASSERT_NE(to_array(a->ordered), nullptr);
  EXPECT_EQ(arguments_size(a), 2);
  EXPECT_EQ(arguments_at(a, 0).i, 10);
  EXPECT_EQ(to_arguments(make_int(1)), nullptr);
}

}  // namespace
}  // namespace kelo

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelo/object/array.h"
#include "kelo/object/class.h"
#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/instance.h"
#include "kelo/object/intern.h"
#include "kelo/object/iterator.h"
#include "kelo/object/lookup.h"
#include "kelo/object/map.h"
#include "kelo/object/range.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/object/text_form.h"
#include "kelo/object/values.h"
#include "kelo/vm/code.h"
#include "tests/object/engine_fixture.h"

namespace kelo {
namespace {

// A short text of a value: Ints as numbers, strings as their characters,
// Values as (a b ...), classes by their name, the constants by name.
std::string show(const Any& v) {
  switch (v.tag()) {
    case TAG_NULL: return "null";
    case TAG_UNDEFINED: return "undefined";
    case TAG_FALSE: return "false";
    case TAG_TRUE: return "true";
    case TAG_INT: return std::to_string(v.i);
    default: break;
  }
  if (is_string(v)) return std::string(string_chars(v), string_length(v));
  if (const Values* values = to_values(v)) {
    std::string out = "(";
    for (int32_t i = 0; i < values_size(values); ++i)
      out += (i ? " " : "") + show(values_at(values, i));
    return out + ")";
  }
  if (is_class_object(v)) return show(static_cast<Class*>(v.object)->name());
  return "?";
}

// Records the sends the protocol makes to values no native step knows, and
// answers them as a script iterator over `remaining` Ints would: each step
// is (this, n, n * 10, n * 100) while values remain, then falsy.
struct FakeIterator {
  static inline std::vector<std::string> log;
  static inline int remaining = 0;
  static void send(const Any& receiver, const Any& name, Any* out, uint32_t wanted) {
    log.push_back(show(name));
    if (remaining <= 0) return;
    int n = remaining--;
    out[0] = receiver;
    for (uint32_t i = 1; i < wanted; ++i) out[i] = make_int(n * (i == 1 ? 1 : i == 2 ? 10 : 100));
  }
  static void send_quiet(const Any&, const Any& name) { log.push_back(show(name)); }
};

class IteratorTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FakeIterator::log.clear();
    FakeIterator::remaining = 0;
    // Values no native step knows yield nothing here, unless a test
    // installs the fake sends; the machine's sends come back at TearDown.
    saved_hooks_ = g_iteration_hooks;
    g_iteration_hooks = IterationHooks{};
  }
  void TearDown() override {
    g_iteration_hooks = saved_hooks_;
    EngineTest::TearDown();
  }
  IterationHooks saved_hooks_;
  static void use_fake_sends() {
    g_iteration_hooks.send = FakeIterator::send;
    g_iteration_hooks.send_quiet = FakeIterator::send_quiet;
  }

  static Any ints(std::initializer_list<int32_t> values) {
    Any a = new_array();
    for (int32_t v : values) array_push(to_array(a), make_int(v));
    return a;
  }
  static Any text(const char* s) { return make_string_cstr(s); }
  static Any klass(ClassRegistration* r) { return builtin_class(r)->value(); }

  static std::vector<std::string> walk1(const Any& v) {
    std::vector<std::string> out;
    BlockCursor1 cursor;
    if (cursor.open(v))
      while (cursor.step() && out.size() < 50) out.push_back(show(cursor.value()));
    return out;
  }
  static std::vector<std::string> walk2(const Any& v) {
    std::vector<std::string> out;
    BlockCursor2 cursor;
    if (cursor.open(v))
      while (cursor.step() && out.size() < 50)
        out.push_back(show(cursor.first()) + "=" + show(cursor.second()));
    return out;
  }
  static std::vector<std::string> walk3(const Any& v) {
    std::vector<std::string> out;
    BlockCursor3 cursor;
    if (cursor.open(v))
      while (cursor.step() && out.size() < 50)
        out.push_back(show(cursor.value(0)) + " " + show(cursor.value(1)) + " " +
                      show(cursor.value(2)));
    return out;
  }
  // Every block_next result of an iterator until the end, then the end's.
  static std::vector<std::string> steps(const Any& iter, uint32_t wanted) {
    std::vector<std::string> out;
    for (int guard = 0; guard < 50; ++guard) {
      Any results[ITER_MAX_RESULTS];
      block_step(iter, false, results, wanted);
      std::string line;
      for (uint32_t i = 1; i < wanted; ++i) line += (i > 1 ? " " : "") + show(results[i]);
      if (!results[0].truthy()) {
        out.push_back("end " + line);
        break;
      }
      EXPECT_TRUE(Any::raw_eq(results[0], iter));
      out.push_back(line);
    }
    return out;
  }

  static Any arguments_10_20_x1() {
    Any named = Map::new_map();
    as_map(named)->insert(intern_cstr("x"), make_int(1));
    Any args = new_arguments();
    arguments_init(to_arguments(args), ints({10, 20}), named);
    return args;
  }
};

using V = std::vector<std::string>;

// The one-value cursor over every kind it walks natively, and what it
// yields; none of these needs a send.
TEST_F(IteratorTest, OneValueCursorOverEachKind) {
  Any half = new_array_iter(to_array(ints({7, 8, 9})), false);
  Any skipped;
  array_iter_next(static_cast<ArrayIter*>(half.object), &skipped);
  Any set = Map::new_set();
  as_map(set)->insert(text("a"), k_null);  // Set's block_first takes every key
  struct Case {
    const char* what;
    Any value;
    V yields;
  };
  const Case cases[] = {
      {"array", ints({1, 2, 3}), {"1", "2", "3"}},
      {"empty array", new_array(), {}},
      {"reverse", new_array_iter(to_array(ints({1, 2, 3})), true), {"3", "2", "1"}},
      {"stepped iterator", half, {"8", "9"}},
      {"values", make_values2(make_int(4), text("b")), {"4", "b"}},
      {"int range", int_op_range_int(0, 0, RANGE_CLOSED), {"0"}},
      {"open int range", int_op_range_int(0, 0, RANGE_OPEN), {}},
      {"ch range", string_op_range(text("a"), text("c"), RANGE_CLOSED), {"a", "b", "c"}},
      {"empty map", Map::new_map(), {}},
      {"set", set, {"a"}},
      {"arguments", arguments_10_20_x1(), {"0", "1", "x"}},
      {"null", k_null, {}},
      {"false", make_bool(false), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(walk1(c.value), c.yields);
  }
  EXPECT_FALSE(has_pending_exception());
}

TEST_F(IteratorTest, TwoAndThreeValueCursors) {
  Any map = Map::new_map();
  as_map(map)->insert(text("k"), make_int(1));
  as_map(map)->insert(make_int(2), text("v"));
  EXPECT_EQ(walk2(map), (V{"k=1", "2=v"}));
  EXPECT_EQ(walk2(as_map(map)->keys()), (V{"k=null", "2=null"}));
  EXPECT_EQ(walk2(as_map(map)->values()), (V{"1=null", "v=null"}));
  EXPECT_EQ(walk2(arguments_10_20_x1()), (V{"0=10", "1=20", "x=1"}));
  EXPECT_EQ(walk2(ints({5})), (V{"5=null"}));  // an Array sent block_first, natively
  EXPECT_EQ(walk2(k_undefined), V{});
  EXPECT_EQ(walk3(arguments_10_20_x1()), (V{"0 10 null", "1 20 null", "x 1 null"}));
  EXPECT_EQ(walk3(int_op_range_int(1, 2, RANGE_CLOSED)), (V{"1 null null", "2 null null"}));
}

// Values no native step knows are iterated by sends through the seam:
// block_first, then block_next until a falsy next; a walk left early sends
// block_break to the live iterator, and a finished walk sends none.
TEST_F(IteratorTest, SendsThroughTheSeam) {
  Any object = new_instance(static_cast<Class*>(new_script_class().object));
  EXPECT_EQ(walk1(object), V{});  // no machine: nothing to iterate
  use_fake_sends();
  FakeIterator::remaining = 2;
  EXPECT_EQ(walk1(object), (V{"2", "1"}));
  EXPECT_EQ(FakeIterator::log, (V{"block_first", "block_next", "block_next"}));

  FakeIterator::log.clear();
  FakeIterator::remaining = 5;
  {
    BlockCursor3 cursor;
    ASSERT_TRUE(cursor.open(object));
    ASSERT_TRUE(cursor.step());
    EXPECT_EQ(show(cursor.value(0)) + show(cursor.value(1)) + show(cursor.value(2)), "550500");
  }
  EXPECT_EQ(FakeIterator::log, (V{"block_first", "block_break"}));

  // Native kinds end early without any send.
  FakeIterator::log.clear();
  {
    BlockCursor1 cursor;
    ASSERT_TRUE(cursor.open(int_op_range_int(1, 9, RANGE_CLOSED)));
    ASSERT_TRUE(cursor.step());
  }
  {
    BlockCursor2 cursor;
    Any map = Map::new_map();
    as_map(map)->insert(make_int(1), make_int(2));
    ASSERT_TRUE(cursor.open(map));
    ASSERT_TRUE(cursor.step());
  }
  EXPECT_EQ(FakeIterator::log, V{});
}

// Each iterator kind's block_next results, step by step, through the end.
TEST_F(IteratorTest, IteratorSteps) {
  Any set = Map::new_set();
  as_map(set)->insert(text("a"), make_bool(true));
  as_map(set)->insert(text("b"), make_bool(false));
  as_map(set)->insert(text("c"), make_bool(true));
  Any map = Map::new_map();
  as_map(map)->insert(text("k"), make_int(1));

  EXPECT_EQ(steps(as_map(set)->each(), 2), (V{"a", "c", "end null"}));
  EXPECT_EQ(steps(as_map(map)->each(), 3), (V{"k 1", "end null null"}));
  EXPECT_EQ(steps(int_range_each(as_range(int_op_range_int(-1, 1, RANGE_CLOSED))), 2),
            (V{"-1", "0", "1", "end null"}));
  EXPECT_EQ(steps(arguments_each(to_arguments(arguments_10_20_x1())), 3),
            (V{"0 10", "1 20", "x 1", "end null null"}));
  Any empty_args = new_arguments();
  EXPECT_EQ(steps(arguments_each(to_arguments(empty_args)), 3), (V{"end null null"}));

  // A finished iterator stays finished.
  Any once = new_int_range_iter(0, 1);
  steps(once, 2);
  EXPECT_EQ(steps(once, 2), (V{"end null"}));

  // Iterator's block_first is block_next of the receiver.
  Any iter = new_array_iter(to_array(ints({6})), false);
  Any out[ITER_MAX_RESULTS];
  iterator_block_first(iter, out, 2);
  EXPECT_TRUE(Any::raw_eq(out[0], iter));
  EXPECT_EQ(out[1].i, 6);
  block_step(iter, true, out, 2);
  EXPECT_FALSE(out[0].truthy());
  EXPECT_TRUE(Any::raw_eq(iterator_each(iter), iter));
}

TEST_F(IteratorTest, ClassIterators) {
  Any a_value = new_script_class(), b_value = new_script_class(), c_value = new_script_class();
  Class* a = static_cast<Class*>(a_value.object);
  Class* b = static_cast<Class*>(b_value.object);
  Class* c = static_cast<Class*>(c_value.object);
  a->set_name(text("A"));
  b->set_name(text("B"));
  c->inherit_unchecked(a);
  c->inherit_unchecked(b);
  EXPECT_EQ(steps(class_inherited_classes(c), 2), (V{"B", "A", "end null"}));
  EXPECT_EQ(steps(class_inherited_classes(a), 2), (V{"end null"}));

  c->define_member(intern_cstr("open"), make_int(1));
  c->define_member(intern_cstr("op_eq"), make_int(2), klass(&reg::Int));
  c->define_member(intern_cstr("hidden"), make_int(3), k_undefined, ACCESS_PRIVATE);
  c->define_member(intern_cstr("guarded"), make_int(4), k_undefined, ACCESS_PROTECTED);
  std::vector<std::string> members = steps(frame_members(c), 4);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members.back(), "end null null null");
  members.pop_back();
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (V{"op_eq Int 2", "open undefined 1"}));

  // A table that grows while it is walked is never read past.
  Any walking = frame_members(c);
  Any results[ITER_MAX_RESULTS];
  block_step(walking, false, results, 4);
  for (int i = 0; i < 40; ++i)
    c->define_member(intern_cstr(("m" + std::to_string(i)).c_str()), make_int(1000 + i));
  int seen = 0;
  for (; seen < 100; ++seen) {
    block_step(walking, false, results, 4);
    if (!results[0].truthy()) break;
  }
  EXPECT_LT(seen, 100);

  // A frame whose names are not in its table walks its scope's variables,
  // named from its code's identifier table.
  static const ScopeRecord two_variables = {0, 1, 2};
  Any frame_value = new_script_class();
  Class* frame = static_cast<Class*>(frame_value.object);
  Any code_value = new_code();
  Code* code = static_cast<Code*>(code_value.object);
  code->add_identifier(text("skipped"));
  code->add_identifier(text("left"));
  code->add_identifier(text("right"));
  frame->flags &= static_cast<uint16_t>(~CLASS_NAMES_MAPPED);
  frame->code = code;
  retain(code);
  frame->scope = &two_variables;
  ASSERT_EQ(frame->members.size, 0u);
  frame->members.push(make_int(5));
  EXPECT_EQ(steps(frame_members(frame), 4),
            (V{"left undefined 5", "right undefined undefined", "end null null null"}));

  Any found = member_name_of(c, make_int(2));
  EXPECT_EQ(show(found), "(op_eq Int)");
  EXPECT_EQ(show(member_name_of(c, make_int(1))), "(open undefined)");
  EXPECT_TRUE(member_name_of(c, make_int(99)).is_null());
}

// zip steps every zipped value from the last to the first and ends at the
// first step where any of them ended, having stepped them all.
TEST_F(IteratorTest, Zip) {
  Any parts[] = {ints({1, 2, 3}), ints({4, 5})};
  Any zip = new_zip_iter(parts, parts + 2);
  EXPECT_TRUE(is_instance(zip, builtin_class(&reg::Iterator)));
  EXPECT_EQ(walk1(zip), (V{"(1 4)", "(2 5)"}));
  // After the third step the first array's iterator was stepped too.
  Array* zipped = to_array(static_cast<ZipIter*>(zip.object)->zipped);
  ASSERT_EQ(array_size(zipped), 2u);
  EXPECT_TRUE(array_at(zipped, 1).is_null());
  Any first_iter = array_at(zipped, 0);
  ASSERT_NE(first_iter.object, nullptr);
  EXPECT_EQ(static_cast<ArrayIter*>(first_iter.object)->index, 3u);

  // A zipped value that yields a Values contributes all of its values.
  Any pairs[] = {ints({1}), new_array_iter(to_array(ints({2})), false)};
  Any map = Map::new_map();
  as_map(map)->insert(make_int(7), make_int(8));
  Any with_values[] = {ints({1}), make_values2(make_int(2), make_int(3))};
  EXPECT_EQ(walk1(new_zip_iter(pairs, pairs + 2)), (V{"(1 2)"}));
  EXPECT_EQ(walk1(new_zip_iter(with_values, with_values + 2)), (V{"(1 2)"}));

  // Without values it never ends: each step is (this, null).
  Any none = new_zip_iter(nullptr, nullptr);
  Any out[ITER_MAX_RESULTS];
  for (int i = 0; i < 3; ++i) {
    block_step(none, i == 0, out, 2);
    EXPECT_TRUE(Any::raw_eq(out[0], none));
    EXPECT_TRUE(out[1].is_null());
  }

  // Leaving a zip early breaks each zipped iterator that has the member.
  use_fake_sends();
  FakeIterator::remaining = 10;
  Any object = new_instance(static_cast<Class*>(new_script_class().object));
  Any mixed[] = {object, ints({1, 2}), object};
  {
    BlockCursor1 cursor;
    ASSERT_TRUE(cursor.open(new_zip_iter(mixed, mixed + 3)));
    ASSERT_TRUE(cursor.step());
    EXPECT_EQ(show(cursor.value()), "(9 1 10)");
  }
  EXPECT_EQ(FakeIterator::log, (V{"block_first", "block_first", "block_break", "block_break"}));
}

// Elements that are not raw-equal are asked op_eq with x as the argument.
struct FakeEquality {
  static inline std::vector<std::string> log;
  static Any send1(const Any& receiver, const Any& name, const Any& argument) {
    log.push_back(show(receiver) + "." + show(name) + "(" + show(argument) + ")");
    return make_bool(native_equal(receiver, argument));
  }
};

TEST_F(IteratorTest, AnyInArray) {
  SendHooks saved = g_send_hooks;
  g_send_hooks.send1 = FakeEquality::send1;
  FakeEquality::log.clear();
  Any heap_ab = string_concat(text("a"), text("bcd"));
  Any other_abcd = string_concat(text("ab"), text("cd"));
  Any a = ints({1, 2, 3});
  array_push(to_array(a), heap_ab);
  EXPECT_TRUE(any_in_array(make_int(2), a));
  EXPECT_FALSE(any_in_array(make_int(4), a));
  EXPECT_TRUE(any_in_array(other_abcd, a));  // a different object, equal by op_eq
  EXPECT_FALSE(any_in_array(text("abc"), a));
  EXPECT_FALSE(any_in_array(make_int(1), new_array()));
  EXPECT_FALSE(any_in_array(make_int(1), k_null));
  EXPECT_EQ(FakeEquality::log.size(), 13u);
  EXPECT_EQ(FakeEquality::log[5], "1.op_eq(abcd)");
  EXPECT_EQ(FakeEquality::log[8], "abcd.op_eq(abcd)");
  g_send_hooks = saved;
}

// Each inherited class, newest first, followed by its own list, then Any:
// Any appears once for every nested list and once at the end.
TEST_F(IteratorTest, AncestorListOrderAndCache) {
  Any values[4];
  Class* k[4];
  const char* names[] = {"A", "B", "C", "D"};
  for (int i = 0; i < 4; ++i) {
    values[i] = new_script_class();
    k[i] = static_cast<Class*>(values[i].object);
    k[i]->set_name(text(names[i]));
  }
  Class *a = k[0], *b = k[1], *c = k[2], *d = k[3];
  b->inherit_unchecked(a);
  c->inherit_unchecked(b);
  c->inherit_unchecked(d);
  auto list_of = [](Class* cls) {
    V out;
    BlockCursor1 cursor;
    if (cursor.open(ancestor_list(cls)))
      while (cursor.step()) out.push_back(show(cursor.value()));
    return out;
  };
  EXPECT_EQ(list_of(a), (V{"Any"}));
  EXPECT_EQ(list_of(c), (V{"D", "Any", "B", "A", "Any", "Any", "Any"}));
  EXPECT_TRUE(ancestor_list(builtin_class(&reg::Any)).is_null());

  // Cached: the same list until the inheritance changes.
  Any first = ancestor_list(c);
  EXPECT_TRUE(Any::raw_eq(ancestor_list(c), first));
  c->define_member(intern_cstr("x"), make_int(1));
  EXPECT_TRUE(Any::raw_eq(ancestor_list(c), first));
  a->inherit_unchecked(d);  // an ancestor's change invalidates c's list too
  EXPECT_FALSE(Any::raw_eq(ancestor_list(c), first));
  EXPECT_EQ(list_of(c), (V{"D", "Any", "B", "A", "D", "Any", "Any", "Any", "Any"}));
  invalidate_member_caches();
  EXPECT_EQ(list_of(c).size(), 9u);
}

}  // namespace
}  // namespace kelo

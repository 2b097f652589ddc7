// Text forms: value_to_s and object_name of every kind of value, the
// container forms (nested, self-containing, and changed by an element's
// to_s while they are written), equality, printing and the conversions.
#include <cmath>
#include <string>

#include "kelo/lib/stream.h"
#include "kelo/object/array.h"
#include "kelo/object/engine.h"
#include "kelo/object/format.h"
#include "kelo/object/map.h"
#include "kelo/object/values.h"
#include "tests/object/text_fixture.h"

namespace kelo {
namespace {

using test::str;
using test::text_of;

using TextForm = test::TextTest;

// Checks the text that values turn into, alone and inside containers, along with equality,
// printing and the numeric conversions built on the same machinery. Small helpers build arrays and
// maps, and s_of renders a value so that it can be compared with the expected text. Each test
// starts with the send hooks cleared, so native behaviour is what it sees until it calls
// install_sends, after which probe instances run the handlers the test sets. Several handlers
// change or fail the very container being written, so the order of filling, rendering and taking
// the pending exception matters.
Any array_of(std::initializer_list<Any> items) {
  Any a = new_array();
  for (const Any& v : items) array_push(to_array(a), v);
  return a;
}

// The same pairs can fill a map or a set, because a set also stores a value for each key.
// Insertion order is kept and shows in the text form.
Any map_of(std::initializer_list<std::pair<Any, Any>> pairs, bool set = false) {
  Any m = set ? Map::new_set() : Map::new_map();
  for (const auto& [k, v] : pairs) as_map(m)->insert(k, v);
  return m;
}

// A form that fails answers null, which text_of turns into "<not a string>", so a failure cannot
// pass for an empty text.
std::string s_of(const Any& v) { return text_of(value_to_s(v)); }

TEST_F(TextForm, SimpleValues) {
  // INT32_MIN is listed because its magnitude does not fit in an int32_t, so a conversion that
  // merely negates it would overflow. Whole floats lose their point: 3.0f is written as "3".
  const struct {
    Any value;
    const char* text;
  } cases[] = {
      {k_null, "null"},           {k_undefined, "undefined"},   {make_bool(false), "false"},
      {make_bool(true), "true"},  {make_int(-42), "-42"},        {make_int(INT32_MIN), "-2147483648"},
      {make_float(0.1f), "0.1"},  {make_float(1e20f), "1e+20"},  {make_float(3.0f), "3"},
      {str("ab"), "ab"},          {str("longer text"), "longer text"}, {KELO_NAME("to_s"), "to_s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s_of(c.value), c.text);
    EXPECT_EQ(text_of(object_name(c.value)), c.text);
  }
}

TEST_F(TextForm, ObjectNamesFollowMemberPaths) {
  Class* lib = static_cast<Class*>(engine().lib.object);
  Any c = new_script_class();
  // The name comes from membership: once c is a member of lib under this key, its path can be
  // followed up to the root.
  lib->define_member(KELO_NAME("Cls"), c);
  EXPECT_EQ(text_of(object_name(c)), "lib::Cls");
  Any inner = new_script_class();
  // A member defined with a secondary key shows it after '#', here "#2"; Cls was defined without
  // one and shows none.
  static_cast<Class*>(c.object)->define_member(KELO_NAME("Inner"), inner, make_int(2));
  EXPECT_EQ(text_of(object_name(inner)), "lib::Cls::Inner#2");
  Any instance = new_instance(static_cast<Class*>(c.object));
  EXPECT_EQ(text_of(object_name(instance)), "(instance of lib::Cls)");
  // Without a native or script to_s an instance shows its name.
  EXPECT_EQ(s_of(instance), "(instance of lib::Cls)");
  EXPECT_EQ(text_of(object_name(engine().lib)), "lib");
  EXPECT_EQ(text_of(object_name(builtin_class(&reg::Array)->value())), "lib::builtin::Array");
  EXPECT_EQ(text_of(object_name(array_of({}))), "(instance of lib::builtin::Array)");
  // A class that is nobody's member and has no name.
  EXPECT_EQ(text_of(object_name(new_script_class())), "?");

  // With the first argument false the answer is "?", even though a name is given. Otherwise a
  // non-empty name wins, and an empty one falls back to the file and line, as in "main.kelo(12)".
  EXPECT_EQ(text_of(record_name(false, str("f"), str("main.kelo"), 3)), "?");
  EXPECT_EQ(text_of(record_name(true, str("f"), str("main.kelo"), 3)), "f");
  EXPECT_EQ(text_of(record_name(true, empty_string(), str("main.kelo"), 12)), "main.kelo(12)");

  // The list holds one (name, secondary key) pair per step, starting at the root. The root has
  // null as its key, and a member defined without a key has undefined.
  Any list = object_name_list(inner);
  Array* steps = to_array(list);
  ASSERT_EQ(array_length(steps), 3);
  EXPECT_EQ(s_of(array_get(steps, 0)), "(lib, null)");
  EXPECT_EQ(s_of(array_get(steps, 1)), "(Cls, undefined)");
  EXPECT_EQ(s_of(array_get(steps, 2)), "(Inner, 2)");
  // A value with no member path gives an empty list rather than null.
  EXPECT_EQ(array_length(to_array(object_name_list(make_int(1)))), 0);
}

TEST_F(TextForm, ContainerForms) {
  // Strings appear without quotes at any depth, so the text form cannot be read back to tell "a"
  // from a name.
  Any nested = array_of({make_int(1), str("a"), array_of({make_int(2), k_null}), array_of({})});
  EXPECT_EQ(s_of(nested), "[1, a, [2, null], []]");
  // The separator applies to the outer array alone; nested arrays keep their brackets and ", ".
  // With an empty separator the four elements run together as 1, a, [2, null] and [].
  EXPECT_EQ(text_of(array_join(to_array(nested), empty_string())), "1a[2, null][]");
  EXPECT_EQ(text_of(array_join(to_array(nested), str(" | "))), "1 | a | [2, null] | []");
  EXPECT_EQ(text_of(array_join(to_array(array_of({})), str(","))), "");

  EXPECT_EQ(s_of(map_of({{make_int(1), make_int(2)}, {str("a"), make_int(3)}})), "[1:2, a:3]");
  EXPECT_EQ(s_of(Map::new_map()), "[:]");
  EXPECT_EQ(s_of(map_of({{str("k"), array_of({map_of({})})}})), "[k:[[:]]]");
  // A key belongs to the set's text when its value is neither false nor null. The 0 stored for "c"
  // therefore keeps it, while "b" and "d" are left out.
  Any set = map_of({{str("a"), make_bool(true)}, {str("b"), make_bool(false)},
                    {str("c"), make_int(0)}, {str("d"), k_null}},
                   true);
  EXPECT_EQ(s_of(set), "[a, c]");
  EXPECT_EQ(s_of(Map::new_set()), "[]");

  EXPECT_EQ(s_of(new_values(make_int(1))), "(1)");
  EXPECT_EQ(s_of(make_values2(str("x"), array_of({make_int(2)}))), "(x, [2])");

  Any args = new_arguments();
  EXPECT_EQ(s_of(args), "()");
  // Ordered arguments are written with their index as the key and come before the named ones: 10
  // and 20 become 0:10 and 1:20, then x:1 follows.
  arguments_init(static_cast<Arguments*>(args.object), array_of({make_int(10), make_int(20)}),
                 map_of({{str("x"), make_int(1)}}));
  EXPECT_EQ(s_of(args), "(0:10, 1:20, x:1)");

  // "%s" in a template takes the same forms.
  Bytes out;
  // FormatArgs takes the address of this value, so it has to stay alive until format_into has
  // returned.
  Any value = map_of({{make_int(1), array_of({make_int(2)})}});
  FormatArgs fa;
  fa.ordered = &value;
  fa.ordered_count = 1;
  format_into(out, "<%s>", 4, fa);
  EXPECT_EQ(std::string(out.data(), out.size()), "<[1:[2]]>");
}

// A container that holds itself would be written, or compared, forever:
// the nesting guard ends it with one RuntimeError.
TEST_F(TextForm, SelfContainingContainersRaise) {
  Any a = array_of({make_int(1)});
  array_push(to_array(a), a);
  Any m = Map::new_map();
  as_map(m)->insert(str("self"), m);
  // b has the same shape as a but is another object. Comparing them matches the two 1s, then meets
  // a and b again as second elements, and so never reaches a difference.
  Any b = array_of({make_int(1)});
  array_push(to_array(b), b);
  for (int round = 0; round < 2; ++round) {
    if (round == 1) install_sends();  // the same through the send seam
    for (const Any& v : {a, m}) {
      // The failure answers null and leaves the exception pending. It is taken before the next
      // value, so that each pass proves its own error.
      Any text = value_to_s(v);
      EXPECT_TRUE(text.is_null());
      ASSERT_TRUE(has_pending_exception());
      EXPECT_TRUE(is_instance_of_builtin(pending_exception(), &reg::RuntimeError));
      EXPECT_EQ(pending_message(), "nesting too deep");
      take_pending_exception();
    }
    // The comparison gives false when the guard stops it, so a caller has to look at the pending
    // exception to tell this from a real difference.
    EXPECT_FALSE(array_eq(to_array(a), to_array(b)));
    EXPECT_EQ(pending_message(), "nesting too deep");
    take_pending_exception();
    // An array equals itself without looking inside.
    EXPECT_TRUE(array_eq(to_array(a), to_array(a)));
    EXPECT_FALSE(has_pending_exception());
  }
  // Break the cycles so teardown finds every block released.
  array_clear(to_array(a));
  array_clear(to_array(b));
  as_map(m)->clear();
}

// An element's to_s (script code) may change the container being written;
// every step re-reads its size or follows a live iterator.
TEST_F(TextForm, ElementsMayChangeTheContainerWhileItIsWritten) {
  install_sends();
  Any array = array_of({});
  // Empties the array while its first element is being written. The text already produced stays,
  // and the loop finds no element left.
  on_to_s = [&](const Any&) {
    array_clear(to_array(array));
    return str("P");
  };
  for (const char* form : {"to_s", "join"}) {
    // Filled again in each round, because the handler emptied the array in the round before.
    array_push(to_array(array), probe());
    array_push(to_array(array), str("gone"));
    array_push(to_array(array), array_of({make_int(1)}));
    std::string text = form[0] == 't' ? s_of(array) : text_of(array_join(to_array(array), str(",")));
    EXPECT_EQ(text, form[0] == 't' ? "[P]" : "P") << form;
  }

  Any map = Map::new_map();
  // Removes the entry being written and the one after it. The key "a" is already in the text and
  // gets its value P, then the live iterator goes on to "c".
  on_to_s = [&](const Any&) {
    as_map(map)->erase(str("b"));
    as_map(map)->erase(str("a"));
    return str("P");
  };
  as_map(map)->insert(str("a"), probe());
  as_map(map)->insert(str("b"), make_int(2));
  as_map(map)->insert(str("c"), make_int(3));
  EXPECT_EQ(s_of(map), "[a:P, c:3]");
  on_to_s = [&](const Any&) {
    as_map(map)->clear();
    return str("P");
  };
  // The map still holds c:3 from before. That entry is written first, then d's to_s clears the
  // map, so "e" never appears.
  as_map(map)->insert(str("d"), probe());
  as_map(map)->insert(str("e"), make_int(5));
  EXPECT_EQ(s_of(map), "[c:3, d:P]");

  // op_eq that shrinks both arrays ends the comparison safely.
  Any x = array_of({});
  Any y = array_of({});
  // Answers true after emptying both arrays. The first pair counts as equal and no pair is left,
  // so the result is true even though the elements started out different.
  on_op_eq = [&](const Any&, const Any&) {
    array_clear(to_array(x));
    array_clear(to_array(y));
    return make_bool(true);
  };
  for (int i = 0; i < 3; ++i) {
    array_push(to_array(x), probe());
    array_push(to_array(y), make_int(i));
  }
  EXPECT_TRUE(array_eq(to_array(x), to_array(y)));
  EXPECT_EQ(array_length(to_array(x)), 0);
  // The handlers refer to locals of this test, so they are dropped before those locals go away.
  on_to_s = nullptr;
  on_op_eq = nullptr;
}

TEST_F(TextForm, ScriptToSAndItsFailures) {
  install_sends();
  on_to_s = [](const Any&) { return str("custom"); };
  Any p = probe();
  // Elements go through the same send as a value on its own, so each probe shows the script's
  // text.
  EXPECT_EQ(s_of(array_of({p, p})), "[custom, custom]");
  // A to_s that does not answer a String gives null, and prints nothing.
  on_to_s = [](const Any&) { return make_int(3); };
  EXPECT_TRUE(value_to_s(p).is_null());
  EXPECT_EQ(s_of(array_of({make_int(1), p, make_int(2)})), "[1, , 2]");
  // An exception raised by an element's to_s stays pending and ends the
  // form, which answers null; the elements after it are not sent to_s.
  int sent = 0;
  // Raises on its first call alone. The array form stops there with sent at 1, and the later
  // rendering of two probes makes calls 2 and 3, which raise nothing.
  on_to_s = [&](const Any&) {
    if (++sent == 1) set_runtime_error("KRE1024");
    return str("late");
  };
  EXPECT_TRUE(value_to_s(array_of({make_int(1), p, p})).is_null());
  EXPECT_EQ(sent, 1);
  EXPECT_STREQ(pending_error_code(), "KRE1024");
  // One pending before the form began does not stop it.
  EXPECT_EQ(s_of(array_of({p, p})), "[late, late]");
}

TEST_F(TextForm, PrintingWritesTheTextForm) {
  Any stream_value = new_memory_stream();
  // A borrowed pointer: stream_value owns the stream and must stay in scope while it is used.
  auto* stream = static_cast<MemoryStream*>(to_stream(stream_value));
  stream_print(stream, array_of({make_int(1), str("b")}));
  stream_println(stream, make_float(2.5f));
  stream_print(stream, k_null);
  // Nothing separates one print from the next; the one line break comes from stream_println after
  // 2.5.
  EXPECT_EQ(text_of(stream->to_s()), "[1, b]2.5\nnull");
  Any v = make_int(7);
  EXPECT_TRUE(Any::raw_eq(any_p(v), v));  // no standard output stream yet: prints nowhere
}

TEST_F(TextForm, EqualityOfValues) {
  // Four bytes that are not one character make heap strings, so these are two objects and the
  // characters have to be compared.
  EXPECT_TRUE(values_equal(str("abcd"), make_string("abcd", 4)));
  EXPECT_FALSE(values_equal(str("abcd"), str("abce")));
  EXPECT_TRUE(values_equal(array_of({str("long text"), array_of({make_int(1)})}),
                           array_of({str("long text"), array_of({make_int(1)})})));
  EXPECT_FALSE(values_equal(array_of({make_int(1)}), array_of({make_int(1), make_int(2)})));
  EXPECT_TRUE(values_equal(make_values2(str("long text"), make_int(1)),
                           make_values2(str("long text"), make_int(1))));
  // The first elements match, but the chains differ in length.
  EXPECT_FALSE(values_equal(make_values2(make_int(1), make_int(1)), new_values(make_int(1))));
  // Kinds are not converted before comparing, so an Int never equals a Float here.
  EXPECT_FALSE(values_equal(make_int(1), make_float(1.0f)));
}

TEST_F(TextForm, NumericConversions) {
  install_sends();
  // Receives the sends to a probe other than to_s and answers by name, so each conversion shows
  // which method it asked for.
  on_other = [](const Any&, const Any& name) {
    if (Any::raw_eq(name, string_from_id(ID_TO_I))) return make_int(11);
    if (Any::raw_eq(name, string_from_id(ID_TO_F))) return make_float(1.5f);
    if (Any::raw_eq(name, string_from_id(ID_OP_TO_ARRAY))) return array_of({make_int(4)});
    return k_undefined;
  };
  Any p = probe();
  EXPECT_EQ(value_to_i(k_null), 0);
  EXPECT_EQ(value_to_i(make_int(-3)), -3);
  // Conversion to Int cuts toward zero; rounding would give -3.
  EXPECT_EQ(value_to_i(make_float(-2.9f)), -2);
  EXPECT_EQ(value_to_i(p), 11);
  EXPECT_EQ(value_to_f(k_null), 0.0);
  EXPECT_EQ(value_to_f(make_int(2)), 2.0);
  EXPECT_EQ(value_to_f(make_float(0.5f)), 0.5);
  EXPECT_EQ(value_to_f(p), 1.5);
  Any a = array_of({});
  // An array comes back as the same object, not a copy. Other values are sent the conversion, and
  // one that does not answer an Array gives null.
  EXPECT_TRUE(Any::raw_eq(value_to_array(a), a));
  EXPECT_EQ(s_of(value_to_array(p)), "[4]");
  EXPECT_TRUE(value_to_array(make_int(1)).is_null());
  // Through %-formatting, as the numeric directives use them.
  Bytes out;
  // One probe fills both directives: %d asks it for to_i and gets 11, while %.2f asks for to_f and
  // gets 1.5, written as 1.50.
  Any values[] = {p, p};
  FormatArgs fa;
  fa.ordered = values;
  fa.ordered_count = 2;
  format_into(out, "%d %.2f", 7, fa);
  EXPECT_EQ(std::string(out.data(), out.size()), "11 1.50");
}

TEST_F(TextForm, MathComparisons) {
  // Compares the kind and bits, not the number, so Int 1 and Float 1.0 stay distinct and a NaN
  // matches itself.
  auto same = [](const Any& a, const Any& b) { return Any::raw_eq(a, b); };
  EXPECT_TRUE(same(math_abs(make_int(-3)), make_int(3)));
  EXPECT_TRUE(same(math_abs(make_float(-2.5f)), make_float(2.5f)));
  EXPECT_TRUE(same(math_abs(str("x")), make_int(0)));
  // The results fit one test, a < b: when it fails, max gives the first value and min the second.
  // That decides ties between 1 and 1.0, and also NaN, for which every such test is false: max
  // keeps the NaN and min gives 1.
  EXPECT_TRUE(same(math_max(make_int(1), make_float(1.0f)), make_int(1)));
  EXPECT_TRUE(same(math_min(make_int(1), make_float(1.0f)), make_float(1.0f)));
  EXPECT_TRUE(same(math_max(make_int(2), make_int(5)), make_int(5)));
  EXPECT_TRUE(same(math_min(make_int(2), make_int(5)), make_int(2)));
  EXPECT_TRUE(same(math_max(make_float(NAN), make_int(1)), make_float(NAN)));
  EXPECT_TRUE(same(math_min(make_float(NAN), make_int(1)), make_int(1)));
  // A value that is not a number gives null here, whereas math_abs answers 0 for one.
  EXPECT_TRUE(math_max(str("a"), make_int(1)).is_null());
  EXPECT_TRUE(math_min(make_int(1), k_null).is_null());
}

}  // namespace
}  // namespace kelo

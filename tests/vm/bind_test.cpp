// The bound native methods of the built-in classes, called as scripts call
// them: a send through the receiver's class (or a call of the class), with
// the machine's argument checks, the adapters' forms of receiver,
// arguments and results, and the constructors with their named parameters.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "kelo/lib/platform.h"
#include "kelo/lib/stream.h"
#include "kelo/object/engine.h"
#include "kelo/object/array.h"
#include "kelo/object/exception.h"
#include "kelo/object/instance.h"
#include "kelo/object/iterator.h"
#include "kelo/object/lookup.h"
#include "kelo/object/map.h"
#include "kelo/object/memory.h"
#include "kelo/object/named.h"
#include "kelo/object/range.h"
#include "kelo/object/text.h"
#include "kelo/object/values.h"
#include "kelo/vm/adapter.h"
#include "kelo/vm/call.h"
#include "kelo/vm/code.h"
#include "kelo/vm/debug_state.h"
#include "kelo/vm/native.h"
#include "tests/object/text_fixture.h"

namespace kelo::test {
namespace {

using Named = std::initializer_list<std::pair<const char*, Any>>;

// Test fixture with three ways into the machine: send goes through the receiver's class, call
// invokes a value directly, and call_member invokes a module's member with the module as this. All
// three follow the same order: begin_native_call, arguments pushed ordered first and then named,
// the dispatch, and finish_native_call with the depth that begin answered.
class BindTest : public TextTest {
 protected:
  // Drops a pending exception and the values kept in results_ before the base teardown runs, so
  // the fixture itself holds no script values by then.
  void TearDown() override {
    take_pending_exception();
    for (Any& r : results_) r.clear();
    TextTest::TearDown();
  }

  static Class* builtin(ClassRegistration* r) { return builtin_class(r); }
  static Any key(ClassRegistration* r) { return builtin(r)->value(); }

  // Sends name to the receiver with the arguments, as the machine does from
  // bytecode; answers the first of `wanted` results (null when an
  // exception is pending) and keeps all of them in results_.
  Any send(const Any& receiver, const char* name, std::initializer_list<Any> ordered = {},
           Named named = {}, const Any& k = k_undefined, uint32_t wanted = 1) {
    // k is the key that picks among a method's overloads. Operators pass the class of their right
    // operand, such as Int for an index, and ordinary methods leave it undefined.
    VirtualMachine* vm = current_vm();
    uint32_t depth = begin_native_call(vm, wanted);
    for (const Any& a : ordered) push_ordered_arg(vm, a);
    for (const auto& [n, v] : named) push_named_arg(vm, intern_cstr(n), v);
    send_value(receiver, vm, intern_cstr(name), k, true, false);
    Any first = finish_native_call(vm, depth);
    // Copies the results out of the registers right after the call, before another call can reuse
    // them. The bound of 4 is the size of results_. Entries past `wanted` are not touched, so
    // after a send with wanted 1 only results_[0] is fresh. With an exception pending the wanted
    // entries become null instead of whatever the registers hold.
    for (uint32_t i = 0; i < wanted && i < 4; ++i)
      results_[i] = vm->has_pending()
                        ? Any()
                        : vm->registers.data[vm->register_offset() + vm->last_result_register + i];
    return first;
  }

  // Calls the value (a class makes an instance).
  Any call(const Any& callee, std::initializer_list<Any> ordered = {}, Named named = {}) {
    VirtualMachine* vm = current_vm();
    uint32_t depth = begin_native_call(vm);
    for (const Any& a : ordered) push_ordered_arg(vm, a);
    for (const auto& [n, v] : named) push_named_arg(vm, intern_cstr(n), v);
    call_value(callee, vm);
    return finish_native_call(vm, depth);
  }

  // Calls the module's member with the module as this, as `Math::sin (x)`
  // does.
  Any call_member(const Any& module, const char* name, std::initializer_list<Any> ordered = {}) {
    Any m = member_by_name(module, intern_cstr(name));
    VirtualMachine* vm = current_vm();
    uint32_t depth = begin_native_call(vm);
    // The receiver goes into the frame after begin_native_call and before call_value, because
    // call_value takes only the callee and has no parameter for this.
    vm->frame->this_value = module;
    for (const Any& a : ordered) push_ordered_arg(vm, a);
    call_value(m, vm);
    return finish_native_call(vm, depth);
  }

  // Answers the pending error's code, or an empty string when nothing is pending. The code is
  // copied into a string before the exception is taken, so the answer does not depend on the
  // exception staying alive, and the next step of a test starts with no error.
  static std::string code_and_clear() {
    std::string code = pending_error_code() ? pending_error_code() : "";
    take_pending_exception();
    return code;
  }

  Any results_[4];
};

// Raw equality compares strings on the heap by identity, so the tests compare text through text_of
// instead. The tie cases of Math's max and min also rely on it telling Int 1 from Float 1.0.
bool same(const Any& a, const Any& b) { return Any::raw_eq(a, b); }

// ---- value, field, self, scalar and none kinds ------------------------------------

TEST_F(BindTest, ArrayMethodsDeliverByKind) {
  // Array(2) starts with two undefined elements, so the pushed 7 lands at index 2 and the length
  // becomes 3.
  Any a = call(key(&reg::Array), {make_int(2)});
  ASSERT_EQ(a.tag(), TAG_ARRAY);
  EXPECT_TRUE(same(send(a, "size"), make_int(2))) << "scalar";
  EXPECT_TRUE(send(a, "push_back", {make_int(7)}).is_undefined()) << "none: no value";
  EXPECT_FALSE(has_pending_exception());
  EXPECT_TRUE(same(send(a, "length"), make_int(3))) << "an alias of size";
  EXPECT_TRUE(same(send(a, "op_at", {make_int(2)}, {}, key(&reg::Int)), make_int(7)));
  EXPECT_TRUE(send(a, "op_at", {make_int(0)}, {}, key(&reg::Int)).is_undefined())
      << "an undefined element delivers no value";
  // The array is now "x", undefined, 7, which is what front and join read below.
  send(a, "op_set_at", {make_int(0), str("x")}, {}, key(&reg::Int));
  EXPECT_EQ(text_of(send(a, "front")), "x");

  Any part = send(a, "slice", {make_int(1), make_int(2)});
  ASSERT_NE(to_array(part), nullptr) << "value";
  EXPECT_EQ(array_size(to_array(part)), 2u);
  // Comparing object pointers shows that the very same array comes back, where a copy with equal
  // elements would fail.
  EXPECT_EQ(send(a, "op_to_array").object, a.object) << "self";
  EXPECT_TRUE(same(send(a, "empty"), make_bool(false)));
  EXPECT_EQ(text_of(send(a, "join", {str(",")})), "x,undefined,7");

  // The two arrays concatenate under the Array key.
  Any both = send(a, "op_cat", {part}, {}, key(&reg::Array));
  // Three elements of a and two of the slice make 5.
  EXPECT_EQ(array_size(to_array(both)), 5u);
  EXPECT_TRUE(same(send(a, "op_eq", {send(a, "clone")}, {}, key(&reg::Array)), make_bool(true)));
}

TEST_F(BindTest, MapAndSetMethods) {
  Any m = call(key(&reg::Map));
  ASSERT_TRUE(is_map(m));
  EXPECT_TRUE(send(m, "insert", {str("k"), make_int(1)}).is_undefined());
  EXPECT_TRUE(same(send(m, "op_at", {str("k")}, {}, key(&reg::Any)), make_int(1)));
  EXPECT_TRUE(send(m, "op_at", {str("missing")}, {}, key(&reg::Any)).is_undefined())
      << "a missing key with an undefined default delivers no value";
  send(m, "set_default_value", {make_int(0)});
  EXPECT_TRUE(same(send(m, "default_value"), make_int(0))) << "field";
  EXPECT_TRUE(same(send(m, "op_at", {str("missing")}, {}, key(&reg::Any)), make_int(0)));
  send(m, "op_set_at", {str("j"), make_int(2)}, {}, key(&reg::Any));
  // Only "k" and "j" count. Reading "missing" twice, once with a default of 0, has not inserted
  // it.
  EXPECT_TRUE(same(send(m, "size"), make_int(2)));
  EXPECT_EQ(send(m, "op_to_map").object, m.object);

  Any s = call(key(&reg::Set));
  ASSERT_TRUE(is_map(s));
  EXPECT_TRUE(as_map(s)->is_set());
  // A Set is a Map underneath, so its insert takes a value beside the key.
  send(s, "insert", {make_int(5), make_bool(true)});
  // For `in` the element is the receiver and the container is the argument, so the key names the
  // container's class and selects the overload that searches a Set.
  EXPECT_TRUE(same(send(make_int(5), "op_in", {s}, {}, key(&reg::Set)), make_bool(true)));
  EXPECT_TRUE(same(send(make_int(6), "op_in", {s}, {}, key(&reg::Set)), make_bool(false)));
}

TEST_F(BindTest, NumberAndStringScalars) {
  struct Case {
    const char* what;
    Any receiver;
    const char* name;
    Any expected;
  };
  // The cases show to_i cutting toward zero, so -1.5 gives -1 and not -2. They also separate bytes
  // from characters: the accented letter takes two bytes in UTF-8, so the text has data_size 6 but
  // length 5, and that letter alone still counts as one character.
  const Case cases[] = {
      {"Float to_i 1.5", make_float(1.5f), "to_i", make_int(1)},
      {"Float to_i -1.5", make_float(-1.5f), "to_i", make_int(-1)},
      {"Int to_f", make_int(3), "to_f", make_float(3.0f)},
      {"Int F", make_int(3), "F", make_float(3.0f)},
      {"Int to_i", make_int(-4), "to_i", make_int(-4)},
      {"Float to_f", make_float(2.5f), "f", make_float(2.5f)},
      {"String to_i", str("42"), "to_i", make_int(42)},
      {"String data_size", str("h\xC3\xA9llo"), "data_size", make_int(6)},
      {"String length", str("h\xC3\xA9llo"), "length", make_int(5)},
      {"String is_ch", str("\xC3\xA9"), "is_ch", make_bool(true)},
      {"String is_ch of two", str("ab"), "is_ch", make_bool(false)},
      {"inline string is interned", str("ab"), "is_interned", make_bool(true)},
      {"heap string is not", str("a longer text"), "is_interned", make_bool(false)},
  };
  for (const Case& c : cases) {
    Any got = send(c.receiver, c.name);
    EXPECT_FALSE(has_pending_exception()) << c.what;
    EXPECT_TRUE(same(got, c.expected)) << c.what;
    // Clears any error a failing case left, so that it is not blamed on the cases after it.
    take_pending_exception();
  }
  EXPECT_EQ(text_of(send(make_int(12), "to_s")), "12");
  EXPECT_EQ(text_of(send(str("ab"), "op_cat", {str("cd")}, {}, key(&reg::String))), "abcd");
  EXPECT_EQ(text_of(send(str("n=%d"), "op_call", {make_int(5)})), "n=5") << "machine kind";
}

TEST_F(BindTest, AnyMethods) {
  Any a = make_array();
  EXPECT_EQ(send(a, "class").object, builtin(&reg::Array));
  EXPECT_TRUE(same(send(make_int(3), "op_eq", {make_int(3)}, {}, key(&reg::Any)), make_bool(true)));
  EXPECT_TRUE(same(send(str("a long enough text"), "op_eq", {str("a long enough text")}, {},
                        key(&reg::Any)),
                   make_bool(false)))
      << "raw equality: two heap strings are two values";
  array_push(to_array(a), make_int(4));
  EXPECT_TRUE(same(send(make_int(4), "op_in", {a}, {}, key(&reg::Array)), make_bool(true)));
  Any probe_value = probe();
  // Only the enclosing angle brackets are checked, not the text between them.
  std::string text = text_of(send(probe_value, "to_s"));
  EXPECT_EQ(text.front(), '<');
  EXPECT_EQ(text.back(), '>');
}

TEST_F(BindTest, RangesAndTheirConstructors) {
  Class* range = builtin(&reg::Range);
  // The kind constants are members of Range.
  EXPECT_TRUE(same(member_by_name(range->value(), intern_cstr("OPEN")), make_int(3)));
  EXPECT_TRUE(same(member_by_name(range->value(), intern_cstr("LEFT_CLOSED_RIGHT_OPEN")),
                   make_int(1)));

  Any r = call(range->value(), {str("a"), make_int(2)});
  ASSERT_NE(as_range(r), nullptr);
  EXPECT_EQ(text_of(send(r, "left")), "a") << "field";
  EXPECT_TRUE(same(send(r, "kind"), make_int(0))) << "the default kind";

  // Kind 3 is OPEN, so both bounds are left out. begin is the first integer inside, 1 + 1 = 2, and
  // end is one past the last, 3, so the range holds just 2.
  Any ir = call(key(&reg::IntRange), {make_int(1), make_int(3)}, {{"kind", make_int(3)}});
  ASSERT_NE(as_int_range(ir), nullptr);
  EXPECT_TRUE(same(send(ir, "begin"), make_int(2)));
  EXPECT_TRUE(same(send(ir, "end"), make_int(3)));
  // The same bounds without a kind get the default kind 0, which includes the right bound, so 3 is
  // inside.
  EXPECT_TRUE(same(send(make_int(3), "op_in", {call(key(&reg::IntRange), {make_int(1), make_int(3)})},
                        {}, key(&reg::IntRange)),
                   make_bool(true)));
  Any fr = call(key(&reg::FloatRange), {make_int(1), make_float(2.5f)});
  ASSERT_NE(as_float_range(fr), nullptr) << "Int bounds convert to Float";
  EXPECT_TRUE(same(send(fr, "right"), make_float(2.5f)));
  Any cr = call(key(&reg::ChRange), {str("a"), str("c")});
  ASSERT_NE(as_ch_range(cr), nullptr);
  EXPECT_TRUE(same(send(str("b"), "op_in", {cr}, {}, key(&reg::ChRange)), make_bool(true)));
}

// ---- machine kind: the block protocol ------------------------------------------------

TEST_F(BindTest, BlockProtocolDeliversIteratorAndValues) {
  Any a = make_array();
  array_push(to_array(a), make_int(10));
  array_push(to_array(a), make_int(20));
  // Two results are asked for: the iterator in results_[0], which is also what send returns, and
  // the first element in results_[1]. Asking for one would leave results_[1] stale.
  Any iter = send(a, "block_first", {}, {}, k_undefined, 2);
  ASSERT_FALSE(has_pending_exception());
  EXPECT_TRUE(same(results_[1], make_int(10)));
  send(iter, "block_next", {}, {}, k_undefined, 2);
  EXPECT_TRUE(same(results_[1], make_int(20)));
  // The receiver is a reference to results_[0], which this send also overwrites. That works
  // because send stores results only after the call has finished. A null-like iterator, not a
  // special value, marks the end.
  Any done = send(results_[0], "block_next", {}, {}, k_undefined, 2);
  EXPECT_TRUE(done.is_null_like()) << "the end of the walk";

  Any m = Map::new_map();
  as_map(m)->insert(str("k"), make_int(1));
  // A map walk delivers three results: the iterator, the key and the value.
  send(m, "block_first", {}, {}, k_undefined, 3);
  EXPECT_EQ(text_of(results_[1]), "k");
  EXPECT_TRUE(same(results_[2], make_int(1)));

  Any zip = member_by_name(builtin(&reg::Builtin)->value(), intern_cstr("zip"));
  // zip is called as a plain value without setting a receiver. The result is tested through its
  // native type, since nothing here walks it.
  Any z = call(zip, {a, a});
  ASSERT_NE(adapter_detail::by_ops<ZipIter>(z), nullptr) << "zip makes a ZipIter";
}

// ---- argument errors --------------------------------------------------------------------

TEST_F(BindTest, ArgumentErrorsCarryTheirCodes) {
  Any a = make_array();
  struct Case {
    const char* what;
    const char* name;
    // An initializer_list does not own its elements. The array behind it lives as long as the Case
    // built from these braces, so a Case copied out of the test would be left with a dangling
    // list.
    std::initializer_list<Any> ordered;
    const char* code;
  };
  const Case cases[] = {
      {"too few", "slice", {make_int(0)}, "KRE1006"},
      {"none expected", "size", {make_int(0)}, "KRE1007"},
      {"wrong class", "slice", {str("x"), make_int(0)}, "KRE1001"},
  };
  // slice needs two arguments and size takes none, so the first two cases fail on the count. The
  // third has the right count and fails on the class of its first argument.
  for (const Case& c : cases) {
    send(a, c.name, c.ordered);
    EXPECT_EQ(code_and_clear(), c.code) << c.what;
  }
  call(key(&reg::Array), {}, {{"sizes", make_int(1)}});
  EXPECT_EQ(code_and_clear(), "KRE1036") << "a name no parameter takes";
  // A receiver of another class is refused with position 0.
  VirtualMachine* vm = current_vm();
  uint32_t depth = begin_native_call(vm);
  // A send could not produce this mismatch, because it would look up size in Int's own class. So
  // the method is fetched from Array and called with an Int placed in the frame as this.
  vm->frame->this_value = make_int(1);
  Any size = member_by_name(key(&reg::Array), intern_cstr("size"));
  call_value(size, vm);
  finish_native_call(vm, depth);
  // The message has to be read before code_and_clear, which takes the exception it belongs to.
  std::string message = pending_message();
  EXPECT_EQ(code_and_clear(), "KRE1001");
  EXPECT_NE(message.find("'0'"), std::string::npos) << message;
}

// ---- constructors -------------------------------------------------------------------------

TEST_F(BindTest, ConstructorParameterListsAndDefaults) {
  struct Case {
    const char* what;
    ClassRegistration* cls;
    std::initializer_list<Any> ordered;
    Named named;
    int32_t size;
  };
  // A size given by position and one given by name must reach the same parameter, and leaving it
  // out gives 0.
  const Case cases[] = {
      {"Array()", &reg::Array, {}, {}, 0},
      {"Array(3)", &reg::Array, {make_int(3)}, {}, 3},
      {"Array(size: 2)", &reg::Array, {}, {{"size", make_int(2)}}, 2},
  };
  for (const Case& c : cases) {
    Any made = call(key(c.cls), c.ordered, c.named);
    ASSERT_NE(to_array(made), nullptr) << c.what;
    EXPECT_EQ(array_length(to_array(made)), c.size) << c.what;
  }

  Any ordered = make_array();
  array_push(to_array(ordered), make_int(1));
  // The parameter named "ordered" supplies the ordered arguments, so an array of one element makes
  // an Arguments of size 1.
  Any args = call(key(&reg::Arguments), {}, {{"ordered", ordered}});
  ASSERT_NE(to_arguments(args), nullptr);
  EXPECT_EQ(arguments_size(to_arguments(args)), 1);

  Any plain = call(key(&reg::Exception));
  ASSERT_NE(to_exception(plain), nullptr);
  EXPECT_EQ(text_of(to_exception(plain)->message), "") << "the default message";
  Any boom = call(key(&reg::Exception), {str("boom")});
  EXPECT_EQ(text_of(send(boom, "message")), "boom");
  Any trace = send(boom, "backtrace");
  EXPECT_FALSE(has_pending_exception());
  EXPECT_FALSE(trace.is_null_like());
  Any error = call(key(&reg::RuntimeError), {str("bad")});
  ASSERT_NE(to_exception(error), nullptr) << "an error class uses Exception's constructor";
  // Sharing Exception's constructor must not change the class of the result: it is RuntimeError,
  // the class that was called.
  EXPECT_EQ(value_class(error), builtin(&reg::RuntimeError));
  EXPECT_EQ(text_of(send(error, "message")), "bad") << "initialize took the argument";

  // Text has a serialization constructor only.
  call(key(&reg::Text));
  EXPECT_EQ(code_and_clear(), "KRE1013");
  // The class call is refused with KRE1013, yet s_new called directly still makes a Text. The
  // refusal therefore concerns construction from scripts and not the making of the object.
  Any text = builtin(&reg::Text)->s_new(current_vm());
  EXPECT_NE(to_text(text), nullptr);
}

TEST_F(BindTest, StressedConstructionStillConstructs) {
  // The setting belongs to the engine's memory, not to this test, so it is on only around the two
  // constructor calls. It is reset before the assertions because a failing ASSERT leaves the test
  // at once and would keep it on for later tests.
  engine_memory().gc_stress = 1;
  Any m = call(key(&reg::Map));
  Any a = call(key(&reg::Array), {make_int(1)});
  engine_memory().gc_stress = 0;
  EXPECT_TRUE(is_map(m));
  ASSERT_NE(to_array(a), nullptr);
  EXPECT_EQ(array_length(to_array(a)), 1);
}

// ---- variadic kind and the adapters' own checks ----------------------------------

int32_t count_rest(const Any&, int32_t first, Rest rest) {
  // The -100 makes a null rest show up in the sum. With 10 and no further arguments the answer
  // must be 10, which proves that the body gets an empty Arguments; a null one would give -90.
  return first + (rest.args ? arguments_size(rest.args) : -100);
}
// Its Array* parameter makes the adapter convert the receiver before the body runs. The test below
// expects that conversion to fail, so the body is not reached there.
int32_t first_of(Array* array) { return array_length(array); }

TEST_F(BindTest, VariadicBodiesGetTheRestAsArguments) {
  const NativeDescriptor* d = native_of<count_rest>();
  // The receiver and the rest are not counted, which leaves `first` as the one parameter. The rest
  // is reported by variadic alone.
  EXPECT_EQ(d->param_count, 1);
  EXPECT_EQ(d->variadic, 1);
  // 10 plus the two strings in the rest gives 12.
  Any result = call(immediate_native(d), {make_int(10), str("a"), str("b")});
  EXPECT_TRUE(same(result, make_int(12)));
  EXPECT_TRUE(same(call(immediate_native(d), {make_int(10)}), make_int(10)));
}

// A script class over a native kind: the value passes the class test but
// lacks the native fields; the adapter refuses it instead of reading them.
TEST_F(BindTest, PlainInstanceOfANativeKindIsRefused) {
  Any derived = new_script_class();
  Class* cls = static_cast<Class*>(derived.object);
  // Makes the script class a subclass of Array without the usual checks. new_instance then makes a
  // plain instance, so is_instance answers true although no Array stands behind it.
  cls->inherit_unchecked(builtin(&reg::Array));
  Any imitation = new_instance(cls);
  ASSERT_TRUE(is_instance(imitation, builtin(&reg::Array)));

  VirtualMachine* vm = current_vm();
  uint32_t depth = begin_native_call(vm);
  vm->frame->this_value = imitation;
  call_value(immediate_native(native_of<first_of>()), vm);
  finish_native_call(vm, depth);
  EXPECT_EQ(code_and_clear(), "KRE1001");

  // Nothing is asserted about these sends. Each needs only to return without reading native fields
  // the instance lacks, whether the class has the method or not, and an error left pending is
  // dropped at the end of the round.
  for (ClassRegistration* r : {&reg::Map, &reg::Exception, &reg::Text, &reg::Class}) {
    Any c = new_script_class();
    static_cast<Class*>(c.object)->inherit_unchecked(builtin(r));
    Any fake = new_instance(static_cast<Class*>(c.object));
    send(fake, "to_s");
    send(fake, "size");
    send(fake, "message");
    send(fake, "inherited_classes");
    take_pending_exception();
  }

  // Made through the class call, the script class gets a real Array.
  Any made = call(derived);
  EXPECT_NE(to_array(made), nullptr);
  EXPECT_FALSE(has_pending_exception());
}

// ---- the class call ----------------------------------------------------------------------

struct Recorded {
  int calls = 0;
  Any this_value;
  Any arg;
};
// Global because the native body is a plain function given as a template argument, with no place
// to keep a pointer to the test.
Recorded g_recorded;

// Returns nothing, so the instance that the class call answers cannot have come from initialize.
void record_initialize(const Any& self, const Any& arg) {
  ++g_recorded.calls;
  g_recorded.this_value = self;
  g_recorded.arg = arg;
}
Any answer_op_call(const Any&, int32_t x) { return make_int(x * 2); }

TEST_F(BindTest, ClassCallRunsInitializeAndAnswersTheInstance) {
  Any c = new_script_class();
  Class* cls = static_cast<Class*>(c.object);
  def_native_method(cls, intern_cstr("initialize"), native_of<record_initialize>());
  Any made = call(c, {make_int(5)});
  ASSERT_EQ(made.tag(), TAG_BASE);
  EXPECT_EQ(value_class(made), cls);
  EXPECT_EQ(g_recorded.calls, 1);
  EXPECT_EQ(g_recorded.this_value.object, made.object);
  EXPECT_TRUE(same(g_recorded.arg, make_int(5)));

  // initialize needs one argument. Calling the class passes its arguments on, so the count is
  // checked against initialize and not against the class.
  call(c, {});
  EXPECT_EQ(code_and_clear(), "KRE1006") << "initialize's own argument check";
  // The global holds references to the instance and its argument. Resetting it here releases them
  // before the fixture's teardown and sets the count back to 0.
  g_recorded = Recorded();

  // Calling a singleton class sends it op_call.
  Any s = new_script_class();
  Class* single = static_cast<Class*>(s.object);
  single->make_singleton();
  def_native_method(single, intern_cstr("op_call"), native_of<answer_op_call>());
  // An ordinary class would answer a new instance here; the singleton answers what op_call
  // returns, 4 * 2 = 8.
  EXPECT_TRUE(same(call(s, {make_int(4)}), make_int(8)));
}

// ---- instance variables by name ------------------------------------------------------

TEST_F(BindTest, InstanceVariablesSaveAndLoadByName) {
  Any code = new_code();
  Code* c = as_code(code);
  // This identifier comes before the class's own names and shows that slot numbers are offset:
  // slot 0 has to resolve to "x" at index 1, not to index 0.
  c->add_identifier(intern_cstr("unrelated"));
  c->add_identifier(intern_cstr("x"));
  c->add_identifier(intern_cstr("y"));
  // Two variables whose names start at identifier 1, so slot 0 is "x" and slot 1 is "y".
  ClassRecord record{2, 1};
  Any cls_value = new_script_class();
  Class* cls = static_cast<Class*>(cls_value.object);
  cls->ivar_record = &record;
  // The class gets a reference of its own, besides the one `code` holds, because the assignment
  // below stores a bare pointer.
  retain(static_cast<RefCountingBase*>(c));
  cls->code = c;

  Any none = new_instance(cls);
  EXPECT_TRUE(save_instance_variables(none, cls).is_undefined()) << "no variables yet";
  EXPECT_TRUE(save_instance_variables(make_int(1), cls).is_undefined());

  // Unlike new_instance above, the class call makes an object whose variables can then be set by
  // slot.
  Any object = class_call(cls, current_vm());
  set_instance_variable(object, 0, &record, make_int(1));
  set_instance_variable(object, 1, &record, str("two"));
  Any saved = save_instance_variables(object, cls);
  ASSERT_TRUE(is_map(saved));
  EXPECT_EQ(as_map(saved)->size(), 2);
  EXPECT_TRUE(same(*as_map(saved)->op_at(intern_cstr("x")), make_int(1)));

  Any other = class_call(cls, current_vm());
  set_instance_variable(other, 1, &record, str("kept"));
  // With "y" erased, the saved map can supply only "x". Loading must then set slot 0 to 1 and
  // leave "kept" in slot 1.
  as_map(saved)->erase(intern_cstr("y"));
  load_instance_variables(other, cls, saved);
  EXPECT_TRUE(same(get_instance_variable(other, 0, &record), make_int(1)));
  EXPECT_EQ(text_of(get_instance_variable(other, 1, &record)), "kept")
      << "a name the map lacks stays as it was";
  load_instance_variables(other, cls, make_int(3));  // not a Map: nothing
  EXPECT_TRUE(same(get_instance_variable(other, 0, &record), make_int(1)));

  // The class goes before the record it points at.
  none.clear();
  object.clear();
  other.clear();
  // record is a local of this test, so the class must not keep its address. The instances are
  // cleared first, while the class still has its layout.
  cls->ivar_record = nullptr;
}

}  // namespace
}  // namespace kelo::test

namespace kelo::test {
namespace {

// ---- Math ----------------------------------------------------------------------------------

TEST_F(BindTest, MathFunctionsAndConstants) {
  Any math = builtin(&reg::Math)->value();
  struct Case {
    const char* what;
    const char* name;
    std::initializer_list<Any> args;
    Any expected;
  };
  // abs and max accept a string and answer 0 and null without an error. On a tie between Int 1 and
  // Float 1.0, max answers its first argument and min its second, so the type of the result tells
  // which was chosen.
  const Case cases[] = {
      {"ceil gives a Float", "ceil", {make_float(1.2f)}, make_float(2.0f)},
      {"floor of an Int", "floor", {make_int(3)}, make_float(3.0f)},
      {"pow", "pow", {make_int(2), make_int(10)}, make_float(1024.0f)},
      {"abs of an Int", "abs", {make_int(-3)}, make_int(3)},
      {"abs of a Float", "abs", {make_float(-0.5f)}, make_float(0.5f)},
      {"abs of a string", "abs", {str("x")}, make_int(0)},
      {"max keeps the Int", "max", {make_int(1), make_float(1.0f)}, make_int(1)},
      {"min gives b on a tie", "min", {make_int(1), make_float(1.0f)}, make_float(1.0f)},
      {"max of a string", "max", {make_int(1), str("a")}, k_null},
      {"random_range of equal bounds", "random_range", {make_float(5.0f), make_float(5.0f)},
       make_float(5.0f)},
  };
  for (const Case& c : cases) {
    Any got = call_member(math, c.name, c.args);
    EXPECT_FALSE(has_pending_exception()) << c.what;
    EXPECT_TRUE(same(got, c.expected)) << c.what;
    take_pending_exception();
  }
  Any pi = member_by_name(math, intern_cstr("PI"));
  ASSERT_TRUE(pi.is_float());
  EXPECT_EQ(pi.f, 3.1415927f);
  // The values cannot be predicted, so only the type and the bounds are checked, with both ends
  // allowed.
  for (int i = 0; i < 3; ++i) {
    Any r = call_member(math, "random");
    ASSERT_TRUE(r.is_float());
    EXPECT_GE(r.f, 0.0f);
    EXPECT_LE(r.f, 1.0f);
  }
  // sin takes a Float parameter, so unlike abs it refuses a string through the argument check.
  call_member(math, "sin", {str("x")});
  EXPECT_EQ(code_and_clear(), "KRE1001");
}

}  // namespace
}  // namespace kelo::test

namespace kelo::test {
namespace {

// ---- Debug -------------------------------------------------------------------------------

TEST_F(BindTest, DebugCounterMaskAndHooks) {
  Any debug = builtin(&reg::Debug)->value();
  DebugState& d = debug_state();
  // Calls one of Debug's functions and checks at once that it raised nothing, so a failure names
  // the step of the long sequence below.
  auto run = [&](const char* name, std::initializer_list<Any> args = {}) {
    Any r = call_member(debug, name, args);
    EXPECT_FALSE(has_pending_exception()) << name;
    return r;
  };
  Any hook = make_array();
  run("set_call_hook", {hook});
  EXPECT_EQ(d.hook_mask, 1u << HOOK_CALL) << "a hook set while disabled is live at once";
  run("enable");
  EXPECT_EQ(d.hook_mask, 0u) << "enabling from 0 restores the saved mask";
  run("set_call_hook", {hook});
  // Enabling nests. The counter goes from 1 to 2 here, the first disable brings it back to 1,
  // which still counts as enabled, and the second reaches 0, which saves the mask and clears it.
  run("enable");
  run("disable");
  EXPECT_TRUE(same(run("is_enabled"), make_bool(true)));
  run("disable");
  EXPECT_EQ(d.hook_mask, 0u);
  run("enable");
  EXPECT_EQ(d.hook_mask, 1u << HOOK_CALL) << "the call hook fires again after enable";
  EXPECT_EQ(run("call_hook").object, hook.object);

  // Answers the counter as it was before being forced to 0, which is 1 after the last enable.
  EXPECT_TRUE(same(run("disable_force"), make_int(1)));
  // This second call saves the mask again when it is already 0, overwriting the call hook's bit
  // that the first one saved. The enable that follows therefore restores nothing.
  run("disable_force");
  run("enable");
  EXPECT_EQ(d.hook_mask, 0u) << "two forced disables leave the saved mask empty";
  run("disable");
  // Sets the counter straight to 3 instead of raising it by one.
  run("enable_force", {make_int(3)});
  EXPECT_EQ(d.enable_counter, 3);

  run("set_call_hook", {k_null});
  EXPECT_EQ(d.hook_mask & (1u << HOOK_CALL), 0u);
  EXPECT_TRUE(run("call_hook").is_null());
  // The state is shared beyond this test, so the hook mask and the counter of 3 must not carry
  // over.
  d.reset();
}

}  // namespace
}  // namespace kelo::test

namespace kelo::test {
namespace {

TEST_F(BindTest, StreamConstructors) {
  Any memory = call(key(&reg::MemoryStream));
  ASSERT_NE(to_stream(memory), nullptr);
  EXPECT_EQ(value_class(memory), builtin(&reg::MemoryStream));
  Any text = call(key(&reg::StringStream), {str("abc")});
  ASSERT_NE(to_stream(text), nullptr);
  EXPECT_EQ(text_of(send(text, "to_s")), "abc");
  call(key(&reg::StringStream), {make_int(1)});
  EXPECT_EQ(code_and_clear(), "KRE1001");
  Any file = call(key(&reg::FileStream), {str("/nonexistent/kelo/file"), str("rb")});
  ASSERT_NE(to_stream(file), nullptr) << "an unopened file is still a stream";
  // The mode is required too: a path alone is refused by the argument count before any file is
  // opened.
  call(key(&reg::FileStream), {str("x")});
  EXPECT_EQ(code_and_clear(), "KRE1006");
}

}  // namespace
}  // namespace kelo::test

namespace kelo::test {
namespace {

// A body that raises still delivers what it produced; the error stays
// pending for the caller to throw.
int32_t raise_and_answer(const Any&) {
  // Sets the error and then returns normally: set_runtime_error only marks the exception as
  // pending and does not leave the function.
  set_runtime_error("KRE1024");
  return 7;
}

TEST_F(BindTest, ARaisingBodyStillDeliversItsResult) {
  VirtualMachine* vm = current_vm();
  uint32_t depth = begin_native_call(vm);
  call_value(immediate_native(native_of<raise_and_answer>()), vm);
  finish_native_call(vm, depth);
  // The register is read directly because send would replace the result with null while an
  // exception is pending, hiding the 7.
  EXPECT_TRUE(same(vm->registers.data[vm->register_offset() + vm->last_result_register],
                   make_int(7)));
  EXPECT_EQ(code_and_clear(), "KRE1024");
}

}  // namespace
}  // namespace kelo::test

namespace kelo::test {
namespace {

// A library that knows one directory and records what it was asked.
struct OneDirectoryLib : FilesystemLib {
  // Keeps a copy of the path, since the pointer is not known to outlive the call.
  std::string asked;
  bool is_directory(const char* path) override {
    asked = path;
    return asked == "some/dir";
  }
};

TEST_F(BindTest, FilesystemOpenAndIsDirectory) {
  Any fs = builtin(&reg::Filesystem)->value();
  OneDirectoryLib lib;
  // The engine holds a bare pointer to the local lib, so the previous library must be put back
  // before lib goes out of scope. Only EXPECT checks stand in between, because a failing ASSERT
  // would return and skip the restore. The open call comes after the restore, as it needs the real
  // library.
  FilesystemLib* saved = engine().filesystem;
  engine().filesystem = &lib;
  EXPECT_TRUE(same(call_member(fs, "is_directory", {str("some/dir")}), make_bool(true)));
  EXPECT_EQ(lib.asked, "some/dir") << "the path's characters, terminated";
  EXPECT_TRUE(same(call_member(fs, "is_directory", {str("some")}), make_bool(false)));
  engine().filesystem = saved;
  Any stream = call_member(fs, "open", {str("/nonexistent/kelo/file"), str("rb")});
  EXPECT_FALSE(has_pending_exception()) << "no error when the file cannot be opened";
  EXPECT_NE(to_stream(stream), nullptr);
}

}  // namespace
}  // namespace kelo::test

namespace kelo::test {
namespace {

TEST_F(BindTest, AutoLoaderConstructionAndLoadPath) {
  Any loader = call(key(&reg::AutoLoader));
  ASSERT_TRUE(is_class_object(loader));
  EXPECT_EQ(value_class(loader), builtin(&reg::AutoLoader));
  // The cast relies on the is_class_object assertion above: the loader is itself a class object,
  // with load_path as an added field.
  AutoLoader* made = static_cast<AutoLoader*>(loader.object);
  ASSERT_NE(to_array(made->load_path), nullptr);
  EXPECT_EQ(array_size(to_array(made->load_path)), 0u) << "an empty load path";
  send(loader, "append_load_path", {str("mods")});
  EXPECT_FALSE(has_pending_exception());
  ASSERT_EQ(array_size(to_array(made->load_path)), 1u);
  EXPECT_EQ(text_of(array_at(to_array(made->load_path), 0)), "mods");
  // A plain class whose class is AutoLoader still lacks the load path.
  Any imitation = new_script_class();
  // Changes only the class pointer of an object built as an ordinary script class. A test of the
  // value's class now passes, so KRE1001 shows that append_load_path checks how the object was
  // made before using load_path.
  assign_ptr(static_cast<Base*>(imitation.object)->klass, builtin(&reg::AutoLoader));
  ASSERT_EQ(value_class(imitation), builtin(&reg::AutoLoader));
  send(imitation, "append_load_path", {str("x")});
  EXPECT_EQ(code_and_clear(), "KRE1001");
}

}  // namespace
}  // namespace kelo::test

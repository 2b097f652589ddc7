/*
 * Checks how the machine calls C++ functions described by a NativeDescriptor: argument and
 * receiver checks, conversion, defaults and the variadic, machine and functor forms. The
 * descriptors share one adapter, record, which copies what it receives into g_seen and answers 99.
 * A test makes a call, then compares g_seen, the result and the pending exception. Since calls
 * adds up within a test, an unchanged count shows that the call was refused before the adapter
 * ran.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "kelo/object/values.h"
#include "kelo/vm/call.h"
#include "kelo/vm/native.h"
#include "tests/object/text_fixture.h"

namespace kelo::test {
namespace {

// What the last adapter saw.
struct Seen {
  int calls = 0;
  Any this_value;
  Any args[4];
  // The number of ordered arguments according to the frame, which can exceed the four that args
  // holds.
  uint32_t ordered = 0;
  int32_t functor_word = 0;
};
// Global because the adapter is a plain function that can't capture a test's locals. It holds
// references to engine values until it is reset.
Seen g_seen;

// Copies four argument slots whatever the descriptor takes, so a test should look only at the
// slots its own call fills.
void record(NativeCallBlock* block) {
  ++g_seen.calls;
  g_seen.this_value = block->this_value;
  for (int i = 0; i < 4; ++i) g_seen.args[i] = block->args[i];
  g_seen.ordered = block->vm->frame->ordered;
  // Copied as bytes, so nothing is assumed about the alignment of the functor. The word keeps its
  // former value when there is none.
  if (block->functor) std::memcpy(&g_seen.functor_word, block->functor, 4);
  block->result = make_int(99);
}

// The first entry is the class required of this, and the parameter classes follow in order. Any in
// first place lets a test pass null as this.
ClassRegistration* const k_any_int[] = {&reg::Any, &reg::Int};
ClassRegistration* const k_any_float[] = {&reg::Any, &reg::Float};
ClassRegistration* const k_string_this[] = {&reg::String};
ClassRegistration* const k_any_int_int[] = {&reg::Any, &reg::Int, &reg::Int};
ClassRegistration* const k_any_any[] = {&reg::Any, &reg::Any};

// The second number is the parameter count, the third marks the variadic form and the fourth the
// form that takes the machine.
const NativeDescriptor k_takes_int = {record, k_any_int, 1, 1, 0, 0};
const NativeDescriptor k_takes_float = {record, k_any_float, 1, 1, 0, 0};
const NativeDescriptor k_string_method = {record, k_string_this, 1, 0, 0, 0};
const NativeDescriptor k_two_ints = {record, k_any_int_int, 1, 2, 0, 0};
// The count of 0 decides: one argument is refused although the class list has an Int entry.
const NativeDescriptor k_no_args = {record, k_any_int, 1, 0, 0, 0};
const NativeDescriptor k_variadic = {record, k_any_any, 1, 1, 1, 0};
// The count of 3 is not enforced in this form: a call with five arguments still reaches the
// adapter.
const NativeDescriptor k_machine = {record, k_string_this, 1, 3, 0, 1};
const NativeDescriptor k_with_functor = {record, k_any_any, 8, 0, 0, 0};

class NativeTest : public TextTest {
 protected:
  // The references in g_seen are dropped before the base fixture is taken down, and the next test
  // starts again with calls at 0.
  void TearDown() override {
    g_seen = Seen();
    TextTest::TearDown();
  }

  // Calls the value as the machine does from bytecode: a frame with this,
  // the ordered arguments, then the named pairs.
  static Any call(const Any& callee, const Any& self, std::initializer_list<Any> ordered,
                  std::initializer_list<std::pair<const char*, Any>> named = {}) {
    VirtualMachine* vm = current_vm();
    // This makes the frame that the next lines fill. The depth must go to the matching
    // finish_native_call, also when the callee fails.
    uint32_t depth = begin_native_call(vm);
    vm->frame->this_value = self;
    for (const Any& a : ordered) push_ordered_arg(vm, a);
    for (const auto& [name, v] : named) push_named_arg(vm, intern_cstr(name), v);
    call_value(callee, vm);
    return finish_native_call(vm, depth);
  }

  // Answers the pending error code, or an empty string if there is none, and clears the exception
  // so that the test can make another call. A test that needs the message must read it first.
  static std::string code_and_clear() {
    std::string code = pending_error_code() ? pending_error_code() : "";
    take_pending_exception();
    return code;
  }
};

TEST_F(NativeTest, ParametersAreCheckedAndConverted) {
  Any take_int = immediate_native(&k_takes_int);
  Any result = call(take_int, k_null, {make_int(5)});
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_TRUE(Any::raw_eq(g_seen.args[0], make_int(5)));
  EXPECT_TRUE(Any::raw_eq(result, make_int(99))) << "the block's result is delivered";

  // Int inherits Float, not the other way round.
  call(take_int, k_null, {make_float(2.5f)});
  EXPECT_EQ(g_seen.calls, 1) << "the adapter is not called";
  EXPECT_EQ(code_and_clear(), "KRE1001");

  // The Int passes the class check and is converted before the adapter sees it: 3 arrives as 3.0f.
  Any take_float = immediate_native(&k_takes_float);
  call(take_float, k_null, {make_int(3)});
  EXPECT_EQ(g_seen.calls, 2);
  EXPECT_TRUE(g_seen.args[0].is_float()) << "an Int passed as Float becomes a Float";
  EXPECT_EQ(g_seen.args[0].f, 3.0f);
}

TEST_F(NativeTest, TypeErrorNamesThePosition) {
  Any take_int = immediate_native(&k_takes_int);
  call(take_int, k_null, {str("text")});
  std::string message = pending_message();
  EXPECT_EQ(code_and_clear(), "KRE1001");
  // Arguments are counted from 1 in the message, because position 0 is the receiver. The class
  // that was wanted and the class that was given both appear.
  EXPECT_NE(message.find("'1'"), std::string::npos) << message;
  EXPECT_NE(message.find("Int"), std::string::npos) << message;
  EXPECT_NE(message.find("String"), std::string::npos) << message;
}

// An immediate native checks its receiver like a NativeMethod does: a
// String method run on an Int is refused with position 0.
TEST_F(NativeTest, ReceiverOfTheWrongClassIsRefused) {
  for (const Any& callee : {immediate_native(&k_string_method),
                            new_native_method(&k_string_method)}) {
    SCOPED_TRACE(callee.tag());
    // The count carries over from the first callee to the second, so each round compares with its
    // own start.
    int before = g_seen.calls;
    call(callee, make_int(4), {});
    EXPECT_EQ(g_seen.calls, before);
    std::string message = pending_message();
    EXPECT_EQ(code_and_clear(), "KRE1001");
    EXPECT_NE(message.find("'0'"), std::string::npos) << message;
    // The same callee accepts a String, so the refusal above came from the receiver's class alone.
    call(callee, str("abc"), {});
    EXPECT_EQ(g_seen.calls, before + 1);
    EXPECT_FALSE(has_pending_exception());
  }
}

TEST_F(NativeTest, ArgumentCountErrors) {
  struct Case {
    const NativeDescriptor* descriptor;
    bool object;
    int given;
    const char* code;
  };
  // KRE1006 covers too few and too many arguments for a function that has parameters, as with 0 or
  // 2 given where 1 is taken. KRE1007 is for a function without parameters that is given one. The
  // variadic case fails because its one fixed parameter is missing.
  const Case cases[] = {
      {&k_takes_int, false, 0, "KRE1006"}, {&k_takes_int, false, 2, "KRE1006"},
      {&k_no_args, false, 1, "KRE1007"},   {&k_takes_int, true, 2, "KRE1006"},
      {&k_no_args, true, 1, "KRE1007"},    {&k_variadic, false, 0, "KRE1006"},
  };
  for (const Case& c : cases) {
    Any callee = c.object ? new_native_method(c.descriptor) : immediate_native(c.descriptor);
    // The frame is built here rather than by call, since the number of arguments is known only at
    // run time.
    VirtualMachine* vm = current_vm();
    uint32_t depth = begin_native_call(vm);
    for (int i = 0; i < c.given; ++i) push_ordered_arg(vm, make_int(i));
    call_value(callee, vm);
    finish_native_call(vm, depth);
    std::string message = pending_message();
    EXPECT_EQ(code_and_clear(), c.code) << c.given;
    EXPECT_NE(message.find("NativeFunction"), std::string::npos) << message;
  }
  EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(NativeTest, NamedParametersWithDefaults) {
  Any cls_value = new_script_class();
  Class* cls = static_cast<Class*>(cls_value.object);
  const Any* stored = def_native_fun(cls, intern_cstr("pair"), k_undefined, ACCESS_DEFAULT,
                                     &k_two_ints);
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->tag(), TAG_NATIVE_METHOD) << "a NativeMethod on a plain class";
  // Names are given to the trailing parameters, so b is the second of two and the first can only
  // be passed by position.
  native_param(cls, intern_cstr("b"), make_int(5));
  // The copy refers to the same method object, so the parameter named further down also takes
  // effect through it.
  Any method = *stored;

  call(method, k_null, {make_int(1)});
  ASSERT_EQ(g_seen.calls, 1);
  EXPECT_TRUE(Any::raw_eq(g_seen.args[0], make_int(1)));
  EXPECT_TRUE(Any::raw_eq(g_seen.args[1], make_int(5))) << "the default";

  call(method, k_null, {make_int(1)}, {{"b", make_int(7)}});
  ASSERT_EQ(g_seen.calls, 2);
  EXPECT_TRUE(Any::raw_eq(g_seen.args[1], make_int(7))) << "the named argument";

  // No parameter is called c, so the call fails before the adapter runs.
  call(method, k_null, {make_int(1)}, {{"c", make_int(7)}});
  EXPECT_EQ(g_seen.calls, 2);
  EXPECT_EQ(code_and_clear(), "KRE1036");

  // Naming a second parameter: a becomes the first trailing one.
  native_param(cls, intern_cstr("a"), make_int(8));
  // Names fill the slots in the order they were given: b now covers slot 0 and a slot 1. With only
  // a = 2 passed, the adapter gets 5, 2.
  call(method, k_null, {}, {{"a", make_int(2)}});
  ASSERT_EQ(g_seen.calls, 3);
  EXPECT_TRUE(Any::raw_eq(g_seen.args[0], make_int(5))) << "b was named first";
  EXPECT_TRUE(Any::raw_eq(g_seen.args[1], make_int(2)));
}

TEST_F(NativeTest, VariadicMachineAndFunctorForms) {
  // The fixed parameter takes 1. The rest, 2 and 3 along with k = 4, is gathered into one
  // Arguments object in the next slot, whose size counts only the ordered values.
  call(immediate_native(&k_variadic), k_null, {make_int(1), make_int(2), make_int(3)},
       {{"k", make_int(4)}});
  ASSERT_EQ(g_seen.calls, 1);
  EXPECT_TRUE(Any::raw_eq(g_seen.args[0], make_int(1)));
  Arguments* rest = to_arguments(g_seen.args[1]);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(arguments_size(rest), 2);
  EXPECT_TRUE(Any::raw_eq(arguments_at(rest, 1), make_int(3)));
  EXPECT_TRUE(Any::raw_eq(arguments_at_name(rest, intern_cstr("k")), make_int(4)));

  // Taking the machine: any number of arguments, unchecked; this still is.
  Any machine = new_native_method(&k_machine);
  call(machine, str("s"), {make_float(1.5f), str("x"), k_null, k_null, k_null});
  ASSERT_EQ(g_seen.calls, 2);
  EXPECT_EQ(g_seen.ordered, 5u);
  call(machine, make_int(1), {});
  EXPECT_EQ(code_and_clear(), "KRE1001");

  const int32_t word = 0x1234;
  Any with_functor = new_native_method(&k_with_functor, &word, sizeof word);
  call(with_functor, k_null, {});
  ASSERT_EQ(g_seen.calls, 3);
  EXPECT_EQ(g_seen.functor_word, 0x1234);
}

TEST_F(NativeTest, NativeFunOnASingletonIsBoundToIt) {
  Any cls_value = new_script_class();
  Class* cls = static_cast<Class*>(cls_value.object);
  // This must come before the definition, which stores a NativeFun for a singleton and a
  // NativeMethod for a plain class.
  cls->make_singleton();
  const Any* stored =
      def_native_fun(cls, intern_cstr("f"), k_undefined, ACCESS_DEFAULT, &k_takes_int);
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->tag(), TAG_NATIVE_FUN);
  Any fun = *stored;
  // The 0 passed as this is ignored in favour of the bound class.
  call(fun, make_int(0), {make_int(3)});
  ASSERT_EQ(g_seen.calls, 1);
  EXPECT_TRUE(Any::raw_eq(g_seen.this_value, cls_value)) << "this is the bound class";
  // Lets go of the class held in this_value while the test's own reference still exists.
  g_seen = Seen();
}

}  // namespace
}  // namespace kelo::test

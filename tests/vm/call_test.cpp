/*
 * Checks how calls bind arguments, adjust the number of results and unwind after errors, by
 * assembling small programs and running them on the fixture's machine. call_with and results each
 * build a top level and one callee and hand back what the callee saw or returned; describe turns
 * such values into text, so an expectation is one short string. An error stays pending on the
 * machine, so a test reads it first and takes it before going on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelo/object/array.h"
#include "kelo/object/map.h"
#include "kelo/object/values.h"
#include "tests/vm/vm_fixture.h"

namespace kelo::test {
namespace {

using CallTest = VmTest;

std::string describe(const Any& v);

// Follows the tails until one is no Values: a chain of 2 and 3 gives "(2 3)", a null pointer "()".
// A last tail of another type is not shown.
std::string describe_values(const Values* chain) {
  std::string out = "(";
  for (const Values* c = chain; c; c = to_values(c->tail)) {
    out += describe(c->head);
    if (to_values(c->tail)) out += " ";
  }
  return out + ")";
}

// Ints as numbers, undefined as "u", arrays as [..], Values as (..).
std::string describe(const Any& v) {
  if (v.type == TAG_INT) return std::to_string(v.i);
  if (v.type == TAG_UNDEFINED) return "u";
  if (v.type == TAG_NULL) return "null";
  if (Values* c = to_values(v)) return describe_values(c);
  // Entries are written with a space in front and the first space is cut off at the end: ordered
  // 2, 3 and named k: 4 build " 2 3 k:4" and give "{2 3 k:4}". Empty text skips the cut, since
  // substr(1) on it would throw.
  if (Arguments* args = to_arguments(v)) {
    std::string out;
    Array* ordered = to_array(args->ordered);
    for (uint32_t i = 0; ordered && i < ordered->items.size; ++i)
      out += " " + describe(ordered->items.data[i]);
    if (is_map(args->named))
      for (MapNode* n = as_map(args->named)->table.first; n; n = n->order_next)
        out += " " + text_of(n->key) + ":" + describe(n->value);
    return "{" + (out.empty() ? out : out.substr(1)) + "}";
  }
  if (Array* a = to_array(v)) {
    std::string out = "[";
    for (uint32_t i = 0; i < a->items.size; ++i)
      out += (i ? " " : "") + describe(a->items.data[i]);
    return out + "]";
  }
  return "?";
}

struct Named {
  const char* name;
  int32_t value;
};

// min and max do not count the rest parameter: {"a", "rest"} goes with 1 and 1. The lambda rows
// leave both at 0 and still take more or fewer arguments.
struct Signature {
  std::vector<const char*> params;  // the rest parameter last when variadic
  uint8_t min, max;
  bool variadic = false;
  bool lambda = false;
};

// The top level makes the function, calls it with the arguments (ordered
// Ints, then named pairs, then an optional spread value) and returns the
// Array of its variables.
Any call_with(CallTest* t, const Signature& sig, std::vector<int32_t> ordered,
              std::vector<Named> named, const Any* spread = nullptr) {
  Assembler a;
  uint16_t n = static_cast<uint16_t>(sig.params.size());
  uint16_t first = static_cast<uint16_t>(a.names({"f"}));
  // Taken before the parameters are added, so it is the index of the first one. The function gets
  // just this index and the count n, so the names must follow one another.
  uint16_t names = static_cast<uint16_t>(a.code()->identifier_count());
  for (const char* p : sig.params) a.names({p});
  auto body = a.label();
  a.fun(0, 0);
  uint8_t kind = sig.lambda ? SCOPE_KIND_LAMBDA : SCOPE_KIND_METHOD;
  uint32_t f = a.fun(body, n, kind, names, n, n, sig.min, sig.max, first,
                     sig.variadic ? SCOPE_FLAG_VARIADIC : 0);
  a.function_literal(0, f);
  // Register 0 holds the function and 1 receives the result, so the arguments start at 2, the base
  // given to CallFull. With ordered {1} and named b: 2, register 2 holds 1, 3 the name b and 4 the
  // value 2; the counts passed are then 1 and 1, as names count in pairs.
  int32_t r = 2;
  for (int32_t v : ordered) a.op(Op::LoadSmallInt, r++, v);
  for (const Named& p : named) {
    a.op(Op::LoadConst, r++, a.value(intern_cstr(p.name)));
    a.op(Op::LoadSmallInt, r++, p.value);
  }
  if (spread) a.op(Op::LoadConst, r++, a.value(*spread));
  a.op(Op::CallFull, 1, 1, 0, 0, 2, static_cast<int32_t>(ordered.size()),
       static_cast<int32_t>(named.size()), spread ? 1 : 0);
  a.op(Op::Return, 1, 1);
  a.bind(body);
  a.op(Op::NewArray, 0);
  // Parameters lie just below the frame's register 0: with n = 2, a is register -2 and b is -1. n
  // is promoted to int, so the subtraction can go negative.
  for (int32_t i = 0; i < n; ++i) a.op(Op::ArrayPush, 0, i - n);
  a.op(Op::Return, 0, 1);
  return t->run(a);
}

TEST_F(CallTest, ArgumentBinding) {
  const Signature ab{{"a", "b"}, 2, 2};
  const Signature opt{{"a", "b"}, 1, 2};
  struct Case {
    const char* what;
    Signature sig;
    std::vector<int32_t> ordered;
    std::vector<Named> named;
    std::string want;  // the variables, or the error code
  };
  // The rows separate the reasons for a refusal. For ab, {1} with c: 3 has the two values needed,
  // so the unknown name is what fails; a: 1 alone has a valid name and fails on the missing b. In
  // a lambda the last parameter takes the surplus: 1, 2, 3 give a = 1 and b = the chain (2 3).
  const std::vector<Case> cases = {
      {"both by position", ab, {1, 2}, {}, "[1 2]"},
      {"b by name", ab, {1}, {{"b", 2}}, "[1 2]"},
      {"both by name, reversed", ab, {}, {{"b", 2}, {"a", 1}}, "[1 2]"},
      {"an optional one left out", opt, {1}, {}, "[1 u]"},
      {"no parameters, two arguments", {{}, 0, 0}, {1, 2}, {}, "KRE1007"},
      {"three for at most two", opt, {1, 2, 3}, {}, "KRE1006"},
      {"one for at least two", ab, {1}, {}, "KRE1006"},
      {"an unknown name", ab, {1}, {{"c", 3}}, "KRE1036"},
      {"a name already given by position", ab, {1}, {{"a", 3}}, "KRE1036"},
      {"an unknown name with matching counts", ab, {1, 2}, {{"c", 3}}, "KRE1036"},
      {"a required one missing after the names", ab, {}, {{"a", 1}}, "KRE1006"},
      {"variadic needing two, given one", {{"a", "b", "rest"}, 2, 2, true}, {1}, {}, "KRE1005"},
      {"variadic rest", {{"a", "rest"}, 1, 1, true}, {1, 2, 3}, {{"k", 4}}, "[1 {2 3 k:4}]"},
      {"variadic, declared one by name", {{"a", "rest"}, 1, 1, true}, {}, {{"a", 5}}, "[5 {}]"},
      {"lambda folds the extra ones", {{"a", "b"}, 0, 0, false, true}, {1, 2, 3}, {}, "[1 (2 3)]"},
      {"lambda fills missing ones", {{"a", "b"}, 0, 0, false, true}, {1}, {}, "[1 u]"},
  };
  for (const Case& c : cases) {
    Any r = call_with(this, c.sig, c.ordered, c.named);
    std::string got = has_pending_exception() ? pending() : describe(r);
    EXPECT_EQ(got, c.want) << c.what;
    if (c.want.rfind("KRE", 0) == 0) {
      EXPECT_EQ(pending_class(), "ArgumentError") << c.what;
    }
    take_pending_exception();
    // The base call is the one that remains, also after a refused call.
    EXPECT_EQ(vm()->call_stack.size(), 1u) << c.what;
    EXPECT_EQ(vm()->scope_stack.size(), 0u) << c.what;
  }
}

TEST_F(CallTest, SpreadJoinsOrderedAndNamedArguments) {
  // f(1, name: 2, ...args) with args holding ordered 3 and named k: 4.
  Any spread = new_arguments();
  Arguments* args = to_arguments(spread);
  arguments_add_ordered(args, make_int(3));
  args->named = Map::new_map();
  as_map(args->named)->insert(intern_cstr("k"), make_int(4));
  // The explicit 1 comes before the spread's 3, so they fill a and b. Neither name nor k is a
  // declared parameter, so both go to rest, the explicit pair ahead of the spread one.
  Any r = call_with(this, {{"a", "b", "rest"}, 0, 0, true}, {1}, {{"name", 2}}, &spread);
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(describe(r), "[1 3 {name:2 k:4}]");
}

TEST_F(CallTest, LongSpreadsGrowTheWindowFirst) {
  // 300 ordered values through a spread, and through call_arguments.
  Any spread = new_arguments();
  for (int i = 0; i < 300; ++i) arguments_add_ordered(to_arguments(spread), make_int(i));
  // The spread takes a single register in the caller however long it is. a receives the value 0,
  // which leaves 299 for rest.
  Any r = call_with(this, {{"a", "rest"}, 0, 0, true}, {}, {}, &spread);
  ASSERT_EQ(pending(), "");
  Array* vars = to_array(r);
  ASSERT_NE(vars, nullptr);
  EXPECT_EQ(int_of(vars->items.data[0]), 0);
  EXPECT_EQ(arguments_size(to_arguments(vars->items.data[1])), 299);
  Any count = native([](VirtualMachine* machine) {
    machine->return_result(make_int(static_cast<int32_t>(machine->frame->ordered)));
  });
  EXPECT_EQ(int_of(call_arguments(count, spread)), 300);
}

// A function returning count values from registers holding the given
// chain or Ints, called wanting `wanted` results, collected in an Array.
std::string results(CallTest* t, const std::vector<Any>& returned, uint32_t wanted) {
  Assembler a;
  auto body = a.label();
  a.fun(0, 0);
  uint32_t f = a.fun(body, 0, SCOPE_KIND_METHOD);
  a.function_literal(0, f);
  // Results go to registers 10 and up and the callee's base is 20, so up to ten results stay clear
  // of it. With wanted = 3 they land in 10, 11 and 12.
  a.op(Op::Call, 10, static_cast<int32_t>(wanted), 0, 20, 0);
  a.op(Op::NewArray, 1);
  for (uint32_t i = 0; i < wanted; ++i) a.op(Op::ArrayPush, 1, 10 + static_cast<int32_t>(i));
  a.op(Op::Return, 1, 1);
  a.bind(body);
  for (size_t i = 0; i < returned.size(); ++i)
    a.op(Op::LoadConst, static_cast<int32_t>(i), a.value(returned[i]));
  a.op(Op::Return, 0, static_cast<int32_t>(returned.size()));
  return describe(t->run(a));
}

TEST_F(CallTest, ResultsAreAdjustedToTheWantedCount) {
  Any four = make_values(make_int(1), make_values(make_int(2), make_values(make_int(3), new_values(make_int(4)))));
  // The single chain is opened until three results exist: 1, 2 and the remaining chain (3 4).
  EXPECT_EQ(results(this, {four}, 3), "[1 2 (3 4)]");
  EXPECT_EQ(results(this, {make_int(1), make_int(2), make_int(3)}, 1), "[(1 2 3)]");
  EXPECT_EQ(results(this, {make_int(1)}, 3), "[1 u u]");
  EXPECT_EQ(results(this, {}, 2), "[u u]");
  EXPECT_EQ(results(this, {make_int(1), make_int(2)}, 2), "[1 2]");
  EXPECT_EQ(pending(), "");
}

TEST_F(CallTest, UnboundedRecursionRaisesInsteadOfOverflowing) {
  // f calls itself without end.
  Assembler a;
  auto body = a.label();
  a.fun(0, 0);
  uint32_t f = a.fun(body, 0, SCOPE_KIND_METHOD);
  a.function_literal(0, f);
  a.op(Op::Call, 1, 1, 0, 2, 0);
  a.op(Op::Return, 1, 1);
  a.bind(body);
  // Puts the running function in register 0, so the body can call itself without a variable
  // holding it.
  a.op(Op::LoadCallee, 0);
  a.op(Op::Call, 1, 1, 0, 2, 0);
  a.op(Op::Return, 1, 1);
  run(a);
  EXPECT_EQ(pending_class(), "RuntimeError");
  take_pending_exception();
  EXPECT_EQ(vm()->call_stack.size(), 1u);
  EXPECT_EQ(vm()->scope_stack.size(), 0u);
}

TEST_F(CallTest, NativeRecursionThroughScriptRaisesToo) {
  // A native that calls its argument with itself, passed to itself.
  Any self;
  Any f = native([&](VirtualMachine* machine) {
    // Copied out of the registers before the nested call, since growing them can move their
    // storage.
    Any arg = machine->register_base[0];
    Any r = call1(arg, arg);
    machine->return_result(r.is_null() ? Any(make_int(0)) : r);
  });
  call1(f, f);
  EXPECT_EQ(pending_class(), "RuntimeError");
  take_pending_exception();
  EXPECT_EQ(vm()->call_stack.size(), 1u);
}

TEST_F(CallTest, CallingACodeWithArgumentsDefinesArg) {
  Assembler a;
  a.fun(0, 0);
  a.op(Op::LoadName, 0, a.ident("arg"));
  a.op(Op::Return, 0, 1);
  code_value_ = a.finish();
  as_code(code_value_)->prepare();
  Any first = call1(code_value_, make_int(5));
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(describe(first), "{5}");
  // A second call replaces arg instead of raising a redefinition.
  Any second = call2(code_value_, make_int(6), make_int(7));
  EXPECT_EQ(pending(), "");
  // The same LoadName must see the new arg, not the value it found at the first call.
  EXPECT_EQ(describe(second), "{6 7}");
}

TEST_F(CallTest, NativeCalleeDeliversIntoTheCallersRegister) {
  Any f = native([](VirtualMachine* machine) {
    machine->return_result(make_int(machine->register_base[0].i + machine->register_base[1].i));
  });
  Assembler a;
  a.fun(0, 0);
  a.op(Op::LoadConst, 0, a.value(f));
  // The call's base is 3, so 20 and 22 become register_base[0] and [1] of the native, and the sum
  // lands in the caller's register 1.
  a.op(Op::LoadSmallInt, 3, 20);
  a.op(Op::LoadSmallInt, 4, 22);
  a.op(Op::Call, 1, 1, 0, 3, 2);
  a.op(Op::Return, 1, 1);
  EXPECT_EQ(int_of(run(a)), 42);
  // A callee that delivers nothing raises KRE1015 for op_call.
  Any silent = native([](VirtualMachine*) {});
  Assembler b;
  b.fun(0, 0);
  b.op(Op::LoadConst, 0, b.value(silent));
  b.op(Op::Call, 1, 1, 0, 3, 0);
  b.op(Op::Return, 1, 1);
  run(b);
  EXPECT_EQ(pending(), "KRE1015");
  EXPECT_NE(pending_message().find("op_call"), std::string::npos);
}

TEST_F(CallTest, DeepCallsGrowTheRegistersAndKeepScopesReachable) {
  // f(n): a variable in its scope, recursion to depth 300, then returns
  // the variable, so the storage moves while frames view it.
  Assembler a;
  auto body = a.label();
  auto down = a.label();
  auto bottom = a.label();
  a.fun(0, 0);
  uint16_t names = static_cast<uint16_t>(a.names({"n"}));
  uint32_t f = a.fun(body, 1, SCOPE_KIND_METHOD, names, 1, 1, 1, 1);
  a.function_literal(0, f);
  a.op(Op::Move, 1, 0);
  // 300 does not fit LoadSmallInt, whose value is a signed byte.
  a.op(Op::LoadConst, 3, a.value(make_int(300)));
  a.op(Op::Call, 2, 1, 0, 3, 1);
  a.op(Op::Return, 2, 1);
  a.bind(body);
  a.op(Op::LoadSmallInt, 0, 0);
  // The comparison and the Branch after it form one decision, so nothing may come between them. n,
  // at register -1, is compared with the 0 in register 0; equal goes to bottom.
  a.op(Op::BranchEq, -1, 0, 1);
  a.op(Op::Branch, 2, bottom, down);
  a.bind(down);
  a.op(Op::LoadCallee, 0);
  // n - 1 goes to register 2, the argument base of the next call.
  a.op(Op::Dec, 2, -1, 3);
  a.op(Op::Call, 1, 1, 0, 2, 1);
  a.op(Op::LoadOuter, 3, 0, 0);  // n through the scope's Frame
  // f(0) gives 0 and f(n) gives f(n - 1) + n, so 3 yields 0 + 1 + 2 + 3 = 6 and 300 yields 45150.
  // A stale view of n after the registers moved would spoil the sum.
  a.op(Op::Add, 1, 1, 3, 4, 0);
  a.op(Op::Return, 1, 1);
  a.bind(bottom);
  a.op(Op::Return, 0, 1);
  EXPECT_EQ(int_of(run(a)), 300 * 301 / 2);
  EXPECT_EQ(pending(), "");
  EXPECT_GT(vm()->registers.size, 300u);
}

}  // namespace
}  // namespace kelo::test

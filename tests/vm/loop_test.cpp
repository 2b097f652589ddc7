/*
 * Runs short assembled programs to check single areas of the interpreter: truth, branches, names,
 * literals, closures, this, classes and instance variables. A program gets values from the test as
 * constants, and native functions capturing local variables report back what they saw or how often
 * they ran. run finishes and executes a program in one go; the test that calls the same code
 * repeatedly finishes and prepares it itself. Tests that provoke an error take it before the next
 * program runs.
 */
#include <gtest/gtest.h>

#include <string>

#include "kelo/object/array.h"
#include "kelo/object/lookup.h"
#include "kelo/object/map.h"
#include "tests/vm/vm_fixture.h"

namespace kelo::test {
namespace {

using LoopTest = VmTest;

TEST_F(LoopTest, OnlyNullUndefinedAndFalseAreFalsy) {
  struct Case {
    Any value;
    bool falsy;
  };
  // Zero, the empty string and the empty array count as true, so Not turns them into false.
  const Case cases[] = {{make_int(0), false},         {make_string_cstr(""), false},
                        {new_array(), false},         {make_float(0.0f), false},
                        {Any(TAG_NULL, 0), true},     {Any(TAG_UNDEFINED, 0), true},
                        {Any(TAG_FALSE, 0), true},    {Any(TAG_TRUE, 0), false}};
  for (const Case& c : cases) {
    Assembler a;
    a.fun(0, 0);
    a.op(Op::LoadConst, 0, a.value(c.value));
    a.op(Op::Not, 1, 0);
    a.op(Op::Return, 1, 1);
    Any r = run(a);
    EXPECT_EQ(r.type, c.falsy ? TAG_TRUE : TAG_FALSE) << c.value.type;
  }
}

TEST_F(LoopTest, BranchUndefinedTellsUndefinedFromNull) {
  // which is both the operand of LoadSpecial and the expected way out: 0 loads null and ends with
  // 2, 1 loads undefined and ends with 1.
  for (int which = 0; which < 2; ++which) {
    Assembler a;
    auto yes = a.label();
    auto no = a.label();
    a.fun(0, 0);
    a.op(Op::LoadSpecial, 0, which);  // 0 null, 1 undefined
    a.op(Op::BranchUndefined, 0, yes, no);
    a.bind(yes);
    a.op(Op::LoadSmallInt, 1, 1);
    a.op(Op::Return, 1, 1);
    a.bind(no);
    a.op(Op::LoadSmallInt, 1, 2);
    a.op(Op::Return, 1, 1);
    EXPECT_EQ(int_of(run(a)), which ? 1 : 2);
  }
}

TEST_F(LoopTest, OnceRunsItsInitialisationUntilAValueIsStored) {
  int runs = 0;
  Any result = make_int(4);
  Any init = native([&](VirtualMachine* machine) {
    ++runs;
    machine->return_result(result);
  });
  Assembler a;
  auto known = a.label();
  a.fun(0, 0);
  uint32_t slot = a.once();
  // Jumps to known with the stored value in register 0, or falls through into the call while the
  // slot is undefined. StoreOnce must come after that call, as it is what ends the repeats.
  a.op(Op::Once, 0, known, slot);
  a.op(Op::LoadConst, 1, a.value(init));
  a.op(Op::Call, 0, 1, 1, 2, 0);
  a.op(Op::StoreOnce, 0, slot);
  a.bind(known);
  a.op(Op::Return, 0, 1);
  // The slot belongs to the Code, so one Code is called repeatedly instead of using run.
  code_value_ = a.finish();
  as_code(code_value_)->prepare();
  EXPECT_EQ(int_of(call0(code_value_)), 4);
  EXPECT_EQ(int_of(call0(code_value_)), 4);
  EXPECT_EQ(runs, 1);
  // A stored undefined makes it run again.
  code()->once_values.data[slot] = k_undefined;
  call0(code_value_);
  EXPECT_EQ(runs, 2);
}

TEST_F(LoopTest, LoadNameFindsBuiltinMembersAndReportsUnknownNames) {
  // Defined on the builtin class and not in the program, so finding it shows that the lookup goes
  // past the Code itself.
  builtin_class(&reg::Builtin)->define_member(intern_cstr("answer_value"), make_int(42));
  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {{"answer_value", ""}, {"answer_valve", "KRE1021"}};
  for (const Case& c : cases) {
    Assembler a;
    a.fun(0, 0);
    a.op(Op::LoadName, 0, a.ident(c.name));
    a.op(Op::Return, 0, 1);
    Any r = run(a);
    EXPECT_EQ(pending(), c.error) << c.name;
    if (!*c.error) {
      EXPECT_EQ(int_of(r), 42);
    } else {
      EXPECT_EQ(pending_class(), "UnsupportedError");
    }
    take_pending_exception();
  }
}

TEST_F(LoopTest, LiteralsAndTheValueStack) {
  Assembler a;
  a.fun(0, 0);
  a.op(Op::NewArray, 0);
  a.op(Op::LoadSmallInt, 1, 7);
  a.op(Op::LoadSmallFloat, 2, -3);
  a.op(Op::ArrayPush, 0, 1);
  a.op(Op::ArrayPush, 0, 2);
  a.op(Op::NewMap, 3);
  a.op(Op::MapPut, 3, 1, 2);
  // Key 7 maps to -3.0, and 7 is also the default, which the lookup of the absent key 99 returns.
  a.op(Op::MapDefault, 3, 1);
  a.op(Op::ArrayPush, 0, 3);
  // The array is pushed, its register overwritten with null, then popped into register 4; getting
  // it back shows that the stack kept the value and not the register.
  a.op(Op::Push, 0);
  a.op(Op::LoadSpecial, 0, 0);
  a.op(Op::Pop, 4);
  a.op(Op::Return, 4, 1);
  Any r = run(a);
  ASSERT_EQ(pending(), "");
  Array* arr = to_array(r);
  ASSERT_NE(arr, nullptr);
  ASSERT_EQ(arr->items.size, 3u);
  EXPECT_EQ(int_of(arr->items.data[0]), 7);
  EXPECT_EQ(arr->items.data[1].type, TAG_FLOAT);
  EXPECT_EQ(arr->items.data[1].f, -3.0f);
  Map* m = as_map(arr->items.data[2]);
  EXPECT_EQ(m->op_at(make_int(7))->f, -3.0f);
  EXPECT_EQ(int_of(*m->op_at(make_int(99))), 7) << "the default value";
}

// A lambda made inside f captures f's variable; f returns it; calling it
// after f has returned still reads and writes the variable.
TEST_F(LoopTest, ClosuresKeepTheirScopeAfterItEnds) {
  Assembler a;
  auto f_body = a.label();
  auto f_after = a.label();
  auto g_body = a.label();
  auto g_after = a.label();
  uint16_t names = static_cast<uint16_t>(a.names({"v"}));
  a.fun(0, 0);
  // f: v = 10; return lambda { v = v + 1; v }
  uint32_t f = a.fun(f_body, 1, SCOPE_KIND_METHOD, names, 1, 1, 0, 0, 0, SCOPE_FLAG_LINKED);
  uint32_t g = a.fun(g_body, 0, SCOPE_KIND_LAMBDA, 0, 0, 0, 0, 0, 0, SCOPE_FLAG_LINKED);
  // NewFunction continues at the label it is given, so the bodies can stand after the top level's
  // Return.
  a.op(Op::NewFunction, 0, f, f_after);
  a.bind(f_after);
  a.op(Op::Call, 1, 1, 0, 2, 0);       // the lambda
  a.op(Op::Call, 2, 1, 1, 3, 0);       // 11
  a.op(Op::Call, 2, 1, 1, 3, 0);       // 12
  a.op(Op::Return, 2, 1);
  a.bind(f_body);
  // f's one variable lies just below its register 0, hence -1.
  a.op(Op::LoadSmallInt, -1, 10);
  a.op(Op::NewFunction, 0, g, g_after);
  a.bind(g_after);
  a.op(Op::Return, 0, 1);
  a.bind(g_body);
  // Depth 0 is the lambda's own scope; f's is the next one out.
  a.op(Op::LoadOuter, 0, 0, 1);
  a.op(Op::Inc, 0, 0, 1);
  // Writes back into f's variable. The first call turns 10 into 11, and the second reads that 11
  // and returns 12; without the store both would return 11.
  a.op(Op::StoreOuter, 0, 0, 1);
  a.op(Op::Return, 0, 1);
  EXPECT_EQ(int_of(run(a)), 12);
  EXPECT_EQ(pending(), "");
}

TEST_F(LoopTest, FunKeepsItsThisAndAMethodTakesTheReceiver) {
  Any cls = new_script_class();
  Any receiver = new_instance(static_cast<Class*>(cls.object));
  Assembler a;
  auto body = a.label();
  auto made_fun = a.label();
  auto made_method = a.label();
  a.fun(0, 0);
  // Both functions share one body, so a difference in what LoadThis gives comes from the kind
  // alone.
  uint32_t as_fun = a.fun(body, 0, SCOPE_KIND_FUN);
  uint32_t as_method = a.fun(body, 0, SCOPE_KIND_METHOD);
  a.op(Op::NewFunction, 0, as_fun, made_fun);
  a.bind(made_fun);
  a.op(Op::NewFunction, 1, as_method, made_method);
  a.bind(made_method);
  a.op(Op::NewArray, 5);
  a.op(Op::Call, 2, 1, 0, 6, 0);  // the Fun: the top level's this
  a.op(Op::ArrayPush, 5, 2);
  a.op(Op::Return, 5, 1);
  a.bind(body);
  a.op(Op::LoadThis, 0);
  a.op(Op::Return, 0, 1);
  Any r = run(a);
  ASSERT_EQ(pending(), "");
  EXPECT_TRUE(Any::raw_eq(to_array(r)->items.data[0], code_value_)) << "the Code is the top level's this";
  // Sent to the receiver, the method object sees the receiver.
  static_cast<Class*>(cls.object)->define_member(intern_cstr("me"), make_method(nullptr, code(), as_method));
  Assembler b;
  b.fun(0, 0);
  b.op(Op::LoadConst, 0, b.value(receiver));
  // Send finds me through the receiver's class and passes the receiver as this.
  b.op(Op::Send, 1, 1, 0, b.ident("me"), 0, 2, 0);
  b.op(Op::Return, 1, 1);
  // Keeps hold of the first Code, which contains the method's body, while run puts the second one
  // in code_value_.
  Any first_code = code_value_;
  Any seen = run(b);
  EXPECT_TRUE(Any::raw_eq(seen, receiver));
}

TEST_F(LoopTest, ClassBodiesDefineMembersAndRunASingletonsInitialize) {
  int inits = 0;
  Any seen_this;
  Any init = native([&](VirtualMachine* machine) {
    ++inits;
    seen_this = machine->frame->this_value;
    machine->return_values(0, 0);
  });
  Any parent = new_script_class();
  Assembler a;
  a.fun(0, 0);
  uint32_t name = a.ident("Point");
  uint32_t info = a.class_info(0, 0, name, 1);
  a.code()->class_info(info)->scope.variable_count = 2;
  a.op(Op::LoadConst, 4, a.value(parent));
  // Opens the class with the parent from register 4 and its ClassInfo; what follows up to EndClass
  // is the body. EndClass then puts the finished class in register 3.
  a.op(Op::BeginClass, 4, info);
  a.op(Op::LoadSmallInt, 0, 5);
  a.op(Op::LoadConst, 1, a.value(init));
  a.op(Op::LoadSpecial, 2, 1);
  a.op(Op::DefineInClass, 0, a.ident("five"), 2, 0, 0);
  a.op(Op::DefineInClass, 1, a.ident("initialize"), 2, 0, 1);
  // initialize has to be defined by now, since EndClass runs it for a singleton, with the new
  // class as this.
  a.op(Op::EndClass, 3);
  a.op(Op::Return, 3, 1);
  Any r = run(a);
  ASSERT_EQ(pending(), "");
  ASSERT_TRUE(is_class_object(r));
  Class* c = static_cast<Class*>(r.object);
  EXPECT_EQ(int_of(member(r, intern_cstr("five"), k_undefined, true)), 5);
  EXPECT_TRUE(Class::is_inherited(c, static_cast<Class*>(parent.object)));
  EXPECT_EQ(inits, 1) << "a singleton runs initialize at EndClass";
  EXPECT_TRUE(Any::raw_eq(seen_this, r));
  EXPECT_EQ(vm()->call_stack.size(), 1u);
  EXPECT_EQ(vm()->scope_stack.size(), 0u);
}

TEST_F(LoopTest, BeginClassThrowsBeforeTheBodyForABadParent) {
  int body_runs = 0;
  Any mark = native([&](VirtualMachine* machine) {
    ++body_runs;
    machine->return_values(0, 0);
  });
  // A singleton parent refuses a class that is none (KRE1031); an Int is
  // no class at all.
  Any singleton = new_script_class();
  static_cast<Class*>(singleton.object)->make_singleton();
  const Any parents[] = {singleton, make_int(3)};
  for (const Any& parent : parents) {
    Assembler a;
    a.fun(0, 0);
    uint32_t info = a.class_info(0, 0, a.ident("C"), 1);
    a.code()->class_info(info)->scope.kind = 1;  // not a singleton
    a.op(Op::LoadConst, 4, a.value(parent));
    a.op(Op::BeginClass, 4, info);
    // The first thing the body does is call mark, so body_runs would show a body that started in
    // spite of the bad parent.
    a.op(Op::LoadConst, 0, a.value(mark));
    a.op(Op::Call, 1, 0, 0, 2, 0);
    a.op(Op::EndClass, 3);
    a.op(Op::Return, 3, 1);
    run(a);
    EXPECT_TRUE(has_pending_exception()) << parent.type;
    // Cleared so that the second parent is tested on its own.
    take_pending_exception();
    EXPECT_EQ(vm()->call_stack.size(), 1u);
  }
  EXPECT_EQ(body_runs, 0);
}

TEST_F(LoopTest, InstanceVariablesWithoutASlotReadUndefinedAndStoreNothing) {
  // A plain instance has no block for the class described by ClassInfo 0.
  Any cls = new_script_class();
  Any plain = new_instance(static_cast<Class*>(cls.object));
  // The 3 above the low eight bits is the instance variable's number, the same one that StoreIvar
  // and LoadIvar pass below.
  Any setter = make_ptr((3u << 8) | TAG_IVAR_SETTER, nullptr);
  Any getter = make_ptr((3u << 8) | TAG_IVAR_GETTER, nullptr);
  static_cast<Class*>(cls.object)->define_member(intern_cstr("x="), setter);
  static_cast<Class*>(cls.object)->define_member(intern_cstr("x"), getter);
  Assembler a;
  a.fun(0, 0);
  a.class_info(1, 0, 0);
  a.op(Op::LoadConst, 0, a.value(plain));
  a.op(Op::LoadSmallInt, 1, 9);
  a.op(Op::StoreIvar, 1, 0, 3);
  a.op(Op::LoadIvar, 2, 0, 3);
  // The same access again through the property names, which reach the setter and getter defined on
  // the class.
  a.op(Op::SetProperty, a.ident("x="), 0, 1);
  a.op(Op::GetProperty, 3, a.ident("x"), 0, 5);
  a.op(Op::NewArray, 4);
  a.op(Op::ArrayPush, 4, 2);
  a.op(Op::ArrayPush, 4, 3);
  a.op(Op::Return, 4, 1);
  Any r = run(a);
  ASSERT_EQ(pending(), "");
  Array* got = to_array(r);
  ASSERT_NE(got, nullptr);
  // The 9 would show up in these two reads if a store had found a place for it.
  EXPECT_EQ(got->items.data[0].type, TAG_UNDEFINED);
  EXPECT_EQ(got->items.data[1].type, TAG_UNDEFINED);
}

}  // namespace
}  // namespace kelo::test

// Instance variables through the code's class records, names of scope
// frames, eval, the object model's sends through the machine, and the
// native call helpers.
#include <gtest/gtest.h>

#include "kelo/object/array.h"
#include "kelo/object/iterator.h"
#include "kelo/object/lookup.h"
#include "kelo/object/text_form.h"
#include "kelo/vm/debug_state.h"
#include "tests/vm/vm_fixture.h"

namespace kelo::test {
namespace {

class RecordsTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    // Other fixtures replace the hooks with fakes and clear them.
    install_native_send_hooks();
  }
};

std::string ints_of(const Any& v) {
  Array* a = to_array(v);
  if (!a) return "<no array>";
  std::string out;
  for (uint32_t i = 0; i < a->items.size; ++i) {
    const Any& x = a->items.data[i];
    out += (i ? " " : "") + (x.is_int() ? std::to_string(x.i) : x.is_undefined() ? "u" : "?");
  }
  return out;
}

// class Pair with instance variables a and b: x / x= are accessors of a,
// method swap_in(v) stores v in b and answers [a, b]; two instances keep
// their own variables.
TEST_F(RecordsTest, InstanceVariablesThroughRecordsAndAccessors) {
  Assembler a;
  auto body = a.label();
  a.fun(0, 0);
  uint32_t ivars = a.names({"a", "b"});
  uint32_t info =
      a.class_info(2, static_cast<uint16_t>(ivars), static_cast<uint16_t>(a.ident("Pair")));
  a.code()->class_info(info)->scope.kind = 1;  // instances, not a singleton
  a.code()->class_info(info)->scope.variable_count = 3;
  uint32_t param = a.names({"v"});
  uint32_t f = a.fun(body, 1, SCOPE_KIND_METHOD, static_cast<uint16_t>(param), 1, 1, 1, 1);
  a.op(Op::BeginClass, 10, info);
  a.op(Op::NewIvarAccessor, 0, 0, 0, info);
  a.op(Op::NewIvarAccessor, 1, 1, 0, info);
  a.function_literal(2, f);
  a.op(Op::LoadSpecial, 3, 1);
  a.op(Op::DefineInClass, 0, a.ident("x"), 3, 0, 0);
  a.op(Op::DefineInClass, 1, a.ident("x="), 3, 0, 1);
  a.op(Op::DefineInClass, 2, a.ident("swap_in"), 3, 0, 2);
  a.op(Op::EndClass, 4);
  a.op(Op::Call, 5, 1, 4, 6, 0);   // p = Pair()
  a.op(Op::Call, 2, 1, 4, 13, 0);   // q = Pair()
  a.op(Op::LoadSmallInt, 6, 7);
  a.op(Op::SetProperty, a.ident("x="), 5, 6);  // p.x = 7
  a.op(Op::LoadSmallInt, 9, 9);
  a.op(Op::Send, 8, 1, 5, a.ident("swap_in"), 0, 9, 1);  // p.swap_in(9)
  a.op(Op::GetProperty, 7, a.ident("x"), 5, 20);          // p.x
  a.op(Op::GetProperty, 11, a.ident("x"), 2, 20);         // q.x
  a.op(Op::NewArray, 3);
  a.op(Op::ArrayPush, 3, 7);
  a.op(Op::ArrayPush, 3, 11);
  a.op(Op::ArrayPush, 3, 8);
  a.op(Op::Return, 3, 1);
  a.bind(body);
  a.op(Op::StoreIvar, -1, info, 1);
  a.op(Op::LoadIvar, 1, info, 0);
  a.op(Op::LoadIvar, 2, info, 1);
  a.op(Op::NewArray, 0);
  a.op(Op::ArrayPush, 0, 1);
  a.op(Op::ArrayPush, 0, 2);
  a.op(Op::Return, 0, 1);
  Any r = run(a);
  ASSERT_EQ(pending(), "") << pending_message();
  Array* got = to_array(r);
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->items.size, 3u);
  EXPECT_EQ(int_of(got->items.data[0]), 7);
  EXPECT_TRUE(got->items.data[1].is_null_like()) << "q keeps its own variables";
  EXPECT_EQ(ints_of(got->items.data[2]), "7 9");
  // The class record keys the block and names the variables by the code's
  // identifiers, which the by-name conversion reads.
  EXPECT_EQ(code()->class_record(info)->ivar_count, 2u);
  EXPECT_EQ(code()->class_record(info)->first_ivar_name, ivars);
  EXPECT_EQ(code()->class_record(99), nullptr);
}

TEST_F(RecordsTest, RecordsDescribeTheCodeAndNameItsClasses) {
  Assembler a;
  a.fun(0, 0);
  a.scope(0, 0, 0, 0);
  uint32_t top = a.names({"alpha", "beta"});
  a.scope(0, static_cast<uint16_t>(top), 2, 0);  // the top-level scope: two filelocals
  uint32_t name = a.ident("Named");
  uint32_t info = a.class_info(0, 0, static_cast<uint16_t>(name));
  a.op(Op::Return, 0, 0);
  run(a);
  ASSERT_EQ(pending(), "");
  Code* c = code();
  // The filelocal record appended by prepare describes the Code itself.
  ASSERT_EQ(c->class_info_count(), 2u);
  EXPECT_EQ(c->scope, c->class_scope_record(1));
  EXPECT_EQ(c->scope->first_identifier, top);
  EXPECT_EQ(c->scope->count, 2u);
  EXPECT_EQ(c->scope_record_of(&c->class_info(info)->scope), c->class_scope_record(info));
  EXPECT_EQ(c->scope_record_of(&c->fun_info(0)->scope), c->fun_scope_record(0));
  Code::ScopeInfo elsewhere{};
  EXPECT_EQ(c->scope_record_of(&elsewhere), &k_empty_scope_record);
  // A class whose info record has no name is named by its scope record.
  Any cls = new_script_class();
  Class* k = static_cast<Class*>(cls.object);
  retain(c);
  k->code = c;
  k->scope = c->class_scope_record(info);
  EXPECT_EQ(text_of(k->name()), "Named");
}

// The nearest known name includes the variables of every record, never one
// at distance 0.
TEST_F(RecordsTest, UndefinedNamesSuggestRecordVariables) {
  Assembler a;
  a.fun(0, 0);
  uint32_t vars = a.names({"counter"});
  a.scope(0, static_cast<uint16_t>(vars), 1, 1);
  a.op(Op::LoadName, 0, a.ident("countr"));
  a.op(Op::Return, 0, 1);
  run(a);
  EXPECT_EQ(pending(), "KRE1021");
  EXPECT_NE(pending_message().find("counter"), std::string::npos) << pending_message();
}

// eval: the code runs with the this of the target call and finds, stores
// and misses names in its scopes and in this's instance variables.
TEST_F(RecordsTest, EvalResolvesNamesInTheTargetCall) {
  // The eval'd code: local = local + 1; answers [local, ivar a of this].
  Assembler e;
  e.fun(0, 0);
  uint32_t local = e.ident("local");
  e.op(Op::LoadName, 0, local);
  e.op(Op::LoadSmallInt, 1, 1);
  e.op(Op::Add, 0, 0, 1, 20, 0);
  e.op(Op::StoreName, 0, local);
  e.op(Op::LoadSmallInt, 2, 5);
  e.op(Op::StoreIvarByName, 2, e.ident("a"));
  e.op(Op::LoadIvarByName, 3, e.ident("a"));
  e.op(Op::LoadIvarByName, 4, e.ident("nothing"));
  e.op(Op::NewArray, 5);
  e.op(Op::ArrayPush, 5, 0);
  e.op(Op::ArrayPush, 5, 3);
  e.op(Op::ArrayPush, 5, 4);
  e.op(Op::Return, 5, 1);
  Any eval_code = e.finish();
  as_code(eval_code)->prepare();

  // An instance of a class declaring variable a.
  Assembler holder;
  holder.fun(0, 0);
  uint32_t ivar = holder.names({"a"});
  uint32_t info = holder.class_info(1, static_cast<uint16_t>(ivar), 0);
  holder.code()->class_info(info)->scope.kind = 1;
  holder.op(Op::BeginClass, 10, info);
  holder.op(Op::EndClass, 0);
  holder.op(Op::Return, 0, 1);
  Any holder_code = holder.finish();
  as_code(holder_code)->prepare();
  Any cls = call0(holder_code);
  ASSERT_TRUE(is_class_object(cls));
  Any self = call0(cls);

  // A second eval'd code fails on a name nothing has.
  Assembler failing;
  failing.fun(0, 0);
  failing.op(Op::LoadName, 0, failing.ident("zzqqxx"));
  failing.op(Op::Return, 0, 1);
  Any failing_code = failing.finish();
  as_code(failing_code)->prepare();

  Any seen;
  uint32_t frames_before = 0, frames_after = 0;
  std::string failure;
  Any evaluator = native([&](VirtualMachine* machine) {
    // The target is the script call below this native one.
    seen = machine->eval(as_code(eval_code), 1);
    frames_before = machine->call_stack.size();
    machine->eval(as_code(failing_code), 1);
    frames_after = machine->call_stack.size();
    failure = pending_class();
    take_pending_exception();
    machine->return_values(0, 0);
  });
  // The target: a block scope holding local = 41, then the native call.
  Assembler a;
  a.fun(0, 0);
  uint32_t names = a.names({"local"});
  uint32_t s = a.scope(0, static_cast<uint16_t>(names), 1, 1);
  a.op(Op::EnterScope, s);
  a.op(Op::LoadSmallInt, -1, 41);
  a.op(Op::LoadConst, 0, a.value(evaluator));
  a.op(Op::Call, 1, 0, 0, 2, 0);
  a.op(Op::Move, 2, -1);
  a.op(Op::LeaveScope);
  a.op(Op::Return, 2, 1);
  code_value_ = a.finish();
  as_code(code_value_)->prepare();
  // Called with self as this.
  uint32_t depth = begin_native_call(vm(), 1);
  vm()->frame->this_value = self;
  call_value(code()->toplevel, vm());
  Any r = finish_native_call(vm(), depth);
  ASSERT_EQ(pending(), "");
  EXPECT_EQ(int_of(r), 42) << "StoreName wrote the target's variable";
  EXPECT_EQ(ints_of(seen), "42 5 u");
  EXPECT_EQ(failure, "UnsupportedError") << "the undefined-name error";
  EXPECT_EQ(frames_after, frames_before) << "a failed eval leaves no frame";
  EXPECT_EQ(vm()->call_stack.size(), 1u);
  // No target call, or no code: undefined.
  EXPECT_TRUE(vm()->eval(as_code(eval_code), 50).is_undefined());
  EXPECT_TRUE(vm()->eval(nullptr, 0).is_undefined());
}

TEST_F(RecordsTest, OutsideEvalNamesAreNotStoredAndFibersAreRefused) {
  Assembler a;
  a.fun(0, 0);
  a.op(Op::LoadSmallInt, 0, 1);
  a.op(Op::StoreName, 0, a.ident("nowhere"));
  a.op(Op::Return, 0, 1);
  run(a);
  EXPECT_EQ(pending_class(), "UnsupportedError") << "the undefined-name error";
  take_pending_exception();

  Assembler b;
  auto body = b.label();
  b.fun(0, 0);
  uint32_t f = b.fun(body, 0, SCOPE_KIND_FIBER);
  b.function_literal(0, f);
  b.op(Op::Return, 0, 1);
  b.bind(body);
  b.op(Op::Return, 0, 0);
  run(b);
  EXPECT_EQ(pending_class(), "UnsupportedError");
  EXPECT_EQ(vm()->call_stack.size(), 1u);
}

// The text forms and comparisons send to_s and op_eq; a receiver whose
// class has no such member gets the native form, and a pending exception
// runs no script.
TEST_F(RecordsTest, TextFormsAndEqualitySendThroughTheMachine) {
  Any cls = new_script_class();
  Class* k = static_cast<Class*>(cls.object);
  int to_s_calls = 0;
  k->define_member(string_from_id(ID_TO_S), native([&](VirtualMachine* machine) {
                     ++to_s_calls;
                     machine->return_result(intern_cstr("custom"));
                   }));
  k->define_member(string_from_id(ID_OP_EQ), native([&](VirtualMachine* machine) {
                     machine->return_result(make_bool(machine->register_base[0].is_int()));
                   }));
  Any x = new_instance(k);
  EXPECT_EQ(text_of(value_to_s(x)), "custom");
  EXPECT_TRUE(values_equal(x, make_int(3)));
  EXPECT_FALSE(values_equal(x, intern_cstr("s")));
  // Arrays compare and print natively or through their bound members.
  EXPECT_TRUE(values_equal(new_array(), new_array()));
  EXPECT_EQ(text_of(value_to_s(new_array())), "[]");
  EXPECT_EQ(vm()->call_stack.size(), 1u);
  raise_error(&reg::RuntimeError, "KRE1024", {});
  int before = to_s_calls;
  EXPECT_TRUE(is_string(value_to_s(x)));
  EXPECT_EQ(to_s_calls, before) << "no script runs while an exception is pending";
}

// Block iteration of a script iterator goes through block_first /
// block_next sends; block_break reaches a receiver quietly.
TEST_F(RecordsTest, CursorsSendTheBlockProtocol) {
  Any cls = new_script_class();
  Class* k = static_cast<Class*>(cls.object);
  int remaining = 3, breaks = 0;
  Any self_holder;
  Any step = native([&](VirtualMachine* machine) {
    if (remaining == 0) {
      machine->return_result(k_null);
      return;
    }
    machine->register_base[0] = machine->frame->this_value;
    machine->register_base[1] = make_int(remaining--);
    machine->return_result2();
  });
  k->define_member(string_from_id(ID_BLOCK_FIRST), step);
  k->define_member(string_from_id(ID_BLOCK_NEXT), step);
  k->define_member(string_from_id(ID_BLOCK_BREAK), native([&](VirtualMachine* machine) {
                     ++breaks;
                     machine->return_values(0, 0);
                   }));
  Any it = new_instance(k);
  std::string seen;
  {
    BlockCursor1 cursor;
    if (cursor.open(it))
      while (cursor.step()) seen += std::to_string(int_of(cursor.value()));
  }
  EXPECT_EQ(seen, "321");
  remaining = 5;
  {
    BlockCursor1 cursor;
    ASSERT_TRUE(cursor.open(it));
    ASSERT_TRUE(cursor.step());
  }
  EXPECT_EQ(breaks, 1) << "a cursor left early sends block_break";
  send_block_break(k_null);
  send_block_break(new_instance(static_cast<Class*>(new_script_class().object)));
  EXPECT_EQ(pending(), "") << "no block_break is no error";
  // A plain instance has no block_first: the send raises.
  BlockCursor1 cursor;
  Any plain = new_instance(static_cast<Class*>(new_script_class().object));
  if (cursor.open(plain)) cursor.step();
  EXPECT_EQ(pending(), "KRE1015");
  EXPECT_EQ(vm()->call_stack.size(), 1u);
}

TEST_F(RecordsTest, NamedCallsBindParameters) {
  // f(p, q) answers p * 10 + q.
  Assembler a;
  auto body = a.label();
  a.fun(0, 0);
  uint32_t params = a.names({"p", "q"});
  uint32_t f = a.fun(body, 2, SCOPE_KIND_METHOD, static_cast<uint16_t>(params), 2, 2, 0, 2);
  a.function_literal(0, f);
  a.op(Op::Return, 0, 1);
  a.bind(body);
  a.op(Op::LoadSmallInt, 0, 10);
  a.op(Op::Mul, 0, -2, 0, 20, 0);
  a.op(Op::Add, 0, 0, -1, 20, 0);
  a.op(Op::Return, 0, 1);
  Any fn = run(a);
  ASSERT_EQ(pending(), "");
  EXPECT_EQ(int_of(call_named1(fn, intern_cstr("p"), make_int(3))), -999999)
      << "q is missing";
  take_pending_exception();
  Any two = call_named(fn, {{intern_cstr("q"), make_int(4)}, {intern_cstr("p"), make_int(3)}});
  EXPECT_EQ(int_of(two), 34);
  EXPECT_EQ(vm()->call_stack.size(), 1u);
}

// A script call from a native helper that fails leaves no frame behind,
// whether it fails inside the script or before anything runs.
TEST_F(RecordsTest, FailedNativeCallsLeaveNoFrame) {
  Assembler a;
  auto body = a.label();
  a.fun(0, 0);
  uint32_t f = a.fun(body, 0, SCOPE_KIND_METHOD);
  a.function_literal(0, f);
  a.op(Op::Return, 0, 1);
  a.bind(body);
  a.op(Op::LoadSmallInt, 0, 1);
  a.op(Op::LoadSmallInt, 1, 0);
  a.op(Op::Div, 0, 0, 1, 20, 0);
  a.op(Op::Return, 0, 1);
  Any fn = run(a);
  ASSERT_EQ(pending(), "");
  uint32_t frames = vm()->call_stack.size();
  struct Case {
    const char* what;
    std::function<Any()> call;
    const char* error;
  };
  const Case cases[] = {
      {"raises inside", [&] { return call0(fn); }, "KRE1024"},
      {"too many arguments", [&] { return call1(fn, make_int(1)); }, "KRE1007"},
      {"missing member", [&] { return send0_value(make_int(1), intern_cstr("nope")); }, "KRE1015"},
      {"not callable", [&] { return call0(make_int(3)); }, "KRE1015"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Any r = c.call();
    EXPECT_EQ(pending(), c.error);
    EXPECT_EQ(vm()->call_stack.size(), frames);
    EXPECT_EQ(vm()->frame->call_state, static_cast<uint32_t>(CALL_NOTHING));
    take_pending_exception();
  }
}

// Calls from native code put their frame in the native call area: after
// the native caller's own arguments, or at register 128 of a script frame
// (here the class body that runs a singleton's initialize).
TEST_F(RecordsTest, NativeCallsUseTheNativeCallArea) {
  uint32_t p_offset = 0, q_offset = 0, init_offset = 0;
  Any q = native([&](VirtualMachine* machine) {
    q_offset = machine->register_offset();
    machine->return_values(0, 0);
  });
  Any p = native([&](VirtualMachine* machine) {
    p_offset = machine->register_offset();
    // The function waits in register 11 of the calling script frame.
    Any fn = machine->registers.data[machine->frame->caller_register_offset + 11];
    Any r = call1(fn, machine->register_base[1]);
    machine->return_result(r);
  });
  Any init = native([&](VirtualMachine* machine) {
    init_offset = machine->register_offset();
    machine->return_values(0, 0);
  });
  Assembler a;
  auto body = a.label();
  a.fun(0, 0);
  uint32_t param = a.names({"x"});
  uint32_t f = a.fun(body, 1, SCOPE_KIND_METHOD, static_cast<uint16_t>(param), 1, 1, 1, 1);
  uint32_t info = a.class_info(0, 0, 0);
  a.code()->class_info(info)->scope.variable_count = 1;
  a.function_literal(0, f);
  a.op(Op::Move, 11, 0);
  a.op(Op::BeginClass, 10, info);
  a.op(Op::LoadConst, 0, a.value(init));
  a.op(Op::LoadSpecial, 1, 1);
  a.op(Op::DefineInClass, 0, a.ident("initialize"), 1, 0, 0);
  a.op(Op::EndClass, 3);
  a.op(Op::LoadConst, 1, a.value(p));
  a.op(Op::LoadSmallInt, 2, 0);
  a.op(Op::LoadSmallInt, 3, 41);
  a.op(Op::Call, 4, 1, 1, 2, 2);  // p(0, 41) with arguments from register 2
  a.op(Op::Return, 4, 1);
  a.bind(body);
  a.op(Op::LoadConst, 0, a.value(q));
  a.op(Op::Call, 1, 0, 0, 1, 0);
  a.op(Op::LoadSmallInt, 0, 1);
  a.op(Op::Add, 0, -1, 0, 20, 0);
  a.op(Op::Return, 0, 1);
  code_value_ = a.finish();
  as_code(code_value_)->prepare();
  uint32_t depth = begin_native_call(vm(), 1);
  uint32_t base = vm()->register_offset();
  call_value(code()->toplevel, vm());
  Any r = finish_native_call(vm(), depth);
  ASSERT_EQ(pending(), "") << pending_message();
  EXPECT_EQ(int_of(r), 42);
  EXPECT_EQ(init_offset, base + 128) << "a script frame's area is its register 128";
  EXPECT_EQ(p_offset, base + 2);
  // After p's two arguments and one slot comes the function's frame; its
  // register count (1) and q's argument base (1) follow.
  EXPECT_EQ(q_offset, p_offset + 3 + 1 + 1);
}

class DebugTeardownTest : public EngineTest {};

TEST_F(DebugTeardownTest, EngineTeardownResetsTheDebugState) {
  debug_state().enable_counter = 2;
  debug_state().hook_mask = 0x10;
  debug_state().hooks[HOOK_LINE] = new_array();
  uninitialize_engine();
  EXPECT_EQ(debug_state().enable_counter, 0);
  EXPECT_EQ(debug_state().hook_mask, 0u);
  EXPECT_TRUE(debug_state().hooks[HOOK_LINE].is_null());
  EXPECT_EQ(allocator.live_blocks, 0) << "the hook went with the engine";
  StartupConfig config;
  config.allocator = &allocator;
  initialize_engine(config);
}

}  // namespace
}  // namespace kelo::test

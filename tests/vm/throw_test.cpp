/*
 * Checks how exceptions travel through script frames, try statements and native callers, and what
 * they leave behind. Code assembled by hand throws, the machine unwinds, and a test then looks at
 * the exception, its backtrace and the sizes of the machine's stacks. The caught and uncaught
 * cases share one recursive program, built by nested_throw, whose line marks make the expected
 * backtrace predictable. Other tests cover a native between two scripts, malformed units and a
 * yield outside a fiber.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelo/object/array.h"
#include "tests/vm/vm_fixture.h"

namespace kelo::test {
namespace {

using ThrowTest = VmTest;

// Gives an empty list when the value is no exception or its backtrace is no array, so a size check
// in the caller fails before an element is read.
std::vector<std::string> backtrace_of(const Any& e) {
  std::vector<std::string> lines;
  Exception* x = to_exception(e);
  Array* a = x ? to_array(x->backtrace) : nullptr;
  for (uint32_t i = 0; a && i < a->items.size; ++i) lines.push_back(text_of(a->items.data[i]));
  return lines;
}

// The line number of a backtrace line "\tfile:N: in name".
int line_of(const std::string& line) {
  // The first colon must be the one after the file name. For "t.kelo:20: in f" atoi starts at "20"
  // and stops at the next colon, giving 20; a line without a colon gives -1.
  size_t colon = line.find(':');
  return colon == std::string::npos ? -1 : std::atoi(line.c_str() + colon + 1);
}

// f(n) throws the Int 5 at n == 0 (line 20) and else calls f(n - 1)
// (line 30); the top level calls f(depth) on line 10 inside a try block
// and returns what it caught.
Any nested_throw(ThrowTest* t, Assembler& a, int depth, bool catch_it) {
  a.code()->source_name = make_string_cstr("t.kelo");
  uint16_t names = static_cast<uint16_t>(a.names({"n"}));
  uint16_t fname = static_cast<uint16_t>(a.names({"f"}));
  auto body = a.label();
  auto catch_part = a.label();
  auto done = a.label();
  auto thrw = a.label();
  auto rec = a.label();
  auto fin = a.label();
  a.fun(0, 0);
  uint32_t f = a.fun(body, 1, SCOPE_KIND_METHOD, names, 1, 1, 1, 1, fname);
  // A catch position of 0 means there is no catch part. With a catch, the finally position equals
  // the end, so no finally code runs; without one, fin is the finally part and holds only the
  // PopJump.
  uint32_t t_info = catch_it ? a.try_info(catch_part, done, done) : a.try_info(0, fin, done);
  a.line(10);
  a.function_literal(0, f);
  a.op(Op::EnterTry, t_info);
  a.op(Op::LoadSmallInt, 3, depth);
  a.op(Op::Call, 1, 1, 0, 3, 1);
  a.line(11);  // the return position lies on the next line
  a.op(Op::LeaveTry);
  a.bind(catch_part);
  // The catch part begins with the exception on the value stack. Pop moves it to register 1, which
  // is what the code at done returns.
  a.op(Op::Pop, 1);
  a.bind(fin);
  a.op(Op::PopJump);
  a.bind(done);
  a.op(Op::Return, 1, 1);
  a.bind(body);
  a.line(25);
  a.op(Op::LoadSmallInt, 0, 0);
  // Register -1 is the parameter n, and register 0 was just set to 0. The comparison is fused with
  // the Branch that must follow it directly: equal goes to thrw, anything else to rec.
  a.op(Op::BranchEq, -1, 0, 1);
  a.op(Op::Branch, 2, thrw, rec);
  a.bind(rec);
  a.line(30);
  // The running function loads itself to recurse, so no name lookup is needed. Dec then puts n - 1
  // in register 2, where the Call takes its argument.
  a.op(Op::LoadCallee, 0);
  a.op(Op::Dec, 2, -1, 3);
  a.op(Op::Call, 1, 1, 0, 2, 1);
  // As at the top level, the line changes right after the call, so a backtrace that used the
  // return position would report 31 in place of 30.
  a.line(31);
  a.op(Op::Return, 1, 1);
  a.bind(thrw);
  a.line(20);
  a.op(Op::LoadSmallInt, 0, 5);
  a.op(Op::Push, 0);
  a.op(Op::Throw);
  a.line(40);
  a.op(Op::Throw);  // the last unit: where a finally part's PopJump rethrows
  return t->run(a);
}

TEST_F(ThrowTest, CaughtExceptionCarriesOneLinePerFrame) {
  Assembler a;
  // Depth 2 makes three calls, f(2), f(1) and f(0). From the innermost outwards the lines are 20
  // for the throw, 30 and 30 for the two recursive calls, and 10 for the top level.
  Any e = nested_throw(this, a, 2, true);
  ASSERT_EQ(pending(), "");
  ASSERT_NE(to_exception(e), nullptr);
  EXPECT_EQ(text_of(static_cast<Base*>(e.object)->klass->name()), "RuntimeError");
  EXPECT_EQ(text_of(to_exception(e)->message), "5") << "the thrown Int is the argument";
  std::vector<std::string> lines = backtrace_of(e);
  ASSERT_EQ(lines.size(), 4u);
  const int want[] = {20, 30, 30, 10};
  for (size_t i = 0; i < lines.size(); ++i) {
    // rfind with start 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(lines[i].rfind("\tt.kelo:", 0), 0u) << lines[i];
    EXPECT_EQ(line_of(lines[i].substr(1)), want[i]) << lines[i];
  }
  // Catching must leave the stacks as they are between runs: one call frame and nothing on the
  // other three.
  EXPECT_EQ(vm()->call_stack.size(), 1u);
  EXPECT_EQ(vm()->scope_stack.size(), 0u);
  EXPECT_EQ(vm()->try_stack.size(), 0u);
  EXPECT_EQ(vm()->value_stack.size(), 0u);
}

TEST_F(ThrowTest, UncaughtExceptionReachesTheNativeCaller) {
  Assembler a;
  nested_throw(this, a, 1, false);
  ASSERT_TRUE(has_pending_exception());
  EXPECT_EQ(pending_class(), "RuntimeError");
  // Thrown, unwound through f twice, through the finally part's rethrow at
  // the last unit, and out of the top level.
  std::vector<std::string> lines = backtrace_of(pending_exception());
  // The size is checked only from below, so lines beyond the three examined here are accepted.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(line_of(lines[0].substr(1)), 20);
  EXPECT_EQ(line_of(lines[1].substr(1)), 30);
  EXPECT_EQ(line_of(lines[2].substr(1)), 10);
  EXPECT_EQ(vm()->call_stack.size(), 1u);
  EXPECT_EQ(vm()->try_stack.size(), 0u);
}

TEST_F(ThrowTest, FinallyWithoutCatchRethrowsTheSameObject) {
  // The thrown value is already an exception, so it must not be wrapped as an Int would be; the
  // identity check at the end relies on that.
  Any thrown = new_exception(builtin_class(&reg::RuntimeError), make_string_cstr("boom"));
  int finally_runs = 0;
  Any count = native([&](VirtualMachine* machine) {
    ++finally_runs;
    machine->return_result(k_null);
  });
  Assembler a;
  auto finally_part = a.label();
  auto end = a.label();
  a.fun(0, 0);
  uint32_t t_info = a.try_info(0, finally_part, end);
  a.op(Op::EnterTry, t_info);
  a.op(Op::LoadConst, 0, a.value(thrown));
  a.op(Op::Push, 0);
  a.op(Op::Throw);
  a.op(Op::LeaveTry);
  a.bind(finally_part);
  a.op(Op::LoadConst, 1, a.value(count));
  a.op(Op::Call, 2, 0, 1, 3, 0);
  a.op(Op::PopJump);
  a.bind(end);
  a.op(Op::Return, 0, 0);
  // This closing Throw is needed: with an exception under way, the PopJump of the finally part
  // continues at the last unit to rethrow it.
  a.op(Op::Throw);
  run(a);
  EXPECT_EQ(finally_runs, 1);
  ASSERT_TRUE(has_pending_exception());
  EXPECT_TRUE(Any::raw_eq(pending_exception(), thrown));
}

TEST_F(ThrowTest, ThrowInsideACallFromNativeCodeStopsThere) {
  // The script throws; the native that called it sees the exception with
  // the script's frames popped, then returns normally.
  Assembler inner;
  inner.fun(0, 0);
  inner.op(Op::LoadSmallInt, 0, 1);
  inner.op(Op::Push, 0);
  inner.op(Op::Throw);
  Any inner_code = inner.finish();
  // This code is called by its value and not handed to run, so the test finishes and prepares it
  // itself.
  as_code(inner_code)->prepare();
  uint32_t depth_inside = 0, depth_after = 0;
  bool pending_after = false;
  Any host = native([&](VirtualMachine* machine) {
    depth_inside = machine->call_stack.size();
    call0(inner_code);
    depth_after = machine->call_stack.size();
    pending_after = machine->has_pending();
    // Taking the exception here ends it. The host can then return 3, and the outer script goes on
    // as after any normal call.
    take_pending_exception();
    machine->return_result(make_int(3));
  });
  Assembler a;
  a.fun(0, 0);
  a.op(Op::LoadConst, 0, a.value(host));
  a.op(Op::Call, 1, 1, 0, 2, 0);
  a.op(Op::Return, 1, 1);
  EXPECT_EQ(int_of(run(a)), 3);
  EXPECT_TRUE(pending_after);
  EXPECT_EQ(depth_after, depth_inside);
  EXPECT_EQ(pending(), "");
}

TEST_F(ThrowTest, UnwindingKeepsTheValueStackOfTheNativeCaller) {
  // A lambda called from native code with three arguments throws; the
  // value the native code had on the value stack stays where it was.
  Assembler a;
  auto body = a.label();
  a.fun(0, 0);
  uint32_t f = a.fun(body, 1, SCOPE_KIND_LAMBDA, static_cast<uint16_t>(a.names({"x"})), 1, 1);
  a.function_literal(0, f);
  a.op(Op::Return, 0, 1);
  a.bind(body);
  // Pushes x twice, but Throw uses only one of them. The other is left for unwinding to remove,
  // along with the surplus arguments of a lambda that declares one parameter.
  a.op(Op::Push, -1);
  a.op(Op::Push, -1);
  a.op(Op::Throw);
  Any lambda = run(a);
  ASSERT_NE(to_function(lambda), nullptr);
  Any mark = make_string_cstr("mark");
  vm()->value_stack.push(mark);
  // The arguments go between begin_native_call and the call, and the depth returned here must be
  // given back to finish_native_call.
  uint32_t depth = begin_native_call(vm());
  for (int i = 0; i < 3; ++i) push_ordered_arg(vm(), make_int(i));
  call_value(lambda, vm());
  finish_native_call(vm(), depth);
  EXPECT_EQ(pending_class(), "RuntimeError");
  ASSERT_EQ(vm()->value_stack.size(), 1u);
  EXPECT_TRUE(Any::raw_eq(vm()->value_stack.top(), mark));
  // The test pushed the mark itself, so it also removes it.
  vm()->value_stack.pop();
}

TEST_F(ThrowTest, FaultyBytecodeRaisesInsteadOfMisbehaving) {
  struct Case {
    const char* what;
    std::vector<CodeUnit> units;
  };
  const Case cases[] = {
      {"no opcode", {0x0055}},
      {"the misfit mark", {0x00FF}},
      {"LoadSpecial 4", {0x0001, 0x0004}},
      {"ArrayPush to an Int", {0x0003, 0x0005, 0x0043, 0x0000}},  // r0 = 5; push r0 to r0
      {"MapPut to an Int", {0x0003, 0x0005, 0x0045, 0x0000}},
      {"MapDefault to an Int", {0x0003, 0x0005, 0x0046, 0x0000}},
      {"a jump out of the code", {0x001B, 0x4000}},
      {"a fused comparison without its Branch", {0x001E, 0x0000, 0x0054}},
      {"Pop from the empty stack", {0x0026}},
  };
  for (const Case& c : cases) {
    Assembler a;
    a.fun(0, 0);
    // The units go in raw, exactly as listed, followed by a regular Return. Each sequence must
    // raise when it is executed and still leave just the base frame.
    for (CodeUnit u : c.units) a.raw({u});
    a.op(Op::Return, 0, 0);
    run(a);
    EXPECT_EQ(pending(), "KRE1009") << c.what;
    EXPECT_EQ(pending_class(), "RuntimeError") << c.what;
    take_pending_exception();
    EXPECT_EQ(vm()->call_stack.size(), 1u) << c.what;
  }
}

TEST_F(ThrowTest, YieldOutsideAFiberThrowsAYieldError) {
  Assembler a;
  a.fun(0, 0);
  a.op(Op::Yield, 0, 1, 1, 0);
  a.op(Op::Return, 0, 0);
  run(a);
  EXPECT_EQ(pending(), "KRE1012");
  EXPECT_EQ(pending_class(), "YieldError");
}

}  // namespace
}  // namespace kelo::test

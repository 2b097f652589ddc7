/*
 * Assembles small bytecode functions, runs them and checks the operator, branch and indexing
 * instructions. Operands are mostly loaded into registers 0 and 1, and the result is returned from
 * register 2 or as a 1 or 0 that tells which branch was taken. Numbers and built-in containers
 * come first, then script classes whose operator methods are sent. An error that the bytecode does
 * not catch stays pending after the run, where the tests read its code and message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kelo/object/array.h"
#include "kelo/object/map.h"
#include "tests/vm/vm_fixture.h"

namespace kelo::test {
namespace {

using OperatorTest = VmTest;

// A number for the case tables. A double holds every 32-bit Int and every Float exactly, so one
// field serves both, and is_float selects the type that make builds.
struct Num {
  bool is_float;
  double v;
};
Num I(int64_t v) { return {false, static_cast<double>(v)}; }
Num F(double v) { return {true, v}; }
Any make(Num n) {
  return n.is_float ? make_float(static_cast<float>(n.v)) : make_int(static_cast<int32_t>(n.v));
}

// r2 = r0 op r1 (or op r0 for a unary operator), returned.
Any apply(OperatorTest* t, Assembler& a, Op op, Num x, Num y, bool unary) {
  a.fun(0, 0);
  a.op(Op::LoadConst, 0, a.value(make(x)));
  a.op(Op::LoadConst, 1, a.value(make(y)));
  // The unary form has one source register. The last operand of the binary form is the assign
  // flag, 0 here; with 1 a slow-path Add sends op_add_assign instead of op_add.
  if (unary)
    a.op(op, 2, 0, 3);
  else
    a.op(op, 2, 0, 1, 3, 0);
  a.op(Op::Return, 2, 1);
  return t->run(a);
}

TEST_F(OperatorTest, NumericFastPaths) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Op op;
    Num x, y;
    Num want;
    bool unary = false;
  };
  // Int arithmetic wraps at 32 bits: 65536 * 65536 is 2^32 and gives 0. Division truncates toward
  // zero and the remainder takes the sign of the dividend, so 7 / -2 is -3 and -7 % 2 is -1. The
  // smallest Int divided by -1 needs care because the quotient does not fit and plain C++ division
  // is undefined there; it gives itself, with remainder 0. Shift counts use their low five bits,
  // so 33 shifts by 1. One Float operand makes the result a Float. For unary operators y is
  // ignored.
  const Case cases[] = {
      {Op::Add, I(2147483647), I(1), I(-2147483648LL)},
      {Op::Sub, I(-2147483648LL), I(1), I(2147483647)},
      {Op::Mul, I(65536), I(65536), I(0)},
      {Op::Add, I(1), F(2.5), F(3.5)},
      {Op::Add, F(0.1f), F(0.2f), F(static_cast<float>(0.1f) + static_cast<double>(0.2f))},
      {Op::Div, I(7), I(-2), I(-3)},
      {Op::Div, I(-2147483648LL), I(-1), I(-2147483648LL)},
      {Op::Mod, I(-7), I(2), I(-1)},
      {Op::Mod, I(-2147483648LL), I(-1), I(0)},
      {Op::Mod, F(7.5), I(2), F(1.5)},
      {Op::Div, I(1), F(4), F(0.25)},
      {Op::Shl, I(1), I(33), I(2)},
      {Op::Shr, I(-8), I(1), I(-4)},
      {Op::Ushr, I(-8), I(28), I(15)},
      {Op::Shl, I(1), I(31), I(-2147483648LL)},
      {Op::And, I(12), I(10), I(8)},
      {Op::Or, I(12), I(10), I(14)},
      {Op::Xor, I(12), I(10), I(6)},
      {Op::Neg, I(-2147483648LL), I(0), I(-2147483648LL), true},
      {Op::Neg, F(1.5), I(0), F(-1.5), true},
      {Op::Inc, I(2147483647), I(0), I(-2147483648LL), true},
      {Op::Dec, F(1.5), I(0), F(0.5), true},
      {Op::Com, I(0), I(0), I(-1), true},
      {Op::Pos, F(-2), I(0), F(-2), true},
  };
  for (const Case& c : cases) {
    Assembler a;
    Any r = apply(this, a, c.op, c.x, c.y, c.unary);
    SCOPED_TRACE(opcode_name(static_cast<uint32_t>(c.op)) + std::string(" ") +
                 std::to_string(c.x.v) + " " + std::to_string(c.y.v));
    ASSERT_EQ(pending(), "");
    // The type is checked before the value, since reading the wrong member of the value would
    // prove nothing.
    if (c.want.is_float) {
      ASSERT_EQ(r.type, TAG_FLOAT);
      // The expected double is narrowed first, so that 0.1f + 0.2f is compared at Float precision.
      EXPECT_EQ(r.f, static_cast<float>(c.want.v));
    } else {
      ASSERT_EQ(r.type, TAG_INT);
      EXPECT_EQ(r.i, static_cast<int32_t>(c.want.v));
    }
  }
  Assembler a;
  // Kept out of the table because NaN is not equal to itself and the comparison there would fail.
  Any r = apply(this, a, Op::Div, F(1), F(nan), false);
  ASSERT_EQ(r.type, TAG_FLOAT);
  EXPECT_TRUE(std::isnan(r.f)) << "a NaN divisor is no zero";
}

TEST_F(OperatorTest, DivisionByZeroThrowsAndLeavesTheResultNull) {
  struct Case {
    Op op;
    Num x, y;
  };
  // Negative zero counts as zero, and so does an Int zero under a Float dividend.
  const Case cases[] = {{Op::Div, I(1), I(0)},
                        {Op::Div, F(1), F(-0.0)},
                        {Op::Mod, I(5), I(0)},
                        {Op::Mod, F(5), I(0)}};
  for (const Case& c : cases) {
    Assembler a;
    a.fun(0, 0);
    a.op(Op::LoadConst, 0, a.value(make(c.x)));
    a.op(Op::LoadConst, 1, a.value(make(c.y)));
    // Register 2 starts as 9, so a null at the end shows that the failing instruction cleared it
    // and did not just leave it unwritten.
    a.op(Op::LoadSmallInt, 2, 9);
    auto catch_part = a.label();
    auto end = a.label();
    uint32_t t = a.try_info(catch_part, end, end);
    a.op(Op::EnterTry, t);
    a.op(c.op, 2, 0, 1, 3, 0);
    a.op(Op::LeaveTry);
    a.bind(catch_part);
    // The catch part starts with two values on the value stack, the exception on top, and has to
    // remove both.
    a.op(Op::Pop, 4);  // the exception
    a.op(Op::Pop, 5);  // the end target
    a.bind(end);
    a.op(Op::Return, 2, 1);
    Any r = run(a);
    EXPECT_EQ(pending(), "");
    EXPECT_EQ(r.type, TAG_NULL) << opcode_name(static_cast<uint32_t>(c.op));
  }
  // Uncaught, the code of the error reaches the native caller.
  Assembler a;
  apply(this, a, Op::Div, I(1), I(0), false);
  EXPECT_EQ(pending(), "KRE1024");
  EXPECT_EQ(pending_class(), "RuntimeError");
}

// BranchX r0, r1 then Branch: returns 1 on the true side, 0 on the false.
int32_t branch(OperatorTest* t, Op op, const Any& x, const Any& y) {
  Assembler a;
  a.fun(0, 0);
  a.op(Op::LoadConst, 0, a.value(x));
  a.op(Op::LoadConst, 1, a.value(y));
  auto yes = a.label();
  auto no = a.label();
  // The comparison carries no targets of its own. They come from the Branch that follows it, so
  // nothing may be put between the two.
  a.op(op, 0, 1, 3);
  a.op(Op::Branch, 4, yes, no);
  a.bind(yes);
  a.op(Op::LoadSmallInt, 2, 1);
  a.op(Op::Return, 2, 1);
  a.bind(no);
  a.op(Op::LoadSmallInt, 2, 0);
  a.op(Op::Return, 2, 1);
  return int_of(t->run(a));
}

TEST_F(OperatorTest, FusedComparisons) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Any s = make_string_cstr("abc");
  Any other = new_instance(static_cast<Class*>(new_script_class().object));
  struct Case {
    Op op;
    Any x, y;
    int32_t want;
  };
  // BranchEq compares numbers by value across types, while BranchSame also wants the same type: 1
  // and 1.0f are equal but not the same. A NaN on either side makes a comparison false, even
  // against itself.
  const Case cases[] = {
      {Op::BranchEq, make_int(1), make_float(1.0f), 1},
      {Op::BranchEq, make_float(0.0f), make_float(-0.0f), 1},
      {Op::BranchEq, make_float(nan), make_float(nan), 0},
      {Op::BranchEq, make_int(2), make_int(3), 0},
      {Op::BranchEq, s, s, 1},
      // No op_eq and not identical: false, quietly.
      {Op::BranchEq, other, make_int(1), 0},
      {Op::BranchSame, make_int(1), make_float(1.0f), 0},
      {Op::BranchSame, make_int(7), make_int(7), 1},
      {Op::BranchLt, make_int(-1), make_int(0), 1},
      {Op::BranchLt, make_int(1), make_float(1.5f), 1},
      {Op::BranchLt, make_float(nan), make_int(1), 0},
      {Op::BranchLt, make_int(1), make_float(nan), 0},
      {Op::BranchLt, make_int(3), make_int(3), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(branch(this, c.op, c.x, c.y), c.want) << opcode_name(static_cast<uint32_t>(c.op));
    EXPECT_EQ(pending(), "");
  }
}

TEST_F(OperatorTest, BranchIsTestsInstances) {
  Any cls = new_script_class();
  Any sub = new_script_class();
  // The instance belongs to the subclass, so the first check passes only if inherited classes are
  // searched.
  static_cast<Class*>(sub.object)->inherit_checked(static_cast<Class*>(cls.object));
  Any instance = new_instance(static_cast<Class*>(sub.object));
  EXPECT_EQ(branch(this, Op::BranchIs, instance, cls), 1);
  EXPECT_EQ(branch(this, Op::BranchIs, make_int(1), cls), 0);
  EXPECT_EQ(branch(this, Op::BranchIs, make_int(1), builtin_class(&reg::Float)->value()), 1)
      << "Int inherits Float";
}

TEST_F(OperatorTest, SlowPathSendsTheOperatorMethod) {
  // A class whose op_add answers its argument times 10, and whose
  // op_add_assign answers 77.
  Any cls = new_script_class();
  Class* c = static_cast<Class*>(cls.object);
  // Register 0 of the native frame is the argument, not the receiver: 4 gives 40.
  c->define_member(string_from_id(ID_OP_ADD), native([](VirtualMachine* vm) {
                     vm->return_result(make_int(vm->register_base[0].i * 10));
                   }));
  c->define_member(string_from_id(ID_OP_ADD_ASSIGN),
                   native([](VirtualMachine* vm) { vm->return_result(make_int(77)); }));
  Any x = new_instance(c);
  for (int assign = 0; assign < 2; ++assign) {
    Assembler a;
    a.fun(0, 0);
    a.op(Op::LoadConst, 0, a.value(x));
    a.op(Op::LoadSmallInt, 1, 4);
    // The assign flag is the only difference between the two rounds, so it alone picks the method
    // that is sent.
    a.op(Op::Add, 2, 0, 1, 3, assign);
    a.op(Op::Return, 2, 1);
    EXPECT_EQ(int_of(run(a)), assign ? 77 : 40);
  }
  // Without the member: KRE1015 naming the class and the operator.
  Assembler a;
  a.fun(0, 0);
  a.op(Op::LoadConst, 0, a.value(x));
  a.op(Op::LoadSmallInt, 1, 4);
  a.op(Op::Sub, 2, 0, 1, 3, 0);
  a.op(Op::Return, 2, 1);
  run(a);
  EXPECT_EQ(pending(), "KRE1015");
  // The class was given no name, so only the end of the member's name is compared.
  EXPECT_NE(pending_message().find("::op_sub"), std::string::npos) << pending_message();
}

TEST_F(OperatorTest, AnyForwardsAnOperatorWithTheArgumentsClassAsKey) {
  // The forwarders sit on Any, so a class without a plain op_add still finds one by inheritance.
  // It then sends the member keyed by the class of the argument.
  define_operator_forwarders(builtin_class(&reg::Any));
  // The class has only op_eq#Int and op_add#Int.
  Any cls = new_script_class();
  Class* c = static_cast<Class*>(cls.object);
  // A known name lets the last check compare the whole member name, key included.
  c->set_name(intern_cstr("Probe"));
  Any int_class = builtin_class(&reg::Int)->value();
  c->define_member(string_from_id(ID_OP_EQ),
                   native([](VirtualMachine* vm) { vm->return_result(make_bool(vm->register_base[0].i == 3)); }),
                   int_class);
  // The third argument is the key, which makes this op_add#Int: 5 gives 105.
  c->define_member(string_from_id(ID_OP_ADD),
                   native([](VirtualMachine* vm) { vm->return_result(make_int(vm->register_base[0].i + 100)); }),
                   int_class);
  Any x = new_instance(c);
  EXPECT_EQ(branch(this, Op::BranchEq, x, make_int(3)), 1);
  EXPECT_EQ(branch(this, Op::BranchEq, x, make_int(4)), 0);
  // A Float argument finds no op_eq#Float: quietly false.
  EXPECT_EQ(branch(this, Op::BranchEq, x, make_float(3.0f)), 0);
  EXPECT_EQ(pending(), "");
  Assembler a;
  a.fun(0, 0);
  a.op(Op::LoadConst, 0, a.value(x));
  a.op(Op::LoadSmallInt, 1, 5);
  a.op(Op::Add, 2, 0, 1, 3, 0);
  a.op(Op::Return, 2, 1);
  EXPECT_EQ(int_of(run(a)), 105);
  // Not quiet, the missing keyed member is named with its key.
  Assembler b;
  // A new assembler is needed because the first one's code has already been run.
  b.fun(0, 0);
  b.op(Op::LoadConst, 0, b.value(x));
  b.op(Op::LoadSmallInt, 1, 5);
  b.op(Op::Mul, 2, 0, 1, 3, 0);
  b.op(Op::Return, 2, 1);
  run(b);
  EXPECT_EQ(pending(), "KRE1015");
  EXPECT_NE(pending_message().find("Probe::op_mul#Int"), std::string::npos) << pending_message();
}

TEST_F(OperatorTest, IndexingFastPaths) {
  Any array = new_array();
  for (int i = 0; i < 3; ++i) array_push(static_cast<Array*>(array.object), make_int(10 + i));
  Any map = Map::new_map();
  as_map(map)->insert(make_int(5), make_int(50));
  struct Case {
    Any container;
    int32_t index;
    int32_t want;
    const char* error;
  };
  // A negative index counts from the end of an array, so -1 in three elements is element 2, which
  // holds 12. Index 3 is one past the end and raises. For a map the number is a key, not a
  // position. The expected value of the failing case is never compared.
  const Case cases[] = {{array, 0, 10, ""},
                        {array, -1, 12, ""},
                        {array, 3, -999999, "KRE1020"},
                        {map, 5, 50, ""}};
  for (const Case& c : cases) {
    Assembler a;
    a.fun(0, 0);
    a.op(Op::LoadConst, 0, a.value(c.container));
    a.op(Op::LoadSmallInt, 1, c.index);
    a.op(Op::At, 2, 0, 1, 3);
    a.op(Op::Return, 2, 1);
    Any r = run(a);
    EXPECT_EQ(pending(), c.error) << c.index;
    if (!*c.error) {
      EXPECT_EQ(int_of(r), c.want) << c.index;
    }
    // Clears the expected error so that it is not still pending when the next case runs.
    take_pending_exception();
  }
  // SetAt stores into both, by the element rule for arrays.
  Assembler a;
  a.fun(0, 0);
  a.op(Op::LoadConst, 0, a.value(array));
  a.op(Op::LoadSmallInt, 1, -1);
  a.op(Op::LoadSmallInt, 2, 99);
  a.op(Op::SetAt, 0, 1, 2, 4);
  // Only the container is reloaded; the index -1 and the value 99 stay in their registers for the
  // second store.
  a.op(Op::LoadConst, 0, a.value(map));
  a.op(Op::SetAt, 0, 1, 2, 4);
  a.op(Op::Return, 0, 0);
  run(a);
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(int_of(array_get(static_cast<Array*>(array.object), 2)), 99);
  // In the map -1 is an ordinary key, so the store adds an entry instead of changing the one under
  // 5.
  EXPECT_EQ(int_of(*as_map(map)->op_at(make_int(-1))), 99);
}

TEST_F(OperatorTest, AtOnAMapSubclassSendsOpAt) {
  Any sub = new_script_class();
  Class* c = static_cast<Class*>(sub.object);
  c->inherit_checked(builtin_class(&reg::Map));
  c->define_member(string_from_id(ID_OP_AT),
                   native([](VirtualMachine* vm) { vm->return_result(make_int(123)); }));
  // A Map whose class is the subclass.
  Any m = Map::new_map();
  // The object is still laid out as a Map and only its class changes. At must therefore look at
  // the class before it reads the map directly, or the override would be skipped.
  assign_ptr(static_cast<Base*>(m.object)->klass, c);
  Assembler a;
  a.fun(0, 0);
  a.op(Op::LoadConst, 0, a.value(m));
  // The map is empty, so 123 can come only from the op_at method.
  a.op(Op::LoadSmallInt, 1, 0);
  a.op(Op::At, 2, 0, 1, 3);
  a.op(Op::Return, 2, 1);
  EXPECT_EQ(int_of(run(a)), 123);
}

}  // namespace
}  // namespace kelo::test

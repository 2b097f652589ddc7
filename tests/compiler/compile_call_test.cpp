// Calls, sends and member reads: the instruction each form chooses, the
// argument area (ordered values, name/value pairs, a spread value), names
// computed at run time and secondary keys; and calls run with ordered and
// named arguments.
#include "tests/compiler/compile_fixture.h"

namespace kelo::test {
namespace {

class CompileCallTest : public CompileTest {};

TEST_F(CompileCallTest, EachFormChoosesItsInstruction) {
  // Parameters live in registers: o is -1 when alone, o and a second
  // parameter are -2 and -1.  Identifier 6 is m in each of these codes.
  struct Case {
    const char* source;
    const char* instructions;
  };
  const Case cases[] = {
      // A property read as a value, and sends as statements and values.
      {"f: fun(o) { x: o.m; };", "GetProperty 0 6 -1 1; Return 0 0"},
      {"f: fun(o) { o.m(); };", "Send 0 0 -1 6 0 0 0; Return 0 0"},
      {"f: fun(o) { o.m(5); };", "LoadSmallInt 0 5; SetProperty 6 -1 0; Return 0 0"},
      {"f: fun(o) { x: o.m(5); };", "LoadSmallInt 1 5; Send 0 1 -1 6 0 1 1; Return 0 0"},
      // Quiet sends and named arguments take the full form.
      {"f: fun(o) { o.?m(5); };", "LoadSmallInt 0 5; SendFull 0 0 -1 6 0 0 1 0 16"},
      {"f: fun(o) { o.m(5, k: 1); };",
       "LoadSmallInt 0 5; LoadConst 1 1; LoadSmallInt 2 1; SendFull 0 0 -1 6 0 0 1 1 0"},
      // A name computed at run time: the expression, to_s, intern, flag 4.
      {"f: fun(o, n) { o.(n)(1); };",
       "Move 0 -1; GetProperty 0 8 0 1; GetProperty 0 9 0 1; LoadSmallInt 1 1; "
       "SendFull 0 0 -2 0 0 1 1 0 4"},
      // A secondary key: its register and flag 8.
      {"f: fun(o, k) { o.m#k(1); };", "LoadSmallInt 0 1; SendFull 0 0 -2 8 -1 0 1 0 8"},
      // Calls: the plain form, and the full one for a spread argument.
      {"f: fun(g) { g(1); };", "LoadSmallInt 0 1; Call 0 0 -1 0 1; Return 0 0"},
      {"f: fun(g, a) { g(1, ...a); };", "LoadSmallInt 0 1; Move 1 -1; CallFull 0 0 -2 0 0 1 0 1"},
      // Member reads.
      {"f: fun(o) { x: o::m; };", "GetMember 0 -1 6; Return 0 0"},
      {"f: fun(o) { x: o::?m; };", "GetMemberFull 0 -1 6 0 16; Return 0 0"},
      // Parentheses read the property and call its value; without them m
      // is sent.
      {"f: fun(o, x) { (o.m)(x); };", "GetProperty 0 8 -2 1; Move 1 -1; Call 0 0 0 1 1"},
      {"f: fun(o, x) { y: o.m(x); };", "Move 1 -1; Send 0 1 -2 8 0 1 1"},
      // Two values wanted from one send.
      {"f: fun(o) { a, b: o.m(); };", "Send 0 2 -3 6 0 2 0; Move -2 0; Move -1 1"},
  };
  for (const Case& c : cases) {
    std::string l = listing_of(c.source);
    EXPECT_TRUE(has_run(l, c.instructions)) << c.source << "\n  " << l;
    EXPECT_EQ(pending(), "") << c.source << ": " << take_message();
  }
}

TEST_F(CompileCallTest, AnOrderedArgumentAfterANamedOneIsAnError) {
  EXPECT_FALSE(is_code(compile_text("g: 1; g(a: 1, 2);")));
  std::string m = take_message();
  EXPECT_TRUE(has_run(m, "test:1:KCE1005")) << m;
  EXPECT_TRUE(is_code(compile_text("g: 1; g(2, a: 1);")));
  EXPECT_FALSE(is_code(compile_text("o: 1; o.m(a: 1, 2);")));
  EXPECT_TRUE(has_run(take_message(), "KCE1005"));
}

TEST_F(CompileCallTest, CallsBindOrderedAndNamedArguments) {
  struct Case {
    const char* source;
    int32_t result;
  };
  const Case cases[] = {
      {"f: fun(a, b) { return a * 10 + b; }; return f(1, 2);", 12},
      {"f: fun(a, b: 2) { return a * 10 + b; }; return f(1, b: 5);", 15},
      {"f: fun(a, b: 2) { return a * 10 + b; }; return f(3);", 32},
      {"f: fun() { return fun(x) { return x + 1; }; }; return f()(4);", 5},
      {"f: fun(a, b) { return a - b; }; return f(b: 1, a: 10);", 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int_of(run_text(c.source)), c.result) << c.source << "\n  " << listing_of(c.source);
    EXPECT_EQ(pending(), "") << c.source << ": " << take_message();
  }
}

}  // namespace
}  // namespace kelo::test

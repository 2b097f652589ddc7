// Function literals: the FunInfo record, defaults computed at each call
// that needs them, instance-variable parameters, the accessor shortcuts,
// labels kept per function, and the parameter errors.
#include "tests/compiler/compile_fixture.h"

namespace kelo::test {
namespace {

class CompileFunTest : public CompileTest {
 protected:
  // FunInfo 1 (the first literal) of the compiled source.
  Code::FunInfo first_fun(const std::string& source) {
    Any code = compile_text(source);
    EXPECT_TRUE(is_code(code)) << source << ": " << take_message();
    if (!is_code(code) || as_code(code)->fun_count() < 2) return Code::FunInfo{};
    code_value_ = code;
    return *as_code(code)->fun_info(1);
  }
};

TEST_F(CompileFunTest, TheRecordCarriesCountsKindFlagsAndName) {
  Code::FunInfo f = first_fun("f: fun(a, b: 1) { c: a; return c + b; };");
  EXPECT_EQ(f.min_args, 1);
  EXPECT_EQ(f.max_args, 2);
  EXPECT_EQ(f.scope.kind, 3);
  EXPECT_EQ(f.scope.flags, 0);
  EXPECT_EQ(f.scope.variable_count, 2);
  EXPECT_EQ(f.format_word, 256);
  // The entry is right after the NewFunction that opens the code.
  EXPECT_EQ(f.scope.position, 3u);
  EXPECT_EQ(text_of(code()->identifier(f.name)), "f");
  EXPECT_EQ(text_of(code()->identifier(f.scope.first_name)), "a");
  EXPECT_EQ(text_of(code()->identifier(f.scope.first_name + 1)), "b");

  f = first_fun("f: fun(a, ...rest) { return rest; };");
  EXPECT_EQ(f.scope.flags & SCOPE_FLAG_VARIADIC, SCOPE_FLAG_VARIADIC);
  EXPECT_EQ(f.max_args, 1);
  f = first_fun("m: method() { };");
  EXPECT_EQ(f.scope.kind, 5);
  // A function reading a local of the function around it links its frame.
  f = first_fun("f: fun() { x: 1; return fun() { return x; }; };");
  Code::FunInfo inner = *code()->fun_info(2);
  EXPECT_EQ(inner.scope.flags & SCOPE_FLAG_LINKED, SCOPE_FLAG_LINKED);
  EXPECT_EQ(code()->fun_info(1)->scope.flags & SCOPE_FLAG_LINKED, 0);
}

TEST_F(CompileFunTest, ParameterErrors) {
  EXPECT_FALSE(is_code(compile_text("f: fun(1) { };")));
  EXPECT_TRUE(has_run(take_message(), "KCE1004"));
  EXPECT_FALSE(is_code(compile_text("f: fun(a: 1, b) { };")));
  EXPECT_TRUE(has_run(take_message(), "KCE1005"));
}

TEST_F(CompileFunTest, CallsRunDefaultsBodiesAndNestedLabels) {
  struct Case {
    const char* source;
    int32_t result;
  };
  const Case cases[] = {
      // The default runs at each call that leaves the argument out or
      // passes undefined, not when the literal is evaluated.
      {"n: 0; d: fun() { n += 1; return 5; }; f: fun(a: d()) { return a; }; "
       "f(); f(undefined); f(3); return n;",
       2},
      {"f: fun(a: 4) { return a; }; return f() * 10 + f(2);", 42},
      // Two nested literals each patch their own jumps.
      {"f: fun(c) { g: fun(a) { if (a) { return 1; }; return 2; }; "
       "if (c) { return g(c) * 10; }; return g(c); }; return f(true) + f(false);",
       12},
      {"f: fun(x) { return fun(y) { return x * y; }; }; return f(6)(7);", 42},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int_of(run_text(c.source)), c.result) << c.source << "\n  " << listing_of(c.source);
    EXPECT_EQ(pending(), "") << c.source << ": " << take_message();
  }
  // A body that ends without return returns no values.
  EXPECT_TRUE(run_text("f: fun() { x: 1; }; return f();").is_undefined());
  EXPECT_EQ(pending(), "");
}

TEST_F(CompileFunTest, AccessorShortcutsAndInstanceVariableParameters) {
  struct Case {
    const char* source;
    const char* instructions;
  };
  const Case cases[] = {
      // Setter and getter shortcuts: one NewIvarAccessor each.
      {"C: class { _x; s: fun(x) { _x = x; } }", "NewIvarAccessor 1 1 0 0"},
      {"C: class { _x; s: fun(y) { _x = y; } }", "NewIvarAccessor 1 1 0 0"},
      {"C: class { _x; g: fun() { return _x; } }", "NewIvarAccessor 1 0 0 0"},
      // A setter whose value is not its parameter is an ordinary function.
      {"C: class { _x; t: fun(y) { _x = z; } }", "NewFunction 1 1 "},
      // _x parameters assign the instance variable, after the defaults.
      {"C: class { _x; m: fun(_x) { } }", "NewFunction 1 1 @19; StoreIvar -1 0 0; Return 0 0"},
      {"C: class { _x; n: fun(_x: 5) { } }",
       "BranchUndefined -1 @"},
      {"C: class { _x; n: fun(_x: 5) { } }", "LoadSmallInt -1 5; StoreIvar -1 0 0; Return 0 0"},
  };
  for (const Case& c : cases) {
    std::string l = listing_of(c.source);
    EXPECT_TRUE(has_run(l, c.instructions)) << c.source << "\n  " << l;
    EXPECT_EQ(pending(), "") << c.source << ": " << take_message();
  }
  // The generated setter (its assignment not in a block) takes the
  // accessor too.
  std::string l = listing_of("C: class { public _y; }");
  EXPECT_TRUE(has_run(l, "NewIvarAccessor 1 0 0 0") && has_run(l, "NewIvarAccessor 1 1 0 0")) << l;
  EXPECT_FALSE(has_run(l, "NewFunction")) << l;
}

}  // namespace
}  // namespace kelo::test

// Compiled snippets run on the machine: the results of the assignment,
// condition and scope forms, among them the mended ones.
#include "tests/compiler/compile_fixture.h"

#include <string>

namespace kelo::test {
namespace {

struct RunCase {
  const char* source;
  int32_t result;
};

class CodegenRunTest : public CompileTest {
 protected:
  void expect_results(const std::vector<RunCase>& cases) {
    for (const RunCase& c : cases) {
      Any r = run_text(c.source);
      std::string pending = take_message();
      EXPECT_EQ(int_of(r), c.result) << c.source << "\n" << pending;
    }
  }
};

TEST_F(CodegenRunTest, ValuesBuiltFromTheVariableTheyReplace) {
  expect_results({
      {"{ x: 1; x = [x, 2]; return x[0]; }", 1},
      {"{ i: 1; c: true; i = c ? i + 1 : 0; return i; }", 2},
      {"{ a: 5; b: 1; a = b && a; return a; }", 5},
      {"{ a: 0; b: 1; a = b || a; return a; }", 1},
      {"{ x: 3; x = -[x][0]; return x; }", -3},
      {"{ x: 1; x += 2; x *= 3; return x; }", 9},
      {"x: 1; { x: x + 1; return x; }", 2},
  });
}

TEST_F(CodegenRunTest, ErasedBlockDefinitionsStayLocal) {
  expect_results({
      {"x: 1; if (true) { x: 5; }; return x;", 1},
      {"{ x: 1; { x: 5; } return x; }", 1},
      {"x: 1; { x, y: 5, 6; } return x;", 1},
      {"x: 0; { y: 1; x = y + 1; } return x;", 2},
  });
}

// Scopes with many names (the generated sources below have 16 to 30 in
// one scope) find them by hash: unused block variables dropped between
// used ones, inner definitions over outer names, a function's names over
// the top level's, class members and duplicates.
TEST_F(CodegenRunTest, ManyNamesInOneScope) {
  auto names = [](const char* prefix, int count, const char* between = "; ") {
    std::string out;
    for (int i = 0; i < count; ++i)
      out += prefix + std::to_string(i) + ": " + std::to_string(i) + between;
    return out;
  };
  struct Case {
    std::string source;
    int32_t result;
  };
  const Case cases[] = {
      {"{ " + names("v", 20) + "return v3 + v17; }", 20},
      {"{ " + names("a", 16) + "{ a7: a7 + 100; a15 = a7; } return a15 + a0; }", 107},
      {names("t", 30) + "f: fun() { " + names("t", 14) + "t5 = 100; return t5 + t29 + t13; }; "
       "return f() + t5;",
       147},
      {names("t", 30) + "f: fun(t3) { " + names("u", 14) + "return |k| t3 * k + u13 + t29; }; "
       "return f(2)(10);",
       62},
      {"class C { " + names("m", 16) + "method get() { return m15 + m2; } } return C().get();", 17},
      {"if (true) { " + names("b", 20) + "x: 0; for (i: 0; i < 3; i++) { x += b19; } return x + b1; }",
       58},
  };
  for (const Case& c : cases) {
    Any r = run_text(c.source.c_str());
    std::string pending = take_message();
    EXPECT_EQ(int_of(r), c.result) << c.source << "\n" << pending;
  }
  // A name declared twice among many is still found twice.
  run_text((names("d", 20) + "d13: 1; return 0;").c_str());
  EXPECT_NE(take_message().find("KCE1026"), std::string::npos);
}

TEST_F(CodegenRunTest, MultipleAssignmentAndDefinition) {
  expect_results({
      {"a: 1; b: 2; a, b = b, a; return a * 10 + b;", 21},
      {"{ a: 1; b: 2; a, b = b, a; return a * 10 + b; }", 21},
      {"{ a, b: 3, 4; return a * 10 + b; }", 34},
      {"a, b: 3, 4, 5; return a;", 3},
      {"{ a: 1; b: 2; x, y: (a, b); return x * 10 + y; }", 12},
      {"v: [1, 2]; i: 1; x: 5; v[i] += x; return v[1] * 10 + x;", 75},
      // The setter runs above every value still to be stored.
      {"class C { _a: 0; method set_a(v) { _a = v + 100; } } o: C(); x: 0; o.a, x = 1, 2; "
       "return x;",
       2},
  });
}

TEST_F(CodegenRunTest, IncrementsAndOuterVariables) {
  expect_results({
      {"x: 0; x++; x++; x--; return x;", 1},
      {"f: fun () { x: 0; g: fun () { x++; }; g(); g(); return x; }; return f();", 2},
      {"n: 0; f: fun () { return once n + 1; }; n = 10; r: f(); n = 20; return r * 100 + f();",
       1111},
  });
}

TEST_F(CodegenRunTest, ConditionsAndLogicalValues) {
  expect_results({
      {"return 0 && 7;", 7},
      {"return null || 5;", 5},
      {"n: 0; f: fun () { n = 1; }; r: false && f(); return n;", 0},
      {"x: 3 < 4; return x ? 1 : 2;", 1},
      {"x: 3 >= 4; return x ? 1 : 2;", 2},
      {"return 9 catch (e) e;", 9},
      {"f: fun () { throw 7; }; return f() catch (e) 42;", 42},
      // A loop condition holding a scope is compiled at both ends of the loop.
      {"i: 0; while ((i catch (e) 0) < 3) { i++; } return i;", 3},
      {"m: [1: 2]; return m[1];", 2},
  });
}

}  // namespace
}  // namespace kelo::test

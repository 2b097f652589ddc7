// Control flow compiled from source and run: if with literal conditions
// and definitions, loops with their tails and first_step, labelled break
// and continue, try with catch and finally (the finally parts a jump
// leaves), return, throw, switch and assert.
#include "tests/compiler/compile_fixture.h"

namespace kelo::test {
namespace {

struct RunCase {
  const char* source;
  int32_t result;
};

class CompileControlTest : public CompileTest {
 protected:
  void expect_results(const std::vector<RunCase>& cases) {
    for (const RunCase& c : cases) {
      Any r = run_text(c.source);
      EXPECT_EQ(int_of(r), c.result) << c.source << "\n  " << listing_of(c.source);
      EXPECT_EQ(pending(), "") << c.source << ": " << take_message();
    }
  }
  // The error codes a source that does not compile records, in order.
  std::string compile_errors(const std::string& source) {
    Any code = compile_text(source);
    EXPECT_FALSE(is_code(code)) << source;
    std::string message = take_message();
    std::string out;
    for (size_t at = message.find("KCE"); at != std::string::npos;
         at = message.find("KCE", at + 7)) {
      if (!out.empty()) out += " ";
      out += message.substr(at, 7);
    }
    return out;
  }
};

TEST_F(CompileControlTest, IfFoldsLiteralConditionsAndTestsTheRest) {
  struct Case {
    const char* condition;
    bool tested;     // a Branch is compiled
    bool then_part;  // the then part is compiled
  };
  const Case cases[] = {
      {"true", false, true},  {"0", false, true},    {"\"s\"", false, true},
      {"null", false, false}, {"false", false, false}, {"undefined", true, true},
      {"x", true, true},
  };
  for (const Case& c : cases) {
    std::string source = std::string("x: 1; if (") + c.condition + ") { y: 11; } else { y: 22; };";
    std::string l = listing_of(source);
    EXPECT_EQ(has_run(l, "Branch "), c.tested) << source << "\n  " << l;
    EXPECT_EQ(has_run(l, "LoadSmallInt -1 11") || has_run(l, "LoadSmallInt 0 11"), c.then_part)
        << source << "\n  " << l;
    EXPECT_EQ(has_run(l, "22"), c.tested || !c.then_part) << source << "\n  " << l;
  }
}

TEST_F(CompileControlTest, IfWithADefinitionTestsTheStatementsOwnVariable) {
  expect_results({
      {"f: fun() { return 3; }; if (x: f()) { return x + 1; }; return 0;", 4},
      // Not used by the statement: the value is tested directly and the
      // enclosing x keeps its value.
      {"x: 5; g: fun() { return null; }; if (x: g()) { return 1; }; return x;", 5},
      {"x: 5; if (x: 0) { return x + 1; } else { return 0; }", 1},
  });
}

TEST_F(CompileControlTest, LoopsTestBeforeTheFirstPassAndRunTheirTails) {
  expect_results({
      {"s: 0; i: 0; while (i < 3) { s += 10; i += 1; }; return s;", 30},
      // The first test fails: the else tail, then the nobreak tail.
      {"s: 0; while (false) { s += 1; } else { s += 100; }; return s;", 100},
      {"s: 0; i: 0; while (i < 2) { i += 1; } nobreak { s = i * 7; }; return s;", 14},
      // break skips both tails.
      {"s: 0; while (true) { break; } nobreak { s = 1; }; return s;", 0},
      {"s: 0; for (i: 0; i < 5; i += 1) { if (i == 3) { break; }; s += i; }; return s;", 3},
      {"s: 0; for (i: 0; i < 5; i += 1) { if (i % 2 == 0) { continue; }; s += i; }; return s;",
       4},
  });
}

TEST_F(CompileControlTest, FirstStepIsTrueInTheFirstPassOnly) {
  expect_results({
      {"n: 0; for (i: 0; i < 3; i += 1) { if (first_step) { n += 100; } else { n += 1; } };"
       " return n;",
       102},
      // The inner loop does not use first_step: it stores nothing into the
      // outer loop's variable.
      {"n: 0; for (i: 0; i < 2; i += 1) { for (j: 0; j < 2; j += 1) { }; "
       "if (first_step) { n += 10; } }; return n;",
       10},
  });
  // A loop that does not read first_step gets no stores of it.
  std::string l = listing_of("i: 0; while (i < 3) { i += 1; };");
  EXPECT_FALSE(has_run(l, "LoadSpecial -1 3")) << l;
}

TEST_F(CompileControlTest, LaterLoopTestsBranchStraightToTheBody) {
  std::string l = listing_of("i: 0; while (i < 3) { i += 1; };");
  // Both tests branch to the body's first instruction; no Jump closes the
  // loop.
  EXPECT_FALSE(has_run(l, "Jump")) << l;
  size_t first = l.find("Branch 0 @");
  size_t second = l.find("Branch 0 @", first + 1);
  ASSERT_NE(second, std::string::npos) << l;
  EXPECT_EQ(l.substr(first, 16), l.substr(second, 16)) << l;
}

TEST_F(CompileControlTest, LabelledBreakLeavesBothLoops) {
  expect_results({
      {"n: 0; outer: for (i: 0; i < 3; i += 1) { for (j: 0; j < 3; j += 1) { "
       "if (j == 1) { break outer; }; n += 1; } }; return n;",
       1},
      {"n: 0; outer: for (i: 0; i < 3; i += 1) { for (j: 0; j < 3; j += 1) { "
       "if (j == 1) { continue outer; }; n += 1; } }; return n;",
       3},
  });
  EXPECT_EQ(compile_errors("for (;;) { break nowhere; };"), "KCE1006");
  EXPECT_EQ(compile_errors("break;"), "KCE1006");
  // A loop outside a function literal is not reached from inside it.
  EXPECT_EQ(compile_errors("while (true) { f: fun() { break; }; break; };"), "KCE1006");
}

TEST_F(CompileControlTest, JumpsOutOfTryRunTheFinallyPartOnce) {
  expect_results({
      {"n: 0; f: fun() { for (i: 0; i < 3; i += 1) { try { return 1; } finally { n += 1; } } };"
       " f(); return n;",
       1},
      {"n: 0; f: fun() { try { throw 1; } catch (e) { return 2; } finally { n += 10; } };"
       " return f() + n;",
       12},
      {"n: 0; for (i: 0; i < 3; i += 1) { try { continue; } finally { n += 1; } }; return n;", 3},
  });
}

TEST_F(CompileControlTest, ReturnValuesSurviveTheFinallyPart) {
  // The finally part compiles its statements over the temporaries that hold
  // the values being returned.
  expect_results({
      {"f: fun() { try { return 7; } finally { [9, 9]; } }; return f();", 7},
      {"f: fun() { try { return 7, 8; } finally { [9, 9]; } }; a, b: f(); return a * 10 + b;",
       78},
  });
}

TEST_F(CompileControlTest, BreakRunsAFinallyPartStandingAtTheLoopsDepth) {
  // The loop body is the try statement itself, so its record sits at the
  // loop scope's own depth.
  expect_results({
      {"s: 0; while (true) try { break; } finally { s = 5; }; return s;", 5},
      {"s: 0; for (i: 0; i < 3; i += 1) try { continue; } finally { s += 1; }; return s;", 3},
  });
}

TEST_F(CompileControlTest, JumpsOutOfACatchBodyLeaveTheValueStackAsItWas) {
  const char* sources[] = {
      "f: fun() { for (i: 0; i < 4; i += 1) { try { throw 1; } catch (e) { continue; } }; "
      "return 0; }; return f();",
      "f: fun() { for (i: 0; i < 4; i += 1) { try { throw 1; } catch (e) { break; } }; "
      "return 0; }; return f();",
      "f: fun() { try { throw 1; } catch (e) { return 0; } }; g: fun() { f(); f(); return f(); };"
      " return g();",
      "f: fun() { try { try { throw 1; } catch (e) { throw 2; } } catch (e) { return 0; } };"
      " return f();",
  };
  for (const char* s : sources) {
    uint32_t before = vm()->value_stack.size();
    Any r = run_text(s);
    EXPECT_EQ(int_of(r), 0) << s;
    EXPECT_EQ(pending(), "") << s << ": " << take_message();
    EXPECT_EQ(vm()->value_stack.size(), before) << s;
  }
}

TEST_F(CompileControlTest, ThrowBuildsItsValueAboveTheTarget) {
  std::string l = listing_of("throw [1, 2];");
  EXPECT_TRUE(has_run(l, "NewArray 0; LoadSmallInt 1 1; ArrayPush 0 1; LoadSmallInt 1 2; "
                         "ArrayPush 0 1; Push 0; Throw"))
      << l;
  Any r = run_text("try { throw 4; } catch (e) { return 1; }; return 0;");
  EXPECT_EQ(int_of(r), 1);
}

TEST_F(CompileControlTest, ReturnCountsAndLimits) {
  expect_results({{"f: fun() { return 1, 2; }; a, b: f(); return a + b;", 3}});
  std::string values = "0";
  for (int i = 1; i < 256; ++i) values += ", 0";
  // Registers run out before the count does: the misfits are reported.
  std::string errors = compile_errors("f: fun() { return " + values + "; };");
  EXPECT_TRUE(has_run(errors, "KCE1027")) << errors;
}

TEST_F(CompileControlTest, SwitchEvaluatesItsCasesOnceAndFallsToTheDefault) {
  expect_results({
      {"f: fun(v) { switch (v) { case (1) { return 10; } case (2, 3) { return 20; } "
       "default { return 30; } }; return 0; }; return f(1) + f(3) + f(9);",
       60},
      {"f: fun(v) { switch (v) { case (1) { return 10; } }; return 5; }; return f(2);", 5},
      // The case values are evaluated the first time the statement runs only.
      {"n: 0; k: fun() { n += 1; return 1; }; f: fun(v) { switch (v) { case (k()) { } }; };"
       " f(1); f(1); f(2); return n;",
       1},
      {"switch (x: 2) { case (2) { return x * 4; } }; return 0;", 8},
  });
  // A case with two values compiles its body once.
  std::string l = listing_of("switch (1) { case (1, 2) { x: 77; } };");
  EXPECT_EQ(l.find("77"), l.rfind("77")) << l;
}

TEST_F(CompileControlTest, AssertIsSkippedWithoutDebugging) {
  expect_results({{"n: 0; f: fun() { n = 1; return 1; }; assert f() == 2, \"m\"; return n;", 0}});
}

TEST_F(CompileControlTest, AssertReportsTheComparedValues) {
  DebuggingOn on;
  // The message ends with the values around the operator and the message;
  // the source text before it is the parser's.
  auto ends_with = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  run_text("assert 1 == 2, \"m\"; return 0;");
  EXPECT_EQ(pending_class(), "AssertionFailed");
  std::string m = take_message();
  EXPECT_TRUE(ends_with(m, " : ![1 == 2] : m") && has_run(m, "1 == 2")) << m;
  run_text("x: 3; assert x < 2; return 0;");
  m = take_message();
  EXPECT_TRUE(ends_with(m, " : ![3 <  2] : ") && has_run(m, "x < 2")) << m;
  run_text("x: null; assert x, \"no x\"; return 0;");
  m = take_message();
  EXPECT_TRUE(ends_with(m, " : no x") && has_run(m, "x")) << m;
  EXPECT_EQ(int_of(run_text("x: 3; assert x == 3; return x;")), 3);
  EXPECT_EQ(compile_errors("assert (1 < 2) == true;"), "KCE1025");
}

}  // namespace
}  // namespace kelo::test

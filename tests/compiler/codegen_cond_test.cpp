// Conditions as fused compare-and-branch instructions, comparisons as
// values, the short-circuit and conditional operators, the catch operator
// and the guards KCE1025 and KCE1029.
#include "tests/compiler/codegen_test_support.h"

namespace kelo::test {
namespace {

// Compiles "{ a: 1; b: 2; a; b; <condition>; }" with the last statement as a
// condition whose true label is placed before a LineMark and whose false
// label before a LeaveScope.
std::string condition_listing(const std::string& condition, std::string* errors = nullptr) {
  GeneratorHarness h;
  h.begin("{ a: 1; b: 2; a; b; " + condition + "; }");
  CodeGenerator& g = h.gen;
  Any block = h.statement(0);
  Any statements = tree_child(block, 0);
  g.enter_block_scope(h.tree);
  g.enter_block_scope(block);
  // Compiles the two definitions and the reads of a and b. The reads matter: an unused block
  // variable is dropped, which would shift the registers in conditions that mention just one of
  // them.
  for (uint32_t i = 0; i < 4; ++i) g.compile_stmt(tree_child(statements, i));
  int32_t t = g.new_label();
  int32_t f = g.new_label();
  g.compile_condition(tree_child(statements, 4), t, f, 0);
  // The two marks take one code unit each, so the true label is the position of LineMark and the
  // false label the one after it.
  g.place_label(t);
  g.put_line_mark();
  g.place_label(f);
  g.put_leave_scope();
  g.leave_block_scope(block);
  g.leave_block_scope(h.tree);
  h.finish();
  if (errors) *errors = h.errors();
  std::string text = h.listing_text();
  const std::string prefix = "LoadSmallInt -2 1; LoadSmallInt -1 2; Move 0 -2; Move 0 -1; ";
  // The prefix is cut off so that cases list just the condition. If it does not match, the whole
  // listing is returned and the failure shows it.
  return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}

// Branch names its true target first and its false target second. The prefix takes 8 units,
// BranchLt 2 and Branch 3, so for a < b LineMark is at 13 and LeaveScope at 14. There is no
// separate greater-than form: a > b swaps the operands, and a >= b is a < b with the targets
// exchanged.
TEST_F(CodegenTest, ConditionsBranchOnFusedCompares) {
  struct Case {
    const char* condition;
    const char* listing;
  };
  const Case cases[] = {
      {"a < b", "BranchLt -2 -1 1; Branch 0 @13 @14; LineMark; LeaveScope"},
      {"a > b", "BranchLt -1 -2 1; Branch 0 @13 @14; LineMark; LeaveScope"},
      {"a >= b", "BranchLt -2 -1 1; Branch 0 @14 @13; LineMark; LeaveScope"},
      {"a !is b", "BranchIs -2 -1 1; Branch 0 @14 @13; LineMark; LeaveScope"},
      {"a", "Branch -2 @11 @12; LineMark; LeaveScope"},
      // A logical not exchanges the targets; no Not is put.
      {"!a", "Branch -2 @12 @11; LineMark; LeaveScope"},
      {"a < 3", "LoadSmallInt 1 3; BranchLt -2 1 2; Branch 0 @15 @16; LineMark; LeaveScope"},
  };
  for (const Case& c : cases) {
    std::string errors;
    EXPECT_EQ(condition_listing(c.condition, &errors), c.listing) << c.condition;
    EXPECT_EQ(errors, "") << c.condition;
  }
}

// KCE1025 is reported when a comparison used as a value has another comparison as its left
// operand, with or without parentheses; the same chain as an if condition passes. KCE1029 is
// reported for a bare & as a condition or as the left operand of && or ||. As the right operand of
// && it is accepted, and so is comparing its result explicitly.
TEST_F(CodegenTest, ComparisonGuards) {
  struct Case {
    const char* source;
    const char* codes;
  };
  const Case cases[] = {
      {"x: a < b < c;", "KCE1025"},
      {"x: (a < b) == c;", "KCE1025"},
      {"x: a < b;", ""},
      {"if (a < b < c) { }", ""},
      {"if (a & 1) { }", "KCE1029"},
      {"x: a & 1 && b;", "KCE1029"},
      {"x: a & 1 || b;", "KCE1029"},
      {"x: b && a & 1;", ""},
      {"if ((a & 1) != 0) { }", ""},
  };
  for (const Case& c : cases) {
    GeneratorHarness h;
    h.compile_source(c.source);
    EXPECT_EQ(h.errors(), c.codes) << c.source << "\n" << h.listing_text();
  }
}

// The new variable x is register -1, and results are built there directly, since nothing reads it
// earlier. For a && b, a is copied to -1 and tested: a truthy value goes on to @9, where b
// replaces it, and a falsy one skips to @11 with a still in place. LoadSpecial 3 is true and 2 is
// false.
TEST_F(CodegenTest, ValuesOfComparisonsAndLogicalOperators) {
  struct Case {
    const char* source;
    const char* listing;
  };
  const Case cases[] = {
      {"{ a: 1; b: 2; x: a < b; x; }",
       "LoadSmallInt -3 1; LoadSmallInt -2 2; BranchLt -3 -2 1; Branch 0 @9 @13; "
       "LoadSpecial -1 3; Jump @15; LoadSpecial -1 2; Move 0 -1"},
      // && keeps a falsy left operand, || a truthy one.
      {"{ a: 1; b: 2; x: a && b; x; }",
       "LoadSmallInt -3 1; LoadSmallInt -2 2; Move -1 -3; Branch -1 @9 @11; Move -1 -2; "
       "Move 0 -1"},
      {"{ a: 1; b: 2; x: a || b; x; }",
       "LoadSmallInt -3 1; LoadSmallInt -2 2; Move -1 -3; Branch -1 @11 @9; Move -1 -2; "
       "Move 0 -1"},
      // The condition of ?: is computed as a value.
      {"{ a: 1; b: 2; x: a ? b : 3; x; }",
       "LoadSmallInt -3 1; LoadSmallInt -2 2; Move -1 -3; Branch -1 @9 @13; Move -1 -2; "
       "Jump @15; LoadSmallInt -1 3; Move 0 -1"},
  };
  for (const Case& c : cases) {
    GeneratorHarness h;
    h.compile_source(c.source);
    EXPECT_EQ(h.listing_text(), c.listing) << c.source;
    EXPECT_EQ(h.errors(), "") << c.source;
  }
}

// On the normal path x goes straight into y, register -2. On the catch path the popped value lands
// in e, register -1, and the handler's result reaches y through Push 0 and Pop -2.
TEST_F(CodegenTest, CatchOperator) {
  GeneratorHarness h;
  h.compile_source("{ x: 1; y: x catch (e) e; y; }");
  EXPECT_EQ(h.errors(), "");
  EXPECT_EQ(h.listing_text(),
            "LoadSmallInt -3 1; EnterTry 0; Move -2 -3; LeaveTry; Pop 0; Move -1 0; Pop 0; "
            "Move 0 -1; Push 0; Pop -2; Move 0 -2");
  Code* c = h.gen.code_object();
  ASSERT_EQ(c->try_count(), 1u);
  // The handler starts at unit 7, just after LeaveTry. Equal finally and end positions mean that
  // the finally part is empty.
  EXPECT_EQ(c->try_info(0)->catch_position, 7u);
  EXPECT_EQ(c->try_info(0)->finally_position, 15u);
  EXPECT_EQ(c->try_info(0)->end_position, 15u);
}

}  // namespace
}  // namespace kelo::test

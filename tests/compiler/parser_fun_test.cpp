// Function literals, class bodies and the block-call expansion.
#include "tests/compiler/parser_test_support.h"

namespace kelo::test {
namespace {

// Feeds short sources to the parser and compares the resulting trees, as text, and the recorded
// error codes with expected values. Most tests hand a table of rows to expect_parses, which parses
// each source on its own executor. The block-call tests go further and walk the nodes with
// tree_child, because the expansion puts the loop deep inside and shares a node that text alone
// cannot show. Rows with error codes still expect a tree, so they fix what recovery builds as well
// as what it reports.
TEST_F(ParserTest, FunctionLiterals) {
  // The number in a fun node tells the form: 3 for fun and dofun, 4 for the bar form, 5 for
  // method, 6 for fiber. After it come the parameters, the rest name and the body. An expression
  // body becomes a return of a list, a braced one a scope. "||" gives null parameters, while "| |"
  // gives an empty list.
  expect_parses({
      {"x = fun(a, b: 1, ...r) a + b",
       "(assign (lvar x) (fun 3 (list (list (lvar a) null) (list (lvar b) (number 1))) r "
       "(return (list (add (lvar a) (lvar b))))))",
       ""},
      {"x = fun 1, 2", "(assign (lvar x) (fun 3 null null (return (list (number 1) (number 2)))))", ""},
      {"x = method(a,) {}", "(assign (lvar x) (fun 5 (list (list (lvar a) null)) null (scope (list))))", ""},
      {"x = fiber {}", "(assign (lvar x) (fun 6 null null (scope (list))))", ""},
      {"f = |x| x * 2",
       "(assign (lvar f) (fun 4 (list (list (lvar x) null)) null (return (list (mul (lvar x) (number 2))))))",
       ""},
      {"f = |a, b,| {}",
       "(assign (lvar f) (fun 4 (list (list (lvar a) null) (list (lvar b) null)) null (scope (list))))", ""},
      {"f = || 1", "(assign (lvar f) (fun 4 null null (return (list (number 1)))))", ""},
      {"f = | | 1", "(assign (lvar f) (fun 4 (list) null (return (list (number 1)))))", ""},
      {"dofun{ a; }", "(call (fun 3 null null (scope (list (lvar a)))) null null)", ""},
      {"f = fun(...) 1", "(assign (lvar f) (fun 3 (list) null (return (list (number 1)))))", "KCE1001"},
      {"f = fun(a 1", "(assign (lvar f) (fun 3 (list (list (lvar a) null)) null (return (list))))",
       "KCE1002"},
      {"f = |a 1", "(assign (lvar f) (fun 4 (list (list (lvar a) null)) null (return (list))))",
       "KCE1002"},
  });
}

TEST_F(ParserTest, DefinitionStatements) {
  // A definition wraps the same fun or class node a literal would give, with the name as the
  // define's first child. In "fun(a) a" the parentheses are spent on the name, so the parameters
  // are null rather than a list holding a.
  expect_parses({
      {"fun f(a) {}", "(define (lvar f) (fun 3 (list (list (lvar a) null)) null (scope (list))))", ""},
      {"method a.b() 1",
       "(define (send (lvar a) b null) (fun 5 (list) null (return (list (number 1)))))", ""},
      {"fiber g 1", "(define (lvar g) (fun 6 null null (return (list (number 1)))))", ""},
      // The keyword always begins a definition: (a) is the name.
      {"fun(a) a", "(define (lvar a) (fun 3 null null (return (list (lvar a)))))", ""},
      {"class(Base){ }", "(define (lvar Base) (class 1 null (list)))", ""},
      {"singleton S { a: 1; }",
       "(define (lvar S) (class 2 null (list (class_member null a null (number 1)))))", ""},
      {"class a::B {}", "(define (member (lvar a) B null) (class 1 null (list)))", ""},
  });
}

TEST_F(ParserTest, ClassBodies) {
  // The first child of a class_member is its access: 0 for "+" or public, 1 for "#" or protected,
  // 2 for "-" or private, null when unmarked. A leading "_" makes a class_ivar whose name drops
  // the underscore, so "_x: 0" stores x. The third child holds what follows "#" after a name, as
  // Int in op_add#Int.
  expect_parses({
      {"x = class(Base){ _x: 0; + foo: 1; - bar(){} method baz(){} }",
       "(assign (lvar x) (class 1 (list (lvar Base)) (list (class_ivar null x (number 0)) "
       "(class_member 0 foo null (number 1)) (class_member 2 bar null (fun 5 (list) null (scope (list)))) "
       "(class_member null baz null (fun 5 (list) null (scope (list)))))))",
       ""},
      {"class C(A, B) { public a: 1; protected b: 2; private c: 3; # d: 4; }",
       "(define (lvar C) (class 1 (list (lvar A) (lvar B)) (list (class_member 0 a null (number 1)) "
       "(class_member 1 b null (number 2)) (class_member 2 c null (number 3)) "
       "(class_member 1 d null (number 4)))))",
       ""},
      {"class C { op_add#Int(x) x; fun f {} fiber g {} _y; }",
       "(define (lvar C) (class 1 null (list (class_member null op_add (lvar Int) "
       "(fun 5 (list (list (lvar x) null)) null (return (list (lvar x))))) "
       "(class_member null f null (fun 3 null null (scope (list)))) "
       "(class_member null g null (fun 6 null null (scope (list)))) (class_ivar null y null))))",
       ""},
      {"class C { class D {} singleton E(D) {} }",
       "(define (lvar C) (class 1 null (list (class_member null D null (class 1 null (list))) "
       "(class_member null E null (class 2 (list (lvar D)) (list))))))",
       ""},
      // A stray "_" is consumed and reported; the member loop goes on.
      {"class C { _ + a: 1; }", "(define (lvar C) (class 1 null (list (class_member 0 a null (number 1)))))",
       "KCE1001"},
      {"class C { _ }", "(define (lvar C) (class 1 null (list)))", "KCE1001"},
      {"class C { method (){} }",
       "(define (lvar C) (class 1 null (list (class_member null null null (fun 5 (list) null (scope (list)))))))",
       "KCE1001"},
      {"class C { a: }", "(define (lvar C) (class 1 null (list (class_member null a null null))))",
       "KCE1001 KCE1002 KCE1002"},
      {"class C a: 1", "(define (lvar C) (class 1 null (list)))", "KCE1002 KCE1002 KCE1002"},
  });
}

TEST_F(ParserTest, BlockCallExpansion) {
  // No parameters are written, so the target after iterator defaults to it.
  Parsed p = parse_text("a.each{ print(it); }");
  EXPECT_EQ(p.codes(), "");
  // The loop runs while iterator is true and takes its next values from block_next in the step.
  // The catch part rethrows e unless block_catch answers true, and block_break sits in the finally
  // part, so it also runs when the body throws.
  EXPECT_EQ(p.tree,
            "(scope (? (mdefine (? (lvar iterator) (lvar it)) "
            "(list (send (send (lvar a) each null) block_first null))) "
            "(try (for null null (lvar iterator) "
            "(massign (? (lvar iterator) (lvar it)) (list (send (lvar iterator) block_next null))) "
            "(scope (list (call (lvar print) (list (list null (lvar it))) null))) null null) e "
            "(if (not (call (send_q (lvar iterator) block_catch null) (list (list null (lvar e))) null)) "
            "(throw (lvar e)) null) "
            "(send_q (lvar iterator) block_break null))))");

  // The target list is one node shared by the definition and the step.
  Any scope = parse_first_statement("a.each{ |k, v,| }");
  // Child 0 of the scope is the untagged pair of the definition and the try.
  Any define = tree_child(tree_child(scope, 0), 0);
  // From that pair the path goes to the try, its loop, and the loop's child 3, the step.
  Any step = tree_child(tree_child(tree_child(tree_child(scope, 0), 1), 0), 3);
  EXPECT_EQ(tree_text(tree_child(define, 0)), "(? (lvar iterator) (lvar k) (lvar v))");
  // Equal text would also pass for two separate copies, so the values themselves are compared.
  EXPECT_TRUE(Any::raw_eq(tree_child(define, 0), tree_child(step, 0)));
}

TEST_F(ParserTest, BlockCallForms) {
  struct Form {
    const char* source;
    // The body's tree is part of this text too, between the label and the else part.
    const char* loop_head;  // the loop's label and its else and nobreak parts
    const char* codes;
  };
  const Form forms[] = {
      {"a.each{ |x| }", "null (scope (list)) null null", ""},
      {"outer: a.each{ |x| break outer; }", "outer (scope (list (break outer))) null null", ""},
      {"f(1){ } else g;", "null (scope (list)) (lvar g) null", ""},
      {"f{ } nobreak { g; }", "null (scope (list)) null (scope (list (lvar g)))", ""},
      {"f{ |x }", "null (scope (list)) null null", "KCE1002 KCE1002"},
  };
  for (const Form& f : forms) {
    Parsed p = parse_text(f.source);
    EXPECT_EQ(p.codes(), f.codes) << f.source;
    // Parsed keeps text alone, so the source is parsed again to reach the nodes.
    Any scope = parse_first_statement(f.source);
    Any loop = tree_child(tree_child(tree_child(scope, 0), 1), 0);
    // Child 0 is the label; 4, 5 and 6 are the body, else and nobreak parts.
    std::string head = tree_text(tree_child(loop, 0)) + " " + tree_text(tree_child(loop, 4)) + " " +
                       tree_text(tree_child(loop, 5)) + " " + tree_text(tree_child(loop, 6));
    EXPECT_EQ(head, f.loop_head) << f.source;
  }
  // The block call's callee: f(1) is the called expression.
  Parsed p = parse_text("f(1){ }");
  // A substring is enough here, since the full expansion is compared in the test above.
  EXPECT_NE(p.tree.find("(list (send (call (lvar f) (list (list null (number 1))) null) block_first null))"),
            std::string::npos)
      << p.tree;
}

}  // namespace
}  // namespace kelo::test

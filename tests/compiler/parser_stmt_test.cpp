// Statements, statement ends, error recording and recovery.
#include "tests/compiler/parser_test_support.h"

#include "kelo/compiler/tree_node.h"
#include "kelo/object/string.h"

namespace kelo::test {
namespace {

// Checks statements from source text to tree, and the errors and recovery that go with them.
// Tables cover the ordinary forms, while separate tests look at message texts, line numbers, the
// limit on recorded errors and the one-statement eval mode. Several expected trees depend on one
// recovery rule: a failed expect records its error and consumes the token it found. Reading a row
// with a missing ";" therefore means asking which token was lost and what the parser sees next.
TEST_F(ParserTest, AssignmentsAndDefinitions) {
  // Prefix and postfix steps give the same node, so the tree does not tell x++ from ++x. Several
  // targets turn "=" into massign and ":" into mdefine; a target list with neither stays a plain
  // list and is reported.
  expect_parses({
      {"x = 1", "(assign (lvar x) (number 1))", ""},
      {"a: 1", "(define (lvar a) (number 1))", ""},
      {"a.b: 1", "(define (send (lvar a) b null) (number 1))", ""},
      {"a[0] = b", "(assign (at (lvar a) (number 0)) (lvar b))", ""},
      {"x++", "(inc (lvar x))", ""},
      {"x--", "(dec (lvar x))", ""},
      {"++x", "(inc (lvar x))", ""},
      {"--a.b", "(dec (send (lvar a) b null))", ""},
      {"a, b = b, a", "(massign (list (lvar a) (lvar b)) (list (lvar b) (lvar a)))", ""},
      {"a, b : 1, 2", "(mdefine (list (lvar a) (lvar b)) (list (number 1) (number 2)))", ""},
      {"a, b;", "(list (lvar a) (lvar b))", "KCE1001"},
      {"x =", "(assign (lvar x) null)", "KCE1001"},
  });
  // Pairs of operator and lower-case tag name; each is tried as "x OP 2" below.
  const char* compound[][2] = {
      {"+=", "add_assign"}, {"-=", "sub_assign"}, {"~=", "cat_assign"},
      {"*=", "mul_assign"}, {"/=", "div_assign"}, {"%=", "mod_assign"},
      {"&=", "and_assign"}, {"|=", "or_assign"},  {"^=", "xor_assign"},
      {"<<=", "shl_assign"}, {">>=", "shr_assign"}, {">>>=", "ushr_assign"},
  };
  for (auto& c : compound) {
    Parsed p = parse_text(std::string("x ") + c[0] + " 2");
    EXPECT_EQ(p.tree, std::string("(") + c[1] + " (lvar x) (number 2))") << c[0];
    EXPECT_EQ(p.codes(), "") << c[0];
  }
}

TEST_F(ParserTest, ControlStatements) {
  // Both loop forms share the for node: label, start, condition, step, body, else, nobreak. A
  // while leaves start and step null. In "if (c) x else y" the missing ";" uses up else, so y
  // becomes a statement of its own. In "{ a; b }" it uses up "}", and the block then misses its
  // end too, giving two errors. A second default replaces the first.
  expect_parses({
      {"if (c) {x;} else {y;}", "(if (lvar c) (scope (list (lvar x))) (scope (list (lvar y))))", ""},
      // A statement before else still owes its ";".
      {"if (c) x else y", "(if (lvar c) (lvar x) null) ; (lvar y)", "KCE1002"},
      {"if (c) x; else y;", "(if (lvar c) (lvar x) (lvar y))", ""},
      {"if (c) { x; }", "(if (lvar c) (scope (list (lvar x))) null)", ""},
      {"if (v: f()) v", "(if (define (lvar v) (call (lvar f) (list) null)) (lvar v) null)", ""},
      {"for (i: 0; i < 3; i++) s",
       "(for null (define (lvar i) (number 0)) (lt (lvar i) (number 3)) (inc (lvar i)) (lvar s) null null)",
       ""},
      {"for (;;) {}", "(for null null null null (scope (list)) null null)", ""},
      {"while (c) s", "(for null null (lvar c) null (lvar s) null null)", ""},
      {"while (c) s; else t", "(for null null (lvar c) null (lvar s) (lvar t) null)", ""},
      {"while (c) s; nobreak t", "(for null null (lvar c) null (lvar s) null (lvar t))", ""},
      {"lbl: while (c) s", "(for lbl null (lvar c) null (lvar s) null null)", ""},
      {"lbl: for (;;) {}", "(for lbl null null null (scope (list)) null null)", ""},
      {"break", "(break null)", ""},
      {"break outer", "(break outer)", ""},
      {"continue outer;", "(continue outer)", ""},
      {"return", "(return (list))", ""},
      {"return a, b", "(return (list (lvar a) (lvar b)))", ""},
      {"throw e", "(throw (lvar e))", ""},
      {"throw", "(throw null)", "KCE1001"},
      {"try {s;} catch(e) {t;} finally {u;}",
       "(try (scope (list (lvar s))) e (scope (list (lvar t))) (scope (list (lvar u))))", ""},
      {"try {s;}", "(try (scope (list (lvar s))) null null null)", ""},
      {"try {s;} finally u", "(try (scope (list (lvar s))) null null (lvar u))", ""},
      {"try {s;} catch() {}", "(try (scope (list (lvar s))) null (scope (list)) null)", "KCE1001"},
      {"switch (x) { case (1, 2) s1; default s2; }",
       "(switch (lvar x) (list (list (list (number 1) (number 2)) (lvar s1))) (lvar s2))", ""},
      {"switch (x) { default a; default b; }", "(switch (lvar x) (list) (lvar b))", ""},
      {"switch (v: f) { case (1) {} }",
       "(switch (define (lvar v) (lvar f)) (list (list (list (number 1)) (scope (list)))) null)", ""},
      {"{ a; b; }", "(scope (list (lvar a) (lvar b)))", ""},
      {"{ a; b }", "(scope (list (lvar a) (lvar b)))", "KCE1002 KCE1002"},
      {";", "(null)", ""},
      {"a; ; b", "(lvar a) ; (null) ; (lvar b)", ""},
  });
}

TEST_F(ParserTest, AssertKeepsItsSourceText) {
  // The kept text starts right after the keyword, so it has the leading space, and it runs through
  // the token that ends the condition, here ";".
  Any s = parse_first_statement("assert x == 1;");
  EXPECT_EQ(tree_text(s), "(assert (eq (lvar x) (number 1)) (string 0  x == 1;) null)");
  // With a message the comma ends the text, and the message is the third child.
  s = parse_first_statement("assert x, \"m\"\n");
  EXPECT_EQ(tree_text(s), "(assert (lvar x) (string 0  x,) (string 0 m))");
  // Without a condition there is no text to keep either, and all three children are null.
  s = parse_first_statement("assert;");
  EXPECT_EQ(tree_text(s), "(assert null null null)");
  s = parse_first_statement("assert x,;");
  EXPECT_EQ(tree_text(s), "(assert (lvar x) (string 0  x,) null)");
  // An assert inside the expression of another takes its own text without
  // losing the outer one's.
  s = parse_first_statement("assert (dofun{ assert y; }) == 1;");
  EXPECT_EQ(tree_text(s),
            "(assert (eq (call (fun 3 null null (scope (list (assert (lvar y) (string 0  y;) null)))) "
            "null null) (number 1)) (string 0  (dofun{ assert y; }) == 1;) null)");
}

TEST_F(ParserTest, StatementEnds) {
  // In "x = 1 y = 2" the failed expect takes y, which leaves "= 2"; that begins no statement,
  // hence the second error and the end of the list. In "a = 1 b" the lost token is the last one,
  // so a single error remains.
  expect_parses({
      // The last statement needs no ";", nor does one that ends with "}".
      {"a = 1; b = 2", "(assign (lvar a) (number 1)) ; (assign (lvar b) (number 2))", ""},
      {"f = fun() {} g = 1",
       "(assign (lvar f) (fun 3 (list) null (scope (list)))) ; (assign (lvar g) (number 1))", ""},
      {"class A {} b = 1",
       "(define (lvar A) (class 1 null (list))) ; (assign (lvar b) (number 1))", ""},
      // One error at the stray "}", and the rest is not parsed.
      {"x = 1; } y = 2", "(assign (lvar x) (number 1))", "KCE1001"},
      // The "}" is consumed by the failed expect; the next statement is parsed.
      {"x = 1 } y = 2", "(assign (lvar x) (number 1)) ; (assign (lvar y) (number 2))", "KCE1002"},
      {"x = 1 y = 2", "(assign (lvar x) (number 1))", "KCE1002 KCE1001"},
      // A statement ended by the end of the source needs the end token, not
      // just the end of the characters.
      {"a = 1 b", "(assign (lvar a) (number 1))", "KCE1002"},
      // Loops and block calls owe no ";" of their own after an inner
      // statement that took one.
      {"outer: while (c) x++; y = 1;",
       "(for outer null (lvar c) null (inc (lvar x)) null null) ; (assign (lvar y) (number 1))", ""},
      {"while (c) x++; y = 1;",
       "(for null null (lvar c) null (inc (lvar x)) null null) ; (assign (lvar y) (number 1))", ""},
      // A name and a colon with nothing after them.
      {"x: ;", "null ; (null)", "KCE1001"},
      // A stray else ends the statement list.
      {"else x", "", "KCE1001"},
  });
  Parsed p = parse_text("x = 1 } y = 2");
  ASSERT_EQ(p.errors.size(), 1u);
  // The message must name both the expected token and the one found in its place.
  EXPECT_NE(p.errors[0].find("';'を期待しましたが'}'"), std::string::npos) << p.errors[0];
  p = parse_text("x = 1 y = 2");
  ASSERT_EQ(p.errors.size(), 2u);
  EXPECT_NE(p.errors[0].find("';'を期待しましたが'y'"), std::string::npos) << p.errors[0];
  // The inner x++ takes the ";" in both sources, so the block call around it must not ask for
  // another.
  for (const char* source : {"outer: a.each{ } else x++; y = 1;", "a.each{ } nobreak x++; y = 1;"}) {
    p = parse_text(source);
    EXPECT_EQ(p.codes(), "") << source;
    // The leading separator shows that y = 1 is a statement of its own and not part of the block
    // call.
    EXPECT_NE(p.tree.find(" ; (assign (lvar y) (number 1))"), std::string::npos) << source;
  }
}

// A node carries the line where its last child ended; lists and blocks the
// line where they began.
TEST_F(ParserTest, NodesCarryTheirLines) {
  Any executor = parse_to_executor("a = 1;\nb = fun() {\n\nc;\n};\n", false);
  Any toplevel = to_executor(executor)->tree_back();
  Any statements = tree_child(toplevel, 0);
  Any second = tree_child(statements, 1);
  EXPECT_EQ(to_tree_node(toplevel)->line, 1);
  EXPECT_EQ(to_tree_node(tree_child(statements, 0))->line, 1);
  EXPECT_EQ(tree_text(second), "(assign (lvar b) (fun 3 (list) null (scope (list (lvar c)))))");
  // Child 1 of the assignment is the fun node, whose child 3 is the body.
  Any body = tree_child(tree_child(second, 1), 3);
  EXPECT_EQ(to_tree_node(body)->line, 2);
  EXPECT_EQ(to_tree_node(tree_child(tree_child(body, 0), 0))->line, 4);
  EXPECT_EQ(to_tree_node(tree_child(second, 1))->line, 5);
}

TEST_F(ParserTest, ErrorsCarryNameAndLine) {
  Parsed p = parse_text("a = 1;\n\nb = (2\n");
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_EQ(p.errors[0].substr(0, 15), "test:4:KCE1002:") << p.errors[0];
}

// Every fault is recorded in turn and parsing goes on; at most ten are kept.
TEST_F(ParserTest, RecoveryRecordsEachFaultUpToTen) {
  Parsed p = parse_text("a = 1 }\nb = f(1 2)\nc = 3");
  // The first error is "}" in place of ";". In "f(1 2)" the 2 is taken in place of ")", and the
  // real ")" is then taken in place of ";", which makes three.
  EXPECT_EQ(p.codes(), "KCE1002 KCE1002 KCE1002");
  EXPECT_NE(p.tree.find("(assign (lvar c) (number 3))"), std::string::npos) << p.tree;

  std::string many;
  // Each line holds one fault, so the number of an error equals its line.
  for (int i = 0; i < 12; ++i) many += "x = 1 }\n";
  p = parse_text(many);
  EXPECT_EQ(p.errors.size(), 10u);
  EXPECT_EQ(p.errors[9].substr(0, 8), "test:10:") << p.errors[9];
}

TEST_F(ParserTest, EvalReadsOneStatement) {
  // The stray ")" lies in the second statement, so an error here would mean that eval read too
  // far.
  Parsed p = parse_text("x: 1; y = )", true);
  // For eval the result is the statement itself, not a node holding a statement list.
  EXPECT_EQ(p.tree, "(define (lvar x) (number 1))");
  EXPECT_EQ(p.codes(), "");
  Any executor = new_stream_executor(new_string_stream(make_string("} x", 3)), KELO_NAME("test"));
  Parser parser;
  // A source that begins with "}" gives false, and the refusal leaves no error behind.
  EXPECT_FALSE(parser.parse_eval(executor));
  EXPECT_EQ(to_executor(executor)->error_count(), 0u);
}

}  // namespace
}  // namespace kelo::test

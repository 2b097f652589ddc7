// Expressions: precedence, associativity, the spacing rule, terms and
// postfix forms.
#include "tests/compiler/parser_test_support.h"


namespace kelo::test {
namespace {

// One row of a table: the source text and the exact printed tree it must give. In the printed form
// a node is its tag followed by its children in brackets, and an absent child prints as null, so
// the tree text pins both grouping and child order.
struct TreeCase {
  const char* source;
  const char* tree;
};

// Runs rows that must parse without any error. Rows are independent: a mismatch is recorded with
// its source text and the loop goes on, so one run shows every broken row.
void expect_trees(const std::vector<TreeCase>& cases) {
  for (const TreeCase& c : cases) {
    Parsed p = parse_text(c.source);
    EXPECT_EQ(p.tree, c.tree) << "source: " << c.source;
    // The tree alone does not prove a clean parse: the parser can report an error and still build
    // the expected tree, as the KCE1028 rows of the spacing test show.
    EXPECT_EQ(p.codes(), "") << "source: " << c.source;
  }
}

// Each row mixes operators so that a wrong binding strength or direction changes the nesting. For
// example a-b-c must give (sub (sub a b) c); grouping from the right would put the inner sub
// second. A range binds tighter than +, so a..b + 1 adds 1 to the range and not to its upper end,
// and a catch after a conditional belongs to the last branch only.
TEST_F(ParserTest, PrecedenceAndAssociativity) {
  expect_trees({
      {"1+2*3", "(add (number 1) (mul (number 2) (number 3)))"},
      {"a-b-c", "(sub (sub (lvar a) (lvar b)) (lvar c))"},
      {"a < b < c", "(lt (lt (lvar a) (lvar b)) (lvar c))"},
      {"a || b && c", "(oror (lvar a) (andand (lvar b) (lvar c)))"},
      {"a && b || c", "(oror (andand (lvar a) (lvar b)) (lvar c))"},
      {"a | b ^ c & d", "(or (lvar a) (xor (lvar b) (and (lvar c) (lvar d))))"},
      {"a == b << c", "(eq (lvar a) (shl (lvar b) (lvar c)))"},
      {"a << b + c", "(shl (lvar a) (add (lvar b) (lvar c)))"},
      {"a + b % c", "(add (lvar a) (mod (lvar b) (lvar c)))"},
      {"a ~ b / c", "(cat (lvar a) (div (lvar b) (lvar c)))"},
      {"-a.b", "(neg (send (lvar a) b null))"},
      {"!a == b", "(eq (not (lvar a)) (lvar b))"},
      {"~a + +b", "(add (com (lvar a)) (pos (lvar b)))"},
      {"a..b + 1", "(add (range 0 (lvar a) (lvar b)) (number 1))"},
      {"f(x)[i].y", "(send (at (call (lvar f) (list (list null (lvar x))) null) (lvar i)) y null)"},
      {"a ? b : c ? d : e", "(q (lvar a) (lvar b) (q (lvar c) (lvar d) (lvar e)))"},
      {"a || b ? c : d", "(q (oror (lvar a) (lvar b)) (lvar c) (lvar d))"},
      {"x catch(e) y", "(catch (lvar x) e (lvar y))"},
      {"a ? b : c catch(e) d", "(q (lvar a) (lvar b) (catch (lvar c) e (lvar d)))"},
  });
}

// The number in a range node tells which ends carry a <: 1 for the right end, 2 for the left,
// added together. So a..b gives 0, a..<b gives 1, a<..b gives 2 and a<..<b gives 3.
TEST_F(ParserTest, EveryBinaryOperatorMakesItsNode) {
  expect_trees({
      {"a >>> b", "(ushr (lvar a) (lvar b))"},   {"a >> b", "(shr (lvar a) (lvar b))"},
      {"a != b", "(ne (lvar a) (lvar b))"},      {"a <= b", "(le (lvar a) (lvar b))"},
      {"a > b", "(gt (lvar a) (lvar b))"},       {"a >= b", "(ge (lvar a) (lvar b))"},
      {"a === b", "(raweq (lvar a) (lvar b))"},  {"a !== b", "(rawne (lvar a) (lvar b))"},
      {"a in b", "(in (lvar a) (lvar b))"},      {"a !in b", "(nin (lvar a) (lvar b))"},
      {"a is b", "(is (lvar a) (lvar b))"},      {"a !is b", "(nis (lvar a) (lvar b))"},
      {"a..b", "(range 0 (lvar a) (lvar b))"},   {"a..<b", "(range 1 (lvar a) (lvar b))"},
      {"a<..b", "(range 2 (lvar a) (lvar b))"},  {"a<..<b", "(range 3 (lvar a) (lvar b))"},
      {"a.?b", "(send_q (lvar a) b null)"},      {"a::b", "(member (lvar a) b null)"},
      {"a::?b", "(member_q (lvar a) b null)"},
  });
}

// Spacing never changes the grouping, except after once; it only decides whether KCE1028 is
// reported. An operator written tight may not take an operand built by a spaced one. In a * b+c
// the tight + has the spaced product as its left side, which is an error, while in a + b*c the
// spaced + holds a tight product, which is fine.
TEST_F(ParserTest, SpacingRule) {
  struct Case {
    const char* source;
    const char* tree;
    const char* codes;
  };
  const Case cases[] = {
      {"a+b * c", "(add (lvar a) (mul (lvar b) (lvar c)))", "KCE1028"},
      {"a * b+c", "(add (mul (lvar a) (lvar b)) (lvar c))", "KCE1028"},
      {"a + b*c", "(add (lvar a) (mul (lvar b) (lvar c)))", ""},
      {"a+b*c", "(add (lvar a) (mul (lvar b) (lvar c)))", ""},
      {"a + b * c", "(add (lvar a) (mul (lvar b) (lvar c)))", ""},
      {"- a*b", "(mul (neg (lvar a)) (lvar b))", "KCE1028"},
      {"-a*b", "(mul (neg (lvar a)) (lvar b))", ""},
      {"a+b .c", "(add (lvar a) (send (lvar b) c null))", "KCE1028"},
      {"a - b-c", "(sub (sub (lvar a) (lvar b)) (lvar c))", "KCE1028"},
      {"a-b - c", "(sub (sub (lvar a) (lvar b)) (lvar c))", ""},
      {"a && b||c", "(oror (andand (lvar a) (lvar b)) (lvar c))", "KCE1028"},
      // once binds loosely when whitespace follows it, tightly otherwise.
      {"once a + b", "(once (add (lvar a) (lvar b)))", ""},
      {"once a+b", "(once (add (lvar a) (lvar b)))", ""},
      {"once(a)+b", "(add (once (lvar a)) (lvar b))", ""},
      {"once(a).b", "(send (once (lvar a)) b null)", ""},
  };
  for (const Case& c : cases) {
    Parsed p = parse_text(c.source);
    EXPECT_EQ(p.tree, c.tree) << "source: " << c.source;
    EXPECT_EQ(p.codes(), c.codes) << "source: " << c.source;
  }
}

// Brackets have several meanings: () is undefined, (a, b) is a values list, and (a) leaves no
// node, yet (a.b) keeps a bracket node around the send. A % starts a string where a term is
// expected and is the modulo operator after an operand; inside %( ) balanced brackets belong to
// the text.
TEST_F(ParserTest, Terms) {
  expect_trees({
      {"1", "(number 1)"},
      {"1.5", "(number 1.5)"},
      {"null", "(null)"},
      {"undefined", "(undefined)"},
      {"true", "(true)"},
      {"false", "(false)"},
      {"callee", "(callee)"},
      {"this", "(this)"},
      {"_x", "(ivar x)"},
      {"\"ab\"", "(string 0 ab)"},
      {"\"a\" ~ \"b\"", "(cat (string 0 a) (string 0 b))"},
      {"%(a(b)c)", "(string 0 a(b)c)"},
      {"%t{x}", "(string 1 x)"},
      {"%f<y>", "(string 2 y)"},
      {"%!z!", "(string 0 z)"},
      {"a % b", "(mod (lvar a) (lvar b))"},
      {"yield a, b", "(yield (list (lvar a) (lvar b)))"},
      {"yield", "(yield (list))"},
      {"(a, b)", "(values (list (lvar a) (lvar b)))"},
      {"(a.b)", "(bracket (send (lvar a) b null))"},
      {"(a.?b)", "(send_q (lvar a) b null)"},
      {"(a)", "(lvar a)"},
      {"()", "(undefined)"},
      {"[1, 2,]", "(array (list (number 1) (number 2)))"},
      {"[a: 1]", "(map (list (list (lvar a) (number 1))))"},
      {"[a: 1, b: 2,]", "(map (list (list (lvar a) (number 1)) (list (lvar b) (number 2))))"},
      {"[]", "(array)"},
      {"[:]", "(map)"},
  });
}

// A call holds the callee, a list of arguments and the spread argument or null. Each entry of the
// list is a pair of name and value, with a null name for a positional argument. After a dot,
// keywords such as if and class are plain member names, and #C fills the third child of the send.
TEST_F(ParserTest, PostfixForms) {
  expect_trees({
      {"f(1, x: 2, ...r)",
       "(call (lvar f) (list (list null (number 1)) (list (lvar x) (number 2))) (lvar r))"},
      {"f()", "(call (lvar f) (list) null)"},
      {"f(a,)", "(call (lvar f) (list (list null (lvar a))) null)"},
      {"f(...r,)", "(call (lvar f) (list) (lvar r))"},
      {"x[]", "(send (lvar x) op_to_array null)"},
      {"x[:]", "(send (lvar x) op_to_map null)"},
      {"x[i + 1]", "(at (lvar x) (add (lvar i) (number 1)))"},
      {"a.b#C", "(send (lvar a) b (lvar C))"},
      {"a.b#C.d", "(send (send (lvar a) b (lvar C)) d null)"},
      {"a.(n)", "(send (lvar a) (lvar n) null)"},
      {"a.if", "(send (lvar a) if null)"},
      {"a.class", "(send (lvar a) class null)"},
      // A term closed by a brace takes member steps only.
      {"x = fun() {}.call", "(assign (lvar x) (send (fun 3 (list) null (scope (list))) call null))"},
  });
}

TEST_F(ParserTest, ExpressionErrors) {
  struct Case {
    const char* source;
    const char* codes;
    const char* message;  // a part of the first error text, or ""
  };
  // The codes are compared as a whole, in order, so follow-up errors count too: a ? b c reports
  // the missing colon and then a missing expression. A change in error recovery shows up here even
  // when the first error stays the same.
  const Case cases[] = {
      {"a.;", "KCE1002", "'i'を期待しましたが';'"},
      {"a.1", "KCE1002", "';'を期待しましたが'<number>'"},  // .1 is a number
      {"a.+", "KCE1002", "'i'を期待しましたが'+'"},
      {"f(1", "KCE1002", "')'を期待しましたが'<end of stream>'"},
      {"f(1 2)", "KCE1002 KCE1002", "')'を期待しましたが'<number>'"},
      {"x[1", "KCE1002", "']'を期待しましたが'<end of stream>'"},
      {"(a if", "KCE1002", "')'を期待しましたが'<keyword>'"},
      {"(a b", "KCE1002", "')'を期待しましたが'b'"},
      {"a ? b c", "KCE1002 KCE1001", "':'を期待しましたが'c'"},
      {"a +", "KCE1001", ""},
      {"%w...w", "KCE1017", ""},
      {"x = %", "KCE1017 KCE1011", ""},
      {"x = \"abc", "KCE1011", ""},
      {"x catch y", "KCE1002 KCE1001 KCE1002 KCE1001", "'('を期待しましたが'y'"},
  };
  for (const Case& c : cases) {
    Parsed p = parse_text(c.source);
    EXPECT_EQ(p.codes(), c.codes) << "source: " << c.source;
    // An empty message skips the text check. The second test guards the index below when a row
    // unexpectedly parses without errors.
    if (*c.message && !p.errors.empty()) {
      EXPECT_NE(p.errors[0].find(c.message), std::string::npos)
          << "source: " << c.source << " error: " << p.errors[0];
    }
  }
}

// Brackets and prefix operators nested past the limit are a syntax error,
// not a native stack overflow.
TEST_F(ParserTest, DeepNestingIsAnError) {
  // Openers without their closers are enough, since the limit must be hit on the way down.
  const std::string deep[] = {
      std::string(3000, '(') + "a",
      std::string(3000, '-') + "a",
      std::string(3000, '[') + "a",
      std::string(3000, '{') + "a",
  };
  for (const std::string& source : deep) {
    Parsed p = parse_text(source);
    ASSERT_FALSE(p.errors.empty());
    // Only the first code, seven characters long, is compared, because further errors may follow
    // it. The failure text shows three characters of the source instead of all 3001.
    EXPECT_EQ(p.codes().substr(0, 7), "KCE1001") << source.substr(0, 3);
  }
  // Nesting well inside the limit parses.
  Parsed p = parse_text(std::string(500, '(') + "a" + std::string(500, ')'));
  // The 500 bracket pairs leave no trace in the tree, as with (a) among the terms.
  EXPECT_EQ(p.tree, "(lvar a)");
  EXPECT_EQ(p.codes(), "");
}

}  // namespace
}  // namespace kelo::test

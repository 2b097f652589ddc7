// The compile switch: literals, variable reads, containers, operators,
// ranges, once, indexing, blocks and statements' line entries.
#include "tests/compiler/codegen_test_support.h"

#include "kelo/object/map.h"

namespace kelo::test {
namespace {

// Wraps a value in a number node directly, so negative and fractional values reach the literal
// code without going through the parser.
Any number_node(const Any& v) {
  Any node = make_tree_node_tag(NODE_NUMBER);
  to_tree_node(node)->set_at(0, v);
  return node;
}

// The small loads take whole numbers from -128 to 127, as an int or a float. The cases sit on both
// sides of each limit: 127 is small and 128 is not, -128 is small and -129 is not. Negative zero
// goes to the table as well, because a small whole number has no way to hold its sign.
TEST_F(CodegenTest, NumberLiteralsUseTheSmallLoadsInRange) {
  struct NumberCase {
    Any value;
    const char* listing;  // "c" stands for a value-table load
  };
  const NumberCase cases[] = {
      {make_int(127), "LoadSmallInt 3 127"},   {make_int(-128), "LoadSmallInt 3 -128"},
      {make_int(128), "c"},                    {make_int(-129), "c"},
      {make_float(3.0f), "LoadSmallFloat 3 3"}, {make_float(-128.0f), "LoadSmallFloat 3 -128"},
      {make_float(0.5f), "c"},                 {make_float(300.0f), "c"},
      {make_float(-0.0f), "c"},                {make_float(128.0f), "c"},
  };
  for (const NumberCase& c : cases) {
    GeneratorHarness h;
    h.begin("");
    // The third argument is the target register, which is why each listing loads into 3. The
    // result is the number of values produced.
    EXPECT_EQ(h.gen.compile_node(number_node(c.value), 4, 3, 1), 1u);
    h.finish();
    std::string text = h.listing_text();
    if (std::string(c.listing) == "c") {
      ASSERT_EQ(text.rfind("LoadConst 3 ", 0), 0u) << text;
      // The prefix just checked is 12 characters long, so the table index starts at position 12.
      int32_t index = std::stoi(text.substr(12));
      EXPECT_TRUE(Any::raw_eq(h.gen.code_object()->constant(index), c.value)) << text;
    } else {
      EXPECT_EQ(text, c.listing);
    }
  }
}

// Each statement begins again at register 0, since its value is not kept. LoadSpecial takes 0 for
// null, 1 for undefined, 2 for false and 3 for true, and empty parentheses give undefined. In the
// once case @7 is the position after StoreOnce, so later evaluations skip both the computation and
// the store.
TEST_F(CodegenTest, LiteralsAndReads) {
  expect_listings({
      {"null; undefined; true; false", "LoadSpecial 0 0; LoadSpecial 0 1; LoadSpecial 0 3; LoadSpecial 0 2"},
      {"this; callee", "LoadThis 0; LoadCallee 0"},
      {"()", "LoadSpecial 0 1"},
      // A top-level variable read from the top level is filelocal.
      {"x: 1; x", "LoadSmallInt 0 1; StoreFilelocal 0 0; LoadFilelocal 0 0"},
      // Block variables live in registers below 0; no scope instruction.
      {"{ a: 1; a + 2; }", "LoadSmallInt -1 1; LoadSmallInt 0 2; Add 0 -1 0 1 0"},
      {"{ a: 1; a[2]; }", "LoadSmallInt -1 1; LoadSmallInt 0 2; At 0 -1 0 1"},
      {"{ a: 1; -a; !a; }", "LoadSmallInt -1 1; Move 0 -1; Neg 0 0 0; Move 0 -1; Not 0 0"},
      {"1..2", "LoadSmallInt 0 1; LoadSmallInt 1 2; NewRange 0 0 0 1 2"},
      {"once 5", "Once 0 @7 0; LoadSmallInt 0 5; StoreOnce 0 0"},
  });
}

// A container that is needed stays in register 0 while its elements pass through the registers
// above it: 1 for an array element, 1 and 2 for a map's key and value. For (a, b) the variables
// are first copied to 0 and 1, because AdjustCount works on consecutive registers, here two values
// starting at 0.
TEST_F(CodegenTest, ContainersAndValueLists) {
  expect_listings({
      // As a statement an array literal only evaluates its elements.
      {"[1, 2]", "LoadSmallInt 0 1; LoadSmallInt 0 2"},
      {"x: [1, 2]",
       "NewArray 0; LoadSmallInt 1 1; ArrayPush 0 1; LoadSmallInt 1 2; ArrayPush 0 1; "
       "StoreFilelocal 0 0"},
      {"x: [3: 4]", "NewMap 0; LoadSmallInt 1 3; LoadSmallInt 2 4; MapPut 0 1 2; StoreFilelocal 0 0"},
      {"[3: 4]", "LoadSmallInt 0 3; LoadSmallInt 1 4"},
      // (a, b) is one multiple value, also for variables held in registers.
      {"{ a: 1; b: 2; c: (a, b); c; }",
       "LoadSmallInt -3 1; LoadSmallInt -2 2; Move 0 -3; Move 1 -2; AdjustCount 0 2 1; "
       "Move -1 0; Move 0 -1"},
  });
}

TEST_F(CodegenTest, UndeclaredNamesAreLookedUpByName) {
  GeneratorHarness h;
  h.compile_source("foo;\n\nfoo;\nbar;");
  int32_t foo = h.gen.identifier_index(KELO_NAME("foo"));
  int32_t bar = h.gen.identifier_index(KELO_NAME("bar"));
  EXPECT_EQ(h.listing_text(), "LoadName 0 " + std::to_string(foo) + "; LoadName 0 " +
                                  std::to_string(foo) + "; LoadName 0 " + std::to_string(bar));
  Map* refs = as_map(h.gen.implicit_refs);
  EXPECT_EQ(refs->size(), 2);
  EXPECT_EQ(refs->op_at(make_int(foo))->i, 3);
  EXPECT_EQ(refs->op_at(make_int(bar))->i, 4);
}

TEST_F(CodegenTest, StatementLinesAndLineMarks) {
  {
    GeneratorHarness h;
    h.compile_source("x: 1;\n\nx: 2;");
    // The duplicate is reported, yet both statements are still compiled and get their line
    // entries.
    EXPECT_EQ(h.errors(), "KCE1026");
    Code* c = h.gen.code_object();
    ASSERT_EQ(c->lines.count, 2u);
    EXPECT_EQ(c->line_entry(0)->line, 1u);
    EXPECT_EQ(c->line_entry(1)->line, 3u);
    EXPECT_EQ(h.listing_text().find("LineMark"), std::string::npos);
  }
  {
    // Declared before the harness, so the setting covers the whole compilation and is destroyed
    // after the harness.
    DebuggingOn debug;
    GeneratorHarness h;
    h.compile_source("a;\nb;");
    EXPECT_EQ(h.listing_text().rfind("LineMark; LoadName", 0), 0u) << h.listing_text();
    EXPECT_NE(h.listing_text().find("; LineMark; LoadName"), std::string::npos);
  }
  {
    // A statement at line 0 adds no line entry.
    GeneratorHarness h;
    h.begin("");
    Any node = make_tree_node_tag(NODE_NULL);
    h.gen.compile_stmt(node);
    h.finish();
    EXPECT_EQ(h.gen.code_object()->lines.count, 0u);
    EXPECT_EQ(h.listing_text(), "LoadSpecial 0 0");
  }
}

// A null node reports the error, produces no values and emits no code.
TEST_F(CodegenTest, MissingExpressionIsKce1001) {
  GeneratorHarness h;
  h.begin("");
  EXPECT_EQ(h.gen.compile_node(Any(), 0, 0, 1), 0u);
  h.finish();
  EXPECT_EQ(h.errors(), "KCE1001");
  EXPECT_EQ(h.listing_text(), "");
}

// Equal strings share one entry in the value table, while two equal %t literals get an entry each.
TEST_F(CodegenTest, TextLiteralsAreDistinctConstants) {
  GeneratorHarness h;
  h.compile_source("a: %t{x}; b: %t{x}; c: \"s\"; d: \"s\"");
  std::string text = h.listing_text();
  EXPECT_EQ(h.gen.code_object()->values.size, 4u) << text;  // null, two texts, one string
}

}  // namespace
}  // namespace kelo::test

namespace kelo::test {
namespace {

// The parser returns its tree through the executor, so the statement list is read back from there.
std::string parsed_statements(const Any& executor) {
  Parser parser;
  parser.parse(executor);
  return tree_text(tree_child(to_executor(executor)->tree_back(), 0));
}

TEST_F(CodegenTest, SourceExecutors) {
  // The hex escape ends at x, which is not a hex digit, so the text is three mark bytes followed
  // by five characters. A mark left in the stream would show up in the parsed tree below.
  const std::string bom = "\xEF\xBB\xBFx: 1;";
  Any stream = new_string_stream(make_string(bom.data(), static_cast<uint32_t>(bom.size())));
  Any from_stream = make_source_executor(stream, KELO_NAME("s"));
  ASSERT_NE(to_executor(from_stream), nullptr);
  EXPECT_EQ(parsed_statements(from_stream), "(list (define (lvar x) (number 1)))");
  EXPECT_EQ(to_executor(from_stream)->error_count(), 0u);

  // Without a byte order mark nothing is skipped.
  Any plain = new_string_stream(make_string("y: 2;", 5));
  EXPECT_EQ(parsed_statements(make_source_executor(plain, KELO_NAME("p"))),
            "(list (define (lvar y) (number 2)))");

  // A string can be passed directly, without a stream around it.
  EXPECT_EQ(parsed_statements(make_source_executor(make_string("z: 3;", 5), KELO_NAME("t"))),
            "(list (define (lvar z) (number 3)))");
  // A value that is neither a string nor a stream gives a null executor.
  EXPECT_TRUE(make_source_executor(make_int(3), KELO_NAME("n")).is_null());
}

}  // namespace
}  // namespace kelo::test

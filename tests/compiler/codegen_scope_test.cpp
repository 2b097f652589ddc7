// Scopes and variables: the collection pass with its duplicate checks, the
// resolution pass that drops unused block variables, register layout, scope
// instructions, lookups through frames and stores into named variables.
#include "tests/compiler/codegen_test_support.h"

namespace kelo::test {
namespace {

// Moves on by one character after each match, so overlapping matches would be counted too.
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A nested block or function body may reuse a name from outside it, even a parameter's, but one
// scope may not declare a name twice. The target o::b defines a member and declares no variable b.
// A for loop's own scope already holds a first_step, so declaring one in the head clashes, while
// the body is a scope of its own.
TEST_F(CodegenTest, DuplicateDeclarationsAreKce1026) {
  struct Case {
    const char* source;
    const char* codes;
  };
  const Case cases[] = {
      {"x: 1; x: 2;", "KCE1026"},
      {"x: 1; { x: 2; x; }", ""},
      {"a, b: 1, 2; a: 3;", "KCE1026"},
      {"a, o::b: 1, 2; b: 3;", ""},
      {"f: fun (a, a) { };", "KCE1026"},
      {"f: fun (a) { a: 1; a; };", ""},
      {"class C { m: 1; m: 2; }", "KCE1026"},
      {"for (first_step: 1; ;) { }", "KCE1026"},
      {"for (;;) { first_step: 1; first_step; }", ""},
  };
  for (const Case& c : cases) {
    GeneratorHarness h;
    h.begin(c.source);
    // The errors are read before anything is compiled, which shows that the collection pass run by
    // begin reports them.
    EXPECT_EQ(h.errors(), c.codes) << c.source;
    h.finish();
  }
}

// A scope record names its variables by a 16-bit index of the first one in
// the identifier table; past that the code is too large (rather than the
// names silently pointing elsewhere).
TEST_F(CodegenTest, ScopeNamesPastSixteenBitsAreKce1027) {
  for (const char* source : {"{ b: 1; b; }", "fun (a) { a; };"}) {
    for (bool padded : {false, true}) {
      // Debugging makes the scope records carry their variables' names, which is what needs the
      // 16-bit index.
      DebuggingOn debug;
      GeneratorHarness h;
      h.begin(source);
      // The largest 16-bit index is 65535, so after 65536 extra entries a name added next falls
      // outside the range. The padding has to come before compile_node, which writes the records.
      // The unpadded round shows that the sources compile without errors otherwise.
      if (padded)
        for (uint32_t i = 0; i < 0x10000; ++i) h.gen.code_object()->add_identifier(KELO_NAME("p"));
      h.gen.compile_node(h.tree, 0, 0, 0);
      h.finish();
      // (Each record past the limit reports it.)
      std::string codes = h.errors();
      if (padded) {
        EXPECT_EQ(codes.rfind("KCE1027", 0), 0u) << source;
        // Equal counts mean that KCE1027 is the one code reported, however many times it occurs.
        EXPECT_EQ(count_of(codes, "KCE"), count_of(codes, "KCE1027")) << codes;
      } else {
        EXPECT_EQ(codes, "") << source;
      }
    }
  }
}

// A root function record without a node encloses the top level, whose children are the block and
// the function in source order. The variable b belongs to the block, so the top level counts just
// a and f. Both b and r are read in their blocks, so neither is dropped as unused.
TEST_F(CodegenTest, CollectionBuildsTheScopeTree) {
  GeneratorHarness h;
  h.begin("a: 1; { b: 2; b; } f: fun (p, q: 1) { r: p; r; };");
  CodeGenerator::ScopeRecord* root = h.gen.scope_root;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind, SCOPE_FUNCTION);
  EXPECT_TRUE(root->node.is_null());
  ASSERT_EQ(root->children.size, 1u);
  CodeGenerator::ScopeRecord* top = root->children[0];
  EXPECT_EQ(top->kind, SCOPE_TOPLEVEL);
  EXPECT_EQ(top->count(), 2u);  // a, f
  ASSERT_EQ(top->children.size, 2u);
  EXPECT_EQ(top->children[0]->kind, SCOPE_BLOCK);
  CodeGenerator::ScopeRecord* fun = top->children[1];
  EXPECT_EQ(fun->kind, SCOPE_FUNCTION);
  ASSERT_EQ(fun->count(), 2u);
  EXPECT_TRUE(Any::raw_eq(fun->variables[0].name, KELO_NAME("p")));
  EXPECT_TRUE(Any::raw_eq(fun->variables[1].name, KELO_NAME("q")));
  // The function's body block continues after its parameters.
  ASSERT_EQ(fun->children.size, 1u);
  EXPECT_EQ(fun->children[0]->register_end, 3);
  // Parameters p and q take two registers and r the third, so the body ends at 3 and the function
  // needs 3 in all.
  EXPECT_EQ(fun->register_max, 3);
  h.finish();
}

// Dropping a variable removes its register and its scope but not the evaluation of its value: 1 is
// still loaded, into temporary 0 instead of -1. A single read of a is enough to keep it.
TEST_F(CodegenTest, UnusedBlockVariablesAreDropped) {
  {
    DebuggingOn debug;
    GeneratorHarness h;
    h.compile_source("{ a: 1; }");
    EXPECT_EQ(h.listing_text(), "LineMark; LoadSmallInt 0 1");
  }
  {
    GeneratorHarness h;
    h.compile_source("{ a: 1; a; }");
    EXPECT_EQ(h.listing_text(), "LoadSmallInt -1 1; Move 0 -1");
  }
  {
    // With debugging every block with variables gets a frame and its names.
    DebuggingOn debug;
    GeneratorHarness h;
    h.compile_source("{ a: 1; a; }");
    std::string text = h.listing_text();
    EXPECT_EQ(text.rfind("LineMark; EnterScope 2;", 0), 0u) << text;
    EXPECT_NE(text.find("LeaveScope"), std::string::npos) << text;
    Code* c = h.gen.code_object();
    // The root function and the top level take records 0 and 1, so the block is record 2, the one
    // EnterScope names.
    ASSERT_EQ(c->scope_count(), 3u);
    const Code::ScopeInfo* info = c->scope_info(2);
    EXPECT_EQ(info->variable_count, 1u);
    EXPECT_EQ(info->register_offset, 1u);
    EXPECT_TRUE(Any::raw_eq(c->variable_name(info, 0), KELO_NAME("a")));
  }
}

// While the value is compiled, x still means the outer variable, read with LoadFilelocal. The sum
// is written to -1, the register of the new x, and the later read uses that one.
TEST_F(CodegenTest, DefinitionSeesTheEnclosingVariableInItsValue) {
  GeneratorHarness h;
  h.compile_source("x: 1; { x: x + 1; x; }");
  EXPECT_EQ(h.listing_text(),
            "LoadSmallInt 0 1; StoreFilelocal 0 0; LoadFilelocal 0 0; LoadSmallInt 1 1; "
            "Add -1 0 1 2 0; Move 0 -1");
}

// The inner x is never read, so its definition is erased. The store must vanish with it and not
// fall through to the outer x of the same name, while the 5 is still evaluated.
TEST_F(CodegenTest, ErasedBlockDefinitionLeavesTheOuterVariableAlone) {
  {
    GeneratorHarness h;
    h.compile_source("x: 1; { x: 5; } y: x;");
    EXPECT_EQ(h.listing_text(),
              "LoadSmallInt 0 1; StoreFilelocal 0 0; LoadSmallInt 0 5; LoadFilelocal 0 0; "
              "StoreFilelocal 0 1");
  }
  {
    GeneratorHarness h;
    h.compile_source("x: 1; if (true) { x: 5; } y: x;");
    // The store operands are the register and then the variable's slot, so this counts stores into
    // the outer x. Its own definition accounts for the one expected.
    EXPECT_EQ(count_of(h.listing_text(), "StoreFilelocal 0 0"), 1u) << h.listing_text();
  }
  {
    GeneratorHarness h;
    h.compile_source("x: 1; { x, z: 5, 6; } y: x;");
    // The two stores allowed are those that define the outer x and y.
    EXPECT_EQ(count_of(h.listing_text(), "StoreFilelocal"), 2u) << h.listing_text();
  }
}

// A scope is found by its block's node, not by counting blocks as they are compiled. The order
// second, first, second would give the wrong registers under a running count: the second block
// needs -2 and -1, the first just -1.
TEST_F(CodegenTest, ScopesAreChosenByTheirNode) {
  // Blocks compiled out of order and twice still get their own scopes.
  GeneratorHarness h;
  h.begin("{ a: 1; a; } { b: 2; c: 3; b; c; }");
  CodeGenerator& g = h.gen;
  g.enter_block_scope(h.tree);
  g.compile_stmt(h.statement(1));
  g.compile_stmt(h.statement(0));
  g.compile_stmt(h.statement(1));
  g.leave_block_scope(h.tree);
  h.finish();
  const char* second = "LoadSmallInt -2 2; LoadSmallInt -1 3; Move 0 -2; Move 0 -1";
  EXPECT_EQ(h.listing_text(), std::string(second) + "; LoadSmallInt -1 1; Move 0 -1; " + second);
  EXPECT_EQ(h.errors(), "");
}

// The branch under if (false) is not compiled, but the collection pass has already made a scope
// for it. The else block must still get its own record, the one that holds b.
TEST_F(CodegenTest, FoldedBranchDoesNotShiftTheScopes) {
  DebuggingOn debug;
  GeneratorHarness h;
  h.compile_source("if (false) { a: 1; a; } else { b: 2; b; }");
  Code* c = h.gen.code_object();
  bool saw_b = false;
  // Starts at 2 because the first two records belong to the root function and the top level.
  for (uint32_t i = 2; i < c->scope_count(); ++i) {
    const Code::ScopeInfo* info = c->scope_info(i);
    for (uint32_t j = 0; j < info->variable_count; ++j)
      if (Any::raw_eq(c->variable_name(info, j), KELO_NAME("b"))) saw_b = true;
  }
  EXPECT_TRUE(saw_b) << h.listing_text();
  EXPECT_EQ(h.errors(), "");
}

TEST_F(CodegenTest, StoresIntoNamedVariables) {
  {
    GeneratorHarness h;
    h.compile_source("x: 1; x = 2;");
    EXPECT_EQ(h.listing_text(),
              "LoadSmallInt 0 1; StoreFilelocal 0 0; LoadSmallInt 0 2; StoreFilelocal 0 0");
  }
  {
    GeneratorHarness h;
    h.compile_source("y = 1;");
    EXPECT_EQ(h.errors(), "KCE1009");
    // The value is still computed, but no store follows it.
    EXPECT_EQ(h.listing_text(), "LoadSmallInt 0 1");
  }
  {
    GeneratorHarness h;
    h.begin("");
    // With eval_mode set, an undeclared name is stored by name at run time, from the register
    // given, here 3.
    h.gen.eval_mode = 1;
    h.gen.compile_assign_variable(3, KELO_NAME("y"));
    h.finish();
    EXPECT_EQ(h.listing_text(), "StoreName 3 " + std::to_string(h.gen.identifier_index(KELO_NAME("y"))));
  }
  {
    // A class member is read-only: KCE1019, and the store is still put.
    GeneratorHarness h;
    h.begin("");
    // Opens a class scope by hand, so that m is found as a class member. It is popped again before
    // finish to keep the scope stack balanced.
    h.gen.push_scope_record(Any(), SCOPE_CLASS_BODY);
    h.gen.declare_variable_ex(KELO_NAME("m"), 0, 1);
    h.gen.compile_assign_variable(2, KELO_NAME("m"));
    h.gen.pop_scope_record();
    h.finish();
    EXPECT_EQ(h.errors(), "KCE1019");
    EXPECT_EQ(h.listing_text(), "StoreOuter 2 0 0");
  }
}

// The inner function cannot use a register of the outer one, so x is fetched from its frame with
// LoadOuter.
TEST_F(CodegenTest, InnerFunctionsReachOuterLocalsThroughFrames) {
  GeneratorHarness h;
  h.compile_source("f: fun () { x: 1; g: fun () { x; }; g; };");
  std::string text = h.listing_text();
  EXPECT_NE(text.find("LoadOuter 0 0 1"), std::string::npos) << text;
  // The inner function's scope and its body block reach outward.
  CodeGenerator::ScopeRecord* f = h.gen.scope_root->children[0]->children[0];
  CodeGenerator::ScopeRecord* g = f->children[0]->children[0];
  EXPECT_EQ(g->kind, SCOPE_FUNCTION);
  EXPECT_EQ(g->uses_outer, 1);
  EXPECT_EQ(g->children[0]->uses_outer, 1);
  // The variable is declared in f's own body, so f itself reaches nothing outside; the mark stops
  // at g.
  EXPECT_EQ(f->uses_outer, 0);
}

}  // namespace
}  // namespace kelo::test

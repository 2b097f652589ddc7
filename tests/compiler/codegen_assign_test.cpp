// The assignment forms: assignment, definition, multiple assignment and
// definition, compound assignment and increment, on every kind of target.
#include "tests/compiler/codegen_test_support.h"

namespace kelo::test {
namespace {

// Block variables take registers below 0, the last one declared at -1, and temporaries count up
// from 0. In the ?: case the arms still read i in -2, so both build their result in 0; the true
// arm jumps to @18, the Move -2 0 where the arms meet. The last operand of Add is 0 for a plain +
// and 1 for +=. At top level the variable is not in a register, so += becomes a load, an Add and a
// store.
TEST_F(CodegenTest, AssignmentIntoRegisters) {
  expect_listings({
      // A value that writes its target last goes straight into the variable.
      {"{ x: 1; x = x + 2; x; }", "LoadSmallInt -1 1; LoadSmallInt 0 2; Add -1 -1 0 1 0; Move 0 -1"},
      // Forms that write their target early are built in a temporary.
      {"{ x: 1; x = [x, 2]; x; }",
       "LoadSmallInt -1 1; NewArray 0; Move 1 -1; ArrayPush 0 1; LoadSmallInt 1 2; "
       "ArrayPush 0 1; Move -1 0; Move 0 -1"},
      {"{ i: 0; c: true; i = c ? i + 1 : 0; i; c; }",
       "LoadSmallInt -2 0; LoadSpecial -1 3; Move 0 -1; Branch 0 @9 @16; LoadSmallInt 1 1; "
       "Add 0 -2 1 2 0; Jump @18; LoadSmallInt 0 0; Move -2 0; Move 0 -2; Move 0 -1"},
      {"{ a: 1; b: 2; a = b && a; a; }",
       "LoadSmallInt -2 1; LoadSmallInt -1 2; Move 0 -1; Branch 0 @9 @11; Move 0 -2; "
       "Move -2 0; Move 0 -2"},
      {"x: 1; x += 2;",
       "LoadSmallInt 0 1; StoreFilelocal 0 0; LoadFilelocal 0 0; LoadSmallInt 1 2; "
       "Add 0 0 1 2 1; StoreFilelocal 0 0"},
      {"{ x: 0; x++; x--; x; }", "LoadSmallInt -1 0; Inc -1 -1 0; Dec -1 -1 0; Move 0 -1"},
      {"{ v: 0; i: 0; x: 0; v[i] += x; v[i]++; v; i; x; }",
       "LoadSmallInt -3 0; LoadSmallInt -2 0; LoadSmallInt -1 0; At 0 -3 -2 1; Add 0 0 -1 1 1; "
       "SetAt -3 -2 0 1; At 0 -3 -2 1; Inc 0 0 1; SetAt -3 -2 0 1; Move 0 -3; Move 0 -2; "
       "Move 0 -1"},
      {"{ v: 0; v[1] = 2; v; }",
       "LoadSmallInt -1 0; LoadSmallInt 0 1; LoadSmallInt 1 2; SetAt -1 0 1 2; Move 0 -1"},
  });
}

// In the swap b is copied to 0 and a to 1 before either variable is written; direct moves would
// leave 2 in both. For an indexed target the container and key are copied first, here to 0 and 1,
// with the values above them in 2 and 3, and the stores then run from left to right. AdjustCount 1
// 2 1 packs the two values from register 1 onward into one.
TEST_F(CodegenTest, MultipleAssignment) {
  expect_listings({
      // Extra values go to the last target as one multiple value.
      {"{ a: 0; b: 0; a, b = 1, 2, 3; a; b; }",
       "LoadSmallInt -2 0; LoadSmallInt -1 0; LoadSmallInt 0 1; LoadSmallInt 1 2; "
       "LoadSmallInt 2 3; AdjustCount 1 2 1; Move -2 0; Move -1 1; Move 0 -2; Move 0 -1"},
      // Every value is computed before the first store.
      {"{ a: 1; b: 2; a, b = b, a; a; b; }",
       "LoadSmallInt -2 1; LoadSmallInt -1 2; Move 0 -1; Move 1 -2; Move -2 0; Move -1 1; "
       "Move 0 -2; Move 0 -1"},
      {"{ a: 0; v: 0; a, v[0] = 1, 2; a; v; }",
       "LoadSmallInt -2 0; LoadSmallInt -1 0; Move 0 -1; LoadSmallInt 1 0; LoadSmallInt 2 1; "
       "LoadSmallInt 3 2; Move -2 2; SetAt 0 1 3 4; Move 0 -2; Move 0 -1"},
      {"{ a, b: 1, 2; a; b; }", "LoadSmallInt 0 1; LoadSmallInt 1 2; Move -2 0; Move -1 1; "
                                "Move 0 -2; Move 0 -1"},
      {"a, b: 1, 2;", "LoadSmallInt 0 1; LoadSmallInt 1 2; StoreFilelocal 0 0; StoreFilelocal 1 1"},
  });
}

// Here o is register -2 and x is -1. The object and key slot take 0 and 1, so the values 1 and 2
// wait in 2 and 3. Storing o.a calls a setter before x is stored, and that call must not overwrite
// register 3.
TEST_F(CodegenTest, PropertyStoreInMultipleAssignmentKeepsLaterValues) {
  GeneratorHarness h;
  h.compile_source("{ o: 0; x: 0; o.a, x = 1, 2; o; x; }");
  std::string text = h.listing_text();
  EXPECT_EQ(h.errors(), "");
  // The object and its (absent) key, then both values, then the stores.
  ASSERT_EQ(text.rfind("LoadSmallInt -2 0; LoadSmallInt -1 0; Move 0 -2; LoadSpecial 1 1; "
                       "LoadSmallInt 2 1; LoadSmallInt 3 2; ",
                       0),
            0u)
      << text;
  // The setter's arguments start above the values (its frame begins at its
  // argument base): register 3 still holds x's value when it is stored.
  std::vector<std::string> lines = listing(h.gen.code_object());
  bool stored = false;
  // The prefix matched above is six instructions long, so the scan starts at the seventh.
  for (size_t i = 6; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l == "Move -1 3") {
      stored = true;
      // Once x is stored, register 3 may be reused, so later lines are not checked.
      break;
    }
    // The space after Send keeps longer instruction names from matching by accident; SendFull is
    // tested for on its own.
    if (l.rfind("SendFull", 0) == 0 || l.rfind("Send ", 0) == 0) {
      // Operand 6 of both is the argument base.
      std::vector<int> ops;
      // Reads the number after each space, so ops[0] is the first operand and ops[5] the sixth.
      for (size_t at = l.find(' '); at != std::string::npos; at = l.find(' ', at + 1))
        ops.push_back(std::stoi(l.substr(at + 1)));
      ASSERT_GE(ops.size(), 6u) << l;
      EXPECT_GE(ops[5], 4) << text;
    }
    EXPECT_EQ(l.rfind("LoadSmallInt 3", 0), std::string::npos) << text;
    EXPECT_EQ(l.rfind("Move 3 ", 0), std::string::npos) << text;
  }
  EXPECT_TRUE(stored) << text;
}

// A function defined with a colon takes its name from the target, so f ends up named just as g and
// c, which carry theirs in the source. The name is child 4 of a function node and child 3 of a
// class node.
TEST_F(CodegenTest, DefinitionsNameTheirFunctionsAndClasses) {
  GeneratorHarness h;
  h.compile_source("f: fun () { }; fun g() {} class c {}");
  const char* names[] = {"f", "g", "c"};
  uint32_t found = 0;
  for (uint32_t i = 0; i < node_size(tree_child(h.tree, 0)); ++i) {
    // Statements that are not definitions are passed over, so found, not i, selects the expected
    // name.
    if (!node_is(h.statement(i), NODE_DEFINE)) continue;
    Any value = tree_child(h.statement(i), 1);
    // Stops the test before a fourth definition could read past the end of names.
    ASSERT_LT(found, 3u);
    ASSERT_TRUE(node_is(value, found < 2 ? NODE_FUN : NODE_CLASS)) << tree_text(h.statement(i));
    EXPECT_TRUE(Any::raw_eq(to_tree_node(value)->child_name(found < 2 ? 4 : 3),
                            intern_cstr(names[found])))
        << names[found];
    ++found;
  }
  EXPECT_EQ(found, 3u);
}

// The object is loaded into register 0 and the value into 1 before DefineMember puts them
// together. The index of m is asked of the generator, so the test does not depend on its place in
// the identifier table.
TEST_F(CodegenTest, MemberDefinition) {
  GeneratorHarness h;
  h.compile_source("o: 0; o::m: 1;");
  int32_t m = h.gen.identifier_index(KELO_NAME("m"));
  EXPECT_EQ(h.listing_text(), "LoadSmallInt 0 0; StoreFilelocal 0 0; LoadFilelocal 0 0; "
                              "LoadSmallInt 1 1; DefineMember 0 " +
                                  std::to_string(m) + " 0 0 1");
}

// The nodes are built by hand, with a number as the target, and go straight to compile_node
// without any parsing. The same bad target gives a different code for assignment and for
// definition.
TEST_F(CodegenTest, InvalidTargets) {
  struct Bad {
    int32_t tag;
    const char* code;
  };
  for (Bad bad : {Bad{NODE_ASSIGN, "KCE1012"}, Bad{NODE_DEFINE, "KCE1030"}}) {
    GeneratorHarness h;
    h.begin("");
    Any target = make_tree_node_tag(NODE_NUMBER);
    to_tree_node(target)->set_at(0, make_int(1));
    Any value = make_tree_node_tag(NODE_NUMBER);
    to_tree_node(value)->set_at(0, make_int(2));
    Any node = make_tree_node_tag(bad.tag);
    to_tree_node(node)->set_at(0, target);
    to_tree_node(node)->set_at(1, value);
    h.gen.compile_node(node, 0, 0, 0);
    h.finish();
    EXPECT_EQ(h.errors(), bad.code);
    // The error must also suppress the store, whichever of the Store instructions it would have
    // been.
    EXPECT_EQ(h.listing_text().find("Store"), std::string::npos);
  }
}

// The variable belongs to the enclosing function, so it cannot be incremented in place like a
// block variable. It is read into register 0, incremented there and written back.
TEST_F(CodegenTest, OuterVariableIncrement) {
  GeneratorHarness h;
  h.compile_source("f: fun () { x: 0; g: fun () { x++; }; g; };");
  std::string text = h.listing_text();
  EXPECT_NE(text.find("LoadOuter 0 0 1; Inc 0 0 1; StoreOuter 0 0 1"), std::string::npos) << text;
}

// For o.p += 1 the 1 goes to register 0, the old property value to 1, and Add leaves the sum in 1
// for the setter. An increment has no right-hand value, so o.q is read into 0 instead. Reads use
// the plain property name and stores the name with set_ in front.
TEST_F(CodegenTest, PropertyCompoundAssignmentOrder) {
  GeneratorHarness h;
  h.compile_source("{ o: 0; o.p += 1; o.q++; o; }");
  auto id = [&](const char* name) {
    return std::to_string(h.gen.identifier_index(intern_cstr(name)));
  };
  // The value is computed before the property is read.
  EXPECT_EQ(h.listing_text(), "LoadSmallInt -1 0; LoadSmallInt 0 1; GetProperty 1 " + id("p") +
                                  " -1 2; Add 1 1 0 2 1; SetProperty " + id("set_p") +
                                  " -1 1; GetProperty 0 " + id("q") + " -1 1; Inc 0 0 1; " +
                                  "SetProperty " + id("set_q") + " -1 0; Move 0 -1");
}

}  // namespace
}  // namespace kelo::test

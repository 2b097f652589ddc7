// Class bodies: the expansion into auto_initialize, getters and setters,
// names given to anonymous literals, the ClassInfo record, instance
// variable references, jumps inside a body and the registers of catch
// clauses inside one.
#include "tests/compiler/compile_fixture.h"

namespace kelo::test {
namespace {

class CompileClassTest : public CompileTest {
 protected:
  // The tree of a source's first statement after the class expansion.
  std::string expanded(const std::string& source) {
    Any executor = parse_to_executor(source, false);
    Any tree = to_executor(executor)->tree_back();
    CodeGenerator gen;
    gen.expand_class_properties(tree);
    return tree_text(tree_child(tree_child(tree, 0), 0));
  }
};

TEST_F(CompileClassTest, ExpansionAddsInitializerGetterAndSetter) {
  EXPECT_EQ(expanded("C: class { _x: 1; public _y; m: 2; }"),
            "(define (lvar C) (class 1 null (list "
            "(class_member 0 auto_initialize null (fun 5 (list) null "
            "(scope (list (assign (ivar x) (number 1)))) auto_initialize)) "
            "(class_ivar null x (number 1)) (class_ivar 0 y null) "
            "(class_member null m null (number 2)) "
            "(class_member 0 y null (fun 5 (list) null (return (list (ivar y))) y)) "
            "(class_member 0 set_y null (fun 5 (list (list (lvar value) null)) null "
            "(assign (ivar y) (lvar value)) set_y))) C))");
  // Without initial values the first member is still auto_initialize, with
  // a null value; a singleton's generated functions are funs.
  EXPECT_EQ(expanded("S: singleton { protected _z; }"),
            "(define (lvar S) (class 2 null (list (class_member 0 auto_initialize null (null)) "
            "(class_ivar 1 z null) "
            "(class_member 1 z null (fun 3 (list) null (return (list (ivar z))) z)) "
            "(class_member 1 set_z null (fun 3 (list (list (lvar value) null)) null "
            "(assign (ivar z) (lvar value)) set_z))) S))");
  // Anonymous literals take the name they are defined under.
  EXPECT_EQ(expanded("f: fun() { };"), "(define (lvar f) (fun 3 (list) null (scope (list)) f))");
  EXPECT_EQ(expanded("C: class { D: class { } }"),
            "(define (lvar C) (class 1 null (list (class_member 0 auto_initialize null (null)) "
            "(class_member null D null (class 1 null (list (class_member 0 auto_initialize null "
            "(null))) D))) C))");
}

TEST_F(CompileClassTest, TheClassInfoDescribesTheBody) {
  Any code = compile_text("P: class { }; C: class(P) { _a; _b: 2; m: 1; }");
  ASSERT_TRUE(is_code(code)) << take_message();
  Code* c = as_code(code);
  ASSERT_EQ(c->class_info_count(), 3u);  // P, C and the filelocal record
  const Code::ClassInfo* info = c->class_info(1);
  EXPECT_EQ(info->scope.kind, 1);
  EXPECT_EQ(info->parent_count, 1);
  EXPECT_EQ(info->ivar_count, 2);
  EXPECT_EQ(text_of(c->identifier(info->first_ivar_name)), "a");
  EXPECT_EQ(text_of(c->identifier(info->first_ivar_name + 1)), "b");
  EXPECT_EQ(text_of(c->identifier(info->name)), "C");
  EXPECT_EQ(info->scope.variable_count, 2);  // auto_initialize and m
  // Each member is numbered in order; auto_initialize is member 0.
  std::string l = joined(listing(c));
  EXPECT_TRUE(has_run(l, "DefineInClass 0 ")) << l;
  EXPECT_TRUE(has_run(l, "DefineInClass 1 ")) << l;
}

TEST_F(CompileClassTest, InstanceVariableReferences) {
  // An undeclared one is reported once, shown with its underscore.
  EXPECT_FALSE(is_code(compile_text("C: class { m: method() { return _z; } }")));
  std::string m = take_message();
  EXPECT_TRUE(has_run(m, "KCE1023")) << m;
  EXPECT_TRUE(has_run(m, "'_z'")) << m;
  EXPECT_EQ(m.find("KCE1023"), m.rfind("KCE1023")) << m;
  EXPECT_FALSE(is_code(compile_text("f: fun() { return _q; };")));
  EXPECT_TRUE(has_run(take_message(), "KCE1023"));
  // Compiled for eval, the name is looked up when the code runs.
  Any code = eval_compile(make_string_cstr("_z"));
  ASSERT_TRUE(is_code(code)) << take_message();
  std::string l = joined(listing(as_code(code)));
  EXPECT_TRUE(has_run(l, "LoadIvarByName 0 ")) << l;
}

TEST_F(CompileClassTest, JumpsInsideABodyArePatched) {
  // A conditional value jumps inside the body's own frame.
  Any r = run_text("C: class { v: true ? 1 : 2; w: false ? 1 : 2; }; return C::v * 10 + C::w;");
  EXPECT_EQ(int_of(r), 12);
  EXPECT_EQ(pending(), "") << take_message();
}

TEST_F(CompileClassTest, CatchClausesInABodyKeepClearOfTheBlocksAround) {
  // The body runs on the registers of the function around it: its catch
  // variables must not be laid over that function's block variables.
  Any r = run_text(
      "f: fun() { a: 10; b: 20; C: class { v: nosuch catch(e) (nosuch2 catch(e2) 3); }; "
      "return a + b + C::v; }; return f();");
  EXPECT_EQ(int_of(r), 33);
  EXPECT_EQ(pending(), "") << take_message();
}

}  // namespace
}  // namespace kelo::test

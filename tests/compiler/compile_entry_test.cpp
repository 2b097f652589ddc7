// The compile driver and the entry points: what a top level ends with,
// the CompileError and its error list, cache invalidation, eval_compile,
// the compiled-code magic, files, modules and the auto-loader of lib.
#include "tests/compiler/compile_fixture.h"

#include "kelo/lib/std_stream.h"
#include "kelo/lib/system_libs.h"
#include "kelo/object/array.h"
#include "kelo/object/lookup.h"
#include "kelo/object/named.h"
#include "kelo/object/values.h"
#include "tests/lib/temp_dir.h"

namespace kelo::test {
namespace {

class CompileEntryTest : public CompileTest {
 protected:
  // Files are opened through the host's filesystem library.
  void SetUp() override {
    CompileTest::SetUp();
    saved_filesystem_ = engine().filesystem;
    engine().filesystem = &filesystem_;
  }
  void TearDown() override {
    g_deserialize = nullptr;
    take_pending_exception();
    engine().filesystem = saved_filesystem_;
    CompileTest::TearDown();
  }
  Any path(const TempDir& dir, const std::string& name) {
    std::string p = dir.file(name);
    return make_string(p.data(), static_cast<uint32_t>(p.size()));
  }
  int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  WinFilesystemLib filesystem_;
  FilesystemLib* saved_filesystem_ = nullptr;
};

// A stand-in for the compiled-code reader: answers the Code it was given.
Any g_fake_code;
Any fake_deserialize(const Any&) { return g_fake_code; }

TEST_F(CompileEntryTest, AnEmptySourceOnlyReturnsFilelocal) {
  Any code = compile_text("");
  ASSERT_TRUE(is_code(code)) << take_message();
  EXPECT_EQ(joined(listing(as_code(code))), "LoadName 0 2; Return 0 1; Throw");
  EXPECT_EQ(text_of(as_code(code)->identifier(2)), "filelocal");
  EXPECT_EQ(text_of(as_code(code)->identifier(1)), "toplevel");
  // Running it answers the Code itself.
  Any r = call0(code);
  EXPECT_TRUE(Any::raw_eq(r, code));
  const Code::FunInfo* top = as_code(code)->fun_info(0);
  EXPECT_EQ(top->scope.kind, 3);
  EXPECT_EQ(top->format_word, 256);
  EXPECT_EQ(text_of(as_code(code)->identifier(top->name)), "toplevel");
}

// A Code is its own class; that reference is counted, so a Code held only
// from native code survives full collections and runs afterwards.
TEST_F(CompileEntryTest, ACodeHeldOnlyFromNativeCodeSurvivesCollections) {
  Any code = compile_text("return 6 * 7;");
  ASSERT_TRUE(is_code(code)) << take_message();
  collector().collect();
  collector().collect();
  Any r = call0(code);
  ASSERT_TRUE(r.is_int()) << take_message();
  EXPECT_EQ(r.i, 42);
}

TEST_F(CompileEntryTest, TheLastLineEntryFollowsTheLastStatement) {
  Any code = compile_text("a: 1;\nb: 2;\n\nc: 3;");
  ASSERT_TRUE(is_code(code));
  Code* c = as_code(code);
  ASSERT_GT(c->lines.count, 0u);
  EXPECT_EQ(c->line_entry(c->lines.count - 1)->line, 5);
}

TEST_F(CompileEntryTest, ErrorsAreCollectedIntoOneCompileError) {
  std::string source;
  for (int i = 0; i < 12; ++i) source += "break;\n";
  EXPECT_TRUE(compile_text(source).is_null());
  EXPECT_EQ(pending(), "KRE1016");
  EXPECT_EQ(pending_class(), "CompileError");
  std::string m = take_message();
  EXPECT_EQ(count_of(m, "KCE1006"), 10) << m;
  // The rendered message, a line break, then the errors joined by a tab and
  // a line break.
  EXPECT_EQ(m.rfind("KRE1016:", 0), 0u) << m;
  EXPECT_TRUE(has_run(m, "\ntest:1:KCE1006:")) << m;
  EXPECT_TRUE(has_run(m, "\t\ntest:2:KCE1006:")) << m;
  // Parse errors stop before code generation.
  EXPECT_TRUE(compile_text("x: ;").is_null());
  m = take_message();
  EXPECT_FALSE(has_run(m, "KCE1006"));
}

TEST_F(CompileEntryTest, EveryCompilationBumpsTheGenerations) {
  // A member looked up before a compilation is looked up again after it,
  // also when the compilation failed.
  for (const char* source : {"x: 1;", "x: ;"}) {
    uint32_t member = g_member_generation;
    uint32_t inheritance = g_inheritance_generation;
    compile_text(source);
    take_pending_exception();
    EXPECT_GE(g_member_generation, member + 2) << source;
    EXPECT_GE(g_inheritance_generation, inheritance + 1) << source;
  }
}

TEST_F(CompileEntryTest, AStatementListHoldingNoNodeIsASyntaxError) {
  Any tree = new_tree_node_ref(make_int(NODE_TOPLEVEL), 1);
  Any list = new_tree_node_ref(make_int(NODE_LIST), 1);
  to_tree_node(list)->set_at(0, make_int(5));
  to_tree_node(tree)->set_at(0, list);
  CodeGenerator gen;
  gen.source = new_executor(KELO_NAME("t"));
  gen.compile_toplevel(tree, KELO_NAME("t"));
  EXPECT_TRUE(gen.code.is_null());
  EXPECT_TRUE(has_run(take_message(), "KCE1001"));
  // And so is a tree that is no top level at all.
  CodeGenerator other;
  other.source = new_executor(KELO_NAME("t"));
  other.compile_toplevel(make_int(3), KELO_NAME("t"));
  EXPECT_TRUE(other.code.is_null());
  EXPECT_TRUE(has_run(take_message(), "KCE1001"));
}

// The class expansion shares an instance variable's initial value between
// the member and auto_initialize; the statement lists are still checked
// once each, as written.  Each bad list is reported twice: by the check
// and when its statement is compiled.
TEST_F(CompileEntryTest, EachStatementListIsCheckedOnceAroundTheClassExpansion) {
  auto node = [](int32_t tag, std::initializer_list<Any> children) {
    Any n = new_tree_node_ref(make_int(tag), 1);
    int32_t i = 0;
    for (const Any& child : children) to_tree_node(n)->set_at(i++, child);
    return n;
  };
  auto bad_scope = [&] { return node(NODE_SCOPE, {node(NODE_LIST, {make_int(5)})}); };
  Any ivar = node(NODE_CLASS_IVAR, {make_int(1), KELO_NAME("x"), bad_scope()});
  Any cls = node(NODE_CLASS, {make_int(1), Any(), node(NODE_LIST, {ivar})});
  Any define = node(NODE_DEFINE, {node(NODE_LVAR, {KELO_NAME("C")}), cls});
  Any tree = node(NODE_TOPLEVEL, {node(NODE_LIST, {define, bad_scope()})});
  CodeGenerator gen;
  gen.source = new_executor(KELO_NAME("t"));
  gen.compile_toplevel(tree, KELO_NAME("t"));
  EXPECT_TRUE(gen.code.is_null());
  std::string message = take_message();
  size_t count = 0;
  for (size_t at = message.find("KCE1001"); at != std::string::npos;
       at = message.find("KCE1001", at + 1))
    ++count;
  EXPECT_EQ(count, 4u) << message;
}

TEST_F(CompileEntryTest, EvalCompileKeepsDefinitionsAndDeliversValues) {
  Any code = eval_compile(make_string_cstr("x: 5"));
  ASSERT_TRUE(is_code(code)) << take_message();
  call0(code);
  EXPECT_EQ(int_of(member(code, KELO_NAME("x"), k_undefined, false)), 5);
  // Text after the first statement is not read.
  code = eval_compile(make_string_cstr("1 + 2; ) ) )"));
  ASSERT_TRUE(is_code(code)) << take_message();
  EXPECT_EQ(int_of(call0(code)), 3);
  EXPECT_TRUE(eval_compile(make_string_cstr("x: ;")).is_null());
  EXPECT_EQ(pending(), "KRE1002");
  take_pending_exception();
  // eval runs in a script call below it; from native code with no script
  // call on the machine there is none, and the answer is undefined.
  EXPECT_TRUE(eval(make_string_cstr("6 * 7"), 0).is_undefined());
}

TEST_F(CompileEntryTest, CompileReadsAStreamFromItsStart) {
  Any stream = new_string_stream(make_string_cstr("return 42;"));
  to_stream(stream)->seek(3);
  Any code = compile(stream, KELO_NAME("s"));
  ASSERT_TRUE(is_code(code)) << take_message();
  EXPECT_EQ(int_of(call0(code)), 42);
  // A value that is neither a stream nor a string is a type error.
  EXPECT_TRUE(compile(make_int(1), KELO_NAME("s")).is_null());
  EXPECT_EQ(pending(), "KRE1004");
  take_pending_exception();
  // A stream that cannot go back to its start is refused, not read short.
  EXPECT_TRUE(compile(engine().std_out, KELO_NAME("s")).is_null());
  EXPECT_NE(pending(), "");
  take_pending_exception();
}

TEST_F(CompileEntryTest, TheMagicSelectsTheCompiledCodeReader) {
  // Until the reader is installed, compiled code is refused.
  EXPECT_TRUE(compile(make_string_cstr("kelo\x02"), KELO_NAME("s")).is_null());
  EXPECT_EQ(pending(), "KRE1009");
  take_pending_exception();
  g_fake_code = new_code();
  g_deserialize = fake_deserialize;
  Any stream = new_string_stream(make_string_cstr("kelo\x02\x00"));
  to_stream(stream)->seek(2);
  EXPECT_TRUE(Any::raw_eq(compile(stream, KELO_NAME("s")), g_fake_code));
  // A value read back that is no Code gives null.
  g_fake_code = make_int(1);
  EXPECT_TRUE(compile(make_string_cstr("kelo"), KELO_NAME("s")).is_null());
  g_fake_code.clear();
}

TEST_F(CompileEntryTest, FilesAndModules) {
  TempDir dir;
  dir.write("m.kelo", "return 7;");
  dir.write("bad.kelo", "x: ;");
  EXPECT_EQ(int_of(load_file(path(dir, "m.kelo"))), 7);
  EXPECT_TRUE(compile_file(path(dir, "none.kelo")).is_null());
  EXPECT_EQ(pending(), "KRE1032");
  take_pending_exception();
  // require: each call reads and runs the module again.
  EXPECT_TRUE(is_code(require_source(path(dir, "m"))));
  EXPECT_EQ(int_of(require(path(dir, "m"))), 7);
  dir.write("m.kelo", "return 8;");
  EXPECT_EQ(int_of(require(path(dir, "m"))), 8);
  // A missing module is undefined with nothing pending; one that does not
  // compile keeps its CompileError.
  EXPECT_TRUE(require(path(dir, "none")).is_undefined());
  EXPECT_EQ(pending(), "");
  EXPECT_TRUE(require(path(dir, "bad")).is_undefined());
  EXPECT_EQ(pending_class(), "CompileError");
  take_pending_exception();
  // load hands its arguments to the top level, which sees them as arg.
  dir.write("args.kelo", "return arg;");
  Any args = new_arguments();
  to_arguments(args)->ordered = new_array();
  array_push(to_array(to_arguments(args)->ordered), make_int(4));
  Any got = load(path(dir, "args.kelo"), args);
  ASSERT_TRUE(to_arguments(got)) << take_message();
  Array* ordered = to_array(to_arguments(got)->ordered);
  ASSERT_TRUE(ordered && ordered->items.size == 1);
  EXPECT_EQ(int_of(ordered->items.data[0]), 4);
  // The compiled file wins over the source file.
  dir.write("m.keloc", "kelo\x02");
  g_fake_code = new_code();
  g_deserialize = fake_deserialize;
  EXPECT_TRUE(Any::raw_eq(require_source(path(dir, "m")), g_fake_code));
  g_fake_code.clear();
}

TEST_F(CompileEntryTest, PreludeTextsRunOrReportOnStderr) {
  exec_source("x: 1;", 5);
  EXPECT_EQ(pending(), "");
  exec_source("x: ;", 4);
  EXPECT_EQ(pending(), "");
}

class AutoLoaderTest : public CompileEntryTest {
 protected:
  void SetUp() override {
    CompileEntryTest::SetUp();
    lib_ = static_cast<AutoLoader*>(engine().lib.object);
    Any p = make_string(dir_.path().data(), static_cast<uint32_t>(dir_.path().size()));
    array_push(to_array(lib_->load_path), p);
  }
  Any lookup(const char* name) {
    return member(engine().lib, to_interned(make_string_cstr(name)), k_undefined, true);
  }
  bool is_own_member(const char* name) {
    return lib_->table.find(to_interned(make_string_cstr(name)), k_undefined) != nullptr;
  }
  TempDir dir_;
  AutoLoader* lib_ = nullptr;
};

TEST_F(AutoLoaderTest, AMissingNameLoadsItsModuleOnce) {
  dir_.write("modone.kelo", "return 11;");
  EXPECT_EQ(int_of(lookup("modone")), 11);
  EXPECT_TRUE(is_own_member("modone"));
  // Defined public, whatever the lookup asked with.
  int32_t access = -1;
  member(engine().lib, KELO_NAME("modone"), k_undefined, false, &access);
  EXPECT_EQ(access, ACCESS_PUBLIC);
  // Now a member: the module is not read again.
  dir_.write("modone.kelo", "return 12;");
  EXPECT_EQ(int_of(lookup("modone")), 11);
}

TEST_F(AutoLoaderTest, UndefinedResultsAndErrorsDefineNothing) {
  dir_.write("modundef.kelo", "return undefined;");
  EXPECT_TRUE(lookup("modundef").is_undefined());
  EXPECT_FALSE(is_own_member("modundef"));
  EXPECT_EQ(pending(), "");
  dir_.write("modbad.kelo", "x: ;");
  EXPECT_TRUE(lookup("modbad").is_undefined());
  EXPECT_EQ(pending_class(), "CompileError");
  take_pending_exception();
  dir_.write("modthrow.kelo", "throw 1;");
  EXPECT_TRUE(lookup("modthrow").is_undefined());
  EXPECT_NE(pending(), "");
  take_pending_exception();
  EXPECT_TRUE(lookup("nosuchmodule").is_undefined());
  EXPECT_EQ(pending(), "");
}

TEST_F(AutoLoaderTest, OnlyIdentifierNamesAreLoadedAndNoModuleLoadsItself) {
  std::filesystem::create_directory(dir_.file("sub"));
  dir_.write("sub/inner.kelo", "return 1;");
  dir_.write("up.kelo", "return 2;");
  for (const char* name : {"sub/inner", "../up", "", "a.b"})
    EXPECT_TRUE(lookup(name).is_undefined()) << name;
  EXPECT_EQ(pending(), "");
  // A module that reads its own name finds it missing instead of loading
  // itself without end.
  dir_.write("selfref.kelo", "x: lib::?selfref; return x === undefined ? 5 : 6;");
  EXPECT_EQ(int_of(lookup("selfref")), 5);
  EXPECT_EQ(pending(), "") << take_message();
}

}  // namespace
}  // namespace kelo::test

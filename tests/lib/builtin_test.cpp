// The Builtin module functions that stand without the compiler: format,
// text, printing on standard output, open and the collector switches.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "kelo/lib/builtin.h"
#include "kelo/lib/file_stream.h"
#include "kelo/lib/stream.h"
#include "kelo/lib/system_libs.h"
#include "kelo/object/collector.h"
#include "kelo/object/engine.h"
#include "kelo/object/lookup.h"
#include "kelo/object/text.h"
#include "kelo/vm/call.h"
#include "kelo/vm/native.h"
#include "tests/lib/temp_dir.h"
#include "tests/object/text_fixture.h"

namespace kelo::test {
namespace {

// The module's functions bound into a singleton class of their own, so
// that they are called exactly as scripts call them: the class as this,
// ordered then named arguments.
class BuiltinTest : public TextTest {
 protected:
  // The base fixture goes first because the class is created in the engine it sets up. Stopping on
  // a pending exception keeps a failed binding from being blamed on a later call.
  void SetUp() override {
    TextTest::SetUp();
    module_ = new_script_class();
    module()->make_singleton();
    bind_builtin_module(module());
    ASSERT_FALSE(has_pending_exception());
  }
  // Puts back only what a test replaced, as the flags record; a null saved value could not be told
  // from one that was never saved. The Any members are cleared here because their destructors run
  // after the base TearDown, too late to release values belonging to the engine.
  void TearDown() override {
    if (stdout_swapped_) engine().std_out = saved_stdout_;
    saved_stdout_.clear();
    if (files_swapped_) engine().filesystem = saved_files_;
    module_.clear();
    TextTest::TearDown();
  }

  Class* module() { return static_cast<Class*>(module_.object); }

  // Looks the function up on the class, opens a native call, sets this, pushes the ordered and
  // then the named arguments, and runs it. An exception raised by the function stays pending for
  // the test to examine.
  Any call(const char* name, std::initializer_list<Any> ordered = {},
           std::initializer_list<std::pair<const char*, Any>> named = {}) {
    int32_t access = 0;
    bool no_cache = false;
    const Any* fn = module()->find_own_member(intern_cstr(name), k_undefined, &access, &no_cache);
    EXPECT_NE(fn, nullptr) << name << " is bound";
    // EXPECT_NE reports a missing function but does not leave, so this return is what prevents the
    // null dereference below.
    if (!fn) return k_undefined;
    Any callee = *fn;
    VirtualMachine* vm = current_vm();
    // The depth returned here must be given to finish_native_call, which pairs the two and
    // delivers the result.
    uint32_t depth = begin_native_call(vm);
    vm->frame->this_value = module_;
    for (const Any& a : ordered) push_ordered_arg(vm, a);
    for (const auto& [n, v] : named) push_named_arg(vm, intern_cstr(n), v);
    call_value(callee, vm);
    return finish_native_call(vm, depth);
  }

  // Standard output replaced by a MemoryStream for the rest of the test.
  MemoryStream* capture_stdout() {
    saved_stdout_ = engine().std_out;
    stdout_swapped_ = true;
    // The engine's std_out holds the new stream, and the pointer returned below is merely borrowed
    // from it. A test must not use that pointer after assigning std_out again.
    engine().std_out = new_memory_stream();
    return static_cast<MemoryStream*>(to_stream(engine().std_out));
  }
  // The host's filesystem library in place of the default one.
  void use_real_files() {
    saved_files_ = engine().filesystem;
    files_swapped_ = true;
    engine().filesystem = &files_;
  }

  // Copies the code into a string before taking the exception away. An empty result means that
  // nothing was pending or that the exception had no code.
  std::string code_and_clear() {
    const char* c = has_pending_exception() ? pending_error_code() : nullptr;
    std::string code = c ? c : "";
    take_pending_exception();
    return code;
  }
  // Leaves the exception pending, so it has to be called before code_and_clear(), which removes
  // it.
  std::string pending_message() {
    Exception* x = has_pending_exception() ? to_exception(pending_exception()) : nullptr;
    return x ? text_of(x->message) : "";
  }

  Any module_;
  Any saved_stdout_;
  bool stdout_swapped_ = false;
  // The engine gets a plain pointer to this member, so TearDown must restore the earlier library
  // before the fixture is destroyed.
  WinFilesystemLib files_;
  FilesystemLib* saved_files_ = nullptr;
  bool files_swapped_ = false;
};

// Takes the length from byte_size, so zero bytes are kept and no terminator is needed.
std::string bytes_of(MemoryStream* m) {
  return std::string(reinterpret_cast<const char*>(m->data), m->byte_size);
}

// Checks that each name can be found, without calling it; several of these functions need the
// compiler.
TEST_F(BuiltinTest, EveryFunctionIsBound) {
  for (const char* name :
       {"assign_text_map", "append_text_map", "format", "text", "current_context", "require",
        "require_source", "gc", "full_gc", "disable_gc", "enable_gc", "set_gc_stress", "print",
        "println", "printf", "open", "load", "compile_file", "compile", "eval_compile", "eval"}) {
    int32_t access = 0;
    bool no_cache = false;
    EXPECT_NE(module()->find_own_member(intern_cstr(name), k_undefined, &access, &no_cache),
              nullptr)
        << name;
  }
}

// Looks at the engine's own Builtin class instead of the fixture's copy. A native function may be
// stored as an immediate value or as a method object, so either form is accepted.
TEST_F(BuiltinTest, TheEngineBuiltinCarriesTheModule) {
  Class* builtin = builtin_class(&reg::Builtin);
  ASSERT_NE(builtin, nullptr);
  for (const char* name : {"format", "printf", "open", "eval"}) {
    int32_t access = 0;
    Any found = member(*static_cast<RefCountingBase*>(builtin), intern_cstr(name), k_undefined,
                       true, &access);
    EXPECT_TRUE(found.tag() == TAG_NATIVE_METHOD_IMMEDIATE || is_native_method(found)) << name;
  }
  take_pending_exception();
}

TEST_F(BuiltinTest, FormatAndText) {
  Any s = make_string_cstr("%d items");
  // Compares the raw values, not the characters: with no arguments to fill in, the same string
  // comes back and its "%d" is left as it is.
  EXPECT_TRUE(Any::raw_eq(call("format", {s}), s)) << "format answers its argument itself";
  call("format", {make_int(1)});
  EXPECT_EQ(code_and_clear(), "KRE1001");

  Any t = call("text", {str("KRE1020")});
  EXPECT_FALSE(has_pending_exception());
  EXPECT_NE(to_text(t), nullptr);
}

TEST_F(BuiltinTest, PrintingGoesToStandardOutput) {
  MemoryStream* out = capture_stdout();
  EXPECT_TRUE(call("println", {make_int(1)}).is_undefined());
  EXPECT_EQ(bytes_of(out), "\x31\x0A");
  call("print", {str("ab")});
  call("print", {k_null});
  // The named %(k)s does not use up an ordered argument: %d takes 7, %(k)s takes v, and %s still
  // gets x, the second ordered value.
  call("printf", {str("%d:%(k)s:%s"), make_int(7), str("x")}, {{"k", str("v")}});
  EXPECT_FALSE(has_pending_exception());
  // The stream accumulates across calls. Only println added a line break, so "ab", "null" and the
  // formatted text run together after it.
  EXPECT_EQ(bytes_of(out), "1\nabnull7:v:x");

  // A failed format prints nothing.
  out->clear();
  call("printf", {make_int(3)});
  EXPECT_EQ(code_and_clear(), "KRE1001");
  EXPECT_EQ(out->byte_size, 0u);

  // Without a standard output the functions do nothing.
  engine().std_out = k_null;
  call("println", {make_int(1)});
  call("printf", {str("x")});
  EXPECT_FALSE(has_pending_exception());
}

TEST_F(BuiltinTest, OpenGivesAFileStreamOrRaisesAndGivesNull) {
  use_real_files();
  TempDir dir;
  std::string missing = dir.file("missing.txt");
  Any none = call("open", {str(missing.c_str())});
  EXPECT_TRUE(none.is_null());
  // The message is read first, since the next line clears the exception. It must name the path
  // that could not be opened.
  EXPECT_NE(pending_message().find(missing), std::string::npos) << pending_message();
  EXPECT_EQ(code_and_clear(), "KRE1032");

  std::string path = dir.file("made.txt");
  Any written = call("open", {str(path.c_str())}, {{"mode", str("w")}});
  ASSERT_FALSE(has_pending_exception());
  ASSERT_EQ(value_class(written), builtin_class(&reg::FileStream));
  to_stream(written)->write("hi", 2);
  to_stream(written)->close();
  // The stream was closed explicitly above, so the bytes are already on disk; this drops the
  // test's own handle before the file is read another way.
  written.clear();
  EXPECT_EQ(dir.read("made.txt"), "hi");

  // With no mode given, the file opens for reading and its contents survive.
  Any read = call("open", {str(path.c_str())});
  ASSERT_FALSE(has_pending_exception());
  EXPECT_EQ(text_of(to_stream(read)->get_s_all()), "hi");
  read.clear();

  // An unknown argument name raises an error instead of being ignored, which would have opened the
  // file in the default mode.
  call("open", {str(path.c_str())}, {{"how", str("r")}});
  EXPECT_EQ(code_and_clear(), "KRE1036") << "the second parameter is named mode";
}

TEST_F(BuiltinTest, CollectorSwitches) {
  // The counter is compared with its starting value rather than 0, so the test holds even if
  // collection was already disabled. Disabling adds one and enabling takes it away again.
  int32_t disabled = collector().disable_counter();
  call("disable_gc");
  EXPECT_EQ(collector().disable_counter(), disabled + 1);
  call("enable_gc");
  EXPECT_EQ(collector().disable_counter(), disabled);
  call("set_gc_stress", {make_bool(true)});
  EXPECT_EQ(engine().memory.gc_stress, 1);
  call("set_gc_stress", {make_bool(false)});
  EXPECT_EQ(engine().memory.gc_stress, 0);
  // Run after the counter and the stress switch are back where they were. Both calls are checked
  // only for raising nothing, not for what they collect.
  call("gc");
  call("full_gc");
  EXPECT_FALSE(has_pending_exception());
}

}  // namespace
}  // namespace kelo::test

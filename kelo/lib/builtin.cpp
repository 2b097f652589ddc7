// The Builtin module's native functions.  They take no receiver of their
// own: this is the Builtin singleton, which the bodies never read.
#include "kelo/lib/builtin.h"

#include "kelo/compiler/compile.h"

#include "kelo/lib/file_stream.h"
#include "kelo/lib/stream.h"
#include "kelo/lib/stream_methods.h"
#include "kelo/object/collector.h"
#include "kelo/object/engine.h"
#include "kelo/object/intern.h"
#include "kelo/object/string.h"
#include "kelo/object/text.h"
#include "kelo/object/text_form.h"
#include "kelo/vm/adapter.h"

namespace kelo {

namespace {

// The engine's stdout stream, or null while there is none (before
// start-up has made it, after teardown has released it).
Stream* standard_output() {
  const Any& out = engine().std_out;
  return out.tag() >= TAG_BASE && out.object ? to_stream(out) : nullptr;
}

void builtin_assign_text_map(const Any&, const Any& iterable) { assign_text_map(iterable); }
void builtin_append_text_map(const Any&, const Any& iterable) { append_text_map(iterable); }
// Format-string literals are calls of format: the string itself, which
// formats when it is called.
Any builtin_format(const Any&, Str s) { return s.value; }
Any builtin_text(const Any&, Str key) { return text_from_string(key.value); }
// The innermost scope frame of the calling script.
void builtin_current_context(const Any&, VirtualMachine* vm) {
  Frame* frame = vm->capture_scope(0, 1, false);
  if (!vm->has_pending()) vm->return_result(frame ? frame->value() : Any(k_null));
}
Any builtin_require(const Any&, Str name) { return require(name.value); }
Any builtin_require_source(const Any&, Str name) { return require_source(name.value); }
void builtin_gc(const Any&) { gc_light_step(); }
void builtin_full_gc(const Any&) { gc_full(); }
void builtin_disable_gc(const Any&) { gc_disable(); }
void builtin_enable_gc(const Any&) { gc_enable(); }
void builtin_set_gc_stress(const Any&, bool on) { gc_set_stress(make_bool(on)); }
void builtin_print(const Any&, const Any& value) {
  if (Stream* out = standard_output()) stream_print(out, value);
}
void builtin_println(const Any&, const Any& value) {
  if (Stream* out = standard_output()) stream_println(out, value);
}
// The arguments after the format pass on as they came, ordered and named.
void builtin_printf(const Any&, Str format, Rest rest) {
  if (Stream* out = standard_output())
    stream_printf(out, format.value, rest.args ? rest.args->value() : Any(k_null));
}
Any builtin_open(const Any&, Str name, Str mode) { return open_file(name.value, mode.value); }
// The arguments after the file name go to the loaded code's top level.
Any builtin_load(const Any&, Str file_name, Rest rest) {
  return load(file_name.value, rest.args ? rest.args->value() : Any(k_null));
}
Any builtin_compile_file(const Any&, Str file_name) { return compile_file(file_name.value); }
Any builtin_compile(const Any&, const Any& source, Str source_name) {
  return compile(source, source_name.value);
}
Any builtin_eval_compile(const Any&, const Any& source) { return eval_compile(source); }
// eval (source, level): both ordered and optional; level 0 runs the source
// in the frame of the function that called eval.
void builtin_eval(const Any&, VirtualMachine* vm) {
  uint32_t n = vm->frame->ordered;
  Any source = n > 0 ? vm->register_base[0] : Any(k_undefined);
  int32_t level = n > 1 ? value_to_i(vm->register_base[1]) : 0;
  Any result = eval(source, level);
  if (!vm->has_pending()) vm->return_result(result);
}

}  // namespace

void bind_builtin_module(Class* cls) {
  bind_rows(cls, {
                     {"assign_text_map", nullptr, native_of<builtin_assign_text_map>()},
                     {"append_text_map", nullptr, native_of<builtin_append_text_map>()},
                     {"format", nullptr, native_of<builtin_format>()},
                     {"text", nullptr, native_of<builtin_text>()},
                     {"current_context", nullptr, native_of<builtin_current_context>()},
                     {"require", nullptr, native_of<builtin_require>()},
                     {"require_source", nullptr, native_of<builtin_require_source>()},
                     {"gc", nullptr, native_of<builtin_gc>()},
                     {"full_gc", nullptr, native_of<builtin_full_gc>()},
                     {"disable_gc", nullptr, native_of<builtin_disable_gc>()},
                     {"enable_gc", nullptr, native_of<builtin_enable_gc>()},
                     {"set_gc_stress", nullptr, native_of<builtin_set_gc_stress>()},
                     {"print", nullptr, native_of<builtin_print>()},
                     {"println", nullptr, native_of<builtin_println>()},
                     {"printf", nullptr, native_of<builtin_printf>()},
                     {"open", nullptr, native_of<builtin_open>()},
                 });
  native_param(cls, KELO_NAME("mode"), make_literal_string("r", 1));
  bind_rows(cls, {
                     {"load", nullptr, native_of<builtin_load>()},
                     {"compile_file", nullptr, native_of<builtin_compile_file>()},
                     {"compile", nullptr, native_of<builtin_compile>()},
                     {"eval_compile", nullptr, native_of<builtin_eval_compile>()},
                     {"eval", nullptr, native_of<builtin_eval>()},
                 });
}

}  // namespace kelo

// The compiler's entry points and the auto-loader of `lib`.
#include "kelo/compiler/compile.h"

#include <cstring>

#include "kelo/compiler/codegen.h"
#include "kelo/lib/file_stream.h"
#include "kelo/lib/stream.h"
#include "kelo/object/array.h"
#include "kelo/object/class.h"
#include "kelo/object/collector.h"
#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/exception.h"
#include "kelo/object/lookup.h"
#include "kelo/object/map.h"
#include "kelo/object/named.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/object/text_form.h"
#include "kelo/object/values.h"
#include "kelo/vm/call.h"
#include "kelo/vm/code.h"
#include "kelo/vm/machine.h"
#include "kelo/vm/machine.h"

namespace kelo {

DeserializeFn g_deserialize = nullptr;
// eval's native call is the current call, so level 0 is the call one below.
EvalRunFn g_eval_run = [](VirtualMachine* vm, Code* code, int32_t level) {
  return vm->eval(code, static_cast<uint32_t>(level) + 1);
};

namespace {

constexpr char k_magic[4] = {'k', 'e', 'l', 'o'};

// The native stream a value holds, or null: every stream kind destroys
// through the stream operations.
Stream* native_stream(const Any& v) {
  if (v.tag() != TAG_BASE || !v.object || v.object->ops->destroy != stream_ops::destroy)
    return nullptr;
  return to_stream(v);
}

// A Stream stays a stream; a String is read through a StringStream; any
// other value is refused with a type error.
Any source_stream(const Any& source) {
  if (native_stream(source)) return source;
  if (is_string(source)) return new_string_stream(source);
  raise_for_code("KRE1004", {{"required", make_string_cstr("String")},
                             {"type", value_class(source)->name()}});
  return Any();
}

bool is_compile_error(const Any& e) {
  return is_instance_of_builtin(e, &reg::CompileError);
}

// After a failed search step: a CompileError is made pending again (true),
// any other exception is dropped (false).
bool keep_compile_error() {
  Any e = take_pending_exception();
  if (!is_compile_error(e)) return false;
  if (VirtualMachine* vm = current_vm()) vm->set_exception_if_none(e);
  return true;
}

// Calls a Code with the ordered and named parts of an Arguments (or with
// none); the first result, undefined when the call raised.
Any call_code(const Any& code, const Any& arguments) {
  VirtualMachine* vm = current_vm();
  uint32_t depth = begin_native_call(vm, 1);
  if (Arguments* args = to_arguments(arguments)) {
    if (Array* ordered = to_array(args->ordered))
      for (uint32_t i = 0; i < ordered->items.size; ++i)
        push_ordered_arg(vm, ordered->items.data[i]);
    if (!args->named.is_null_like())
      for (MapNode* n = as_map(args->named)->table.first; n; n = n->order_next)
        push_named_arg(vm, n->key, n->value);
  }
  if (!vm->has_pending()) call_value(code, vm);
  Any result = finish_native_call(vm, depth);
  return vm->has_pending() ? Any(k_undefined) : result;
}

// "<a>/<b>", or b alone when a is empty.
Any join_path(const Any& directory, const Any& name) {
  if (!is_string(directory) || string_length(directory) == 0) return name;
  return string_concat(string_concat(directory, make_string("/", 1)), name);
}

Any with_suffix(const Any& name, const char* suffix) {
  return string_concat(name, make_string_cstr(suffix));
}

// A module name the auto-loader may turn into a file path: letters,
// digits and underscores only, so that no member name reaches another
// directory, an absolute path or a name cut short by a zero byte.
bool is_module_name(const Any& name) {
  if (!is_string(name)) return false;
  uint32_t n = string_length(name);
  const char* s = string_chars(name);
  if (n == 0) return false;
  for (uint32_t i = 0; i < n; ++i) {
    char ch = s[i];
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '_';
    if (!ok) return false;
  }
  return true;
}

// The names being loaded right now, by loader: a module whose top level
// looks up its own name on the loader finds it missing instead of loading
// itself again without end.
struct LoadingEntry {
  const AutoLoader* loader;
  uint64_t name_bits;
};
constexpr uint32_t MAX_NESTED_LOADS = 64;
LoadingEntry g_loading[MAX_NESTED_LOADS];
uint32_t g_loading_count = 0;

bool is_loading(const AutoLoader* loader, const Any& name) {
  for (uint32_t i = 0; i < g_loading_count; ++i)
    if (g_loading[i].loader == loader && g_loading[i].name_bits == name.bits) return true;
  return false;
}

Any autoload_hook(AutoLoader* loader, const Any& name, const Any& key, bool* no_cache) {
  return autoload_member(loader, name, key, ACCESS_PUBLIC, no_cache);
}

const bool k_autoload_installed = (g_autoload = autoload_hook, true);

}  // namespace

// ---- the stream wrappers ----------------------------------------------------------

Any compile_stream(const Any& stream, const Any& source_name) {
  Any result;
  {
    CodeGenerator generator;
    Any source = make_source_executor(stream, source_name);
    if (!source.is_null()) result = generator.compile(source, source_name);
  }
  // The compiled code will define classes and members that earlier lookups
  // missed or cached otherwise.
  invalidate_member_caches();
  collector().collect();
  return result;
}

Any eval_compile_stream(const Any& stream) {
  CodeGenerator generator;
  Any source = make_source_executor(stream, empty_string());
  if (source.is_null()) return Any();
  return generator.eval_compile(source);
}

// ---- entry points -------------------------------------------------------------------

Any compile(const Any& source, const Any& source_name) {
  Any stream_value = source_stream(source);
  Stream* stream = native_stream(stream_value);
  if (!stream) return Any();
  // The magic is looked for at the start of the stream, whatever its
  // position, and the text is then read from there.  A stream that cannot
  // go back would lose the bytes the test read: it is refused.
  bool was_pending = has_pending_exception();
  stream->seek(0);
  if (!was_pending && has_pending_exception()) return Any();
  char head[4] = {0, 0, 0, 0};
  stream->read(head, 4);
  stream->seek(0);
  if (!was_pending && has_pending_exception()) return Any();
  if (std::memcmp(head, k_magic, 4) == 0) {
    if (!g_deserialize) {
      set_runtime_error("KRE1009");
      return Any();
    }
    Any value = g_deserialize(stream_value);
    return is_code(value) ? value : Any();
  }
  return compile_stream(stream_value, source_name);
}

Any compile_file(const Any& file_name) {
  Any stream = open_file(file_name, make_string("r", 1));
  if (!native_stream(stream)) return Any();
  Any result = compile(stream, file_name);
  to_stream(stream)->close();
  return result;
}

Any load(const Any& file_name, const Any& arguments) {
  Any code = compile_file(file_name);
  if (!is_code(code)) return k_undefined;
  return call_code(code, arguments);
}

Any load_file(const Any& file_name) { return load(file_name, Any()); }

Any require_source(const Any& name) {
  if (!is_string(name)) {
    raise_for_code("KRE1004", {{"required", make_string_cstr("String")},
                               {"type", value_class(name)->name()}});
    return Any();
  }
  {
    Any stream = open_file(with_suffix(name, ".keloc"), make_string("r", 1));
    if (native_stream(stream)) {
      Any value = g_deserialize ? g_deserialize(stream) : Any();
      to_stream(stream)->close();
      if (is_code(value)) return value;
    }
  }
  take_pending_exception();
  Any code = compile_file(with_suffix(name, ".kelo"));
  if (is_code(code)) return code;
  keep_compile_error();
  return Any();
}

Any require(const Any& name) {
  Any code = require_source(name);
  if (!is_code(code)) return k_undefined;
  return call_code(code, Any());
}

Any eval_compile(const Any& source) {
  Any stream = source_stream(source);
  if (stream.is_null()) return Any();
  return eval_compile_stream(stream);
}

Any eval(const Any& source, int32_t level) {
  Any code = is_code(source) ? source : eval_compile(source);
  if (!is_code(code)) return Any();
  if (g_eval_run) return g_eval_run(current_vm(), as_code(code), level);
  return call_code(code, Any());
}

Any compile_cstring(const char* text, uint32_t length) {
  return compile_stream(new_pointer_stream(text, length), empty_string());
}

void exec_source(const char* text, uint32_t length) {
  Any code = compile_cstring(text, length);
  if (is_code(code)) {
    call_code(code, Any());
    return;
  }
  if (!has_pending_exception()) return;
  Any e = take_pending_exception();
  Stream* err = native_stream(engine().std_err);
  if (!err) return;
  stream_print(err, e);
  err->write("\n", 1);
}

// ---- the auto-loader ---------------------------------------------------------------

Any autoload_member(AutoLoader* loader, const Any& name_value, const Any& key,
                    int32_t accessibility, bool* no_cache) {
  *no_cache = true;
  Any name = is_string(name_value) ? to_interned(name_value) : name_value;
  if (!is_module_name(name) || is_loading(loader, name) || g_loading_count == MAX_NESTED_LOADS)
    return k_undefined;
  // The load path may change while a module runs: walk a copy.
  Any path_copy = new_array();
  if (Array* path = to_array(loader->load_path))
    for (uint32_t i = 0; i < path->items.size; ++i)
      array_push(to_array(path_copy), path->items.data[i]);
  // Held while the modules run, which may drop every other reference.
  Any loader_value = loader->value();

  g_loading[g_loading_count++] = LoadingEntry{loader, name.bits};
  Any found = k_undefined;
  Array* path = to_array(path_copy);
  for (uint32_t i = 0; i < path->items.size; ++i) {
    Any module = require_source(join_path(path->items.data[i], name));
    if (!is_code(module)) {
      if (has_pending_exception() && keep_compile_error()) break;
      continue;
    }
    Any v = call_code(module, Any());
    if (has_pending_exception()) break;
    if (v.is_undefined()) continue;
    loader->define_member(name, v, key, accessibility);
    if (!has_pending_exception()) {
      found = v;
      *no_cache = false;
    }
    break;
  }
  --g_loading_count;
  return found;
}

}  // namespace kelo

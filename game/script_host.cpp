#include "game/script_host.h"

#include "game/natives.h"
#include "kelo/compiler/compile.h"
#include "kelo/lib/setup.h"
#include "kelo/object/class.h"
#include "kelo/object/collector.h"
#include "kelo/object/engine.h"
#include "kelo/object/exception.h"
#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/string.h"
#include "kelo/object/text_form.h"
#include "kelo/vm/adapter.h"
#include "kelo/vm/call.h"
#include "kelo/vm/machine.h"
#include "kelo/vm/native.h"

namespace {

// The platform libraries the engine runs on, and the engine started on
// them.  Torn down at the latest when this object goes at process exit.
kelo::EngineSetup g_setup;

// The bodies the engine binds: the receiver first (lib, unused), then the
// arguments already converted to the descriptors' Float and Int.
void bodySpriteRequest(const kelo::Any&, float x, float y, float z, float w, float h, float u,
                       float v, int32_t slot) {
  native_sprite_request(x, y, z, w, h, u, v, slot);
}
void bodyPlayHitSound(const kelo::Any&) { native_play_hit_sound(); }
void bodyPlayShotSound(const kelo::Any&) { native_play_shot_sound(); }
void bodyPlayComboSound(const kelo::Any&) { native_play_combo_sound(); }
int32_t bodyKey(const kelo::Any&, int32_t slot) { return native_key(slot); }

void defineOnLib(const char* name, const kelo::NativeDescriptor* descriptor) {
  kelo::Class* lib = static_cast<kelo::Class*>(kelo::engine().lib.object);
  kelo::def_native_fun(lib, kelo::intern_cstr(name), kelo::k_undefined, kelo::ACCESS_DEFAULT,
                       descriptor);
}

std::string charsOf(const kelo::Any& text) {
  return std::string(kelo::string_chars(text), kelo::string_length(text));
}

}  // namespace

void ScriptHost::start() { g_setup.start(); }

void ScriptHost::stop() { g_setup.stop(); }

bool ScriptHost::running() { return g_setup.running() && kelo::g_engine != nullptr; }

void ScriptHost::load(const char* path) {
  if (!running()) return;
  kelo::Any name = kelo::make_string_cstr(path);
  // Compiles the file (source text or compiled code) and runs its top
  // level; whatever it raised stays pending for the first frame.
  kelo::Any result = kelo::load_file(name);
  (void)result;
}

void ScriptHost::defineNatives() {
  if (!running()) return;
  defineOnLib("sprite_request", kelo::native_of<bodySpriteRequest>());
  defineOnLib("play_hit_sound", kelo::native_of<bodyPlayHitSound>());
  defineOnLib("play_shot_sound", kelo::native_of<bodyPlayShotSound>());
  defineOnLib("play_combo_sound", kelo::native_of<bodyPlayComboSound>());
  defineOnLib("key", kelo::native_of<bodyKey>());
}

void ScriptHost::call(const char* name) {
  if (!running()) return;
  // A name global lacks looks up as undefined, and calling that raises the
  // error that names it: a script without update or draw is reported like
  // any other error of the script.
  kelo::Any function = kelo::member_by_name(kelo::engine().global, kelo::intern_cstr(name));
  kelo::Any result = kelo::call0(function);
  (void)result;
}

boost::optional<std::string> ScriptHost::takeError() {
  if (!running()) return boost::none;
  kelo::VirtualMachine* vm = kelo::current_vm();
  if (!vm) return boost::none;
  kelo::Any exception = vm->take_exception();
  if (exception.type <= kelo::TAG_FALSE) return boost::none;
  // The exception's own to_s; a failing one leaves its error pending, which
  // is dropped here so that the next frame starts clean, and the native
  // form of the exception is shown instead.
  kelo::Any text = kelo::value_to_s(exception);
  bool rendered = !vm->has_pending() && kelo::is_string(text);
  kelo::Any dropped = vm->take_exception();
  (void)dropped;
  if (rendered) return charsOf(text);
  if (kelo::Exception* e = kelo::to_exception(exception)) {
    return charsOf(kelo::exception_to_s(e));
  }
  text = kelo::native_to_s(exception);
  if (kelo::is_string(text)) return charsOf(text);
  return std::string("an exception of the script");
}

void ScriptHost::collect() {
  if (running()) kelo::gc_light_step();
}

#include "game/script_host.h"

#include <boost/format.hpp>

#include "game/logger.h"
#include "game/natives.h"
#include "kelo/object/collector.h"
#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/messages.h"
#include "kelo/object/string.h"

namespace {

// A failure of the host's own side of the script (a piece of the engine it
// needs is not there), kept like a pending exception until takeError().
std::string g_hostError;
bool g_hostErrorPending = false;
bool g_loaded = false;

void setHostError(const std::string& text) {
  if (g_hostErrorPending) return;
  g_hostError = text;
  g_hostErrorPending = true;
}

// Reports a missing engine piece once on standard output.
void notAvailable(bool& reported, const char* what) {
  if (reported) return;
  reported = true;
  Logger::warn((boost::format("%s is not available in this build of the engine") % what).str());
}

}  // namespace

void ScriptHost::start() {
  kelo::StartupConfig config;
  kelo::initialize_engine(config);
  kelo::bind_error_messages();
}

void ScriptHost::stop() { kelo::uninitialize_engine(); }

bool ScriptHost::running() { return kelo::g_engine != nullptr; }

void ScriptHost::load(const char* path) {
  if (!running()) return;
  kelo::Any name = kelo::make_string_cstr(path);
  // Seam: the compiler's load_file(name) compiles the file (source text or
  // compiled code) and runs its top level here, leaving any error pending.
  (void)name;
  setHostError((boost::format("%s: load_file is not available in this build of the engine") %
                path)
                   .str());
}

void ScriptHost::defineNatives() {
  if (!running()) return;
  // Seam: each native becomes one Class::def_native_fun on lib with its
  // descriptor: sprite_request (Float x 7, Int) -> native_sprite_request,
  // play_hit_sound () -> native_play_hit_sound, play_shot_sound () ->
  // native_play_shot_sound, play_combo_sound () -> native_play_combo_sound,
  // key (Int) -> native_key.
  static bool reported = false;
  notAvailable(reported, "defining native functions on lib");
}

void ScriptHost::call(const char* name) {
  if (!running()) return;
  kelo::Any function = kelo::member_by_name(kelo::engine().global, kelo::intern_cstr(name));
  // Seam: the machine's call0(function) runs the script function here; its
  // result is released at once.  Until then nothing is called, and a
  // script that never loaded has nothing to call.
  if (!g_loaded || !function.truthy()) return;
  static bool reported = false;
  notAvailable(reported, "calling script functions");
}

boost::optional<std::string> ScriptHost::takeError() {
  if (g_hostErrorPending) {
    g_hostErrorPending = false;
    return std::move(g_hostError);
  }
  if (!running() || !kelo::has_pending_exception()) return boost::none;
  const char* code = kelo::pending_error_code();
  kelo::Any exception = kelo::take_pending_exception();
  // Seam: Exception#to_s renders the message from its template and named
  // values.  Until it exists the text is the template of the error code.
  const char* text = code ? kelo::message_template(code) : nullptr;
  if (text) return std::string(text);
  return std::string(code ? code : "an exception of the script");
}

void ScriptHost::collect() {
  if (running()) kelo::gc_light_step();
}

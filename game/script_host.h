// Everything the host needs from the script engine, in one place: start-up
// and teardown, loading the game script, calling its entry functions,
// defining the natives on lib, the pending error as text, and the
// collector's light step.
#pragma once

#include <boost/optional.hpp>
#include <string>

class ScriptHost {
 public:
  // Starts the engine on the host's platform libraries and installs the
  // error-message templates.
  static void start();
  static void stop();
  static bool running();

  // Compiles the script file and runs its top level.  An error stays
  // pending and is reported by the next takeError().
  static void load(const char* path);
  // Defines sprite_request, play_hit_sound, play_shot_sound,
  // play_combo_sound and key on lib, in that order.
  static void defineNatives();
  // Looks the name up on global and calls it with no arguments; the result
  // is dropped, an error stays pending (a missing name is such an error).
  static void call(const char* name);
  // Takes the current machine's pending exception out and answers its to_s
  // text; none when nothing is pending.
  static boost::optional<std::string> takeError();
  // The collector's light step, after every update.
  static void collect();
};

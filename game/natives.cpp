/*
 * Passes the script's calls on to the sprite queue, sound player and input held in the shared
 * g_natives; a null pointer there is skipped, or answers 0 for a key.
 */
#include "game/natives.h"

#include "game/input_state.h"
#include "game/sound.h"

HostNatives g_natives;

void native_sprite_request(float x, float y, float z, float w, float h, float u, float v,
                           int32_t slot) {
  if (!g_natives.sprites) return;
  g_natives.sprites->request(x, y, z, 1, 1, 1, 1, w, h, u, v, w, h, slot);
}

namespace {

void playEffect(uint32_t buffer) {
  // A sound that failed to load has no buffer and plays nothing.
  if (!g_natives.sound || buffer == 0) return;
  g_natives.sound->play(buffer, false);
}

}  // namespace

void native_play_hit_sound() {
  if (g_natives.hitPlayed) return;
  playEffect(g_natives.hitBuffer);
  // Set even when no sound came out; later hits in the same update return early until
  // natives_end_update clears it.
  g_natives.hitPlayed = 1;
}

void native_play_shot_sound() { playEffect(g_natives.shotBuffer); }

void native_play_combo_sound() { playEffect(g_natives.comboBuffer); }

int32_t native_key(int32_t slot) {
  if (!g_natives.input) return 0;
  return static_cast<int32_t>(g_natives.input->counter(slot));
}

void natives_end_update() { g_natives.hitPlayed = 0; }

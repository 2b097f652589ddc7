// The five functions the game script calls on lib.  Each takes the plain
// 32-bit payloads the engine's native adapter has already converted to the
// parameter classes (Float x 7 and Int; none; Int), so binding one is a
// single descriptor line.
#pragma once

#include <cstdint>

#include "mirel_lib/graphics/sprite2d.h"

class InputState;
class SoundPlayer;

// What the natives work on, filled by the main function.
struct HostNatives {
  mirel::SpriteQueue* sprites = nullptr;  // the renderer's queue; null: no renderer
  SoundPlayer* sound = nullptr;           // null: no sound
  InputState* input = nullptr;
  uint32_t shotBuffer = 0;  // OpenAL buffer names, 0 when not loaded
  uint32_t hitBuffer = 0;
  uint32_t comboBuffer = 0;
  // Set when the hit sound played in this frame's update.
  uint8_t hitPlayed = 0;
};
extern HostNatives g_natives;

// Queues an opaque white w by h sprite at (x, y) with depth z showing the
// texel rectangle of the same size at (u, v) of texture slot.  Dropped when
// no frame is being drawn (outside draw, or the buffer could not be mapped).
void native_sprite_request(float x, float y, float z, float w, float h, float u, float v,
                           int32_t slot);
// Plays the hit sound at most once per frame.
void native_play_hit_sound();
void native_play_shot_sound();
void native_play_combo_sound();
// The hold counter of a button slot; 0 for a slot outside 0 to 11.
int32_t native_key(int32_t slot);

// After every update: the next frame may play the hit sound again.
void natives_end_update();

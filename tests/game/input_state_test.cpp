/*
 * Checks how key and mouse events become per-slot hold counters. Press and release only change a
 * flag, and tick() turns the flags into counts, so each test feeds events first, ticks, and then
 * reads the counters. Keys reach a slot through bind(), while mouse buttons are addressed directly
 * by number.
 */
#include "game/input_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int KeyLeft = 0x01000012;
constexpr int KeyZ = 0x5A;

// Each step is an action between ticks ('p' press, 'r' release, 't' tick)
// and the counter expected after every tick.
struct HoldCase {
  const char* name;
  std::string steps;
  // Holds one entry for each 't' in steps.
  std::vector<uint32_t> afterTicks;
};

TEST(InputStateTest, HoldCountersFollowThePressedFlagAtEachTick) {
  const HoldCase cases[] = {
      {"held counts up from 1", "pttt", {1, 2, 3}},
      {"release drops to 0 at the next tick", "pttrtt", {1, 2, 0, 0}},
      {"press and release between ticks is never seen", "tprtt", {0, 0, 0}},
      {"release and press again between ticks keeps counting", "pttrpt", {1, 2, 3}},
      {"a new press starts from 1 again", "ptrtpt", {1, 0, 1}},
  };
  // A fresh InputState for each case keeps held keys and counts from leaking into the next. In
  // "pttrpt" the flag is set again before the third tick, so the count goes on to 3 instead of
  // restarting.
  for (const HoldCase& c : cases) {
    InputState input;
    input.bind(2, KeyLeft);
    std::vector<uint32_t> seen;
    for (char step : c.steps) {
      if (step == 'p') input.press(KeyLeft);
      if (step == 'r') input.release(KeyLeft);
      if (step == 't') {
        input.tick();
        seen.push_back(input.counter(2));
      }
    }
    EXPECT_EQ(seen, c.afterTicks) << c.name;
  }
}

TEST(InputStateTest, BindingsDecideWhichSlotsAKeyDrives) {
  InputState input;
  input.bind(0, KeyZ);
  input.bind(7, KeyZ);
  input.bind(3, KeyLeft);
  input.press(KeyZ);
  input.press('Q');  // bound to nothing
  // Most slots here are still unbound; if -1 matched their mark, they would count to 2 as well.
  input.press(-1);   // the mark of an unbound slot, not a key
  input.tick();
  input.tick();
  for (int slot = 0; slot < InputState::ButtonMax; ++slot) {
    EXPECT_EQ(input.counter(slot), slot == 0 || slot == 7 ? 2u : 0u) << "slot " << slot;
  }
}

TEST(InputStateTest, SlotsOutsideTheTableAreIgnoredAndReadAsZero) {
  InputState input;
  input.bind(-1, KeyZ);
  input.bind(InputState::ButtonMax, KeyZ);
  input.press(KeyZ);
  input.tick();
  for (int slot : {-1, 12, 13, 1000, -2147483647 - 1}) EXPECT_EQ(input.counter(slot), 0u);
  // The refused binds must not have landed on a valid slot either, by clamping or wrapping.
  for (int slot = 0; slot < InputState::ButtonMax; ++slot) EXPECT_EQ(input.counter(slot), 0u);
}

TEST(InputStateTest, MouseButtonsCountLikeKeys) {
  InputState input;
  input.pressMouse(0);
  input.pressMouse(2);
  input.pressMouse(3);  // not a tracked button
  input.tick();
  // Released before the second tick, button 2 falls from 1 to 0 while button 0 reaches 2.
  input.releaseMouse(2);
  input.tick();
  EXPECT_EQ(input.mouseCounter(0), 2u);
  EXPECT_EQ(input.mouseCounter(1), 0u);
  EXPECT_EQ(input.mouseCounter(2), 0u);
  EXPECT_EQ(input.mouseCounter(3), 0u);
  input.setMousePosition(12, -3);
  EXPECT_EQ(input.mouseX(), 12);
  EXPECT_EQ(input.mouseY(), -3);
}

}  // namespace

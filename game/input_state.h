// The input as the script sees it: a hold counter per button slot, advanced
// once per frame from the pressed flags that the window's key handlers set.
#pragma once

#include <atomic>
#include <cstdint>

class InputState {
 public:
  static constexpr int ButtonMax = 12;
  static constexpr int MouseButtonMax = 3;

  static InputState& instance();

  InputState();

  // Slots are 0 to 11; any other slot is ignored.
  void bind(int slot, int keyCode);
  // Set or clear the pressed flag of every slot bound to the key.
  void press(int keyCode);
  void release(int keyCode);
  // Buttons 0 (left), 1 (right) and 2 (middle); any other is ignored.
  void pressMouse(int button);
  void releaseMouse(int button);
  void setMousePosition(int x, int y);

  // Once per frame, on the frame thread: a held button counts up by one, a
  // released one drops to 0.
  void tick();

  // The hold counter of a slot; 0 for a slot outside 0 to 11.
  uint32_t counter(int slot) const;
  uint32_t mouseCounter(int button) const;
  int mouseX() const { return mouseX_; }
  int mouseY() const { return mouseY_; }

 private:
  uint32_t counters_[ButtonMax];
  // Written by the GUI thread while the frame thread's tick reads them.
  std::atomic<uint8_t> pressed_[ButtonMax];
  int32_t bindings_[ButtonMax];
  uint32_t mouseCounters_[MouseButtonMax];
  std::atomic<uint8_t> mousePressed_[MouseButtonMax];
  int32_t mouseX_ = 0;
  int32_t mouseY_ = 0;

  void setPressed(int keyCode, uint8_t down);
};

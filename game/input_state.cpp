/*
 * Turns key and mouse events into per-frame hold counters. A slot is first bound to a key code;
 * press and release then set or clear an atomic flag in the slots with that code, and tick turns
 * the flags into counts. The counters themselves are not atomic, so they must not be read while
 * tick runs.
 */
#include "game/input_state.h"

InputState& InputState::instance() {
  static InputState state;
  return state;
}

InputState::InputState() {
  for (int i = 0; i < ButtonMax; ++i) {
    counters_[i] = 0;
    pressed_[i].store(0, std::memory_order_relaxed);
    bindings_[i] = -1;
  }
  for (int i = 0; i < MouseButtonMax; ++i) {
    mouseCounters_[i] = 0;
    mousePressed_[i].store(0, std::memory_order_relaxed);
  }
}

void InputState::bind(int slot, int keyCode) {
  if (slot < 0 || slot >= ButtonMax) return;
  bindings_[slot] = keyCode;
}

void InputState::setPressed(int keyCode, uint8_t down) {
  // -1 marks an unbound slot, never a key.
  if (keyCode == -1) return;
  // The loop goes on after a match, since several slots may share one key.
  for (int i = 0; i < ButtonMax; ++i) {
    if (bindings_[i] == keyCode) pressed_[i].store(down, std::memory_order_release);
  }
}

void InputState::press(int keyCode) { setPressed(keyCode, 1); }
void InputState::release(int keyCode) { setPressed(keyCode, 0); }

void InputState::pressMouse(int button) {
  if (button < 0 || button >= MouseButtonMax) return;
  mousePressed_[button].store(1, std::memory_order_release);
}

void InputState::releaseMouse(int button) {
  if (button < 0 || button >= MouseButtonMax) return;
  mousePressed_[button].store(0, std::memory_order_release);
}

void InputState::setMousePosition(int x, int y) {
  mouseX_ = x;
  mouseY_ = y;
}

void InputState::tick() {
  for (int i = 0; i < ButtonMax; ++i) {
    // A button held over three ticks reads 1, 2, 3, so a count of 1 marks a new press. A press and
    // release between two ticks leave no trace.
    counters_[i] = pressed_[i].load(std::memory_order_acquire) ? counters_[i] + 1 : 0;
  }
  for (int i = 0; i < MouseButtonMax; ++i) {
    mouseCounters_[i] =
        mousePressed_[i].load(std::memory_order_acquire) ? mouseCounters_[i] + 1 : 0;
  }
}

uint32_t InputState::counter(int slot) const {
  if (slot < 0 || slot >= ButtonMax) return 0;
  return counters_[slot];
}

uint32_t InputState::mouseCounter(int button) const {
  if (button < 0 || button >= MouseButtonMax) return 0;
  return mouseCounters_[button];
}

/*
 * Keeps the debugging state in a function-local static and puts its fields back to their defaults.
 */
#include "kelo/vm/debug_state.h"

namespace kelo {

DebugState& debug_state() {
  static DebugState state;
  return state;
}

void DebugState::reset() {
  enable_counter = 0;
  // Cleared before the hooks are released, so wants() is already false meanwhile.
  hook_mask = 0;
  saved_mask = 0;
  for (Any& hook : hooks) hook.clear();
  step_state = 0;
  step_depth = 0;
}

void run_debug_hook(uint32_t kind, const Any& hook_info) {
  (void)kind;
  (void)hook_info;
}

}  // namespace kelo

// The debugging state: the counters the compiler and the machine read, the
// hook mask the machine tests before every hookable event, and the hook
// values the Debug module installs.  One per engine, made on first use.
#pragma once

#include <cstdint>

#include "kelo/object/class.h"
#include "kelo/object/value.h"

namespace kelo {

class VirtualMachine;

// Hook kinds; the mask bit of a kind is 1 << kind.
enum HookKind : uint32_t {
  HOOK_BREAKPOINT = 0,   // Breakpoint
  HOOK_STEP_LINE = 1,    // LineMark while stepping
  HOOK_STEP_RETURN = 2,  // Return while stepping
  HOOK_STEP_CALL = 3,    // function entry while stepping
  HOOK_LINE = 4,         // LineMark, Breakpoint
  HOOK_RETURN = 5,       // Return and frames popped by unwinding
  HOOK_CALL = 6,         // function entry
  HOOK_THROW = 7,        // Throw
  HOOK_ASSERT = 8,       // AssertFail, whatever the mask holds
  HOOK_SLOTS = 15,
};

struct DebugState {
  // Above 0, debugging is on: the compiler emits LineMark, SkipUnlessDebug
  // runs assertion code, BeginClass and NewFunction link every frame to its
  // outer frame.
  int32_t enable_counter = 0;
  // Bit (1 << kind) set: events of that kind call the hook runner.
  uint32_t hook_mask = 0;
  // The mask kept while debugging is off or while a hook runs.
  uint32_t saved_mask = 0;
  Any hooks[HOOK_SLOTS];
  int32_t step_state = 0;  // 0 to 5
  int32_t step_depth = 0;  // the call depth recorded by the last command

  // Above 0, members may be redefined.  The counter itself is the object
  // model's (class.h), which reads it on every definition.
  int32_t& redefinition_counter() { return g_redefinition_counter; }
  bool enabled() const { return enable_counter > 0; }
  bool wants(uint32_t kind) const { return (hook_mask & (1u << kind)) != 0; }

  // Drops every hook and clears the counters and the stepping state
  // (engine teardown, so no hook outlives the engine).
  void reset();
};

// The one DebugState.
DebugState& debug_state();

// The hook runner: the machine calls it for an event of the kind whose
// mask bit is set, with the HookInfo describing it.  It does nothing yet;
// the hooks and the stepping commands come with the Debug module.
void run_debug_hook(uint32_t kind, const Any& hook_info);

}  // namespace kelo

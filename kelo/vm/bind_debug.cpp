// The Debug module: switching the debugging state on and off and
// installing the hooks the machine calls.  All state is the DebugState's;
// the functions take no receiver.
#include "kelo/object/stages.h"
#include "kelo/vm/adapter.h"
#include "kelo/vm/debug_state.h"

namespace kelo {

namespace {

void save_and_clear_mask(DebugState& d) {
  d.saved_mask = d.hook_mask;
  d.hook_mask = 0;
}

void debug_enable(const Any&) {
  DebugState& d = debug_state();
  if (d.enable_counter == 0) d.hook_mask = d.saved_mask;
  ++d.enable_counter;
}
void debug_disable(const Any&) {
  DebugState& d = debug_state();
  if (--d.enable_counter == 0) save_and_clear_mask(d);
}
void debug_enable_force(const Any&, int32_t n) {
  DebugState& d = debug_state();
  if (d.enable_counter == 0) d.hook_mask = d.saved_mask;
  d.enable_counter = n;
}
int32_t debug_disable_force(const Any&) {
  DebugState& d = debug_state();
  int32_t count = d.enable_counter;
  d.enable_counter = 0;
  save_and_clear_mask(d);
  return count;
}
bool debug_is_enabled(const Any&) { return debug_state().enable_counter > 0; }

template <uint32_t Kind>
Any hook_of(const Any&) {
  return debug_state().hooks[Kind];
}
// A hook above false sets its kind's bit in the live mask, any other value
// clears it; the saved mask is left alone.
template <uint32_t Kind>
void set_hook(const Any&, const Any& hook) {
  DebugState& d = debug_state();
  d.hooks[Kind] = hook;
  if (hook.truthy())
    d.hook_mask |= 1u << Kind;
  else
    d.hook_mask &= ~(1u << Kind);
}

}  // namespace

void stages::bind_Debug(Class* cls) {
  bind_rows(cls, {
                     {"enable", nullptr, native_of<debug_enable>()},
                     {"disable", nullptr, native_of<debug_disable>()},
                     {"enable_force", nullptr, native_of<debug_enable_force>()},
                     {"disable_force", nullptr, native_of<debug_disable_force>()},
                     {"is_enabled", nullptr, native_of<debug_is_enabled>()},
                     {"breakpoint_hook", nullptr, native_of<hook_of<HOOK_BREAKPOINT>>()},
                     {"call_hook", nullptr, native_of<hook_of<HOOK_CALL>>()},
                     {"return_hook", nullptr, native_of<hook_of<HOOK_RETURN>>()},
                     {"throw_hook", nullptr, native_of<hook_of<HOOK_THROW>>()},
                     {"assert_hook", nullptr, native_of<hook_of<HOOK_ASSERT>>()},
                     {"set_breakpoint_hook", nullptr, native_of<set_hook<HOOK_BREAKPOINT>>()},
                     {"set_call_hook", nullptr, native_of<set_hook<HOOK_CALL>>()},
                     {"set_return_hook", nullptr, native_of<set_hook<HOOK_RETURN>>()},
                     {"set_throw_hook", nullptr, native_of<set_hook<HOOK_THROW>>()},
                     {"set_assert_hook", nullptr, native_of<set_hook<HOOK_ASSERT>>()},
                 });
}

}  // namespace kelo

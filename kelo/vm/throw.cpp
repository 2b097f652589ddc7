// Throwing and unwinding: the Throw instruction, backtrace lines, and the
// unwinder that finds the innermost try block of the current execution or
// ends the run with the exception pending.
#include "kelo/object/class.h"
#include "kelo/object/error.h"
#include "kelo/object/exception.h"
#include "kelo/object/instance.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/object/text_form.h"
#include "kelo/vm/call.h"
#include "kelo/vm/debug_state.h"
#include "kelo/vm/function.h"
#include "kelo/vm/machine.h"
#include "kelo/vm/operators.h"

namespace kelo {

namespace {

// A thrown value that is no exception travels inside a RuntimeError made
// with it as the argument.
Any as_exception(const Any& v) {
  if (is_instance(v, builtin_class(&reg::Exception))) return v;
  return new_exception(builtin_class(&reg::RuntimeError), v);
}

}  // namespace

Any VirtualMachine::add_backtrace_line(const CodeUnit* position, const Any& exception) {
  if (exception.is_null_like()) return exception;
  Any e = as_exception(exception);
  FunctionObject* callee = frame->callee;
  if (!callee || !position) return e;
  Code* code = callee->code;
  const CodeUnit* first = code->units();
  const CodeUnit* last = first + code->unit_count();
  // Positions here are one unit past the start of the instruction that
  // threw or called (a throw position or a return position): the line is
  // that of the instruction itself.
  const CodeUnit* at = position - 1;
  if (at < first || at >= last - 1) return e;
  Exception* x = to_exception(e);
  if (!x) return e;
  Any line = make_int(static_cast<int32_t>(code->line_of(at)));
  exception_append_backtrace(x, code->source_name, line, object_name(self_any(callee)));
  return e;
}

const CodeUnit* VirtualMachine::throw_top(const CodeUnit* pc, TryRecord* base) {
  Any v;
  if (!value_stack.empty()) {
    v = value_stack.top();
    value_stack.pop();
  }
  if (v.is_null_like()) v = pending;
  if (pc != &throw_unit) throw_position = pc + 1;
  if (!throwing) {
    pending = as_exception(v);
    if (*hook_mask & (1u << HOOK_THROW)) run_debug_hook(HOOK_THROW, hook_info);
    const char* code = pc == &throw_unit ? thrown_code : nullptr;
    Any e = take_exception();
    e = add_backtrace_line(throw_position, e);
    set_exception_if_none(e, code);
  } else if (!has_pending()) {
    pending = v;
  }
  return unwind(throw_position, base);
}

const CodeUnit* VirtualMachine::unwind(const CodeUnit* position, TryRecord* base) {
  (void)position;
  const char* code = pending_code;
  Any e = take_exception();
  TryRecord* target = base;
  if (!try_stack.empty() && try_stack.top().call_depth >= base->call_depth)
    target = &try_stack.top();
  bool at_native_boundary = false;
  while (call_stack.size() > target->call_depth) {
    close_call_scopes();
    if (*hook_mask & (1u << HOOK_RETURN)) run_debug_hook(HOOK_RETURN, hook_info);
    register_base = registers.data + frame->caller_register_offset;
    const CodeUnit* back = frame->return_position;
    pop_frame_released();
    frame->call_state = CALL_DELIVERED;
    frame->position = back;
    e = add_backtrace_line(back, e);
    if (back == &stop_unit) {
      // The popped call was made from native code: the exception goes back
      // to that native caller.
      at_native_boundary = true;
      break;
    }
  }
  if (at_native_boundary) {
    set_exception_if_none(e, code);
    return nullptr;
  }
  while (scope_stack.size() > target->scope_depth) leave_scope();
  uint32_t depth = value_stack.size();
  if (depth < target->value_depth)
    value_stack.push_n(target->value_depth - depth);
  else
    value_stack.pop_n(depth - target->value_depth);
  register_base = registers.data + target->register_offset;
  if (!target->info) {
    set_exception_if_none(e, code);
    close_call_scopes();
    register_base = registers.data + frame->caller_register_offset;
    const CodeUnit* back = frame->return_position;
    pop_frame_released();
    if (frame) {
      frame->call_state = CALL_DELIVERED;
      frame->position = back;
    }
    return nullptr;
  }
  const Code::TryInfo* info = target->info;
  Code* running = frame->code;
  const CodeUnit* units = running->units();
  try_stack.pop();
  if (info->catch_position && !e.is_null_like()) {
    value_stack.push(make_int(static_cast<int32_t>(info->end_position)));
    value_stack.push(e);
    return units + info->catch_position;
  }
  value_stack.push(e);
  value_stack.push(make_int(static_cast<int32_t>(running->unit_count() - 1)));
  return units + info->finally_position;
}

const CodeUnit* VirtualMachine::assert_fail(const CodeUnit* pc) {
  const Any& message = register_base[s8_at(pc, 1)];
  Any e = new_exception(builtin_class(&reg::AssertionFailed),
                        is_string(message) ? message : Any(k_null));
  set_exception_if_none(e, nullptr);
  run_debug_hook(HOOK_ASSERT, hook_info);
  if (has_pending()) return raise_at(pc);
  return pc + 1;
}

// The hook information object and the stepping commands belong to the
// Debug module; until it fills them the events reach the hook runner with
// the machine's hook information as it stands.
void VirtualMachine::fire_line_hooks(const CodeUnit*) {
  if (*hook_mask & (1u << HOOK_STEP_LINE)) run_debug_hook(HOOK_STEP_LINE, hook_info);
  if (*hook_mask & (1u << HOOK_LINE)) run_debug_hook(HOOK_LINE, hook_info);
}

void VirtualMachine::fire_return_hooks(const CodeUnit*, const CodeUnit*) {
  if (*hook_mask & (1u << HOOK_STEP_RETURN)) run_debug_hook(HOOK_STEP_RETURN, hook_info);
  if (*hook_mask & (1u << HOOK_RETURN)) run_debug_hook(HOOK_RETURN, hook_info);
}

void VirtualMachine::fire_breakpoint_hooks(const CodeUnit*) {
  if (*hook_mask & (1u << HOOK_BREAKPOINT)) run_debug_hook(HOOK_BREAKPOINT, hook_info);
  if (*hook_mask & (1u << HOOK_LINE)) run_debug_hook(HOOK_LINE, hook_info);
}

}  // namespace kelo

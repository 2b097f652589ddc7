// The hot path of a script-to-script call, as inline functions: pushing the
// frame, entering the function and its scope, closing the scopes and
// delivering the results.  The interpreter loop and the sends use these
// directly; the out-of-line members of the same names call them, so the
// two never differ.
#pragma once

#include "kelo/object/class.h"
#include "kelo/vm/call.h"
#include "kelo/vm/function.h"
#include "kelo/vm/machine.h"

namespace kelo {

// The very same value: type word and payload (an assignment would only
// count it up and down).
inline bool same_value(const Any& a, const Any& b) { return a.type == b.type && a.bits == b.bits; }

inline void VirtualMachine::push_call_fast(const CodeUnit* return_position,
                                           int32_t result_register, uint32_t wanted,
                                           int32_t argument_base, uint32_t ordered,
                                           uint32_t named, const Any& this_value) {
  uint32_t caller_offset = register_offset();
  uint32_t caller_in_fiber = frame->in_fiber;
  CallFrame** slot = call_stack.push_n(1);
  CallFrame* f = *slot;
  if (!f) [[unlikely]]
    f = fill_frame_slot(slot);
  frame = f;
  f->position = nullptr;
  f->return_position = return_position;
  f->result_register = result_register;
  f->wanted = wanted;
  f->ordered = ordered;
  f->named = named;
  f->in_fiber = 0;
  f->caller_in_fiber = caller_in_fiber;
  f->call_state = CALL_NOTHING;
  f->scope_depth = scope_stack.size();
  f->caller_register_offset = caller_offset;
  // A reused slot often held the same receiver; the copy is then skipped.
  if (!same_value(f->this_value, this_value)) f->this_value = this_value;
  // The callee, its outer frame and its code stay from the slot's last use
  // until the call operation sets them: a script function's entry replaces
  // them (usually with the same values), every other callee clears them
  // (clear_native_callee).
  last_result_register = result_register;
  // The arguments and the callee's own window must be inside the storage
  // before the base moves onto them.
  int32_t arguments_end = argument_base + static_cast<int32_t>(ordered + 2 * named) + 1;
  if (arguments_end > 0) ensure_registers(static_cast<uint32_t>(arguments_end));
  register_base += argument_base;
}

inline void VirtualMachine::enter_scope_fast(const Code::ScopeInfo* info, Code* code,
                                             const ScopeRecord* record) {
  ScopeEntry* e = scope_stack.push_n(1);
  Frame* f = e->frame;
  if (!f) [[unlikely]]
    f = fill_scope_slot(e);
  f->flags = static_cast<uint16_t>(f->flags & ~CLASS_OWNS_MEMBERS);
  e->register_offset = register_offset() - info->register_offset;
  e->count = info->variable_count;
  e->kind = SCOPE_ENTRY_VIEW;
  if (f->code != code) [[unlikely]] {
    RefCountingBase* old = reinterpret_cast<RefCountingBase*>(f->code);
    retain(code);
    f->code = code;
    release(old);
  }
  f->members.data = registers.data + e->register_offset;
  f->members.size = f->members.capacity = info->variable_count;
  // A Frame reused for another scope forgets the names it had entered.
  if (!record) record = &k_empty_scope_record;
  if (f->scope != record) [[unlikely]]
    forget_scope_names(f, record);
}

inline void VirtualMachine::leave_scope_fast() {
  ScopeEntry& e = scope_stack.top();
  Frame* f = e.frame;
  if (f && e.kind == SCOPE_ENTRY_VIEW) [[likely]] {
    // The Frame stays in the slot for the next scope opened there.
    scope_stack.pop();
    f->members = ValueVector();
    if (f->outer) clear_ptr(f->outer);
    return;
  }
  leave_scope();
}

inline void VirtualMachine::close_call_scopes_fast() {
  // Each leave pops exactly one entry.
  uint32_t size = scope_stack.size();
  for (uint32_t n = size > frame->scope_depth ? size - frame->scope_depth : 0; n > 0; --n)
    leave_scope_fast();
}

inline void VirtualMachine::push_function_frame_fast(FunctionObject* f, bool lambda) {
  const Code::FunInfo* info = f->info();
  Code* code = f->code;
  CallFrame* fr = frame;
  if (fr->callee != f) {
    retain(f);
    RefCountingBase* old_callee = fr->callee;
    fr->callee = f;
    release(old_callee);
  }
  if (fr->outer != f->outer) assign_ptr(fr->outer, f->outer);
  fr->code = code;
  fr->identifiers = code->identifiers.data;
  fr->values = code->values.data;
  fr->position = code->units() + info->scope.position;
  fr->call_state = CALL_ENTERED;
  if (fr->return_position == &stop_unit || call_stack.size() < 2)
    fr->in_fiber = 0;
  else
    fr->in_fiber = fr->caller_in_fiber;

  uint32_t count = info->scope.variable_count;
  if (lambda || (info->scope.flags & SCOPE_FLAG_VARIADIC) || fr->ordered != count || fr->named)
      [[unlikely]] {
    if (!bind_arguments(f, lambda)) return;
  }
  ensure_registers(info->register_count);
  register_base += info->register_count;
  enter_scope_fast(&info->scope, code, code->fun_scope_record(f->fun_index));
}

// The call operation of a script function: a method runs with the this its
// caller set, a Fun or a Lambda with the this it was made with; a Lambda's
// arguments are adjusted instead of checked.
inline void VirtualMachine::enter_function_fast(FunctionObject* f) {
  const ClassOps* kind = f->ops;
  // A recursive call usually already holds the function's this.
  Any& this_value = frame->this_value;
  if (kind == &FunctionObject::lambda_ops) {
    if (!same_value(this_value, f->this_value)) this_value = f->this_value;
    push_function_frame_fast(f, true);
    return;
  }
  if (frame->ordered != f->info()->max_args && !check_argument_count(f, this)) return;
  if (kind == &FunctionObject::fun_ops && !same_value(this_value, f->this_value))
    this_value = f->this_value;
  push_function_frame_fast(f, false);
}

inline const CodeUnit* VirtualMachine::return_values_fast(int32_t first, uint32_t count) {
  CallFrame* f = frame;
  Any* from = register_base + first;
  uint32_t wanted = f->wanted;
  if (wanted != count) [[unlikely]] {
    // Adjusting may spread a chain over more slots than were returned.
    if (first > 0) ensure_registers(static_cast<uint32_t>(first) + wanted);
    from = register_base + first;
    adjust_values(from, count, wanted);
  }
  Any* caller_base = registers.data + f->caller_register_offset;
  Any* to = caller_base + f->result_register;
  for (uint32_t i = 0; i < wanted; ++i) to[i] = from[i];
  register_base = caller_base;
  last_result_register = f->result_register;
  const CodeUnit* ret = f->return_position;
  call_stack.pop();
  CallFrame* caller = call_stack.top();
  frame = caller;
  caller->call_state = CALL_DELIVERED;
  caller->position = ret;
  return ret;
}

}  // namespace kelo

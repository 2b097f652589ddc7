// Running compiled code in the context of a call further down the stack
// (the eval functions), and the instructions that only such code uses:
// names resolved in the target call's scopes and instance variables looked
// up by name.
#include "kelo/object/array.h"
#include "kelo/object/class.h"
#include "kelo/object/error.h"
#include "kelo/object/instance.h"
#include "kelo/object/iterator.h"
#include "kelo/object/lookup.h"
#include "kelo/vm/call.h"
#include "kelo/vm/code.h"
#include "kelo/vm/function.h"
#include "kelo/vm/machine.h"
#include "kelo/vm/operators.h"

namespace kelo {

CallFrame* VirtualMachine::call_below(uint32_t level) {
  uint32_t size = call_stack.size();
  if (level >= size) return nullptr;
  return call_stack[size - 1 - level];
}

Any VirtualMachine::eval(Code* code, uint32_t level) {
  if (!code || has_pending()) return k_undefined;
  CallFrame* target = call_below(level);
  if (!target || !target->code || !to_function(code->toplevel)) return k_undefined;
  Any target_this = target->this_value;
  uint32_t depth = begin_native_call(this, 1);
  begin_native_call(this, 1);
  frame->this_value = target_this;
  call_value(code->toplevel, this);
  // The pushed frames moved the target two calls further down.
  if (frame->call_state == CALL_ENTERED && !has_pending()) execute(frame->position, level + 2);
  if (has_pending()) {
    drop_frames_to(depth);
    frame->call_state = CALL_NOTHING;
    return k_undefined;
  }
  // The run's first result goes back from the inner frame to the outer one.
  Any result = registers.data[register_offset() + last_result_register];
  frame->call_state = CALL_NOTHING;
  return_result(result);
  return finish_native_call(this, depth);
}

namespace {

// The slot of a variable named name among the target call's scopes (the
// innermost first), then along its outer frames, then among its Code's
// own members; null when none has it.
Any* slot_in_call(VirtualMachine* vm, uint32_t level, const Any& name, bool* in_code) {
  uint32_t size = vm->call_stack.size();
  if (level >= size) return nullptr;
  uint32_t index = size - 1 - level;
  CallFrame* target = vm->call_stack[index];
  uint32_t first_scope = target->scope_depth;
  uint32_t end_scope =
      index + 1 < size ? vm->call_stack[index + 1]->scope_depth : vm->scope_stack.size();
  if (end_scope > vm->scope_stack.size()) end_scope = vm->scope_stack.size();
  auto own = [&name](Frame* f) -> Any* {
    const Any* slot = f->find_own_slot(name, k_undefined, nullptr, nullptr);
    return slot == &k_undefined ? nullptr : const_cast<Any*>(slot);
  };
  for (uint32_t s = end_scope; s > first_scope; --s)
    if (Frame* f = vm->scope_stack[s - 1].frame)
      if (Any* slot = own(f)) return slot;
  for (Frame* f = target->outer; f; f = f->outer)
    if (Any* slot = own(f)) return slot;
  if (target->callee && target->code) {
    if (Any* slot = own(target->code)) {
      *in_code = true;
      return slot;
    }
  }
  return nullptr;
}

// The instance variable of this named name: the first class of this's
// ancestry (the ancestor list, then the class itself) whose record lists
// the name.
bool find_ivar_by_name(const Any& self, const Any& name, uint32_t* slot,
                       const ClassRecord** record) {
  Class* cls = value_class(self);
  if (!cls) return false;
  auto lists = [&](Class* c) {
    const ClassRecord* r = c ? c->ivar_record : nullptr;
    if (!r || !c->code) return false;
    for (uint32_t i = 0; i < r->ivar_count; ++i) {
      uint32_t id = r->first_ivar_name + i;
      if (id >= c->code->identifiers.size) break;
      if (Any::raw_eq(c->code->identifiers.data[id], name)) {
        *slot = i;
        *record = r;
        return true;
      }
    }
    return false;
  };
  if (Array* ancestors = to_array(ancestor_list(cls)))
    for (uint32_t i = 0; i < ancestors->items.size; ++i)
      if (is_class_object(ancestors->items.data[i]) &&
          lists(static_cast<Class*>(ancestors->items.data[i].object)))
        return true;
  return lists(cls);
}

}  // namespace

const CodeUnit* VirtualMachine::load_name_eval(const CodeUnit* pc, uint32_t eval_level,
                                               uint32_t run_depth) {
  Code* code = frame->code;
  uint32_t i = u16_at(pc, 2);
  if (i >= code->identifier_count()) return bad_instruction(pc);
  const Any& name = frame->identifiers[i];
  bool in_code = false;
  Any* slot = slot_in_call(this, call_stack.size() - run_depth + eval_level, name, &in_code);
  if (slot && !slot->is_undefined()) {
    register_base[s8_at(pc, 1)] = *slot;
    return pc + 2;
  }
  Any v = member(self_any(code), name, k_undefined, true);
  if (has_pending()) return raise_at(pc);
  if (v.is_undefined()) {
    make_undefined_error(code, name);
    return raise_at(pc);
  }
  register_base[s8_at(pc, 1)] = std::move(v);
  return pc + 2;
}

const CodeUnit* VirtualMachine::store_name_eval(const CodeUnit* pc, uint32_t eval_level,
                                                uint32_t run_depth) {
  Code* code = frame->code;
  uint32_t i = u16_at(pc, 2);
  if (i >= code->identifier_count()) return bad_instruction(pc);
  const Any& name = frame->identifiers[i];
  bool in_code = false;
  Any* slot = slot_in_call(this, call_stack.size() - run_depth + eval_level, name, &in_code);
  if (!slot) {
    make_undefined_error(code, name);
    return raise_at(pc);
  }
  *slot = register_base[s8_at(pc, 1)];
  // Lookups of the Code's members may have cached the old value.
  if (in_code) ++g_member_generation;
  return pc + 2;
}

const CodeUnit* VirtualMachine::ivar_by_name(const CodeUnit* pc, bool store) {
  uint32_t i = u16_at(pc, 2);
  if (i >= frame->code->identifier_count()) return bad_instruction(pc);
  uint32_t slot = 0;
  const ClassRecord* record = nullptr;
  Any self = frame->this_value;
  bool found = find_ivar_by_name(self, frame->identifiers[i], &slot, &record);
  if (store) {
    if (found) set_instance_variable(self, slot, record, register_base[s8_at(pc, 1)]);
  } else {
    register_base[s8_at(pc, 1)] =
        found ? get_instance_variable(self, slot, record) : Any(k_undefined);
  }
  if (has_pending()) return raise_at(pc);
  return pc + 2;
}

}  // namespace kelo

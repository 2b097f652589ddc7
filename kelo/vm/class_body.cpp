// Class bodies and function objects: the instructions that build classes,
// define members and make closures, and the call of a Code.
#include "kelo/object/class.h"
#include "kelo/object/error.h"
#include "kelo/object/instance.h"
#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/map.h"
#include "kelo/object/registration.h"
#include "kelo/object/values.h"
#include "kelo/vm/call.h"
#include "kelo/vm/debug_state.h"
#include "kelo/vm/function.h"
#include "kelo/vm/machine.h"
#include "kelo/vm/operators.h"

namespace kelo {

// Answers null for a null code, for records not built yet and for an index past the table, so a
// class or accessor made then carries a null record.
const ClassRecord* class_record_of(Code* code, uint32_t class_index) {
  return code ? code->class_record(class_index) : nullptr;
}

namespace {

// The frame a new closure or class body links to: captured only when the
// scope asks for it or debugging is on.
Frame* outer_for(VirtualMachine* vm, uint8_t scope_flags) {
  // A null result means the closure holds no link to the scopes around it.
  bool debugging = debug_state().enable_counter > 0;
  if (!debugging && !(scope_flags & SCOPE_FLAG_LINKED)) return nullptr;
  return vm->capture_scope(0, 0, debugging);
}

// Keeps an exception that is already pending; otherwise a RuntimeError with no message set here
// becomes the pending one.
void raise_plain_runtime_error(VirtualMachine* vm) {
  if (vm->has_pending()) return;
  Any e = new_instance(builtin_class(&reg::RuntimeError));
  vm->set_exception_if_none(e, nullptr);
}

}  // namespace

// Makes the function value for a literal and answers the position behind its body, so the body is
// skipped now and runs when the value is called. The operands are byte offsets into the
// instruction: register at 1, function index at 2, signed jump at 4.
const CodeUnit* VirtualMachine::new_function(const CodeUnit* pc) {
  Code* code = frame->code;
  uint32_t index = u16_at(pc, 2);
  if (index >= code->fun_count()) return bad_instruction(pc);
  const CodeUnit* after = pc + s16_at(pc, 4);
  // The cast turns a negative distance into a huge one, so one comparison rejects a target before
  // the first unit as well as one past the end.
  if (static_cast<size_t>(after - code->units()) >= code->unit_count())
    return bad_instruction(pc);
  const Code::FunInfo* info = code->fun_info(index);
  // Checked here because push_function_frame_fast adds this position to the code's start without
  // testing it.
  if (info->scope.position >= code->unit_count()) return bad_instruction(pc);
  Frame* outer = outer_for(this, info->scope.flags);
  Any made;
  // A Fun or Lambda keeps the this of the frame that makes it. A method gets none, since its
  // caller sets this on every call (enter_function_fast).
  switch (info->scope.kind) {
    case SCOPE_KIND_FUN:
      made = make_fun(outer, code, index, frame->this_value);
      break;
    case SCOPE_KIND_LAMBDA:
      made = make_lambda(outer, code, index, frame->this_value);
      break;
    case SCOPE_KIND_METHOD:
      made = make_method(outer, code, index);
      break;
    case SCOPE_KIND_FIBER:
      // Fibers come with the fiber layer: until then a fiber literal is
      // an UnsupportedError naming it.
      raise_error(&reg::UnsupportedError, "KRE1015", {{"object", KELO_NAME("fiber")}});
      return raise_at(pc);
    default:
      // Any other kind is no function.
      return bad_instruction(pc);
  }
  // Written last, so a path that fails leaves the target register as it was.
  register_base[s8_at(pc, 1)] = std::move(made);
  return after;
}

const CodeUnit* VirtualMachine::new_ivar_accessor(const CodeUnit* pc) {
  Code* code = frame->code;
  uint32_t index = u16_at(pc, 4);
  if (index >= code->class_info_count()) return bad_instruction(pc);
  uint32_t tag = u8_at(pc, 2) ? TAG_IVAR_SETTER : TAG_IVAR_GETTER;
  uint32_t slot = u8_at(pc, 3);
  // The accessor is a bare value, not an object: slot 3 gives the type word 0x300 | tag, and the
  // payload is the class record. begin_class stores the same pointer in ivar_record for the same
  // index, because the record block is built once.
  register_base[s8_at(pc, 1)] = make_ptr((slot << 8) | tag, class_record_of(code, index));
  return pc + 3;
}

// Opens a class body: makes the class, inherits its parents, then pushes a scope entry and a call
// frame that end_class takes away again. The body follows the instruction directly and runs in the
// same loop.
const CodeUnit* VirtualMachine::begin_class(const CodeUnit* pc) {
  Code* code = frame->code;
  uint32_t index = u16_at(pc, 2);
  if (index >= code->class_info_count()) return bad_instruction(pc);
  const Code::ClassInfo* info = code->class_info(index);
  int32_t first_parent = s8_at(pc, 1);
  // Registers are addressed by a signed byte, so 127 is the highest. Two parents from register 126
  // sum to 128 and pass; three would need register 128 and are refused.
  if (first_parent + static_cast<int32_t>(info->parent_count) > 128) return bad_instruction(pc);
  Frame* outer = outer_for(this, info->scope.flags);
  Any class_value = new_script_class();
  Class* cls = static_cast<Class*>(class_value.object);
  assign_ptr(cls->outer, outer);
  // The class needs its own reference to the code: ivar_record and scope, set below, point into
  // the code's record block, which goes when the Code is destroyed.
  if (cls->code != code) {
    RefCountingBase* old = reinterpret_cast<RefCountingBase*>(cls->code);
    retain(reinterpret_cast<RefCountingBase*>(code));
    cls->code = code;
    release(old);
  }
  cls->ivar_record = class_record_of(code, index);
  if (const ScopeRecord* record = code->class_scope_record(index)) cls->scope = record;
  if (info->name < code->identifier_count()) cls->set_name(code->identifier(info->name));
  if (info->scope.kind == SCOPE_KIND_CLASS) cls->make_singleton();
  // The members DefineInClass stores by number.
  if (info->scope.variable_count > cls->members.size) {
    cls->members.reserve_more(info->scope.variable_count - cls->members.size);
    for (uint32_t i = cls->members.size; i < info->scope.variable_count; ++i)
      cls->members.data[i] = k_null;
    cls->members.size = info->scope.variable_count;
  }
  // Parents sit in consecutive registers and are inherited in that order. A failure leaves before
  // the scope entry and the frame are pushed, so nothing has to be unwound.
  for (uint32_t i = 0; i < info->parent_count; ++i) {
    const Any& parent = register_base[first_parent + static_cast<int32_t>(i)];
    if (!is_class_object(parent)) {
      raise_plain_runtime_error(this);
      return raise_at(pc);
    }
    // An inheritance refused is thrown here, before the body runs.
    if (!cls->inherit_checked(static_cast<Class*>(parent.object)) || has_pending())
      return raise_at(pc);
  }
  // The slot may still hold a Frame from its last use. It gives way to the class, which is
  // retained before the old one is released in case both are the same object.
  ScopeEntry* e = scope_stack.push_n(1);
  Frame* old_frame = e->frame;
  retain(cls);
  e->frame = cls;
  release(old_frame);
  e->register_offset = 0;
  e->count = 0;
  e->kind = SCOPE_ENTRY_CLASS;
  // Read before the push, which moves frame on to the new entry. The pointer stays good afterwards
  // because call_stack holds pointers, so its growth moves no CallFrame.
  CallFrame* caller = frame;
  FunctionObject* callee = caller->callee;
  push_call_raw(pc + 2, 0, 0, 0, 0, 0, class_value);
  // The body runs in the code of its caller, with the class as its outer
  // frame.
  if (frame->callee != callee) {
    retain(callee);
    RefCountingBase* old_callee = frame->callee;
    frame->callee = callee;
    release(old_callee);
  }
  frame->identifiers = caller->identifiers;
  frame->values = caller->values;
  frame->code = caller->code;
  assign_ptr(frame->outer, static_cast<Frame*>(cls));
  // Counted with the class's entry included, so closing this frame's scopes stops above it. With
  // four scopes open before, the class is the fifth and the depth is 5; end_class removes the
  // entry itself.
  frame->scope_depth = scope_stack.size();
  frame->position = pc + 2;
  return pc + 2;
}

// Closes what begin_class opened and leaves the class in the target register. The top scope must
// be a class, and a caller's frame must lie below the body's.
const CodeUnit* VirtualMachine::end_class(const CodeUnit* pc) {
  if (scope_stack.empty() || scope_stack.top().kind != SCOPE_ENTRY_CLASS || call_stack.size() < 2)
    return bad_instruction(pc);
  Class* cls = static_cast<Class*>(scope_stack.top().frame);
  // This counted copy keeps the class alive once the scope entry and the frame have dropped their
  // references.
  Any class_value = cls->value();
  if (cls->klass == cls) {
    // A singleton is initialised at once.
    cls->init_instance_variables(class_value, this);
    Any init = member(class_value, string_from_id(ID_INITIALIZE), k_undefined, true);
    if (!init.is_undefined() && !has_pending()) {
      // The this goes in between the push and the call, because begin_native_call makes the new
      // frame current. An exception from initialize stays pending and is handled at the end of the
      // method.
      uint32_t depth = begin_native_call(this, 0);
      frame->this_value = class_value;
      call_value(init, this);
      finish_native_call(this, depth);
    }
    frame->call_state = CALL_NOTHING;
  }
  Any result = class_value;
  // The class body's scope entry and frame go.
  leave_scope();
  pop_frame_released();
  // Written after the pop, so the register counts from the caller's base. The pending check comes
  // last, which lets the error be raised with the class's scope and frame already gone.
  register_base[s8_at(pc, 1)] = std::move(result);
  if (has_pending()) return raise_at(pc);
  return pc + 1;
}

// Stores a member by its number in the class whose body is running; with any other scope on top it
// does nothing. begin_class has already made room for the numbers below variable_count.
const CodeUnit* VirtualMachine::define_in_class(const CodeUnit* pc) {
  if (!scope_stack.empty() && scope_stack.top().kind == SCOPE_ENTRY_CLASS) {
    Class* cls = static_cast<Class*>(scope_stack.top().frame);
    uint32_t id = u16_at(pc, 4);
    if (id >= frame->code->identifier_count()) return bad_instruction(pc);
    // The value is in the register named by byte 8 and the key in that of byte 6. Accessibility is
    // a signed byte, so 0xFF is passed as -1.
    cls->set_member_at(u16_at(pc, 2), frame->identifiers[id], register_base[s8_at(pc, 8)],
                       register_base[s8_at(pc, 6)], static_cast<int8_t>(u8_at(pc, 7)));
    if (has_pending()) return raise_at(pc);
  }
  return pc + 5;
}

// Defines a member on whatever object the target register holds, through that object's own ops. A
// target that is not counted, or is null, is passed over without an error.
const CodeUnit* VirtualMachine::define_member_instruction(const CodeUnit* pc) {
  uint32_t flags = u8_at(pc, 5);
  Any name;
  if (flags & NAME_FLAG_REGISTER) {
    int32_t r = s16_at(pc, 2);
    // The operand is 16 bits wide, but registers reach from -128 to 127 as in the one-byte
    // operands.
    if (r < -128 || r > 127) return bad_instruction(pc);
    name = to_interned(register_base[r]);
  } else {
    // A negative operand becomes a large unsigned number (-1 gives 4294967295), so the one bound
    // below rejects it too.
    uint32_t id = static_cast<uint32_t>(s16_at(pc, 2));
    if (id >= frame->code->identifier_count()) return bad_instruction(pc);
    name = frame->identifiers[id];
  }
  Any key = (flags & NAME_FLAG_KEY) ? register_base[s8_at(pc, 4)] : Any(k_undefined);
  Any target = register_base[s8_at(pc, 1)];
  if (target.is_counted() && target.object) {
    target.object->ops->define_member(target.object, name, register_base[s8_at(pc, 6)], key, 0);
    if (has_pending()) return raise_at(pc);
  }
  return pc + 4;
}

// ---- calling a Code ---------------------------------------------------------------------

namespace {

// Runs a Code's top level. When toplevel is no function this delivers nothing, which call_value
// reports as KRE1015.
void code_call(Code* code, VirtualMachine* vm) {
  CallFrame* f = vm->frame;
  const Any& toplevel = code->toplevel;
  if (!to_function(toplevel)) return;
  if (f->ordered == 0 && f->named == 0) {
    // The top level's frame continues in the caller's loop.
    f->this_value = static_cast<RefCountingBase*>(code)->value();
    call_value(toplevel, vm);
    return;
  }
  // Arguments are gathered before begin_native_call moves register_base. Named ones follow the
  // ordered ones in pairs: with two ordered and one named, registers 0 and 1 are ordered, 2 is the
  // name and 3 its value.
  Any args_value = new_arguments();
  Arguments* args = to_arguments(args_value);
  for (uint32_t i = 0; i < f->ordered; ++i) arguments_add_ordered(args, vm->register_base[i]);
  if (f->named) {
    args->named = Map::new_map();
    for (uint32_t j = 0; j < f->named; ++j)
      as_map(args->named)->insert(vm->register_base[f->ordered + 2 * j],
                                  vm->register_base[f->ordered + 2 * j + 1]);
  }
  // Each call replaces the arguments of the one before.
  code->overwrite_member(string_from_id(ID_ARG), args_value, k_undefined, ACCESS_DEFAULT);
  // The top level gets a fresh frame that counts no arguments, as the current one still counts
  // those it was given. It runs to its end here, and its result is then delivered through the
  // original frame.
  uint32_t depth = begin_native_call(vm, 1);
  vm->frame->this_value = static_cast<RefCountingBase*>(code)->value();
  call_value(toplevel, vm);
  Any result = finish_native_call(vm, depth);
  if (vm->has_pending()) return;
  vm->return_result(result);
}

}  // namespace

// Until this has run, calling a Code delivers nothing and prepare() makes no top level.
void install_class_body_seams() {
  g_code_call = code_call;
  g_make_method = make_method;
}

}  // namespace kelo

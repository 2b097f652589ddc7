// Member access and sends: the member instructions, sends by name through
// the member caches, the property instructions, spreading an Arguments
// into a call, and the operator instructions' slow paths.
#include "kelo/object/array.h"
#include "kelo/object/class.h"
#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/instance.h"
#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/map.h"
#include "kelo/object/registration.h"
#include "kelo/object/values.h"
#include "kelo/vm/bind.h"
#include "kelo/vm/call.h"
#include "kelo/vm/adapter.h"
#include "kelo/vm/call_path.h"
#include "kelo/vm/machine.h"
#include "kelo/vm/operators.h"

namespace kelo {

namespace {

// The class whose members a send to the value finds: an instance's class,
// the fixed class of every other kind of value.
inline Class* send_class(const Any& target) {
  if (target.tag() == TAG_BASE && target.object) {
    Class* cls = static_cast<Base*>(target.object)->klass;
    if (cls) return cls;
  }
  return class_of(target);
}

}  // namespace

const CodeUnit* VirtualMachine::member_missing(const CodeUnit* position, CallRequest& request) {
  if (has_pending()) return raise_at(position);
  if (request.flags & REQUEST_QUIET) {
    for (uint32_t i = 0; i < request.wanted; ++i)
      register_base[request.result_register + static_cast<int32_t>(i)] = k_undefined;
    return request.return_position;
  }
  make_undefined_member_error(self_any(request.klass), request.name, request.key);
  return raise_at(position);
}

const CodeUnit* VirtualMachine::send_named(const CodeUnit* position, const CodeUnit* next,
                                           const Any& name, const Any& key, const Any& target,
                                           int32_t result, uint32_t wanted, int32_t argument_base,
                                           uint32_t ordered, uint32_t named, uint32_t flags) {
  Class* cls = send_class(target);
  int32_t access = 0;
  bool keyed = (flags & REQUEST_KEY) != 0;
  Any member = keyed ? engine().secondary_cache.lookup(self_any(cls), name, key, &access)
                     : engine().member_cache.lookup(self_any(cls), name, &access);
  if (has_pending()) return raise_at(position);
  if (member.is_undefined()) {
    if (flags & REQUEST_QUIET) {
      for (uint32_t i = 0; i < wanted; ++i)
        register_base[result + static_cast<int32_t>(i)] = k_undefined;
      return next;
    }
    make_undefined_member_error(self_any(cls), name, keyed ? key : k_undefined);
    return raise_at(position);
  }
  if (access > 0 &&
      !check_accessibility(frame->this_value, cls, name, keyed ? key : k_undefined, access))
    return raise_at(position);
  if (flags & REQUEST_SPREAD) {
    CallRequest request;
    request.callee = std::move(member);
    request.this_value = target;
    request.position = position;
    request.return_position = next;
    request.result_register = result;
    request.wanted = wanted;
    request.argument_base = argument_base;
    request.ordered = ordered;
    request.named = named;
    request.flags = flags;
    return call_full(position, request);
  }
  push_call_fast(next, result, wanted, argument_base, ordered, named, target);
  // A quiet send stays quiet through Any's operator forwarders.
  quiet_send = (flags & REQUEST_QUIET) != 0;
  call_value(member, this);
  quiet_send = false;
  if (has_pending()) return raise_at(position);
  return frame->position;
}

const CodeUnit* VirtualMachine::send(const CodeUnit* position, CallRequest& request) {
  if (!request.klass) request.klass = send_class(request.target);
  return send_named(position, request.return_position, request.name, request.key, request.target,
                    request.result_register, request.wanted, request.argument_base,
                    request.ordered, request.named, request.flags & ~REQUEST_KEY);
}

const CodeUnit* VirtualMachine::send_id(const CodeUnit* position, const Any& name,
                                        CallRequest& request) {
  request.name = name;
  request.key = k_undefined;
  request.this_value = frame->this_value;
  request.klass = send_class(request.target);
  return send(position, request);
}

const CodeUnit* VirtualMachine::send_full(const CodeUnit* position, CallRequest& request) {
  return send_named(position, request.return_position, request.name, request.key, request.target,
                    request.result_register, request.wanted, request.argument_base,
                    request.ordered, request.named, request.flags | REQUEST_KEY);
}

// The spread argument joins the call first: its ordered values after the
// call's own ordered ones (the named pairs move up to make room), its named
// ones after the call's named pairs.
const CodeUnit* VirtualMachine::call_full(const CodeUnit* position, CallRequest& request) {
  if (request.flags & REQUEST_SPREAD) {
    int32_t base = request.argument_base;
    uint32_t n = request.ordered;
    uint32_t m = request.named;
    Arguments* args = to_arguments(register_base[base + static_cast<int32_t>(n + 2 * m)]);
    if (args) {
      Any spread = register_base[base + static_cast<int32_t>(n + 2 * m)];
      Array* ordered = to_array(args->ordered);
      uint32_t extra = ordered ? ordered->items.size : 0;
      uint32_t extra_named = is_map(args->named) ? static_cast<uint32_t>(as_map(args->named)->size()) : 0;
      // The window first covers every register written below.
      ensure_registers(static_cast<uint32_t>(base) + n + extra + 2 * (m + extra_named) + 1);
      Any* r = register_base + base;
      for (uint32_t j = 2 * m; j-- > 0;) r[n + extra + j] = std::move(r[n + j]);
      for (uint32_t i = 0; i < extra; ++i) r[n + i] = ordered->items.data[i];
      if (extra_named) {
        uint32_t k = n + extra + 2 * m;
        Map* map = as_map(args->named);
        for (MapNode* node = map->table.first; node; node = node->order_next) {
          r[k++] = node->key;
          r[k++] = node->value;
        }
      }
      request.ordered = n + extra;
      request.named = m + extra_named;
    }
  }
  push_call(request);
  call_value(request.callee, this);
  if (has_pending()) return raise_at(position);
  return frame->position;
}

// ---- member instructions --------------------------------------------------------------

const CodeUnit* VirtualMachine::get_member_instruction(const CodeUnit* pc) {
  bool full = op_of(pc) == Op::GetMemberFull;
  uint32_t flags = full ? u8_at(pc, 7) : 0;
  Any name;
  if (flags & NAME_FLAG_REGISTER) {
    int32_t r = s16_at(pc, 4);
    if (r < -128 || r > 127) return bad_instruction(pc);
    name = to_interned(register_base[r]);
  } else {
    uint32_t id = static_cast<uint32_t>(s16_at(pc, 4));
    if (id >= frame->code->identifier_count()) return bad_instruction(pc);
    name = frame->identifiers[id];
  }
  Any key = (flags & NAME_FLAG_KEY) ? register_base[s8_at(pc, 6)] : Any(k_undefined);
  const Any& target = register_base[s8_at(pc, 2)];
  int32_t access = 0;
  Any found = full ? engine().secondary_cache.lookup(target, name, key, &access)
                   : engine().member_cache.lookup(target, name, &access);
  if (has_pending()) return raise_at(pc);
  const CodeUnit* next = pc + (full ? 4 : 3);
  if (found.is_undefined()) {
    if (flags & NAME_FLAG_QUIET) {
      register_base[s8_at(pc, 1)] = k_undefined;
      return next;
    }
    make_undefined_member_error(target, name, key);
    return raise_at(pc);
  }
  if (access > 0) {
    Class* cls = is_class_object(target) ? static_cast<Class*>(target.object) : send_class(target);
    if (!check_accessibility(frame->this_value, cls, name, key, access)) return raise_at(pc);
  }
  register_base[s8_at(pc, 1)] = std::move(found);
  return next;
}

const CodeUnit* VirtualMachine::get_property(const CodeUnit* pc) {
  uint32_t id = static_cast<uint32_t>(s16_at(pc, 2));
  if (id >= frame->code->identifier_count()) return bad_instruction(pc);
  const Any& name = frame->identifiers[id];
  Any target = register_base[s8_at(pc, 4)];
  Class* cls = send_class(target);
  int32_t access = 0;
  Any member = engine().member_cache.lookup(self_any(cls), name, &access);
  if (has_pending()) return raise_at(pc);
  if (member.is_undefined()) {
    make_undefined_member_error(self_any(cls), name, k_undefined);
    return raise_at(pc);
  }
  if (access > 0 && !check_accessibility(frame->this_value, cls, name, k_undefined, access))
    return raise_at(pc);
  int32_t result = s8_at(pc, 1);
  if (member.tag() == TAG_IVAR_GETTER) {
    // Read directly: no frame is pushed for a plain instance variable.
    register_base[result] =
        get_instance_variable(target, member.type >> 8, static_cast<const ClassRecord*>(member.p));
    return pc + 3;
  }
  int32_t argument_base = s8_at(pc, 5);
  if (argument_base < 0) return bad_instruction(pc);
  // No spread: the frame is pushed directly, without a request.
  push_call_fast(pc + 3, result, 1, argument_base, 0, 0, target);
  call_value(member, this);
  if (has_pending()) return raise_at(pc);
  return frame->position;
}

const CodeUnit* VirtualMachine::set_property(const CodeUnit* pc) {
  uint32_t id = static_cast<uint32_t>(s16_at(pc, 2));
  if (id >= frame->code->identifier_count()) return bad_instruction(pc);
  const Any& name = frame->identifiers[id];
  Any target = register_base[s8_at(pc, 4)];
  int32_t value_register = s8_at(pc, 5);
  if (value_register < 0) return bad_instruction(pc);
  Class* cls = send_class(target);
  int32_t access = 0;
  Any member = engine().member_cache.lookup(self_any(cls), name, &access);
  if (has_pending()) return raise_at(pc);
  if (member.is_undefined()) {
    make_undefined_member_error(self_any(cls), name, k_undefined);
    return raise_at(pc);
  }
  if (access > 0 && !check_accessibility(frame->this_value, cls, name, k_undefined, access))
    return raise_at(pc);
  if (member.tag() == TAG_NATIVE_METHOD_IMMEDIATE &&
      descriptor_of(member) == native_of<array_push_back>() && target.tag() == TAG_ARRAY) {
    // Array's own push_back whose result nobody takes, with room in the
    // storage: stored at once.  A push that must grow the storage, or a
    // call where the frame could not be pushed, takes the general path.
    ValueVector& items = static_cast<Array*>(target.object)->items;
    if (items.size < items.capacity && call_stack.size() < MAX_CALL_DEPTH &&
        native_depth < MAX_NATIVE_DEPTH) {
      items.push(register_base[value_register]);
      return pc + 3;
    }
  }
  if (member.tag() == TAG_IVAR_SETTER) {
    // A target without the slot is left alone.
    set_instance_variable(target, member.type >> 8, static_cast<const ClassRecord*>(member.p),
                          register_base[value_register]);
    return pc + 3;
  }
  push_call_fast(pc + 3, value_register, 0, value_register, 1, 0, target);
  call_value(member, this);
  if (has_pending()) return raise_at(pc);
  return frame->position;
}

// ---- operator slow paths ------------------------------------------------------------------

const CodeUnit* VirtualMachine::unary_send(const CodeUnit* pc, uint32_t id) {
  int32_t base = s8_at(pc, 3);
  if (base < 0) return bad_instruction(pc);
  Any target = register_base[s8_at(pc, 2)];
  return send_named(pc, pc + 2, string_from_id(id), k_undefined, target, s8_at(pc, 1), 1, base, 0,
                    0, 0);
}

const CodeUnit* VirtualMachine::binary_send(const CodeUnit* pc, uint32_t id) {
  int32_t d = s8_at(pc, 4);
  if (d < 0) return bad_instruction(pc);
  if (u8_at(pc, 5) != 0) id += ID_OP_ADD_ASSIGN - ID_OP_ADD;
  Any target = register_base[s8_at(pc, 2)];
  register_base[d] = register_base[s8_at(pc, 3)];
  return send_named(pc, pc + 3, string_from_id(id), k_undefined, target, s8_at(pc, 1), 1, d, 1, 0,
                    0);
}

// The comparison's result lands in the register the following Branch
// tests; a receiver without the operator compares false, quietly.
const CodeUnit* VirtualMachine::compare_send(const CodeUnit* pc, uint32_t id) {
  const CodeUnit* branch = pc + 2;
  if (op_of(branch) != Op::Branch) return bad_instruction(pc);
  int32_t c = s8_at(pc, 3);
  if (c < 0) return bad_instruction(pc);
  Any target = register_base[s8_at(pc, 1)];
  register_base[c] = register_base[s8_at(pc, 2)];
  return send_named(pc, branch, string_from_id(id), k_undefined, target, s8_at(branch, 1), 1, c, 1,
                    0, REQUEST_QUIET);
}

const CodeUnit* VirtualMachine::divide_by_zero(const CodeUnit* pc) {
  register_base[s8_at(pc, 1)] = k_null;
  set_runtime_error("KRE1024");
  return raise_at(pc);
}

// ---- the second dispatch of operators ------------------------------------------------

namespace {

// The member of Any for each operator name: called with an argument, it
// sends the same operator again with the argument's class as the secondary
// key, so a class without the operator reaches members such as op_eq#Int.
struct OperatorForwarder : Base {
  Any name;
  static const ClassOps ops;
  explicit OperatorForwarder(const Any& operator_name) : name(operator_name) { init_base(&ops); }
};

void forwarder_destroy(RefCountingBase* object) {
  OperatorForwarder* f = static_cast<OperatorForwarder*>(object);
  f->name.clear();
  f->release_base();
}

void forwarder_visit(RefCountingBase* object, int32_t delta) {
  OperatorForwarder* f = static_cast<OperatorForwarder*>(object);
  f->visit_base(delta);
  visit_value(f->name, delta);
}

// Without an ordered argument it delivers nothing, which the caller
// reports as a call that answered nothing.
void forwarder_call(RefCountingBase* object, VirtualMachine* vm) {
  OperatorForwarder* f = static_cast<OperatorForwarder*>(object);
  bool quiet = vm->quiet_send;
  vm->quiet_send = false;
  if (vm->frame->ordered == 0) return;
  Class* key_class = value_class(vm->register_base[0]);
  Any key = key_class ? key_class->value() : Any(k_undefined);
  Any receiver = vm->frame->this_value;
  CallFrame* pushed = vm->frame;
  send_value(receiver, vm, f->name, key, true, quiet);
  // Quietly missing, the send answers undefined.
  if (quiet && vm->frame == pushed && pushed->call_state == CALL_NOTHING && !vm->has_pending())
    vm->return_values(0, 0);
}

constexpr ClassOps forwarder_ops() {
  ClassOps o = plain_kind_ops<OperatorForwarder>(&reg::Any, 0, forwarder_destroy, forwarder_visit);
  o.call = forwarder_call;
  return o;
}

}  // namespace

const ClassOps OperatorForwarder::ops = forwarder_ops();

// Any's binding stage calls this with the class Any.  A name the class
// already defines without a key keeps its member.
void define_operator_forwarders(Class* any) {
  for (uint32_t id = ID_OP_CALL; id <= ID_OP_IN; ++id) {
    Any name = string_from_id(id);
    if (!any->find_own_member(name, k_undefined, nullptr, nullptr)->is_undefined()) continue;
    Any forwarder = new_object<OperatorForwarder>(name);
    any->define_member(name, forwarder, k_undefined, ACCESS_DEFAULT);
  }
}

Any new_operator_forwarder(const Any& name) { return new_object<OperatorForwarder>(name); }

}  // namespace kelo

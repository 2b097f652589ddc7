// Sends and calls that native code makes on the current machine beyond
// call0 .. call2: named arguments, "split", block_break, and the sends the
// object model's text forms, comparisons and block iteration go through.
#include "kelo/object/class.h"
#include "kelo/object/error.h"
#include "kelo/object/intern.h"
#include "kelo/object/iterator.h"
#include "kelo/object/lookup.h"
#include "kelo/object/text_form.h"
#include "kelo/vm/call.h"
#include "kelo/vm/machine.h"

namespace kelo {

namespace {

// The member a send of name to the receiver would call (the receiver's
// class and its ancestors); undefined when it has none.
Any member_for_send(const Any& receiver, const Any& name) {
  Class* cls = value_class(receiver);
  if (!cls) return k_undefined;
  return member(cls->value(), name, k_undefined, true);
}

// Calls the member with the receiver as this and the arguments, wanting
// `wanted` results; the results are copied to out (missing ones null) and
// the first is answered.  quiet makes an operator forwarder that finds no
// second member deliver nothing instead of raising.
Any send_member(VirtualMachine* vm, const Any& receiver, const Any& member_value,
                std::initializer_list<const Any*> args, uint32_t wanted, bool quiet,
                Any* out = nullptr) {
  uint32_t depth = begin_native_call(vm, wanted);
  CallFrame* f = vm->frame;
  // Nothing delivered reads as undefined, not as what the area held.
  vm->ensure_registers(wanted + 1);
  for (uint32_t i = 0; i < wanted; ++i) vm->register_base[i] = k_undefined;
  for (const Any* a : args) push_ordered_arg(vm, *a);
  f->this_value = receiver;
  vm->quiet_send = quiet;
  if (!vm->has_pending()) call_value(member_value, vm);
  vm->quiet_send = false;
  vm->run_pending_frame();
  vm->drop_frames_to(depth);
  vm->frame->call_state = CALL_NOTHING;
  if (vm->has_pending()) return k_undefined;
  const Any* results = vm->register_base + vm->last_result_register;
  if (out)
    for (uint32_t i = 0; i < wanted; ++i)
      out[i] = results[i].is_undefined() ? Any(k_null) : results[i];
  return results[0];
}

// ---- the object model's sends --------------------------------------------------------

// to_s and op_eq of a receiver whose class has no such member, or while an
// exception is pending (no script runs then), answer the native forms.
Any hook_send0(const Any& receiver, const Any& name) {
  VirtualMachine* vm = current_vm();
  bool to_s = Any::raw_eq(name, string_from_id(ID_TO_S));
  if (!vm || vm->has_pending()) return to_s ? native_to_s(receiver) : Any(k_undefined);
  Any m = member_for_send(receiver, name);
  if (vm->has_pending()) return k_undefined;
  if (m.is_undefined()) return to_s ? native_to_s(receiver) : Any(k_undefined);
  return send_member(vm, receiver, m, {}, 1, false);
}

Any hook_send1(const Any& receiver, const Any& name, const Any& argument) {
  VirtualMachine* vm = current_vm();
  bool op_eq = Any::raw_eq(name, string_from_id(ID_OP_EQ));
  auto fallback = [&]() -> Any {
    return op_eq ? make_bool(native_equal(receiver, argument)) : Any(k_undefined);
  };
  if (!vm || vm->has_pending()) return fallback();
  Any m = member_for_send(receiver, name);
  if (vm->has_pending()) return k_undefined;
  if (m.is_undefined()) return fallback();
  Any r = send_member(vm, receiver, m, {&argument}, 1, true);
  if (r.is_undefined() && !vm->has_pending()) return fallback();
  return r;
}

void hook_iteration_send(const Any& receiver, const Any& name, Any* out, uint32_t wanted) {
  VirtualMachine* vm = current_vm();
  if (!vm || vm->has_pending()) return;
  Any m = member_for_send(receiver, name);
  if (vm->has_pending()) return;
  if (m.is_undefined() && receiver.is_int() && wanted > 0 &&
      Any::raw_eq(name, string_from_id(ID_BLOCK_NEXT))) {
    // The Int that ends a Values chain is a live iterator: its block_next
    // answers (this - 1, this), or (null, this) for 0.  Until Int's prelude
    // defines it, it is answered here.
    out[0] = receiver.i == 0 ? Any(k_null) : make_int(receiver.i - 1);
    if (wanted > 1) out[1] = receiver;
    return;
  }
  if (m.is_undefined()) {
    raise_undefined_member_error(value_class(receiver) ? value_class(receiver)->value() : receiver,
                                 name, k_undefined);
    return;
  }
  send_member(vm, receiver, m, {}, wanted, false, out);
}

void hook_iteration_send_quiet(const Any& receiver, const Any& name) {
  VirtualMachine* vm = current_vm();
  if (!vm || vm->has_pending()) return;
  Any m = member_for_send(receiver, name);
  if (m.is_undefined() || vm->has_pending()) return;
  send_member(vm, receiver, m, {}, 0, true);
}

}  // namespace

void install_native_send_hooks() {
  g_send_hooks.send0 = hook_send0;
  g_send_hooks.send1 = hook_send1;
  g_iteration_hooks.send = hook_iteration_send;
  g_iteration_hooks.send_quiet = hook_iteration_send_quiet;
}

// ---- calls with named arguments and further sends -------------------------------------

Any call_named(const Any& callee, std::initializer_list<std::pair<Any, Any>> named) {
  VirtualMachine* vm = current_vm();
  uint32_t depth = begin_native_call(vm);
  vm->ensure_registers(2 * static_cast<uint32_t>(named.size()) + 1);
  for (const auto& [name, value] : named) push_named_arg(vm, to_interned(name), value);
  if (!vm->has_pending()) call_value(callee, vm);
  return finish_native_call(vm, depth);
}

Any call_named1(const Any& callee, const Any& n1, const Any& v1) {
  return call_named(callee, {{n1, v1}});
}
Any call_named3(const Any& callee, const Any& n1, const Any& v1, const Any& n2, const Any& v2,
                const Any& n3, const Any& v3) {
  return call_named(callee, {{n1, v1}, {n2, v2}, {n3, v3}});
}
Any call_named4(const Any& callee, const Any& n1, const Any& v1, const Any& n2, const Any& v2,
                const Any& n3, const Any& v3, const Any& n4, const Any& v4) {
  return call_named(callee, {{n1, v1}, {n2, v2}, {n3, v3}, {n4, v4}});
}

Any send_split(const Any& receiver, const Any& a) {
  return send1_value(receiver, KELO_NAME("split"), a);
}

void send_block_break(const Any& v) {
  if (!v.truthy()) return;
  hook_iteration_send_quiet(v, string_from_id(ID_BLOCK_BREAK));
}

}  // namespace kelo

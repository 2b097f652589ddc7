// The virtual machine object and the pool of idle machines.  The
// interpreter state (registers, stacks, frames) joins it with the
// interpreter; for now a machine carries the pending exception.
#include "kelo/vm/machine.h"

#include "kelo/object/array.h"
#include "kelo/object/engine.h"
#include "kelo/object/registration.h"

namespace kelo {

VirtualMachine* g_current_vm = nullptr;

namespace {

void vm_destroy(RefCountingBase* object) {
  VirtualMachine* vm = static_cast<VirtualMachine*>(object);
  vm->pending.clear();
}

void vm_visit(RefCountingBase* object, int32_t delta) {
  VirtualMachine* vm = static_cast<VirtualMachine*>(object);
  vm->visit_base(delta);
  visit_value(vm->pending, delta);
}

}  // namespace

const ClassOps VirtualMachine::ops =
    plain_kind_ops<VirtualMachine>(&reg::Any, 0, vm_destroy, vm_visit);

VirtualMachine::VirtualMachine() : pending_code(nullptr) { init_base(&ops); }

void VirtualMachine::set_exception_if_none(const Any& exception, const char* code) {
  if (has_pending()) return;
  pending = exception;
  pending_code = code;
}

void VirtualMachine::reset() {
  pending.clear();
  pending_code = nullptr;
}

VirtualMachine* take_vm_from_pool() {
  Array* pool = engine().vm_pool.is_object(TAG_ARRAY) ? static_cast<Array*>(engine().vm_pool.object)
                                                       : nullptr;
  if (pool && pool->items.size > 0) {
    // The pool's reference passes to the caller.
    Any& last = pool->items.data[--pool->items.size];
    VirtualMachine* vm = static_cast<VirtualMachine*>(last.object);
    last.forget();
    return vm;
  }
  VirtualMachine* vm = construct_object<VirtualMachine>();
  vm->count = 1;
  return vm;
}

void return_vm_to_pool(VirtualMachine* vm) {
  if (!vm) return;
  vm->reset();
  Any& pool_value = engine().vm_pool;
  // At teardown the pool is released before the last machine comes back;
  // the machine is then simply dropped.
  if (pool_value.is_object(TAG_ARRAY)) {
    Array* pool = static_cast<Array*>(pool_value.object);
    if (pool->items.size < VM_POOL_MAX) array_push(pool, vm->value());
  }
  release(vm);
}

void release_current_vm() {
  VirtualMachine* vm = g_current_vm;
  g_current_vm = nullptr;
  return_vm_to_pool(vm);
}

}  // namespace kelo

// The virtual machine object.  Each running fiber has one; idle ones wait in
// the engine's pool (at most 8); one is the current machine.
#pragma once

#include "kelo/object/object.h"

namespace kelo {

class VirtualMachine : public Base {
 public:
  // The pending exception: pending when its tag is above 2.
  Any pending;
  // The code of the message the pending exception was made from.
  const char* pending_code;

  static const ClassOps ops;
  VirtualMachine();

  bool has_pending() const { return pending.type > TAG_FALSE; }
  // Stores the exception unless one is pending already.
  void set_exception_if_none(const Any& exception, const char* code);
  // Brings the machine back to its idle state before it returns to the pool.
  void reset();
};

extern VirtualMachine* g_current_vm;
inline VirtualMachine* current_vm() { return g_current_vm; }

constexpr uint32_t VM_POOL_MAX = 8;

// A machine from the pool (a new one when the pool is empty), counted.
VirtualMachine* take_vm_from_pool();
// Resets the machine and keeps it when the pool holds fewer than 8; drops
// the reference either way.
void return_vm_to_pool(VirtualMachine* vm);
// Takes the current machine out of the current slot and returns it.
void release_current_vm();

}  // namespace kelo

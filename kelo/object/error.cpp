// Raising runtime errors as pending exceptions on the current machine.
#include "kelo/object/error.h"

#include "kelo/object/class.h"
#include "kelo/object/instance.h"
#include "kelo/object/registration.h"
#include "kelo/vm/machine.h"

namespace kelo {

void raise_error(ClassRegistration* error_class, const char* code,
                 std::initializer_list<NamedValue> values) {
  (void)values;
  VirtualMachine* vm = current_vm();
  if (!vm || vm->has_pending()) return;
  // The exception is an instance of the error class.  Its message is built
  // from the code's template and the named values once texts and the
  // Exception class exist; until then the code travels with the machine.
  Any exception = new_instance(builtin_class(error_class));
  vm->set_exception_if_none(exception, code);
}

void set_runtime_error(const char* code, std::initializer_list<NamedValue> values) {
  raise_error(&reg::RuntimeError, code, values);
}

const Any& pending_exception() {
  VirtualMachine* vm = current_vm();
  return vm ? vm->pending : k_null;
}

bool has_pending_exception() {
  VirtualMachine* vm = current_vm();
  return vm && vm->has_pending();
}

Any take_pending_exception() {
  VirtualMachine* vm = current_vm();
  if (!vm) return Any();
  Any out = std::move(vm->pending);
  vm->pending_code = nullptr;
  return out;
}

const char* pending_error_code() {
  VirtualMachine* vm = current_vm();
  return vm && vm->has_pending() ? vm->pending_code : nullptr;
}

}  // namespace kelo

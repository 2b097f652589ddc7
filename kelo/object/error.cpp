// Raising runtime errors as pending exceptions on the current machine.
#include "kelo/object/error.h"

#include "kelo/object/class.h"
#include "kelo/object/exception.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/object/text.h"
#include "kelo/vm/machine.h"

namespace kelo {

namespace {

// Set while an exception is being built.  Rendering its message may fail
// in turn (a name that cannot be interned, a value nested too deeply, a
// conversion that raises); those secondary errors are dropped, so that the
// error being reported is the one that stays pending.
bool g_building = false;

// Stores the exception on the machine.  Anything made pending while the
// exception was built was a by-product of rendering it and gives way.
void make_pending(VirtualMachine* vm, const Any& exception, const char* code) {
  if (vm->has_pending()) {
    vm->pending.clear();
    vm->pending_code = nullptr;
  }
  vm->set_exception_if_none(exception, code);
}

Any build_exception(ClassRegistration* error_class, const Any& message) {
  Class* cls = builtin_class(error_class);
  return new_exception(cls, message);
}

}  // namespace

void raise_error(ClassRegistration* error_class, const char* code,
                 std::initializer_list<NamedValue> values) {
  VirtualMachine* vm = current_vm();
  if (!vm || vm->has_pending() || g_building) return;
  g_building = true;
  Any message = values.size() == 0 ? text_from_key(code) : format_text(true, code, values);
  Any exception = build_exception(error_class, message);
  g_building = false;
  make_pending(vm, exception, code);
}

void set_runtime_error(const char* code, std::initializer_list<NamedValue> values) {
  raise_error(&reg::RuntimeError, code, values);
}

void raise_for_code(const char* code, std::initializer_list<NamedValue> values) {
  raise_error(error_registration_for_code(code), code, values);
}

void raise_message(ClassRegistration* error_class, const Any& message, const char* code) {
  VirtualMachine* vm = current_vm();
  if (!vm || vm->has_pending() || g_building) return;
  g_building = true;
  Any exception = build_exception(error_class, message);
  g_building = false;
  make_pending(vm, exception, code);
}

void raise_nesting_too_deep() {
  raise_message(&reg::RuntimeError, new_literal_string_cstr("nesting too deep"));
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

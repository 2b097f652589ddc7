// The pieces of the adapter scheme that are not templates: the layout
// error, the delivery of several values, the binding of table rows and the
// installation of constructors.
#include "kelo/vm/adapter.h"

#include "kelo/object/collector.h"
#include "kelo/object/error.h"
#include "kelo/object/intern.h"
#include "kelo/object/memory.h"
#include "kelo/object/text_form.h"

namespace kelo {

void raise_native_layout_error(uint32_t i, ClassRegistration* required, const Any& given) {
  // Either class may be missing; empty_string() is then passed as its name, so the error is raised
  // all the same.
  Class* required_class = required ? builtin_class(required) : nullptr;
  Class* given_class = value_class(given);
  raise_error(&reg::ArgumentError, "KRE1001",
              {{"object", make_literal_string("NativeFunction", 14)},
               {"no", make_int(static_cast<int32_t>(i))},
               {"required", required_class ? required_class->name() : empty_string()},
               {"type", given_class ? given_class->name() : empty_string()}});
}

void deliver_values(VirtualMachine* vm, const Any* out, uint32_t n) {
  // Room for n registers is secured first, and register_base is read only afterwards. Each
  // assignment counts the new value before releasing the register's old one, and out keeps its own
  // references.
  vm->ensure_registers(n);
  for (uint32_t i = 0; i < n; ++i) vm->register_base[i] = out[i];
  vm->return_values(0, n);
}

void bind_rows(Class* cls, std::initializer_list<BindingRow> rows) {
  for (const BindingRow& row : rows) {
    Any name = intern_cstr(row.name);
    if (row.key) {
      Class* key = builtin_class(row.key);
      // A row whose key class is not available is skipped, and the rows after it are still bound.
      if (!key) continue;
      def_native_method_keyed(cls, name, key->value(), row.descriptor);
    } else {
      def_native_method(cls, name, row.descriptor);
    }
  }
}

// The method is handed to the class directly, without a name or key, so this doesn't go through
// bind_rows.
void install_constructor(Class* cls, const NativeDescriptor* descriptor) {
  cls->set_constructor(new_native_method(descriptor));
}

void install_serial_constructor(Class* cls, const NativeDescriptor* descriptor) {
  cls->set_serial_constructor(new_native_method(descriptor));
}

void before_native_allocation() {
  // g_memory is tested first, so engine_memory() is not reached while it is null. With gc_stress
  // on, every call runs a full collection, so callers must already hold whatever they need across
  // it.
  if (g_memory && engine_memory().gc_stress) gc_full();
}

}  // namespace kelo

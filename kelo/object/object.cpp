// The value constants, the default class operations and the Base layout.
#include "kelo/object/object.h"

#include "kelo/object/class.h"
#include "kelo/object/instance.h"
#include "kelo/object/registration.h"

namespace kelo {

// Supplies the shared constants and fallback operations that object kinds build on, and sets up
// and takes down the Base part of an object. init_base finds a class through builtin_class when
// none is given and takes a counted hold on it, which release_base gives back. The fallbacks for
// lookup and parent answer the addresses of constants defined here, so those must outlive their
// callers.
const Any k_null;
const Any k_undefined(TAG_UNDEFINED, 0);
const Any k_empty_string(TAG_SMALL_STRING, 0);

namespace default_ops {
void destroy(RefCountingBase*) {}
void visit_references(RefCountingBase*, int32_t) {}
void call(RefCountingBase*, VirtualMachine*) {
  // Sending op_call to an object without a call operation needs the
  // machine's send; until then the call does nothing.
}
const Any* lookup_member(RefCountingBase*, const Any&, const Any&, bool, int32_t*, bool*) {
  return &k_undefined;
}
void define_member(RefCountingBase*, const Any&, const Any&, const Any&, int32_t) {}
const Any* parent(RefCountingBase*) { return &k_null; }
void set_parent(RefCountingBase*, const Any&) {}
void finalize(RefCountingBase*) {}
void release_spare(RefCountingBase*) {}
}  // namespace default_ops

void Base::init_base(const ClassOps* class_ops, Class* cls) {
  init_header(TAG_BASE | (class_ops->has_finalizer() ? FLAG_FINALIZER : 0), class_ops);
  ivars = empty_ivar_table();
  // builtin_class answers null while g_bootstrapping is set and the class is not recorded yet;
  // retain accepts that null and klass stays empty.
  klass = cls ? cls : builtin_class(class_ops->registration);
  retain(klass);
}

void Base::release_base() {
  if (ivars != empty_ivar_table()) {
    // The field goes back to the shared empty table before the old one is freed, so the object
    // never points at freed memory and a second call frees nothing.
    InstanceVariableTable* table = ivars;
    ivars = empty_ivar_table();
    free_ivar_table(table);
  }
  clear_ptr(klass);
}

void Base::visit_base(int32_t delta) {
  visit_ptr(klass, delta);
  if (ivars != empty_ivar_table()) visit_ivar_table(ivars, delta);
}

Class* class_of(const Any& value) {
  uint32_t tag = value.tag();
  if (tag != TAG_CLASS_KEY) return builtin_class(tag_registration(tag));
  RefCountingBase* found = engine_class_map_get(static_cast<uint32_t>(value.high_bits()));
  return static_cast<Class*>(found);
}

Any Any::parent() const {
  switch (tag()) {
    case TAG_BASE:
    case TAG_NATIVE_METHOD:
    case TAG_NATIVE_FUN:
      return *object->ops->parent(object);
    default:
      return k_null;
  }
}

}  // namespace kelo

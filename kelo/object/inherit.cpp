// Inheritance: the parent arrays of classes, the checked and unchecked ways
// of adding a parent, the ancestor test with its cache, singleton classes,
// and the is-instance test the whole engine uses to check value classes.
#include "kelo/object/class.h"
#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/lookup.h"
#include "kelo/object/registration.h"

namespace kelo {

namespace {

// Whether p is among c's parents or their ancestors, depth-first in array
// order.  Adding a parent refuses cycles, so the walk ends.
bool reaches(const Class* c, const Class* p) {
  for (uint32_t i = 0; const Class* a = c->inherited[i]; ++i)
    if (a == p || reaches(a, p)) return true;
  return false;
}

bool has_native_ancestor(const Class* c) {
  for (uint32_t i = 0; const Class* a = c->inherited[i]; ++i)
    if (a->is_native() || has_native_ancestor(a)) return true;
  return false;
}

// A parent that already inherits the class would close a cycle: lookups
// and the ancestor test would never end.
bool refuse_cycle(Class* cls, Class* parent) {
  if (!Class::is_inherited(parent, cls)) return false;
  set_runtime_error("KRE1028", {{"name", parent->name()}});
  return true;
}

}  // namespace

bool Class::is_inherited(const Class* c, const Class* p) {
  if (!c || !p) return false;
  if (c == p) return true;
  if (p == builtin_class(&reg::Any)) return true;
  return reaches(c, p);
}

uint32_t Class::parent_count() const {
  uint32_t n = 0;
  while (inherited[n]) ++n;
  return n;
}

bool InheritanceCache::is_inherited(Class* c, Class* p) {
  Entry& e = entries[index(c, p)];
  if (e.generation == g_inheritance_generation && e.cls.tag() == TAG_BASE &&
      e.cls.object == c && e.other.tag() == TAG_BASE && e.other.object == p)
    return e.result != 0;
  bool result = Class::is_inherited(c, p);
  e.cls = c->value();
  e.other = p->value();
  e.result = result ? 1 : 0;
  e.generation = g_inheritance_generation;
  return result;
}

void InheritanceCache::clear() {
  for (Entry& e : entries) {
    e.generation = 0;
    e.result = 0;
    e.cls.clear();
    e.other.clear();
  }
}

Class* value_class(const Any& value) {
  if (value.tag() == TAG_BASE)
    return value.object ? static_cast<Base*>(value.object)->klass : nullptr;
  return class_of(value);
}

// The exact class answers at once; everything else goes through the cache.
bool is_instance(const Any& value, Class* cls) {
  Class* c = value_class(value);
  if (c == cls) return true;
  if (!c || !cls) return false;
  return engine().inheritance_cache.is_inherited(c, cls);
}

bool is_instance_of_builtin(const Any& value, ClassRegistration* registration) {
  return is_instance(value, builtin_class(registration));
}

void Class::inherit_unchecked(Class* parent) {
  if (!parent || is_inherited(this, parent)) return;
  if (refuse_cycle(this, parent)) return;
  uint32_t n = parent_count();
  auto** parents = static_cast<Class**>(engine_malloc((n + 2) * sizeof(Class*)));
  retain(parent);
  parents[0] = parent;
  for (uint32_t i = 0; i < n; ++i) parents[i + 1] = inherited[i];
  parents[n + 1] = nullptr;
  Class** old = inherited;
  inherited = parents;
  if (old != k_no_parents) engine_free(old, (n + 1) * sizeof(Class*));
  ++g_member_generation;
  ++g_inheritance_generation;
}

// The checks of a parent written in a class definition.  A parent already
// inherited passes without checks: nothing would change, and a native
// parent met again must not count as a second native ancestor.
bool Class::inherit_checked(Class* parent) {
  if (!parent) return false;
  if (is_inherited(this, parent)) return true;
  if (refuse_cycle(this, parent)) return false;
  if (parent->has(CLASS_SINGLETON) && !has(CLASS_SINGLETON)) {
    set_runtime_error("KRE1031");
    return false;
  }
  if (parent->is_native() && (is_native() || has_native_ancestor(this))) {
    set_runtime_error("KRE1019");
    return false;
  }
  // A script class derived from a built-in class shares its registration
  // but never runs the lazy stages itself.
  if (!registration) {
    registration = parent->registration;
    flags |= CLASS_NO_LAZY;
  }
  if (parent->has(CLASS_FINAL)) {
    set_runtime_error("KRE1028", {{"name", parent->name()}});
    return false;
  }
  inherit_unchecked(parent);
  return true;
}

bool class_inherit_method(Class* cls, Class* parent) {
  if (parent && parent->is_native()) {
    set_runtime_error("KRE1029", {{"name", parent->name()}});
    return false;
  }
  return cls->inherit_checked(parent);
}

// The class inherits its former class and becomes its own class, so
// members defined on it apply to it as an instance.
void Class::make_singleton() {
  if (has(CLASS_SINGLETON)) return;
  flags |= CLASS_SINGLETON;
  inherit_unchecked(klass);
  assign_ptr(klass, static_cast<Class*>(this));
}

}  // namespace kelo

#include "kelo/object/named.h"

#include "kelo/object/array.h"
#include "kelo/object/intern.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"

namespace kelo {

AutoloadFn g_autoload = nullptr;

namespace {

// Both kinds share the class operations and add their own fields.
void lib_destroy(RefCountingBase* object) {
  class_ops::destroy(object);
  static_cast<AutoLoader*>(object)->load_path.clear();
}
void lib_visit(RefCountingBase* object, int32_t delta) {
  class_ops::visit_references(object, delta);
  visit_value(static_cast<AutoLoader*>(object)->load_path, delta);
}

// Redefining a global never raises: an existing member is overwritten.
void global_define(RefCountingBase* object, const Any& name, const Any& value, const Any& key,
                   int32_t accessibility) {
  Class* global = static_cast<Class*>(object);
  if (global->table.find(name, key))
    global->overwrite_member(name, value, key, accessibility);
  else
    global->define_member(name, value, key, accessibility);
}

// The ordinary lookup first (own members, the lazy stages, the ancestors and
// Any); a miss asks the compiler to load the name's module, whose value then
// is a member and is found by the same lookup once more.
const Any* lib_lookup_member(RefCountingBase* object, const Any& name, const Any& key,
                             bool ancestors, int32_t* accessibility, bool* no_cache) {
  const Any* found =
      class_ops::lookup_member(object, name, key, ancestors, accessibility, no_cache);
  if (!found->is_undefined() || !g_autoload) return found;
  bool miss = false;
  g_autoload(static_cast<AutoLoader*>(object), name, key, &miss);
  // Loading may have changed the member table: look again either way.
  found = class_ops::lookup_member(object, name, key, ancestors, accessibility, no_cache);
  if (miss && no_cache) *no_cache = true;
  return found;
}

}  // namespace

const ClassOps AutoLoader::lib_ops = {
    &reg::Lib,
    OPS_TAG_MARK,
    static_cast<uint32_t>(sizeof(AutoLoader)) | OPS_COLLECTED,
    free_object_memory<AutoLoader>,
    lib_destroy,
    lib_visit,
    class_ops::call,
    lib_lookup_member,
    class_ops::define_member,
    frame_ops::parent,
    class_ops::set_parent,
    default_ops::finalize,
    default_ops::release_spare,
};

const ClassOps GlobalObject::ops = {
    &reg::Global,
    OPS_TAG_MARK,
    static_cast<uint32_t>(sizeof(GlobalObject)) | OPS_COLLECTED,
    free_object_memory<GlobalObject>,
    class_ops::destroy,
    class_ops::visit_references,
    class_ops::call,
    class_ops::lookup_member,
    global_define,
    frame_ops::parent,
    class_ops::set_parent,
    default_ops::finalize,
    default_ops::release_spare,
};

// A class object takes the place of its former class: it inherits that
// class, becomes its own class and takes over the registration's entry in
// the class map.
static void rekey_singleton(Class* object, ClassRegistration* registration) {
  object->make_singleton();
  object->registration = registration;
  set_builtin_class(registration, object);
}

void make_lib_object() {
  AutoLoader* lib = construct_object<AutoLoader>();
  lib->init_class(&AutoLoader::lib_ops, builtin_class(&reg::Lib), false);
  lib->set_name(string_from_id(ID_LIB));
  lib->force = 1000;
  lib->inherit_unchecked(builtin_class(&reg::AutoLoader));
  lib->load_path = new_array();
  Array* path = static_cast<Array*>(lib->load_path.object);
  array_push(path, empty_string());
  array_push(path, make_string(".", 1));
  rekey_singleton(lib, &reg::Lib);
}

void make_global_object() {
  GlobalObject* global = construct_object<GlobalObject>();
  global->init_class(&GlobalObject::ops, builtin_class(&reg::Global), false);
  global->inherit_unchecked(builtin_class(&reg::Class));
  rekey_singleton(global, &reg::Global);
}

}  // namespace kelo

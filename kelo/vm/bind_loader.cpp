// AutoLoader: its constructor (a script class with an empty load path)
// and append_load_path.
#include "kelo/object/named.h"
#include "kelo/object/stages.h"
#include "kelo/vm/adapter.h"
#include "kelo/vm/bind.h"

namespace kelo {

namespace adapter_detail {

inline AutoLoader* auto_loader_of(const Any& v) {
  return v.tag() == TAG_BASE && v.object && v.object->ops == &AutoLoader::lib_ops
             ? static_cast<AutoLoader*>(v.object)
             : nullptr;
}
template <>
struct Conv<AutoLoader*> : ObjectConv<AutoLoader, &reg::AutoLoader, auto_loader_of> {};

}  // namespace adapter_detail

namespace {

void append_load_path(AutoLoader* self, Str path) {
  if (Array* paths = to_array(self->load_path)) array_push(paths, path.value);
}

Any construct_auto_loader(const Any&) {
  before_native_allocation();
  // Initialising the class part starts the header afresh, so the counted
  // value is taken only afterwards.
  AutoLoader* loader = construct_object<AutoLoader>();
  loader->init_class(&AutoLoader::lib_ops, builtin_class(&reg::AutoLoader), false);
  loader->load_path = new_array();
  return loader->value();
}

}  // namespace

void stages::bind_AutoLoader(Class* cls) {
  bind_rows(cls, {{"append_load_path", nullptr, native_of<append_load_path>()}});
}

void install_ctor_AutoLoader(Class* cls) {
  install_constructor(cls, native_of<construct_auto_loader>());
}

}  // namespace kelo

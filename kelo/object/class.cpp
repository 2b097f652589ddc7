// Frames and classes: the member table, defining and redefining members,
// overwriting a class in place, the naming strength that picks a class's
// parent, the constructors' info record and the lazy stages of built-in
// classes.  Lookup is in lookup.cpp, inheritance in inherit.cpp.
#include "kelo/object/class.h"

#include <new>

#include "kelo/object/collector.h"
#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/instance.h"
#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/vm/code.h"

namespace kelo {

const ScopeRecord k_empty_scope_record = {0, 0, 0};
// Read and written through the debugger's state (redefinition_counter()).
int32_t g_redefinition_counter = 0;
Class* k_no_parents[1] = {nullptr};

namespace {

// The header of an object is a value naming it; using it as one changes no
// count, which matters for objects that nothing references yet.
inline const Any& as_value(const RefCountingBase* object) { return *object; }

// Code objects derive from Class, so their header sits at the start of the
// object; the type itself is not complete here.
inline RefCountingBase* code_object(Code* code) {
  return reinterpret_cast<RefCountingBase*>(code);
}

inline void set_access(MemberNode* node, int32_t accessibility) {
  node->flags = static_cast<uint16_t>((node->flags & ~NODE_ACCESS_MASK) |
                                      (static_cast<uint32_t>(accessibility) & NODE_ACCESS_MASK));
}

// Gives a member value that is an object its new parent, by the value's own
// rule (frames and classes weigh the parent's naming strength).
inline void give_parent(const Any& value, const RefCountingBase* parent) {
  if (value.is_counted() && value.object)
    value.object->ops->set_parent(value.object, as_value(parent));
}

}  // namespace

// ---- the member table -------------------------------------------------------

MemberNode* MemberTable::find(const Any& name, const Any& key) const {
  if (bucket_count == 0) return nullptr;
  bool keyed = key.type != TAG_UNDEFINED;
  uint32_t b = member_hash(name, keyed ? key : k_undefined) % bucket_count;
  for (MemberNode* n = buckets[b]; n; n = n->next) {
    if (!Any::raw_eq(n->name, name)) continue;
    if (n->flags & NODE_HAS_KEY) {
      if (keyed && Any::raw_eq(n->key, key)) return n;
    } else if (!keyed) {
      return n;
    }
  }
  return nullptr;
}

MemberNode* MemberTable::insert(const Any& name, const Any& key, uint32_t index,
                                uint32_t member_count, bool* made) {
  if (MemberNode* found = find(name, key)) {
    if (made) *made = false;
    return found;
  }
  // Integer form of member_count >= 0.7 * bucket_count.
  if (uint64_t{member_count} * 10 >= uint64_t{bucket_count} * 7) grow(member_count);
  MemberNode* node = new (engine_malloc(sizeof(MemberNode))) MemberNode();
  node->index = static_cast<uint16_t>(index);
  node->name = name;
  if (key.type != TAG_UNDEFINED) {
    node->key = key;
    node->flags = NODE_HAS_KEY;
  } else {
    node->key = k_undefined;
  }
  uint32_t b = member_hash(node->name, node->key) % bucket_count;
  node->next = buckets[b];
  buckets[b] = node;
  if (made) *made = true;
  return node;
}

// 5 buckets at first, then 2n + 1, doubled again while the members would
// still fill the new size.
void MemberTable::grow(uint32_t member_count) {
  uint32_t n = bucket_count == 0 ? 5 : bucket_count * 2 + 1;
  while (member_count >= n) n = n * 2 + 1;
  auto** fresh = static_cast<MemberNode**>(engine_malloc(n * sizeof(MemberNode*)));
  for (uint32_t i = 0; i < n; ++i) fresh[i] = nullptr;
  for (uint32_t b = 0; b < bucket_count; ++b) {
    MemberNode* node = buckets[b];
    while (node) {
      MemberNode* next = node->next;
      uint32_t nb = member_hash(node->name, node->key) % n;
      node->next = fresh[nb];
      fresh[nb] = node;
      node = next;
    }
  }
  if (buckets) engine_free(buckets, bucket_count * sizeof(MemberNode*));
  buckets = fresh;
  bucket_count = n;
}

void MemberTable::destroy() {
  MemberNode** old = buckets;
  uint32_t count = bucket_count;
  buckets = nullptr;
  bucket_count = 0;
  for (uint32_t b = 0; b < count; ++b) {
    MemberNode* node = old[b];
    while (node) {
      MemberNode* next = node->next;
      node->~MemberNode();  // releases the key
      engine_free(node, sizeof(MemberNode));
      node = next;
    }
  }
  if (old) engine_free(old, count * sizeof(MemberNode*));
}

// ---- frames -------------------------------------------------------------------

// On fresh memory: the fields hold nothing yet, so they are written, not
// assigned.
void Frame::init_frame(const ClassOps* class_ops, Class* cls, uint16_t initial_flags) {
  init_base(class_ops, cls);
  parent.type = TAG_NULL;
  parent.bits = 0;
  outer = nullptr;
  code = nullptr;
  scope = &k_empty_scope_record;
  members = ValueVector();
  table = MemberTable();
  force = 0;
  flags = initial_flags;
}

void Frame::destroy_frame() {
  table.destroy();
  // A frame that does not own its values only borrowed them.
  if (flags & CLASS_OWNS_MEMBERS)
    members.destroy();
  else
    members.drop();
  clear_ptr(outer);
  RefCountingBase* c = code_object(code);
  code = nullptr;
  release(c);
  parent.clear();
}

void Frame::visit_frame(int32_t delta) {
  visit_base(delta);
  visit_value(parent, delta);
  visit_ptr(outer, delta);
  visit_ptr(code_object(code), delta);
  // Node keys are counted references too (a class may key a member by
  // itself), so a cycle through a key is found like any other.
  table.each([delta](MemberNode* n) {
    if (n->flags & NODE_HAS_KEY) visit_value(n->key, delta);
  });
  if (flags & CLASS_OWNS_MEMBERS) members.visit(delta);
}

void Frame::set_member_at(uint32_t index, const Any& name, const Any& value, const Any& key,
                          int32_t accessibility) {
  if (index >= members.size) return;  // the slot must exist
  if (accessibility < 0)
    accessibility = is_class_object(as_value(this))
                        ? static_cast<int32_t>(static_cast<Class*>(this)->default_accessibility)
                        : ACCESS_PUBLIC;
  Any interned = to_interned(name);
  members.data[index] = value;
  MemberNode* node = table.insert(interned, key, index, members.size, nullptr);
  node->index = static_cast<uint16_t>(index);
  set_access(node, accessibility);
  give_parent(value, this);
  ++g_member_generation;
}

void Frame::map_variable_names(int32_t accessibility) {
  if (code && scope && scope->count) {
    // The names come from the code's identifier table, from the scope
    // record's first identifier on, each at its position.
    for (uint32_t j = 0; j < scope->count && j < members.size; ++j) {
      uint32_t index = scope->first_identifier + j;
      if (index >= code->identifiers.size) break;
      MemberNode* node =
          table.insert(to_interned(code->identifiers.data[index]), k_undefined, j, members.size,
                       nullptr);
      node->index = static_cast<uint16_t>(j);
      node->flags = static_cast<uint16_t>(node->flags | (accessibility & NODE_ACCESS_MASK));
    }
  }
  flags |= CLASS_NAMES_MAPPED;
}

const Any* Frame::find_own_slot(const Any& name, const Any& key, int32_t* accessibility,
                                bool* no_cache) {
  if (!(flags & CLASS_NAMES_MAPPED)) map_variable_names(ACCESS_PUBLIC);
  MemberNode* node = table.find(name, key);
  if (!node || node->index >= members.size) return &k_undefined;
  if (accessibility) *accessibility = node->flags & NODE_ACCESS_MASK;
  if (no_cache) *no_cache = (node->flags & NODE_NO_CACHE) != 0;
  return &members.data[node->index];
}

namespace frame_ops {

void destroy(RefCountingBase* object) { static_cast<Frame*>(object)->destroy_frame(); }

void visit_references(RefCountingBase* object, int32_t delta) {
  static_cast<Frame*>(object)->visit_frame(delta);
}

// A frame's variables change with every store, so no cache keeps them.
const Any* lookup_member(RefCountingBase* object, const Any& name, const Any& key, bool,
                         int32_t* accessibility, bool* no_cache) {
  const Any* slot = static_cast<Frame*>(object)->find_own_slot(name, key, accessibility, no_cache);
  if (no_cache) *no_cache = true;
  return slot;
}

const Any* parent(RefCountingBase* object) { return &static_cast<Frame*>(object)->parent; }

// A frame keeps the strongest parent it was given; an equal force keeps
// the current one.
void set_parent(RefCountingBase* object, const Any& new_parent) {
  Frame* frame = static_cast<Frame*>(object);
  if (frame->parent.is_null_like() || force_of(new_parent) > force_of(frame->parent))
    frame->parent = new_parent;
}

}  // namespace frame_ops

const ClassOps Frame::ops = {
    &reg::Frame,
    OPS_TAG_MARK,
    static_cast<uint32_t>(sizeof(Frame)) | OPS_COLLECTED,
    free_object_memory<Frame>,
    frame_ops::destroy,
    frame_ops::visit_references,
    default_ops::call,
    frame_ops::lookup_member,
    default_ops::define_member,
    frame_ops::parent,
    frame_ops::set_parent,
    default_ops::finalize,
    default_ops::release_spare,
};

// ---- classes ------------------------------------------------------------------

Class::Class() {
  klass = nullptr;
  init_class(&Class::ops, nullptr, false);
}

// Kinds derived from Class are constructed as plain classes first and then
// initialised again with their own operations, so the class counted by the
// first initialisation is given back.
void Class::init_class(const ClassOps* class_ops, Class* cls, bool native) {
  Class* previous = klass;
  init_frame(class_ops, cls,
             static_cast<uint16_t>(CLASS_OWNS_MEMBERS | CLASS_NAMES_MAPPED |
                                   (native ? CLASS_NATIVE : 0)));
  release(previous);
  info = nullptr;
  registration = nullptr;
  inherited = k_no_parents;
  overwrite_guard = 0;
  default_accessibility = 0;
}

namespace {

// The short info record holds the constructor alone; the full one (flag
// 0x800) all three values.
void free_info_record(Class* cls) {
  ClassInfo* info = cls->info;
  if (!info) return;
  bool full = cls->has(CLASS_FULL_INFO);
  cls->info = nullptr;
  cls->flags &= static_cast<uint16_t>(~CLASS_FULL_INFO);
  if (full) {
    info->~ClassInfo();
    engine_free(info, sizeof(ClassInfo));
  } else {
    info->constructor.~Any();
    engine_free(info, sizeof(Any));
  }
}

}  // namespace

void Class::destroy_class() {
  destroy_frame();
  free_info_record(this);
  ancestors.clear();
  Class** parents = inherited;
  uint32_t n = parent_count();
  inherited = k_no_parents;
  if (parents != k_no_parents) {
    for (uint32_t i = 0; i < n; ++i) release(parents[i]);
    engine_free(parents, (n + 1) * sizeof(Class*));
  }
}

void Class::visit_class(int32_t delta) {
  visit_frame(delta);
  if (info) {
    visit_value(info->constructor, delta);
    if (has(CLASS_FULL_INFO)) {
      visit_value(info->serial_constructor, delta);
      visit_value(info->name, delta);
    }
  }
  for (Class** p = inherited; *p; ++p) visit_ptr(*p, delta);
  visit_value(ancestors, delta);
}

void Class::define_member(const Any& name, const Any& value, const Any& key,
                          int32_t accessibility) {
  flags &= static_cast<uint16_t>(~(CLASS_LAST_CTOR | CLASS_LAST_SERIAL_CTOR));
  if (accessibility < 0) accessibility = static_cast<int32_t>(default_accessibility);
  Any interned = to_interned(name);
  Any held = value;  // the value may live in the vector that grows below
  if (MemberNode* node = table.find(interned, key)) {
    if (g_redefinition_counter == 0) {
      raise_error(&reg::RedefinedError, "KRE1011", {{"object", this->name()}, {"name", interned}});
      return;
    }
    // The accessibility of the new definition replaces the old one.
    set_access(node, accessibility);
    members.data[node->index] = held;
  } else {
    node = table.insert(interned, key, members.size, members.size, nullptr);
    set_access(node, accessibility);
    members.push(held);
  }
  give_parent(held, this);
  ++g_member_generation;
}

void Class::overwrite_member(const Any& name, const Any& value, const Any& key,
                             int32_t accessibility) {
  if (accessibility < 0) accessibility = static_cast<int32_t>(default_accessibility);
  Any interned = to_interned(name);
  MemberNode* node = table.find(interned, key);
  if (!node) {
    define_member(interned, value, key, accessibility);
    return;
  }
  flags &= static_cast<uint16_t>(~(CLASS_LAST_CTOR | CLASS_LAST_SERIAL_CTOR));
  Any old = members.data[node->index];
  if (is_class_object(old) && is_class_object(value) && old.object != value.object &&
      !static_cast<Class*>(old.object)->is_native() &&
      !static_cast<Class*>(value.object)->is_native()) {
    // A class defined again under its name is reloaded in place, so every
    // holder of the old class sees the new definition.
    static_cast<Class*>(old.object)->overwrite(static_cast<Class*>(value.object));
  } else {
    Any held = value;
    set_access(node, accessibility);
    members.data[node->index] = held;
    give_parent(held, this);
  }
  ++g_member_generation;
}

namespace {

// Seam: carrying an instance over to the new definition needs the
// instance-variable tables (save its variables by name into a Map, extend
// its table with the new class's variables, load them back) and, when the
// old class's own table has "reloaded", the machine to call it on the
// instance.  Both come with later parts of the engine.
void reload_instance(Class* old_class, Class* new_class, const Any& instance, bool reloaded) {
  (void)old_class;
  (void)new_class;
  (void)instance;
  (void)reloaded;
}

}  // namespace

void Class::overwrite(Class* replacement) {
  if (overwrite_guard) return;
  overwrite_guard = 1;
  if (!is_native() && !replacement->is_native()) {
    for (uint32_t i = 0; replacement->inherited[i]; ++i)
      inherit_unchecked(replacement->inherited[i]);

    // The new members are taken as they are now, before any of them runs
    // a nested overwrite that could touch either table.
    ValueVector defs;
    replacement->table.each([&](MemberNode* n) {
      defs.push(n->name);
      defs.push((n->flags & NODE_HAS_KEY) ? n->key : k_undefined);
      defs.push(replacement->members.data[n->index]);
      defs.push(make_int(n->flags & NODE_ACCESS_MASK));
    });
    for (uint32_t i = 0; i + 3 < defs.size; i += 4)
      overwrite_member(defs.data[i], defs.data[i + 2], defs.data[i + 1], defs.data[i + 3].i);
    defs.destroy();

    // The instances are gathered first: reloading one runs script code,
    // which must not run while the collector's registry is being walked.
    ValueVector instances;
    collect_instances(this, &instances);
    bool reloaded = table.find(KELO_NAME("reloaded"), k_undefined) != nullptr;
    for (uint32_t i = 0; i < instances.size; ++i)
      reload_instance(this, replacement, instances.data[i], reloaded);
    instances.destroy();

    assign_ptr(outer, replacement->outer);
    RefCountingBase* new_code = code_object(replacement->code);
    retain(new_code);
    RefCountingBase* old_code = code_object(code);
    code = replacement->code;
    release(old_code);
    scope = replacement->scope;
  }
  overwrite_guard = 0;
}

void collect_instances(Class* cls, ValueVector* out) {
  CycleCollector& registry = engine().collector;
  // Growing the vector may allocate; no collection may reshuffle the
  // registry meanwhile.
  registry.disable();
  for (uint32_t i = 0; i < registry.count(); ++i) {
    RefCountingBase* object = registry.at(i);
    if (!object || object->count == 0 || object->destroyed() || object->tag() != TAG_BASE)
      continue;
    Class* k = static_cast<Base*>(object)->klass;
    if (k && Class::is_inherited(k, cls)) out->push(object->value());
  }
  registry.enable();
}

void class_overwrite_method(Class* cls, Class* replacement) {
  cls->overwrite(replacement);
  engine().collector.each([](RefCountingBase* object) {
    if (object && is_class_object(as_value(object)))
      static_cast<Class*>(object)->overwrite_guard = 0;
  });
}

// Naming strength: a class takes a parent only when the parent is stronger
// than the class itself, and then stands one level weaker than it, so a
// class defined in several places is named from the strongest one.
void Class::set_parent(const Any& new_parent) {
  uint16_t strength = force_of(new_parent);
  if (force >= strength) return;
  force = static_cast<uint16_t>(strength - 1);
  if (force_of(parent) < strength) parent = new_parent;
  for (uint32_t i = 0; i < members.size; ++i) {
    Any member = members.data[i];
    give_parent(member, this);
  }
}

ClassInfo* Class::own_info_record() {
  if (!info) {
    info = new (engine_malloc(sizeof(ClassInfo))) ClassInfo();
  } else if (!has(CLASS_FULL_INFO)) {
    ClassInfo* full = new (engine_malloc(sizeof(ClassInfo))) ClassInfo();
    full->constructor = std::move(info->constructor);
    info->constructor.~Any();
    engine_free(info, sizeof(Any));
    info = full;
  }
  flags |= CLASS_FULL_INFO;
  return info;
}

void Class::set_constructor(const Any& ctor, bool cache_only) {
  if (!info) info = reinterpret_cast<ClassInfo*>(new (engine_malloc(sizeof(Any))) Any());
  info->constructor = ctor;
  // Only a definition marks the class native with the constructor as its
  // last native definition; a cached constructor found in an ancestor does
  // not make a script class native.
  if (!cache_only)
    flags = static_cast<uint16_t>((flags & ~CLASS_LAST_SERIAL_CTOR) | CLASS_NATIVE |
                                  CLASS_LAST_CTOR);
}

void Class::set_serial_constructor(const Any& ctor) {
  own_info_record()->serial_constructor = ctor;
  flags = static_cast<uint16_t>((flags & ~CLASS_LAST_CTOR) | CLASS_NATIVE |
                                CLASS_LAST_SERIAL_CTOR);
}

void Class::set_name(const Any& name) { own_info_record()->name = name; }

// A class that took its registration from a built-in parent (flag 0x40) is
// not that built-in class, so it is not named after it.
Any Class::name() const {
  if (info && has(CLASS_FULL_INFO) && is_string(info->name) && string_length(info->name) > 0)
    return info->name;
  if (registration && (registration->flags & REG_NAME) && registration->name &&
      !has(CLASS_NO_LAZY))
    return intern_cstr(registration->name);
  // A class compiled from a code is named by the code's identifier at its
  // scope record's name index.
  if (code && scope && scope != &k_empty_scope_record &&
      scope->name_index < code->identifiers.size &&
      is_string(code->identifiers.data[scope->name_index]))
    return code->identifiers.data[scope->name_index];
  return empty_string();
}

bool Class::run_lazy_stage(int k) {
  if (k < 0) {
    bool bound = run_lazy_stage(0);
    bool prelude = run_lazy_stage(1);
    default_accessibility = 0;
    return bound || prelude;
  }
  uint16_t done = static_cast<uint16_t>(CLASS_BIND_DONE << k);
  if (flags & done) return false;
  flags |= done;
  if (!registration || !(registration->flags & (REG_BIND << k))) return false;
  StageFn stage = k == 0 ? registration->bind_methods : registration->prelude;
  if (!stage) return false;
  stage(this);
  default_accessibility = 0;
  return true;
}

namespace class_ops {

void destroy(RefCountingBase* object) { static_cast<Class*>(object)->destroy_class(); }

void visit_references(RefCountingBase* object, int32_t delta) {
  static_cast<Class*>(object)->visit_class(delta);
}

// Calling a class makes an instance.  The machine's call_value knows this
// operation and delivers the instance as the call's result itself; called
// through the table alone, the instance is dropped.
void call(RefCountingBase* object, VirtualMachine* vm) {
  Any made = class_call(static_cast<Class*>(object), vm);
  (void)made;
}

// Own table, lazy stages, the parents, and Any last.
const Any* lookup_member(RefCountingBase* object, const Any& name, const Any& key,
                         bool ancestors, int32_t* accessibility, bool* no_cache) {
  Class* cls = static_cast<Class*>(object);
  const Any* found = cls->find_member(name, key, ancestors, accessibility, no_cache);
  if (found->is_undefined() && ancestors) {
    Class* any = builtin_class(&reg::Any);
    if (any && any != cls) found = any->find_member(name, key, false, accessibility, no_cache);
  }
  return found;
}

void define_member(RefCountingBase* object, const Any& name, const Any& value, const Any& key,
                   int32_t accessibility) {
  static_cast<Class*>(object)->define_member(name, value, key, accessibility);
}

void set_parent(RefCountingBase* object, const Any& parent) {
  static_cast<Class*>(object)->set_parent(parent);
}

}  // namespace class_ops

const ClassOps Class::ops = {
    &reg::Class,
    OPS_TAG_MARK,
    static_cast<uint32_t>(sizeof(Class)) | OPS_COLLECTED,
    free_object_memory<Class>,
    class_ops::destroy,
    class_ops::visit_references,
    class_ops::call,
    class_ops::lookup_member,
    class_ops::define_member,
    frame_ops::parent,
    class_ops::set_parent,
    default_ops::finalize,
    default_ops::release_spare,
};

Any new_script_class() { return new_object<Class>(); }

Class* construct_native_class(ClassRegistration* registration) {
  Class* cls = construct_object<Class>();
  cls->flags |= CLASS_NATIVE;
  cls->registration = registration;
  return cls;
}

}  // namespace kelo

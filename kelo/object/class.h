// Frames and classes: named tables of members keyed by a name and an
// optional secondary key, with access levels, parents, naming strength and
// the native constructors of engine classes.
#pragma once

#include <cstdint>

#include "kelo/object/memory.h"
#include "kelo/object/object.h"

namespace kelo {

struct ClassRegistration;
class Code;

// The record of a Code that lists the variable names of one scope.
// filled by the code objects
struct ScopeRecord {
  uint32_t name_index;
  uint32_t first_identifier;
  uint32_t count;
};
// The record of frames and classes that come from no code.
extern const ScopeRecord k_empty_scope_record;

// The record of a Code that names the instance variables one class
// declares: their count and the index of the first name in the code's
// identifier table.
struct ClassRecord {
  uint32_t ivar_count;
  uint32_t first_ivar_name;
};

// While above 0, a member defined twice replaces the first definition
// instead of raising KRE1011.  The debugger's state will own it.
extern int32_t g_redefinition_counter;

enum Accessibility : int32_t {
  ACCESS_PUBLIC = 0,
  ACCESS_PROTECTED = 1,
  ACCESS_PRIVATE = 2,
  ACCESS_DEFAULT = -1,  // use the class's default accessibility
};

// Class flags (16-bit flag word).
enum ClassFlag : uint16_t {
  CLASS_NATIVE = 0x1,
  CLASS_FINAL = 0x2,
  CLASS_SINGLETON = 0x4,
  CLASS_SETUP_DONE = 0x8,
  CLASS_BIND_DONE = 0x10,
  CLASS_PRELUDE_DONE = 0x20,
  CLASS_NO_LAZY = 0x40,
  CLASS_LAST_CTOR = 0x80,
  CLASS_LAST_SERIAL_CTOR = 0x100,
  CLASS_OWNS_MEMBERS = 0x200,
  CLASS_NAMES_MAPPED = 0x400,
  CLASS_FULL_INFO = 0x800,
};

// Member table node flags.
enum NodeFlag : uint16_t {
  NODE_ACCESS_MASK = 0x3,
  NODE_NO_CACHE = 0x8,
  NODE_HAS_KEY = 0x10,
};

struct MemberNode {
  MemberNode* next;
  uint16_t index;
  uint16_t flags;
  Any name;  // interned, not counted
  Any key;   // counted, meaningful only with NODE_HAS_KEY
};

// Hash of (name, key) for the member table; a node without key counts as
// key undefined.
inline uint32_t member_hash(const Any& name, const Any& key) {
  uint32_t np = static_cast<uint32_t>(name.bits) ^ static_cast<uint32_t>(name.bits >> 32);
  uint32_t kp = static_cast<uint32_t>(key.bits) ^ static_cast<uint32_t>(key.bits >> 32);
  return (((name.type ^ key.type) & 31) ^ ((np ^ kp) >> 3)) ^ np ^ kp;
}

struct MemberTable {
  MemberNode** buckets = nullptr;
  uint32_t bucket_count = 0;

  MemberNode* find(const Any& name, const Any& key) const;
  // The node for (name, key), made with the index when absent.  Grows first
  // when member_count is at least 0.7 of the buckets.
  MemberNode* insert(const Any& name, const Any& key, uint32_t index, uint32_t member_count,
                     bool* made);
  void grow(uint32_t member_count);
  void destroy();
  template <typename F>
  void each(F f) const {
    for (uint32_t b = 0; b < bucket_count; ++b)
      for (MemberNode* n = buckets[b]; n; n = n->next) f(n);
  }
};

// The info record: the native constructor, and in the full form also the
// serialization constructor and the class's name.
struct ClassInfo {
  Any constructor;
  Any serial_constructor;
  Any name;
};

// A scope object: the variables of a running block, and the base of Class.
class Frame : public Base {
 public:
  Any parent;
  Frame* outer;
  Code* code;
  const ScopeRecord* scope;
  ValueVector members;
  MemberTable table;
  uint16_t force;
  uint16_t flags;

  static const ClassOps ops;

  void init_frame(const ClassOps* class_ops, Class* cls, uint16_t initial_flags);
  void destroy_frame();
  void visit_frame(int32_t delta);

  // Stores a value at a known index and enters (name, key) for it.
  void set_member_at(uint32_t index, const Any& name, const Any& value, const Any& key,
                     int32_t accessibility);
  void map_variable_names(int32_t accessibility);
  const Any* find_own_slot(const Any& name, const Any& key, int32_t* accessibility,
                           bool* no_cache);
};

class Class : public Frame {
 public:
  ClassInfo* info;
  ClassRegistration* registration;
  Class** inherited;  // null-terminated, newest first
  uint8_t overwrite_guard;
  uint32_t default_accessibility;
  // The record of the class's instance variables in its code; null for
  // classes that declare none.
  const ClassRecord* ivar_record = nullptr;
  // The cached ancestor list (iterator.h) and the inheritance generation it
  // was built in; counted, released and visited with the class.
  Any ancestors;
  uint32_t ancestors_generation = 0;

  static const ClassOps ops;

  // A new script class of the class of classes, so construct_object<Class>
  // and the kinds derived from Class start complete.
  Class();
  // (Re)initialises as a script class (flags 0x600) or a native one
  // (0x601) with the given operations and class; the class held before is
  // released.
  void init_class(const ClassOps* class_ops, Class* cls, bool native);
  void destroy_class();
  void visit_class(int32_t delta);

  bool has(uint16_t flag) const { return (flags & flag) != 0; }
  bool is_native() const { return has(CLASS_NATIVE); }

  void define_member(const Any& name, const Any& value, const Any& key = k_undefined,
                     int32_t accessibility = ACCESS_PUBLIC);
  void overwrite_member(const Any& name, const Any& value, const Any& key,
                        int32_t accessibility);
  void overwrite(Class* replacement);
  void set_parent(const Any& parent);

  const Any* find_own_member(const Any& name, const Any& key, int32_t* accessibility,
                             bool* no_cache);
  const Any* find_member(const Any& name, const Any& key, bool ancestors,
                         int32_t* accessibility, bool* no_cache);

  ClassInfo* own_info_record();
  // A native definition sets flags 0x1 and 0x80; cache_only only records a
  // constructor found elsewhere (in an ancestor) and leaves the flags alone.
  void set_constructor(const Any& ctor, bool cache_only = false);
  void set_serial_constructor(const Any& ctor);
  void set_name(const Any& name);
  // The class's name: the info record's, the registration's (for a class
  // that owns its registration, flag 0x40 clear), the code's scope name, or
  // the empty string.
  Any name() const;

  // Inheritance.  Both ways of adding a parent refuse one that already
  // inherits this class (a cycle) with KRE1028 and change nothing.
  static bool is_inherited(const Class* c, const Class* p);
  void inherit_unchecked(Class* parent);
  bool inherit_checked(Class* parent);  // false when an error was raised
  void make_singleton();
  uint32_t parent_count() const;

  // Lazy stages: k = 0 bind_methods, 1 prelude, negative both.
  bool run_lazy_stage(int k);

  // Instances (instance.cpp): gives the instance one block of variables
  // per class of the ancestry, ancestors first, and runs their
  // initializers; and the script method s_new, which makes an instance
  // for the deserializer without calling initialize.
  void init_instance_variables(const Any& instance, VirtualMachine* vm);
  Any s_new(VirtualMachine* vm);
};

// Every class inherits Any; Int inherits Float.
bool is_instance(const Any& value, Class* cls);
bool is_instance_of_builtin(const Any& value, ClassRegistration* registration);
// The class of a value by the rule of is_instance.
Class* value_class(const Any& value);

// The shared parent array of classes without parents (just the null end).
extern Class* k_no_parents[1];

// The operations of frames and classes.  Every kind derived from Frame
// puts frame_ops::parent in its table, and every kind derived from Class
// also class_ops::set_parent: is_frame_object and is_class_object
// recognise the kinds by them.
namespace frame_ops {
void destroy(RefCountingBase* object);
void visit_references(RefCountingBase* object, int32_t delta);
const Any* lookup_member(RefCountingBase* object, const Any& name, const Any& key,
                         bool ancestors, int32_t* accessibility, bool* no_cache);
const Any* parent(RefCountingBase* object);
void set_parent(RefCountingBase* object, const Any& parent);
}  // namespace frame_ops
namespace class_ops {
void destroy(RefCountingBase* object);
void visit_references(RefCountingBase* object, int32_t delta);
void call(RefCountingBase* object, VirtualMachine* vm);
const Any* lookup_member(RefCountingBase* object, const Any& name, const Any& key,
                         bool ancestors, int32_t* accessibility, bool* no_cache);
void define_member(RefCountingBase* object, const Any& name, const Any& value, const Any& key,
                   int32_t accessibility);
void set_parent(RefCountingBase* object, const Any& parent);
}  // namespace class_ops

inline bool is_frame_object(const Any& v) {
  return v.tag() == TAG_BASE && v.object && v.object->ops->parent == frame_ops::parent;
}
inline bool is_class_object(const Any& v) {
  return is_frame_object(v) && v.object->ops->set_parent == class_ops::set_parent;
}
// The naming strength of a frame or class, 0 for every other value.
inline uint16_t force_of(const Any& v) {
  return is_frame_object(v) ? static_cast<const Frame*>(v.object)->force : 0;
}

// The script method `inherit`: KRE1029 for a native parent (those are
// inherited only where a class is defined), else inherit_checked.
bool class_inherit_method(Class* cls, Class* parent);
// The script method `overwrite`: Class::overwrite, then every class's
// overwrite guard cleared.
void class_overwrite_method(Class* cls, Class* replacement);
// Every live object of tag 16 whose class is cls or inherits it, counted,
// appended to out (the registry is not walked while anything runs on them).
void collect_instances(Class* cls, ValueVector* out);

// Makes a new empty class object (counted).
Any new_script_class();
// A new native class for a registration, count 0 and listed (the class
// map's reference keeps it alive).
Class* construct_native_class(ClassRegistration* registration);


uint32_t edit_distance(const char* a, uint32_t alen, const char* b, uint32_t blen);
uint32_t string_edit_distance(const Any& a, const Any& b);

}  // namespace kelo

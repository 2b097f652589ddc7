// Heap objects: the four-field header every counted object begins with, the
// static operation table of each kind, and the Base layout of objects that
// carry instance variables and a class.
#pragma once

#include <new>

#include "kelo/object/memory.h"
#include "kelo/object/value.h"

namespace kelo {

struct ClassRegistration;
struct ClassOps;
struct InstanceVariableTable;
class VirtualMachine;

// The header.  Its first two fields are an Any naming the object itself:
// the type word (tag plus the destroyed and finalizer flags) and a pointer to
// the object.  Heap objects are never destroyed by C++ destructors: their
// kind's destroy operation releases what they hold, and free_memory returns
// the block.
struct RefCountingBase : Any {
  const ClassOps* ops;
  uint32_t count;

  RefCountingBase() = default;
  RefCountingBase(const RefCountingBase&) = delete;
  RefCountingBase& operator=(const RefCountingBase&) = delete;

  void init_header(uint32_t tag, const ClassOps* class_ops) {
    type = tag;
    spare = 0;
    p = this;
    ops = class_ops;
    count = 0;
  }
  bool destroyed() const { return (type & FLAG_DESTROYED) != 0; }
  // A counted value naming this object.
  Any value() {
    ++count;
    return Any(type & TAG_MASK, reinterpret_cast<uintptr_t>(this));
  }
};

using FreeMemoryFn = void (*)(RefCountingBase*);
using DestroyFn = void (*)(RefCountingBase*);
using VisitFn = void (*)(RefCountingBase*, int32_t delta);
using CallFn = void (*)(RefCountingBase*, VirtualMachine*);
using LookupMemberFn = const Any* (*)(RefCountingBase*, const Any& name, const Any& key,
                                      bool ancestors, int32_t* accessibility, bool* no_cache);
using DefineMemberFn = void (*)(RefCountingBase*, const Any& name, const Any& value,
                                const Any& key, int32_t accessibility);
using ParentFn = const Any* (*)(RefCountingBase*);
using SetParentFn = void (*)(RefCountingBase*, const Any& parent);
using FinalizeFn = void (*)(RefCountingBase*);
using ReleaseSpareFn = void (*)(RefCountingBase*);

constexpr uint32_t OPS_TAG_MARK = 0x40000;   // high half 4 in every tag word
constexpr uint32_t OPS_COLLECTED = 0x10000;  // high half 1: freed by the collector's sweep

struct ClassOps {
  ClassRegistration* registration;
  uint32_t tag_word;   // value tag for non-Base kinds, 0 for Base kinds, | OPS_TAG_MARK
  uint32_t size_word;  // object size in bytes | OPS_COLLECTED when collected
  FreeMemoryFn free_memory;
  DestroyFn destroy;
  VisitFn visit_references;
  CallFn call;
  LookupMemberFn lookup_member;
  DefineMemberFn define_member;
  ParentFn parent;
  SetParentFn set_parent;
  FinalizeFn finalize;
  ReleaseSpareFn release_spare;

  uint32_t tag() const { return tag_word & 0xFFFF; }
  uint32_t size() const { return size_word & 0xFFFF; }
  bool collected() const { return (size_word & OPS_COLLECTED) != 0; }
  bool has_finalizer() const;
};

// The operations every table falls back to when a kind leaves one out.
namespace default_ops {
void destroy(RefCountingBase*);
void visit_references(RefCountingBase*, int32_t);
void call(RefCountingBase*, VirtualMachine*);
const Any* lookup_member(RefCountingBase*, const Any&, const Any&, bool, int32_t*, bool*);
void define_member(RefCountingBase*, const Any&, const Any&, const Any&, int32_t);
const Any* parent(RefCountingBase*);
void set_parent(RefCountingBase*, const Any&);
void finalize(RefCountingBase*);
void release_spare(RefCountingBase*);
}  // namespace default_ops

inline bool ClassOps::has_finalizer() const { return finalize != default_ops::finalize; }

template <typename T>
void free_object_memory(RefCountingBase* object);

// The table of a collected kind that fills only destroy and
// visit_references; every other operation is the default one.
template <typename T>
constexpr ClassOps plain_kind_ops(ClassRegistration* registration, uint32_t tag,
                                  DestroyFn destroy, VisitFn visit) {
  return ClassOps{registration,
                  tag | OPS_TAG_MARK,
                  static_cast<uint32_t>(sizeof(T)) | OPS_COLLECTED,
                  free_object_memory<T>,
                  destroy,
                  visit,
                  default_ops::call,
                  default_ops::lookup_member,
                  default_ops::define_member,
                  default_ops::parent,
                  default_ops::set_parent,
                  default_ops::finalize,
                  default_ops::release_spare};
}

// Objects that carry instance variables and a class (tag 16).  Every such
// object holds its class counted, so an instance can never outlive it.
struct Base : RefCountingBase {
  InstanceVariableTable* ivars;
  Class* klass;

  // Type word 16 (| 0x80 when the kind has a finalizer), the shared empty
  // instance-variable table, and the given class (counted) or, when null,
  // the class recorded for the kind's registration.
  void init_base(const ClassOps* class_ops, Class* cls = nullptr);
  // Releases the class and a table of its own; part of every release.
  void release_base();
  void visit_base(int32_t delta);
};

extern InstanceVariableTable k_empty_ivar_table_storage;
inline InstanceVariableTable* empty_ivar_table() { return &k_empty_ivar_table_storage; }

// Reference counting.  Copies of counted values add one; drops remove one and
// release the object at zero.
inline void Any::inc_ref() const {
  if (type & COUNTED_BIT) ++object->count;
}
inline void Any::release_ref(RefCountingBase* object) {
  if (--object->count == 0) release_object(object);
}
inline void Any::dec_ref() {
  if (type & COUNTED_BIT) release_ref(object);
}

inline void retain(RefCountingBase* object) {
  if (object) ++object->count;
}
inline void release(RefCountingBase* object) {
  if (object) Any::release_ref(object);
}
// Counted assignment of an object-pointer field.
template <typename T>
inline void assign_ptr(T*& field, T* value) {
  retain(value);
  T* old = field;
  field = value;
  release(old);
}
template <typename T>
inline void clear_ptr(T*& field) {
  T* old = field;
  field = nullptr;
  release(old);
}
// Called by a visit that reaches an object still flagged FLAG_GC_CANDIDATE:
// the liveness pass of a full collection learns through it which candidates
// a live object references.
void collector_reached(RefCountingBase* object);

// Adds the delta to the count of an object (collector visits).  Every
// visit_references operation goes through these helpers.
inline void visit_object(RefCountingBase* o, int32_t delta) {
  o->count += delta;
  if (o->type & FLAG_GC_CANDIDATE) collector_reached(o);
}
inline void visit_value(const Any& v, int32_t delta) {
  if (v.type & COUNTED_BIT) visit_object(v.object, delta);
}
inline void visit_ptr(const RefCountingBase* o, int32_t delta) {
  if (o) visit_object(const_cast<RefCountingBase*>(o), delta);
}

void register_with_collector(RefCountingBase* object);

// Makes an object of kind T and lists it with the collector.  T provides
// `static const ClassOps ops` and a constructor that initialises its header
// (init_header or init_base, which start the count at 0) and its own fields.
// The count is what the constructor left: 0, unless the object took a
// reference to itself (a code object that is its own class).
template <typename T, typename... Args>
T* construct_object(Args&&... args) {
  void* block = engine_malloc(sizeof(T));
  T* object = new (block) T(std::forward<Args>(args)...);
  register_with_collector(object);
  return object;
}

// The same, handing out a counted reference.
template <typename T, typename... Args>
Any new_object(Args&&... args) {
  return construct_object<T>(std::forward<Args>(args)...)->value();
}

// The native object a value holds (null for a null payload).
template <typename T>
inline T* to_base_ptr(const Any& v) {
  return v.object ? static_cast<T*>(v.object) : nullptr;
}

// free_memory of a kind whose C++ type is T.
template <typename T>
void free_object_memory(RefCountingBase* object) {
  if (object) engine_free(static_cast<T*>(object), sizeof(T));
}

}  // namespace kelo

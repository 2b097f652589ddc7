// Plain instances, their instance-variable tables, the constructor search
// with its cache, and the class call and s_new that make instances.
#include "kelo/object/instance.h"

#include <cstring>
#include <new>

#include "kelo/object/error.h"
#include "kelo/object/registration.h"

namespace kelo {

// ---- plain instances --------------------------------------------------------

static void instance_visit(RefCountingBase* object, int32_t delta) {
  static_cast<Instance*>(object)->visit_base(delta);
}

const ClassOps Instance::ops =
    plain_kind_ops<Instance>(&reg::Any, 0, default_ops::destroy, instance_visit);

Any new_instance(Class* cls) { return new_object<Instance>(cls); }

// ---- instance-variable tables -----------------------------------------------

// The shared empty table: objects without variables of their own point here.
InstanceVariableTable k_empty_ivar_table_storage{nullptr, 0, 0};

namespace {

constexpr uint32_t ENTRY_OFFSET_SHIFT = 8;

inline Any make_entry(uint32_t offset, const ClassRecord* record) {
  return make_ptr((offset << ENTRY_OFFSET_SHIFT) | TAG_IMMEDIATE, record);
}
inline uint32_t entry_offset(const Any& entry) { return entry.type >> ENTRY_OFFSET_SHIFT; }
inline const ClassRecord* entry_record(const Any& entry) {
  return reinterpret_cast<const ClassRecord*>(static_cast<uintptr_t>(entry.bits));
}

size_t table_bytes(uint32_t entries, uint32_t values) {
  return sizeof(InstanceVariableTable) + (size_t{entries} + values) * sizeof(Any);
}

// The offset of the record's block, or -1 when the table has none.
int64_t block_offset(InstanceVariableTable* table, const ClassRecord* record) {
  if (table->entry_count == 0) return table->record && table->record == record ? 0 : -1;
  Any* entries = table->entries();
  for (uint32_t e = 0; e < table->entry_count; ++e)
    if (entry_record(entries[e]) == record) return entry_offset(entries[e]);
  return -1;
}

}  // namespace

size_t ivar_table_size(const InstanceVariableTable* table) {
  return table_bytes(table->entry_count, table->value_count);
}

// The old values move into the new block bit for bit: the old block is then
// freed without releasing them, so no count changes.
InstanceVariableTable* InstanceVariableTable::add_class(InstanceVariableTable* table,
                                                        const ClassRecord* record) {
  uint32_t added = record->ivar_count;
  uint32_t old_values = table->value_count;
  uint32_t entries = table->is_empty_table() ? 0
                     : table->entry_count == 0 ? 2
                                               : table->entry_count + 1;
  void* block = engine_malloc(table_bytes(entries, old_values + added));
  auto* fresh = new (block) InstanceVariableTable{entries ? nullptr : record,
                                                  old_values + added, entries};
  if (entries) {
    Any* e = fresh->entries();
    new (&e[0]) Any(make_entry(old_values, record));
    if (table->entry_count == 0) {
      new (&e[1]) Any(make_entry(0, table->record));
    } else {
      std::memcpy(static_cast<void*>(&e[1]), table->entries(), table->entry_count * sizeof(Any));
    }
  }
  Any* values = fresh->values();
  if (old_values)
    std::memcpy(static_cast<void*>(values), table->values(), old_values * sizeof(Any));
  for (uint32_t i = 0; i < added; ++i) new (&values[old_values + i]) Any();
  if (!table->is_empty_table()) engine_free(table, ivar_table_size(table));
  return fresh;
}

Any* InstanceVariableTable::slot(InstanceVariableTable* table, uint32_t index,
                                 const ClassRecord* record) {
  if (!record || index >= record->ivar_count) return nullptr;
  int64_t offset = block_offset(table, record);
  if (offset < 0) return nullptr;
  return &table->values()[offset + index];
}

bool InstanceVariableTable::has_block(InstanceVariableTable* table, const ClassRecord* record) {
  return block_offset(table, record) >= 0;
}

void free_ivar_table(InstanceVariableTable* table) {
  if (!table || table->is_empty_table()) return;
  // Releasing a value may release objects that reach this table's owner;
  // the owner has let go of the table already, so nothing comes back here.
  Any* values = table->values();
  for (uint32_t i = 0; i < table->value_count; ++i) values[i].clear();
  engine_free(table, ivar_table_size(table));
}

void visit_ivar_table(InstanceVariableTable* table, int32_t delta) {
  if (!table || table->is_empty_table()) return;
  Any* values = table->values();
  for (uint32_t i = 0; i < table->value_count; ++i) visit_value(values[i], delta);
}

namespace {

Base* base_object(const Any& object) {
  return object.tag() == TAG_BASE && object.object ? static_cast<Base*>(object.object) : nullptr;
}

}  // namespace

Any get_instance_variable(const Any& object, uint32_t index, const ClassRecord* record) {
  Base* base = base_object(object);
  Any* slot = base ? InstanceVariableTable::slot(base->ivars, index, record) : nullptr;
  return slot ? *slot : k_undefined;
}

void set_instance_variable(const Any& object, uint32_t index, const ClassRecord* record,
                           const Any& value) {
  Base* base = base_object(object);
  if (Any* slot = base ? InstanceVariableTable::slot(base->ivars, index, record) : nullptr)
    *slot = value;
}

// ---- constructors -------------------------------------------------------------

namespace {

Any own_constructor(const Class* cls, ConstructorKind kind) {
  if (!cls->info) return k_null;
  if (kind == CTOR_NATIVE) return cls->info->constructor;
  return cls->has(CLASS_FULL_INFO) ? cls->info->serial_constructor : k_null;
}

Any search_constructor(const Class* cls, ConstructorKind kind) {
  Any found = own_constructor(cls, kind);
  if (!found.is_null_like()) return found;
  for (uint32_t i = 0; const Class* parent = cls->inherited[i]; ++i) {
    found = search_constructor(parent, kind);
    if (!found.is_null_like()) return found;
  }
  return k_null;
}

bool has_native_ancestor(const Class* cls) {
  for (uint32_t i = 0; const Class* parent = cls->inherited[i]; ++i)
    if (parent->is_native() || has_native_ancestor(parent)) return true;
  return false;
}

void raise_no_constructor(Class* cls) { set_runtime_error("KRE1013", {{"object", cls->name()}}); }

// Seam: a constructor is a native method; calling it (with the class call's
// arguments, or with none for a script class and for s_new) needs the
// machine's native calls.  Until they exist no constructor can run, so no
// instance is made and the creation fails as if none were registered.
Any invoke_constructor(Class* cls, const Any& ctor, VirtualMachine* vm, bool with_arguments) {
  (void)ctor;
  (void)vm;
  (void)with_arguments;
  raise_no_constructor(cls);
  return k_undefined;
}

// Seam: a script class's `initialize` (looked up on the instance, ancestors
// included, undefined key) is called with this = the instance and the class
// call's arguments, and the frame it pushes is run to its end; that needs
// the machine.  Its result is dropped: the class call answers the instance.
void run_initialize(const Any& instance, VirtualMachine* vm) {
  (void)instance;
  (void)vm;
}

// Seam: a class's instance-variable initializer (its first member, compiled
// from the class body) is called with this = the instance and no arguments,
// the frame it pushes run to its end; that needs the machine.
void run_ivar_initializer(const Any& initializer, const Any& instance, VirtualMachine* vm) {
  (void)initializer;
  (void)instance;
  (void)vm;
}

// Makes an instance with the constructor of the kind, gives it the class
// and its variables.  A script class with a native ancestor but no
// constructor is refused: a plain object would be read past its end by the
// ancestor's native methods, which expect their own layout.
Any make_instance(Class* cls, VirtualMachine* vm, ConstructorKind kind) {
  Any ctor = find_constructor(cls, kind);
  Any instance;
  if (!ctor.is_null_like()) {
    instance = invoke_constructor(cls, ctor, vm, cls->is_native() && kind == CTOR_NATIVE);
    if (has_pending_exception() || instance.is_undefined()) return k_undefined;
  } else if (cls->is_native() || has_native_ancestor(cls)) {
    raise_no_constructor(cls);
    return k_undefined;
  } else {
    instance = new_instance(cls);
  }
  if (!cls->is_native())
    if (Base* base = base_object(instance)) assign_ptr(base->klass, cls);
  cls->init_instance_variables(instance, vm);
  if (has_pending_exception()) return k_undefined;
  return instance;
}

}  // namespace

Any find_constructor(Class* cls, ConstructorKind kind) {
  Any own = own_constructor(cls, kind);
  if (!own.is_null_like()) return own;
  Any found = search_constructor(cls, kind);
  if (found.is_null_like()) return k_null;
  // Cached on the class so the next search stops at its own record.  The
  // cache marks nothing native: a script class stays a script class.
  if (kind == CTOR_NATIVE)
    cls->set_constructor(found, /*cache_only=*/true);
  else
    cls->own_info_record()->serial_constructor = found;
  return found;
}

// ---- instance creation -------------------------------------------------------

void Class::init_instance_variables(const Any& instance, VirtualMachine* vm) {
  for (uint32_t i = 0; Class* parent = inherited[i]; ++i) {
    parent->init_instance_variables(instance, vm);
    if (has_pending_exception()) return;
  }
  if (!ivar_record || ivar_record->ivar_count == 0) return;
  Base* base = base_object(instance);
  if (!base) return;
  // A class reached twice through the ancestry (a diamond) keeps one block.
  if (InstanceVariableTable::has_block(base->ivars, ivar_record)) return;
  base->ivars = InstanceVariableTable::add_class(base->ivars, ivar_record);
  if (members.size > 0 && !members.data[0].is_null_like())
    run_ivar_initializer(members.data[0], instance, vm);
}

Any class_call(Class* cls, VirtualMachine* vm) {
  if (cls->has(CLASS_SINGLETON)) {
    // Seam: calling a singleton class is a send of op_call to it with the
    // same arguments, whose result is the result; sends need the machine.
    return k_undefined;
  }
  Any instance = make_instance(cls, vm, CTOR_NATIVE);
  if (instance.is_undefined()) return k_undefined;
  if (!cls->is_native()) {
    run_initialize(instance, vm);
    if (has_pending_exception()) return k_undefined;
  }
  return instance;
}

Any Class::s_new(VirtualMachine* vm) {
  if (has(CLASS_SINGLETON)) {
    raise_no_constructor(this);
    return k_undefined;
  }
  return make_instance(this, vm, CTOR_SERIAL);
}

// ---- variables by name --------------------------------------------------------

// Seam: both need the Map kind and the names of the class's variables in its
// code's identifier table; until those exist an object's variables cannot
// be carried by name, so saving answers undefined and loading changes
// nothing.
Any save_instance_variables(const Any& object, Class* cls) {
  (void)object;
  (void)cls;
  return k_undefined;
}

void load_instance_variables(const Any& object, Class* cls, const Any& map) {
  (void)object;
  (void)cls;
  (void)map;
}

}  // namespace kelo

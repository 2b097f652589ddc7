// Plain instances, their instance-variable tables, the constructor search
// with its cache, the class call and s_new that make instances, and the
// variables of an object carried to and from a Map by name.
#include "kelo/object/instance.h"

#include <cstring>
#include <new>

#include "kelo/object/error.h"
#include "kelo/object/intern.h"
#include "kelo/object/map.h"
#include "kelo/object/registration.h"
#include "kelo/vm/call.h"
#include "kelo/vm/code.h"
#include "kelo/vm/machine.h"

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

Any* instance_variable_slot(const Any& object, uint32_t index, const ClassRecord* record) {
  Base* base = base_object(object);
  return base ? InstanceVariableTable::slot(base->ivars, index, record) : nullptr;
}

Any get_instance_variable(const Any& object, uint32_t index, const ClassRecord* record) {
  Any* slot = instance_variable_slot(object, index, record);
  return slot ? *slot : k_undefined;
}

void set_instance_variable(const Any& object, uint32_t index, const ClassRecord* record,
                           const Any& value) {
  if (Any* slot = instance_variable_slot(object, index, record)) *slot = value;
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

// The arguments of the call being served (the current frame's ordered
// values, then its name and value pairs), pushed again as the arguments of
// a new call from native code.  They are read by position in the register
// storage, which the pushes may move.
void forward_arguments(VirtualMachine* vm, uint32_t from, uint32_t ordered, uint32_t named) {
  for (uint32_t i = 0; i < ordered; ++i) {
    Any v = vm->registers.data[from + i];
    push_ordered_arg(vm, v);
  }
  for (uint32_t k = 0; k < named; ++k) {
    Any name = vm->registers.data[from + ordered + 2 * k];
    Any v = vm->registers.data[from + ordered + 2 * k + 1];
    push_named_arg(vm, name, v);
  }
}

// Calls the constructor with this = the class and, for a native class,
// the class call's own arguments; a script class's ancestor constructor
// and s_new's serialization constructor get none.  Answers what it made
// (undefined with an exception pending when it failed).
Any invoke_constructor(Class* cls, const Any& ctor, VirtualMachine* vm, bool with_arguments) {
  if (!vm) vm = current_vm();
  CallFrame* caller = vm->frame;
  uint32_t from = vm->register_offset();
  uint32_t ordered = with_arguments ? caller->ordered : 0;
  uint32_t named = with_arguments ? caller->named : 0;
  uint32_t depth = begin_native_call(vm);
  vm->frame->this_value = cls->value();
  forward_arguments(vm, from, ordered, named);
  if (!vm->has_pending()) call_value(ctor, vm);
  Any made = finish_native_call(vm, depth);
  return vm->has_pending() ? Any(k_undefined) : made;
}

// A script class's `initialize` (looked up on the instance, ancestors
// included, undefined key) is called with this = the instance and the
// class call's arguments, and any frame it pushes is run to its end.  Its
// result is dropped: the class call answers the instance.
void run_initialize(const Any& instance, VirtualMachine* vm) {
  if (!vm) vm = current_vm();
  CallFrame* caller = vm->frame;
  uint32_t from = vm->register_offset();
  uint32_t ordered = caller->ordered;
  uint32_t named = caller->named;
  uint32_t depth = begin_native_call(vm, 0);
  forward_arguments(vm, from, ordered, named);
  if (!vm->has_pending())
    send_value(instance, vm, KELO_NAME("initialize"), k_undefined, true, /*quiet=*/true);
  finish_native_call(vm, depth);
}

// A class's instance-variable initializer (its first member, compiled from
// the class body) is called with this = the instance and no arguments,
// the frame it pushes run to its end.
void run_ivar_initializer(const Any& initializer, const Any& instance, VirtualMachine* vm) {
  if (!vm) vm = current_vm();
  uint32_t depth = begin_native_call(vm, 0);
  vm->frame->this_value = instance;
  call_value(initializer, vm);
  finish_native_call(vm, depth);
}

// Calling a singleton class sends it op_call with the same arguments.
Any singleton_call(Class* cls, VirtualMachine* vm) {
  if (!vm) vm = current_vm();
  CallFrame* caller = vm->frame;
  uint32_t from = vm->register_offset();
  uint32_t ordered = caller->ordered;
  uint32_t named = caller->named;
  uint32_t depth = begin_native_call(vm);
  forward_arguments(vm, from, ordered, named);
  if (!vm->has_pending())
    send_value(cls->value(), vm, string_from_id(ID_OP_CALL), k_undefined, true, false);
  Any result = finish_native_call(vm, depth);
  return vm->has_pending() ? Any(k_undefined) : result;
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
  if (cls->has(CLASS_SINGLETON)) return singleton_call(cls, vm);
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

namespace {

// The record of the class's variables and the names they have in its
// code's identifier table; null when the class has no code or declares no
// variables, or the names lie outside the table.
const ClassRecord* named_record(Class* cls) {
  const ClassRecord* record = cls ? cls->ivar_record : nullptr;
  if (!record || record->ivar_count == 0 || !cls->code) return nullptr;
  if (size_t{record->first_ivar_name} + record->ivar_count > cls->code->identifiers.size)
    return nullptr;
  return record;
}

}  // namespace

Any save_instance_variables(const Any& object, Class* cls) {
  Base* base = base_object(object);
  if (!base || !base->ivars || base->ivars->is_empty_table()) return k_undefined;
  const ClassRecord* record = named_record(cls);
  if (!record) return k_undefined;
  const Any* names = cls->code->identifiers.data + record->first_ivar_name;
  Any saved = Map::new_map();
  Map* map = as_map(saved);
  for (uint32_t i = 0; i < record->ivar_count; ++i)
    map->insert(names[i], get_instance_variable(object, i, record));
  return saved;
}

void load_instance_variables(const Any& object, Class* cls, const Any& map) {
  if (!is_map(map) || !base_object(object)) return;
  const ClassRecord* record = named_record(cls);
  if (!record) return;
  const Any* names = cls->code->identifiers.data + record->first_ivar_name;
  Map* source = as_map(map);
  for (uint32_t i = 0; i < record->ivar_count; ++i)
    if (source->contains_key(names[i]))
      set_instance_variable(object, i, record, *source->op_at(names[i]));
}

}  // namespace kelo

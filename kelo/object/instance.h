// Plain instances of script classes and their instance variables: the
// per-object table that grows by one class block at a time, the search for
// a class's native constructors, and the class call that makes instances.
#pragma once

#include <cstdint>

#include "kelo/object/class.h"
#include "kelo/object/object.h"

namespace kelo {

struct Instance : Base {
  static const ClassOps ops;
  explicit Instance(Class* cls) { init_base(&ops, cls); }
};

// A new plain instance of the class, counted.
Any new_instance(Class* cls);

// The variables of one object.  Three forms share the header:
// - the shared empty table (no record, no entries, no values);
// - the one-class form: the record of the one class, then its values;
// - the several-class form: no record, then one entry per class (a value
//   whose type word is (offset << 8) | 6 and whose payload is the class's
//   record, newest class first), then all values.
// Values are null until assigned.
struct InstanceVariableTable {
  const ClassRecord* record;
  uint32_t value_count;
  uint32_t entry_count;

  Any* entries() { return reinterpret_cast<Any*>(this + 1); }
  Any* values() { return entries() + entry_count; }
  bool is_empty_table() const { return this == empty_ivar_table(); }

  // A new table holding the old one's values and a block of nulls for the
  // record's variables; the old table is freed (the shared one never).
  static InstanceVariableTable* add_class(InstanceVariableTable* table,
                                          const ClassRecord* record);
  // The address of variable index of the record's block, or null when the
  // table holds no such block.  Callers read a missing slot as undefined
  // and never write through it.
  static Any* slot(InstanceVariableTable* table, uint32_t index, const ClassRecord* record);
  // Whether the table holds a block for the record.
  static bool has_block(InstanceVariableTable* table, const ClassRecord* record);
};

// Bytes of a table of its own (what add_class allocated for it).
size_t ivar_table_size(const InstanceVariableTable* table);
// Releases the values and frees a table of its own; the object has already
// let go of it.
void free_ivar_table(InstanceVariableTable* table);
void visit_ivar_table(InstanceVariableTable* table, int32_t delta);

// Reading and writing one variable of an object.  A variable the object has
// no block for reads as undefined, and a write to it changes nothing.
// The slot itself (null where get answers undefined and set does nothing).
Any* instance_variable_slot(const Any& object, uint32_t index, const ClassRecord* record);
Any get_instance_variable(const Any& object, uint32_t index, const ClassRecord* record);
void set_instance_variable(const Any& object, uint32_t index, const ClassRecord* record,
                           const Any& value);

// The constructor of a kind found on the class or its ancestors, null when
// none; one found on an ancestor is cached on the class itself.
enum ConstructorKind : int { CTOR_NATIVE = 0, CTOR_SERIAL = 1 };
Any find_constructor(Class* cls, ConstructorKind kind);

// The class call: makes an instance of the class (counted), or undefined
// with an exception pending.
Any class_call(Class* cls, VirtualMachine* vm);

// The variables of an object as a Map by name, and back.
Any save_instance_variables(const Any& object, Class* cls);
void load_instance_variables(const Any& object, Class* cls, const Any& map);

}  // namespace kelo

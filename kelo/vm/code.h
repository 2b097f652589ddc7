// A compiled unit: the bytecode and every table it indexes.  A Code is
// itself a singleton script class (script class `Code`, derived from Class)
// whose own variables are the unit's filelocal variables and which inherits
// Builtin, so its members are what the unit's unqualified names resolve to.
// Calling a Code runs its top level.
#pragma once

#include <cstdint>

#include "kelo/object/class.h"
#include "kelo/object/memory.h"
#include "kelo/vm/opcode.h"

namespace kelo {

// A table of plain little-endian records whose element size is held at run
// time (the compiled-code reader stores them byte for byte).  Records are
// zero-filled when appended.
struct RecordArray {
  uint8_t* data = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  uint32_t element_size = 0;

  void init(uint32_t size) {
    data = nullptr;
    count = capacity = 0;
    element_size = size;
  }
  // Appends n zeroed records and returns the first of them.
  void* append(uint32_t n = 1);
  void* at(uint32_t index) const { return data + static_cast<size_t>(index) * element_size; }
  template <typename T>
  T* get(uint32_t index) const {
    return reinterpret_cast<T*>(at(index));
  }
  void free_storage();
};

// Scope kinds of ScopeInfo byte 4 that the machine reads; the others are
// the compiler's.
enum ScopeKind : uint8_t {
  SCOPE_KIND_BLOCK = 0,
  SCOPE_KIND_CLASS = 2,  // a singleton class body (ClassInfo)
  SCOPE_KIND_FUN = 3,
  SCOPE_KIND_LAMBDA = 4,
  SCOPE_KIND_METHOD = 5,
  SCOPE_KIND_FIBER = 6,
};
// Scope flags of ScopeInfo byte 5.
enum ScopeFlag : uint8_t {
  SCOPE_FLAG_LINKED = 0x1,    // reached from inner functions: its frame links to its outer frame
  SCOPE_FLAG_VARIADIC = 0x2,  // FunInfo only: the last variable takes the rest of the arguments
};

class Code : public Class {
 public:
  // The records.  Their layout is fixed: the compiled-code format writes
  // them byte for byte.
  struct ScopeInfo {
    uint32_t position;         // where the scope begins; for a FunInfo, its entry position
    uint8_t kind;              // ScopeKind
    uint8_t flags;             // ScopeFlag
    uint16_t first_name;       // identifier index of the first variable name; the rest follow
    uint16_t variable_count;
    uint16_t register_offset;  // on entry the first variable is this many registers below the base
  };
  struct FunInfo {
    ScopeInfo scope;
    uint16_t format_word;      // carried by the compiled-code format, never read by the machine
    uint16_t register_count;   // how far the register base moves up on entry
    uint16_t name;             // identifier index of the function's name
    uint8_t min_args;          // minimum ordered-argument count
    uint8_t max_args;          // maximum ordered-argument count (ignored when variadic)
  };
  struct ClassInfo {
    ScopeInfo scope;
    uint16_t ivar_count;
    uint16_t first_ivar_name;  // identifier index of the first instance-variable name
    uint16_t name;             // identifier index of the class's name
    uint8_t parent_count;      // registers from BeginClass's A that hold the parents
  };
  struct TryInfo {
    uint32_t catch_position;
    uint32_t finally_position;
    uint32_t end_position;  // the end of the whole statement
  };
  struct LineEntry {
    uint32_t position;  // in units
    uint16_t line;
  };
  struct ImplicitLookup {
    uint16_t name;  // identifier index
    uint16_t line;  // line of the name's last use
  };

  // Instructions: a RecordArray of 2-byte code units.
  RecordArray instructions;
  ValueVector identifiers;  // interned strings
  ValueVector values;       // LoadConst constants
  ValueVector once_values;  // one per Once site; undefined until stored
  Any source_name;          // the String of backtraces, hooks and compile messages
  Any toplevel;             // the method object of FunInfo 0, made by prepare
  Any extra;                // carried by the compiled-code format only; null otherwise
  RecordArray fun_infos;
  RecordArray scope_infos;  // index 1 describes the top-level scope
  RecordArray class_infos;  // the class bodies, then the filelocal record of prepare
  RecordArray try_infos;
  RecordArray lines;        // LineEntry, rising positions
  RecordArray implicit_lookups;
  // The object model's view of the records, built by prepare in one block:
  // a ScopeRecord for each ScopeInfo, each FunInfo and each ClassInfo (in
  // that order), then a ClassRecord for each ClassInfo.  Frames point at the
  // scope records; classes and instance-variable tables key on the class
  // records, so they stay where they are for the Code's lifetime.
  ScopeRecord* records = nullptr;
  uint32_t record_scope_count = 0;
  uint32_t record_fun_count = 0;
  uint32_t record_class_count = 0;

  static const ClassOps ops;

  // Empty tables; a singleton class named "filelocal" with parent force 500.
  Code();

  // ---- instructions ----
  CodeUnit* units() const { return reinterpret_cast<CodeUnit*>(instructions.data); }
  uint32_t unit_count() const { return instructions.count; }
  // Reserves n units at the end (zeroed) for an encoder and returns them.
  // The pointer is valid until the next reservation.
  CodeUnit* reserve_units(uint32_t n) {
    return static_cast<CodeUnit*>(instructions.append(n));
  }
  // The unit position of an address inside the instruction array.
  uint32_t position_of(const CodeUnit* at) const {
    return static_cast<uint32_t>(at - units());
  }

  // ---- tables ----
  uint32_t identifier_count() const { return identifiers.size; }
  const Any& identifier(uint32_t i) const { return identifiers.data[i]; }
  // A value-table entry (named so as not to hide RefCountingBase::value()).
  const Any& constant(uint32_t i) const { return values.data[i]; }
  // Appends and returns the index.  add_identifier interns the name.
  uint32_t add_identifier(const Any& name);
  uint32_t add_value(const Any& v);
  uint32_t add_once_slot();

  uint32_t fun_count() const { return fun_infos.count; }
  uint32_t scope_count() const { return scope_infos.count; }
  uint32_t class_info_count() const { return class_infos.count; }
  uint32_t try_count() const { return try_infos.count; }
  FunInfo* fun_info(uint32_t i) const { return fun_infos.get<FunInfo>(i); }
  ScopeInfo* scope_info(uint32_t i) const { return scope_infos.get<ScopeInfo>(i); }
  ClassInfo* class_info(uint32_t i) const { return class_infos.get<ClassInfo>(i); }
  TryInfo* try_info(uint32_t i) const { return try_infos.get<TryInfo>(i); }
  LineEntry* line_entry(uint32_t i) const { return lines.get<LineEntry>(i); }
  ImplicitLookup* implicit_lookup(uint32_t i) const {
    return implicit_lookups.get<ImplicitLookup>(i);
  }
  // Appends a zeroed record and returns it (valid until the next append
  // to the same table).
  FunInfo* add_fun_info() { return static_cast<FunInfo*>(fun_infos.append()); }
  ScopeInfo* add_scope_info() { return static_cast<ScopeInfo*>(scope_infos.append()); }
  ClassInfo* add_class_info() { return static_cast<ClassInfo*>(class_infos.append()); }
  TryInfo* add_try_info() { return static_cast<TryInfo*>(try_infos.append()); }
  void add_implicit_lookup(uint16_t name, uint16_t line);
  // The name of a variable of a scope: identifier first_name + j.
  const Any& variable_name(const ScopeInfo* scope, uint32_t j) const {
    return identifiers.data[scope->first_name + j];
  }

  // ---- the object model's records (null before prepare or out of range) ----
  const ScopeRecord* scope_record(uint32_t i) const {
    return records && i < record_scope_count ? &records[i] : nullptr;
  }
  const ScopeRecord* fun_scope_record(uint32_t i) const {
    return records && i < record_fun_count ? &records[record_scope_count + i] : nullptr;
  }
  const ScopeRecord* class_scope_record(uint32_t i) const {
    return records && i < record_class_count
               ? &records[record_scope_count + record_fun_count + i]
               : nullptr;
  }
  const ClassRecord* class_record(uint32_t i) const;
  // The scope record of a ScopeInfo, or of the scope part of a FunInfo or a
  // ClassInfo, of this Code's tables; the shared empty record otherwise.
  const ScopeRecord* scope_record_of(const ScopeInfo* info) const;
  // find_near_variable over the variables of every scope, function and
  // class record.
  void find_near_record_variable(const Any& name, Any* best_name, uint32_t* best_distance) const;
  // Builds the records from the tables (prepare calls it).
  void build_records();
  void free_records();

  // ---- operations ----
  // Finishes a Code the compiler or the compiled-code reader has filled:
  // the filelocal ClassInfo and variables, Builtin as parent, the members
  // inherit, check_implicit_lookup and filelocal, and toplevel.
  void prepare();
  // Appends (current unit count, line) unless the last entry has the same
  // line or the same position; true when it appended.
  bool add_line_entry(uint32_t line);
  // Gives the last entry this line when it stands at the current unit count
  // (no instruction maps to it yet); true when it did.
  bool retarget_last_line_entry(uint32_t line);
  // The line of a unit position: the line of the last entry at or before
  // it, the first entry's line before the first entry, 0 at or after the
  // last entry and for an empty table.
  uint32_t line_at(uint32_t position) const;
  // The same for an address inside the instruction array.
  uint32_t line_of(const CodeUnit* at) const { return line_at(position_of(at)); }
  // For each variable of the scope, the edit distance to name; a distance
  // that is not 0 and below *best_distance replaces the best name.
  void find_near_variable(const Any& name, const ScopeInfo* scope, Any* best_name,
                          uint32_t* best_distance) const;
  // Looks every implicit-lookup name up on the Code and raises one KRE1030
  // listing every miss, in table order; false when it raised.
  bool check_implicit_lookup();
};

// A new, empty Code (counted).
Any new_code();
inline Code* as_code(const Any& v) { return static_cast<Code*>(v.object); }
bool is_code(const Any& v);

// The machine's part of calling a Code (the call operation's two ways:
// with arguments, run to the end at once; without, the top level's frame
// continues in the caller's loop).  The class bodies install it
// (class_body.cpp); while it is null a call of a Code does nothing.
using CodeCallFn = void (*)(Code* code, VirtualMachine* vm);
extern CodeCallFn g_code_call;
// The machine's maker of a method object for (outer frame, code, FunInfo
// index), which prepare uses for toplevel; installed with g_code_call.
// While it is null, toplevel stays null.
using MethodMakerFn = Any (*)(Frame* outer, Code* code, uint32_t fun_index);
extern MethodMakerFn g_make_method;

}  // namespace kelo

/*
 * Builds up the tables of one compiled unit and turns them into a runnable object. The tables are
 * filled by appending, with entries referring to each other by index; prepare() then makes the
 * top-level variables members of the Code, copies the scope and class layouts into one fixed
 * record block and makes the top-level function. A Code is itself a singleton class, so its
 * variables are found by ordinary member lookup, which check_implicit_lookup relies on. Since the
 * record block is built once, the tables must be complete before prepare() runs. Calling a Code
 * and making its top level go through two hooks that must be installed first.
 */
#include "kelo/vm/code.h"

#include <cstdio>
#include <cstring>

#include "kelo/object/array.h"
#include "kelo/object/error.h"
#include "kelo/object/exception.h"
#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/registration.h"
#include "kelo/object/stages.h"
#include "kelo/object/string.h"
#include "kelo/vm/native.h"

namespace kelo {

// While this is null, calling a Code does nothing.
CodeCallFn g_code_call = nullptr;
// While this is null, prepare() leaves toplevel as it was.
MethodMakerFn g_make_method = nullptr;

// ---- record arrays ---------------------------------------------------------------

void* RecordArray::append(uint32_t n) {
  // Growing moves the elements to a new block, so a pointer from an earlier append or at() must
  // not be kept across this call. If the allocation fails, the answer is null and the array is
  // unchanged.
  if (count + n > capacity) {
    uint32_t wanted = grown_capacity(capacity, count, n);
    uint8_t* grown = static_cast<uint8_t*>(engine_malloc(static_cast<size_t>(wanted) * element_size));
    if (!grown) return nullptr;
    if (data) {
      std::memcpy(grown, data, static_cast<size_t>(count) * element_size);
      // engine_free takes the size of the block as allocated, hence the old capacity and not the
      // count.
      engine_free(data, static_cast<size_t>(capacity) * element_size);
    }
    data = grown;
    capacity = wanted;
  }
  void* first = at(count);
  // New elements start as zero bytes, so a field the caller leaves unset reads as 0.
  std::memset(first, 0, static_cast<size_t>(n) * element_size);
  count += n;
  return first;
}

// element_size is kept, so the array can be appended to again.
void RecordArray::free_storage() {
  if (data) engine_free(data, static_cast<size_t>(capacity) * element_size);
  data = nullptr;
  count = capacity = 0;
}

// ---- the kind --------------------------------------------------------------------

namespace {

// Releases the Code's own tables first and the class part last. The record arrays are freed
// without releasing anything, so their elements must not hold counted values.
void code_destroy(RefCountingBase* object) {
  Code* code = static_cast<Code*>(object);
  code->instructions.free_storage();
  code->identifiers.destroy();
  code->values.destroy();
  code->once_values.destroy();
  code->source_name.clear();
  code->toplevel.clear();
  code->extra.clear();
  code->fun_infos.free_storage();
  code->scope_infos.free_storage();
  code->class_infos.free_storage();
  code->try_infos.free_storage();
  code->lines.free_storage();
  code->implicit_lookups.free_storage();
  // The class part's records lived in the block freed here.
  code->ivar_record = nullptr;
  code->scope = &k_empty_scope_record;
  code->free_records();
  code->destroy_class();
}

// Reports the counted values the Code owns to the cycle collector. A new Any or ValueVector field
// has to be added here and in code_destroy, or the collector's counts will not add up.
void code_visit(RefCountingBase* object, int32_t delta) {
  Code* code = static_cast<Code*>(object);
  code->visit_class(delta);
  code->identifiers.visit(delta);
  code->values.visit(delta);
  code->once_values.visit(delta);
  visit_value(code->source_name, delta);
  visit_value(code->toplevel, delta);
  visit_value(code->extra, delta);
}

void code_call(RefCountingBase* object, VirtualMachine* vm) {
  if (g_code_call) g_code_call(static_cast<Code*>(object), vm);
}

}  // namespace

// Members and parents work as for a plain class; destroying, visiting and calling are the Code's
// own. The table's address also identifies the kind, as is_code compares it.
const ClassOps Code::ops = {
    &reg::Code,
    OPS_TAG_MARK,
    static_cast<uint32_t>(sizeof(Code)) | OPS_COLLECTED,
    free_object_memory<Code>,
    code_destroy,
    code_visit,
    code_call,
    class_ops::lookup_member,
    class_ops::define_member,
    frame_ops::parent,
    class_ops::set_parent,
    default_ops::finalize,
    default_ops::release_spare,
};

Code::Code() {
  // Class() made a plain class; it becomes one of the Code kind.
  init_class(&Code::ops, nullptr, false);
  instructions.init(sizeof(CodeUnit));
  identifiers = ValueVector();
  values = ValueVector();
  once_values = ValueVector();
  new (&source_name) Any();
  new (&toplevel) Any();
  new (&extra) Any();
  fun_infos.init(sizeof(FunInfo));
  scope_infos.init(sizeof(ScopeInfo));
  class_infos.init(sizeof(ClassInfo));
  try_infos.init(sizeof(TryInfo));
  lines.init(sizeof(LineEntry));
  implicit_lookups.init(sizeof(ImplicitLookup));
  // The Code becomes its own class, so a member defined on it is found by a lookup on its own
  // value.
  make_singleton();
  set_name(KELO_NAME("filelocal"));
  force = 500;
}

Any new_code() { return new_object<Code>(); }

bool is_code(const Any& v) {
  return v.tag() == TAG_BASE && v.object && v.object->ops == &Code::ops;
}

// ---- tables ----------------------------------------------------------------------

uint32_t Code::add_identifier(const Any& name) {
  // Equal names are not merged: one added twice gets two indexes. Scopes rely on this, because
  // they name their variables as a consecutive run, first_name + j.
  identifiers.push(to_interned(name));
  return identifiers.size - 1;
}

uint32_t Code::add_value(const Any& v) {
  values.push(v);
  return values.size - 1;
}

uint32_t Code::add_once_slot() {
  // Starts as undefined, not null, so that a slot holding a computed null can be told from an
  // unfilled one.
  once_values.push(k_undefined);
  return once_values.size - 1;
}

void Code::add_implicit_lookup(uint16_t name, uint16_t line) {
  ImplicitLookup* entry = static_cast<ImplicitLookup*>(implicit_lookups.append());
  // If memory runs out the lookup is not recorded, and check_implicit_lookup will not test that
  // name.
  if (!entry) return;
  entry->name = name;
  entry->line = line;
}

// ---- the object model's records ---------------------------------------------------

const ClassRecord* Code::class_record(uint32_t i) const {
  if (!records || i >= record_class_count) return nullptr;
  // The class records follow the whole run of scope records. With 2 scopes, 3 functions and 1
  // class, that run has 6 elements and the class records start where a seventh would be.
  const ScopeRecord* end = records + record_scope_count + record_fun_count + record_class_count;
  return reinterpret_cast<const ClassRecord*>(end) + i;
}

// Finds the record for a ScopeInfo by seeing which table its address falls in. For functions and
// classes this needs the scope to be at the very start of FunInfo and ClassInfo.
const ScopeRecord* Code::scope_record_of(const ScopeInfo* info) const {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(info);
  auto index_in = [p](const RecordArray& table, uint32_t* index) {
    if (!table.data || p < table.data) return false;
    size_t offset = static_cast<size_t>(p - table.data);
    // The address must be the start of an element: with 16-byte elements, offset 48 is index 3 and
    // offset 50 is refused.
    if (offset % table.element_size || offset / table.element_size >= table.count) return false;
    *index = static_cast<uint32_t>(offset / table.element_size);
    return true;
  };
  uint32_t i = 0;
  const ScopeRecord* found = nullptr;
  if (index_in(scope_infos, &i))
    found = scope_record(i);
  else if (index_in(fun_infos, &i))
    found = fun_scope_record(i);
  else if (index_in(class_infos, &i))
    found = class_scope_record(i);
  // Falls back to the shared empty record, so callers never get null.
  return found ? found : &k_empty_scope_record;
}

namespace {

size_t records_bytes(uint32_t scopes, uint32_t funs, uint32_t classes) {
  // Widening the first operand makes the whole sum run in size_t, so large counts do not wrap at
  // 32 bits.
  return (size_t{scopes} + funs + classes) * sizeof(ScopeRecord) +
         size_t{classes} * sizeof(ClassRecord);
}

}  // namespace

// Sizes the block by the counts saved when it was built. The tables' own counts will not do:
// code_destroy has already set them to 0 by now.
void Code::free_records() {
  if (records)
    engine_free(records, records_bytes(record_scope_count, record_fun_count, record_class_count));
  records = nullptr;
  record_scope_count = record_fun_count = record_class_count = 0;
}

void Code::build_records() {
  // Frames and classes made from this code point into the block: it is
  // built once.
  if (records) return;
  // The numbers are copied, so entries added to or changed in the tables after this do not show in
  // the records.
  uint32_t scopes = scope_infos.count, funs = fun_infos.count, classes = class_infos.count;
  if (scopes + funs + classes == 0) return;
  void* block = engine_malloc(records_bytes(scopes, funs, classes));
  // On failure the record counts stay 0 and records stays null, which the readers take as no
  // records.
  if (!block) return;
  records = static_cast<ScopeRecord*>(block);
  record_scope_count = scopes;
  record_fun_count = funs;
  record_class_count = classes;
  // A block scope has no name of its own.
  for (uint32_t i = 0; i < scopes; ++i) {
    const ScopeInfo* s = scope_info(i);
    records[i] = {0, s->first_name, s->variable_count};
  }
  for (uint32_t i = 0; i < funs; ++i) {
    const FunInfo* f = fun_info(i);
    records[scopes + i] = {f->name, f->scope.first_name, f->scope.variable_count};
  }
  ClassRecord* class_part = reinterpret_cast<ClassRecord*>(records + scopes + funs + classes);
  for (uint32_t i = 0; i < classes; ++i) {
    const ClassInfo* c = class_info(i);
    records[scopes + funs + i] = {c->name, c->scope.first_name, c->scope.variable_count};
    class_part[i] = {c->ivar_count, c->first_ivar_name};
  }
}

// Looks through the variables of every record for the name closest to the given one. The caller's
// starting best_distance is the limit; with 3, candidates at distances 0, 2 and 2 yield the first
// at distance 2, because an exact match is skipped and a tie does not replace.
void Code::find_near_record_variable(const Any& name, Any* best_name,
                                     uint32_t* best_distance) const {
  uint32_t n = record_scope_count + record_fun_count + record_class_count;
  for (uint32_t r = 0; r < n; ++r) {
    for (uint32_t j = 0; j < records[r].count; ++j) {
      uint32_t index = records[r].first_identifier + j;
      if (index >= identifiers.size) break;
      const Any& candidate = identifiers.data[index];
      uint32_t d = string_edit_distance(name, candidate);
      if (d != 0 && d < *best_distance) {
        *best_distance = d;
        *best_name = candidate;
      }
    }
  }
}

// ---- lines -----------------------------------------------------------------------

bool Code::add_line_entry(uint32_t line) {
  // Adds an entry when the line changes, at most one per position. Positions therefore rise
  // strictly, which the binary search in line_at needs. If the last entry is at this very position
  // it stays, and retarget_last_line_entry is the way to change its line.
  uint32_t position = unit_count();
  if (lines.count > 0) {
    const LineEntry* last = line_entry(lines.count - 1);
    if (last->line == line || last->position == position) return false;
  }
  LineEntry* entry = static_cast<LineEntry*>(lines.append());
  if (!entry) return false;
  entry->position = position;
  entry->line = static_cast<uint16_t>(line);
  return true;
}

bool Code::retarget_last_line_entry(uint32_t line) {
  if (lines.count == 0) return false;
  LineEntry* last = line_entry(lines.count - 1);
  // Allowed only while no unit has been added since the last entry; later, that entry already
  // covers emitted code.
  if (last->position != unit_count() || last->line == line) return false;
  last->line = static_cast<uint16_t>(line);
  return true;
}

uint32_t Code::line_at(uint32_t position) const {
  if (lines.count == 0) return 0;
  // The first entry whose position is above the position (upper bound).
  uint32_t lo = 0, hi = lines.count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (line_entry(mid)->position <= position)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == lines.count) return 0;
  if (lo == 0) return line_entry(0)->line;
  return line_entry(lo - 1)->line;
}

// The same search over one scope, reading the ScopeInfo directly, so it also works before the
// records are built. Results of an earlier search are kept unless a closer name turns up.
void Code::find_near_variable(const Any& name, const ScopeInfo* scope, Any* best_name,
                              uint32_t* best_distance) const {
  if (!scope) return;
  for (uint32_t j = 0; j < scope->variable_count; ++j) {
    uint32_t index = scope->first_name + j;
    if (index >= identifiers.size) break;
    const Any& candidate = identifiers.data[index];
    uint32_t d = string_edit_distance(name, candidate);
    if (d != 0 && d < *best_distance) {
      *best_distance = d;
      *best_name = candidate;
    }
  }
}

// ---- script methods --------------------------------------------------------------

namespace {

ClassRegistration* const k_code_this[] = {&reg::Code};
// The receiver's class comes first, then that of the argument; code_inherit casts the argument
// without a test of its own.
ClassRegistration* const k_code_and_class[] = {&reg::Code, &reg::Class};

void code_filelocal(NativeCallBlock* block) { block->result = block->this_value; }
void code_inspect(NativeCallBlock* block) { block->result = empty_string(); }
void code_inherit(NativeCallBlock* block) {
  class_inherit_method(as_code(block->this_value), static_cast<Class*>(block->args[0].object));
}
// The answer is dropped, since a failure reaches the script as the pending KRE1030.
void code_check_implicit_lookup(NativeCallBlock* block) {
  as_code(block->this_value)->check_implicit_lookup();
}

const NativeDescriptor k_filelocal_native = {code_filelocal, k_code_this, 1, 0, 0, 0};
const NativeDescriptor k_inspect_native = {code_inspect, k_code_this, 1, 0, 0, 0};
const NativeDescriptor k_inherit_native = {code_inherit, k_code_and_class, 1, 1, 0, 0};
const NativeDescriptor k_check_implicit_lookup_native = {code_check_implicit_lookup,
                                                         k_code_this, 1, 0, 0, 0};

}  // namespace

// These two are shared by all Codes through their class, while inherit and check_implicit_lookup
// are defined on the individual Code in prepare().
void stages::bind_Code(Class* cls) {
  def_native_method(cls, KELO_NAME("filelocal"), &k_filelocal_native);
  def_native_method(cls, KELO_NAME("inspect"), &k_inspect_native);
}

// ---- prepare ---------------------------------------------------------------------

void Code::prepare() {
  // A Code counting itself forms a cycle, which plain reference counting would not free.
  assign_ptr(code, this);
  if (scope_infos.count > 1) {
    ScopeInfo top = *scope_info(1);
    ClassInfo* filelocal = add_class_info();
    if (filelocal) {
      filelocal->scope = top;
      // The class's instance-variable record stays that of no class: the
      // filelocal record declares none.
      uint32_t n = top.variable_count;
      while (members.size > n) {
        // The size drops before the value is cleared, so the vector never counts a slot whose
        // value is being released.
        --members.size;
        members.data[members.size].clear();
      }
      if (members.size < n) {
        members.reserve_more(n - members.size);
        while (members.size < n) new (&members.data[members.size++]) Any();
      }
      for (uint32_t j = 0; j < n && top.first_name + j < identifiers.size; ++j) {
        const Any& name = identifiers.data[top.first_name + j];
        // A counted copy, because set_member_at stores into the slot the value came from. Values
        // already held by the variables survive being given their names.
        Any held = members.data[j];
        set_member_at(j, name, held, k_undefined, ACCESS_PUBLIC);
        if (MemberNode* node = table.find(to_interned(name), k_undefined))
          node->flags |= NODE_NO_CACHE;
      }
    }
  }
  // Has to follow add_class_info, so that the filelocal class gets a record, and precede the
  // choice of scope below, which reads it.
  build_records();
  // The filelocal record (the last class record) describes the Code's own
  // variables.
  if (scope_infos.count > 1 && class_infos.count > 0)
    scope = class_scope_record(class_infos.count - 1) ? class_scope_record(class_infos.count - 1)
                                                      : &k_empty_scope_record;
  inherit_unchecked(builtin_class(&reg::Builtin));
  def_native_method(this, KELO_NAME("inherit"), &k_inherit_native);
  def_native_method(this, KELO_NAME("check_implicit_lookup"), &k_check_implicit_lookup_native);
  // The member refers to the Code itself. If a default accessibility has been set, it is made
  // public explicitly, so that default cannot hide it.
  define_member(KELO_NAME("filelocal"), value(), k_undefined,
                default_accessibility == static_cast<uint32_t>(-1) ? ACCESS_DEFAULT
                                                                   : ACCESS_PUBLIC);
  // Function 0 is the top level. It is made last, when the records and members it runs with are in
  // place.
  if (g_make_method) toplevel = g_make_method(nullptr, this, 0);
}

// ---- implicit lookups ------------------------------------------------------------

bool Code::check_implicit_lookup() {
  // The loop below uses the pending slot to build its texts, so an exception already there ends
  // the check at once and is kept.
  if (has_pending_exception()) return false;
  Any misses;
  for (uint32_t i = 0; i < implicit_lookups.count; ++i) {
    const ImplicitLookup* entry = implicit_lookup(i);
    if (entry->name >= identifiers.size) continue;
    const Any& name = identifiers.data[entry->name];
    Any self = value();
    Any found = member(self, name, k_undefined, true);
    if (!found.is_undefined()) continue;
    // The text of the error an undefined name raises, taken back out so
    // that only the one KRE1030 stays pending.
    make_undefined_error(this, name);
    Any taken = take_pending_exception();
    Any text;
    if (Exception* e = to_exception(taken)) text = exception_message(e);
    // The line was stored from 16 bits, so the longest text is "(65535)", 8 bytes with its
    // terminator.
    char line[16];
    int n = std::snprintf(line, sizeof line, "(%u)", static_cast<unsigned>(entry->line));
    Any item = string_concat(text, make_string(line, static_cast<uint32_t>(n)));
    // The array is made at the first miss, so null afterwards means that none was found. The
    // misses are gathered in the order recorded and reported together in one error.
    if (misses.is_null()) misses = new_array();
    array_push(static_cast<Array*>(misses.object), item);
  }
  if (misses.is_null()) return true;
  set_runtime_error("KRE1030", {{"name", misses}});
  return false;
}

}  // namespace kelo

// The native methods of the containers (Array, Map, Set, Values,
// Arguments), of the iterators over them and of the generic Iterator, and
// the constructors of the containers.
#include "kelo/object/intern.h"
#include "kelo/object/stages.h"
#include "kelo/object/text_form.h"
#include "kelo/vm/adapter.h"
#include "kelo/vm/bind.h"

namespace kelo {

namespace {

// ---- Array ---------------------------------------------------------------------------

Any array_join_string(Array* array, Str separator) { return array_join(array, separator.value); }
Any array_self(Array* array) { return array_to_array(array); }

// ---- Map -----------------------------------------------------------------------------

Any map_op_at(const Map* map, const Any& key) { return *map->op_at(key); }
// A plain function is needed for this field because native_of takes functions and member
// functions, not data members. The value comes back as a separate Any, so a caller that keeps it
// is not tied to the map's field.
Any map_default(const Map* map) { return map->default_value; }
void map_assign_body(Map* map, const Any& source) { map_assign(map, source); }
void map_append_body(Map* map, const Any& source) { map_append(map, source); }
// The receiver itself is changed and handed back, so the result is the same map with the entries
// of other added. The other map arrives as a const pointer and is only read. Map::op_cat is bound
// separately for the plain op_cat.
Any map_cat_assign(Map* map, const Map* other) {
  map->insert_all(other);
  return map->value();
}
Any map_each(Map* map) { return map->each(); }
Any map_pairs(Map* map) { return map->pairs(); }

// ---- Values and Arguments --------------------------------------------------------------

uint32_t values_step(Values* values, Any* out) { return values_block_next(values, out); }
// Serves the op_at row keyed by String, next to arguments_at for Int. The Str parameter makes the
// descriptor require a String, so the name is known to be one by the time this runs.
Any arguments_at_string(const Arguments* args, Str name) {
  return arguments_at_name(args, name.value);
}

// ---- iterators -------------------------------------------------------------------------

uint32_t map_iter_step(MapIter* iter, Any* out) { return iter->block_next(out); }
// A step given to step_of must have exactly the form (T*, Any*), with no room for a flag. This
// wrapper and zip_next therefore each fix one value of the flag that zip_iter_step takes.
uint32_t zip_first(ZipIter* iter, Any* out) { return zip_iter_step(iter, true, out); }
uint32_t zip_next(ZipIter* iter, Any* out) { return zip_iter_step(iter, false, out); }
// The unused machine parameter matters: as the last parameter it marks the descriptor as
// takes-machine, so the body is responsible for delivering results, and it delivers none.
void zip_break(ZipIter* iter, VirtualMachine*) { zip_iter_block_break(iter); }

// An iterator is its own answer to each, so code that first calls each on a container can do the
// same with an iterator and go on to block_first.
void iterator_each_body(const Any& self, VirtualMachine* vm) { vm->return_result(self); }
// Differs from the bodies made by step_of in needing the number of values the caller wants, which
// only the frame knows. That is why it takes the machine and repeats the buffer and delivery of
// block_step_body by hand.
void iterator_block_first_body(const Any& self, VirtualMachine* vm) {
  // One slot more than the limit on values, because the next iterator is written ahead of them.
  Any out[ITER_MAX_RESULTS + 1];
  uint32_t wanted = vm->frame->wanted;
  // The count comes from the caller and may exceed the buffer. Cut to the limit, the iterator plus
  // the wanted values come to at most ITER_MAX_RESULTS + 1, the exact size of out.
  if (wanted > ITER_MAX_RESULTS) wanted = ITER_MAX_RESULTS;
  uint32_t n = iterator_block_first(self, out, wanted);
  // Only the n slots reported as written are delivered; n may be smaller than the number wanted,
  // and the remaining slots hold nothing for the caller.
  deliver_values(vm, out, n);
}

// Makes a descriptor from a bare step function. T decides the receiver's class and layout test
// through Conv<T*>, so a type without a Conv specialisation does not compile here. The resulting
// method declares no parameters after its receiver.
template <typename T, uint32_t (*Step)(T*, Any*)>
constexpr const NativeDescriptor* step_of() {
  // Each pair of T and Step instantiates its own body and so its own static descriptor, whose
  // address stays valid for the whole run and can be stored in a binding row.
  return native_of<block_step_body<T, Step>>();
}

// ---- constructors ----------------------------------------------------------------------

Any construct_array(const Any&, int32_t size) {
  // Has to come before the new object exists: a collection started here cannot meet a half-made
  // array. The other constructors keep the same order.
  before_native_allocation();
  // A negative size counts as zero, so -3 gives an empty array just as the default of 0 does.
  return make_array_sized(size < 0 ? 0 : size);
}
// The receiver is left unnamed because it is not used: whatever class the call was made on, the
// result is what Map::new_map makes.
Any construct_map(const Any&) {
  before_native_allocation();
  return Map::new_map();
}
// A set is built by Map and shares its C++ type, which is why map_each can also serve as the body
// of Set's each.
Any construct_set(const Any&) {
  before_native_allocation();
  return Map::new_set();
}
// Works in two steps, an empty object first and its contents after. Either argument may be null,
// the default given to both in install_ctor_Arguments, and the null is passed on to arguments_init
// as it is.
Any construct_arguments(const Any&, const Any& ordered, const Any& named) {
  before_native_allocation();
  Any made = new_arguments();
  // The filling function wants the object pointer, while made keeps holding the value until it is
  // returned.
  arguments_init(to_arguments(made), ordered, named);
  return made;
}
// zip: an iterator over the call's ordered arguments, in order.
void construct_zip(const Any&, VirtualMachine* vm) {
  // The machine form is used because the number of arguments is open: the descriptor declares none
  // and the body reads them from the registers.
  before_native_allocation();
  const Any* first = vm->register_base;
  // The end pointer is one past the last ordered argument. With three ordered arguments the range
  // covers registers 0 to 2; named arguments start at register 3 and stay out of the zip.
  Any made = new_zip_iter(first, first + vm->frame->ordered);
  vm->return_result(made);
}

}  // namespace

// ---- binding stages --------------------------------------------------------------------

const NativeDescriptor* array_op_at_native() { return native_of<array_get>(); }
const NativeDescriptor* array_op_set_at_native() { return native_of<array_set>(); }

void stages::bind_Array(Class* cls) {
  // Rows that share a descriptor are aliases of one method: size and length, empty and is_empty,
  // op_at and op_call. A change to the body behind such a descriptor shows under both names.
  const NativeDescriptor* size = native_of<array_length>();
  const NativeDescriptor* empty = native_of<array_empty>();
  const NativeDescriptor* at = array_op_at_native();
  // A row with a class in the middle applies only when the argument is of that class, so indexing
  // is defined here for Int and the operators op_cat, op_cat_assign and op_eq for another Array.
  // Rows with nullptr are found by name alone.
  bind_rows(cls, {
                     {"size", nullptr, size},
                     {"length", nullptr, size},
                     {"resize", nullptr, native_of<array_resize>()},
                     {"upsize", nullptr, native_of<array_upsize>()},
                     {"downsize", nullptr, native_of<array_downsize>()},
                     {"empty", nullptr, empty},
                     {"is_empty", nullptr, empty},
                     {"slice", nullptr, native_of<array_slice>()},
                     {"splice", nullptr, native_of<array_splice>()},
                     {"pop_back", nullptr, native_of<array_pop_back>()},
                     {"pop_front", nullptr, native_of<array_pop_front>()},
                     {"push_back", nullptr, native_of<array_push_back>()},
                     {"push_front", nullptr, native_of<array_push_front>()},
                     {"erase", nullptr, native_of<array_erase>()},
                     {"insert", nullptr, native_of<array_insert>()},
                     {"each", nullptr, native_of<array_each>()},
                     {"clone", nullptr, native_of<array_clone>()},
                     {"front", nullptr, native_of<array_front>()},
                     {"back", nullptr, native_of<array_back>()},
                     {"clear", nullptr, native_of<array_clear>()},
                     {"reverse", nullptr, native_of<array_reverse>()},
                     {"assign", nullptr, native_of<array_assign>()},
                     {"append", nullptr, native_of<array_append>()},
                     {"op_to_array", nullptr, native_of<array_self>()},
                     {"op_cat", &reg::Array, native_of<array_cat>()},
                     {"op_cat_assign", &reg::Array, native_of<array_cat_assign>()},
                     {"op_eq", &reg::Array, native_of<array_eq>()},
                     {"op_at", &reg::Int, at},
                     {"op_call", &reg::Int, at},
                     {"op_set_at", &reg::Int, array_op_set_at_native()},
                     {"join", nullptr, native_of<array_join_string>()},
                     {"to_s", nullptr, native_of<array_to_s>()},
                     {"block_first", nullptr, step_of<Array, array_block_first>()},
                 });
}

// block_first on the array puts the next iterator in its first result, and the later steps are
// then asked of that iterator through this block_next. The other iterator classes below follow the
// same split.
void stages::bind_ArrayIter(Class* cls) {
  bind_rows(cls, {{"block_next", nullptr, step_of<ArrayIter, array_iter_block_next>()}});
}

void stages::bind_Map(Class* cls) {
  // Member functions can be bound directly: Sig puts the object pointer in front of their
  // parameters, so Map becomes the required receiver. A const member gives a const pointer, which
  // is converted like the plain one.
  const NativeDescriptor* size = native_of<&Map::size>();
  // Used for insert and for op_set_at, so storing by index and by method are the same operation
  // with the same result.
  const NativeDescriptor* insert = native_of<&Map::insert>();
  const NativeDescriptor* empty = native_of<&Map::empty>();
  // Goes through map_op_at rather than the member function, which returns a pointer; the wrapper
  // copies out the value it points to.
  const NativeDescriptor* at = native_of<map_op_at>();
  // The index rows are keyed by Any, so a key of any class is accepted, unlike Array, which takes
  // only Int.
  bind_rows(cls, {
                     {"size", nullptr, size},
                     {"length", nullptr, size},
                     {"insert", nullptr, insert},
                     {"each", nullptr, native_of<map_each>()},
                     {"pairs", nullptr, native_of<map_pairs>()},
                     {"keys", nullptr, native_of<&Map::keys>()},
                     {"values", nullptr, native_of<&Map::values>()},
                     {"clone", nullptr, native_of<&Map::clone>()},
                     {"clear", nullptr, native_of<&Map::clear>()},
                     {"erase", nullptr, native_of<&Map::erase>()},
                     {"empty", nullptr, empty},
                     {"is_empty", nullptr, empty},
                     {"assign", nullptr, native_of<map_assign_body>()},
                     {"append", nullptr, native_of<map_append_body>()},
                     {"default_value", nullptr, native_of<map_default>()},
                     {"set_default_value", nullptr, native_of<&Map::set_default_value>()},
                     {"op_to_map", nullptr, native_of<&Map::op_to_map>()},
                     {"op_at", &reg::Any, at},
                     {"op_call", &reg::Any, at},
                     {"op_set_at", &reg::Any, insert},
                     {"op_cat", &reg::Map, native_of<&Map::op_cat>()},
                     {"op_cat_assign", &reg::Map, native_of<map_cat_assign>()},
                     {"block_first", nullptr, step_of<Map, map_block_first>()},
                     {"to_s", nullptr, native_of<map_to_s>()},
                 });
}

// The second template argument replaces the receiver's class in the descriptor. Derived from a Map
// pointer alone, it would be Map, and the class test would not ask for a Set. The adapter's layout
// test is still the one for maps, which a set must pass as well.
void stages::bind_Set(Class* cls) {
  bind_rows(cls, {
                     {"each", nullptr, native_of<map_each, &reg::Set>()},
                     {"to_s", nullptr, native_of<set_to_s, &reg::Set>()},
                 });
}

void stages::bind_MapIter(Class* cls) {
  bind_rows(cls, {{"block_next", nullptr, step_of<MapIter, map_iter_step>()}});
}

// Here op_at and op_eq carry no secondary key, so they are found by name alone and the
// descriptor's parameter classes are the only test of the argument.
void stages::bind_Values(Class* cls) {
  bind_rows(cls, {
                     {"block_next", nullptr, step_of<Values, values_step>()},
                     {"op_at", nullptr, native_of<values_at>()},
                     {"size", nullptr, native_of<values_size>()},
                     {"op_eq", nullptr, native_of<values_eq>()},
                     {"to_s", nullptr, native_of<values_to_s>()},
                 });
}

void stages::bind_Arguments(Class* cls) {
  const NativeDescriptor* size = native_of<arguments_size>();
  const NativeDescriptor* each = native_of<arguments_each>();
  // The two op_at rows differ only in their key: an Int reads by position, a String by name. The
  // names each and pairs lead to the same body.
  bind_rows(cls, {
                     {"size", nullptr, size},
                     {"length", nullptr, size},
                     {"ordered_arguments", nullptr, native_of<arguments_ordered>()},
                     {"named_arguments", nullptr, native_of<arguments_named>()},
                     {"op_at", &reg::Int, native_of<arguments_at>()},
                     {"op_at", &reg::String, native_of<arguments_at_string>()},
                     {"each", nullptr, each},
                     {"pairs", nullptr, each},
                     {"to_s", nullptr, native_of<arguments_to_s>()},
                 });
  // Unkeyed, op_at is sent again with the index's class as key, so any
  // index reaches one of the two keyed definitions.
  Any name = KELO_NAME("op_at");
  // k_undefined in the key's place makes this the unkeyed entry, so it stands beside the two keyed
  // rows instead of replacing one.
  cls->define_member(name, new_operator_forwarder(name), k_undefined, ACCESS_DEFAULT);
}

void stages::bind_ArgumentsIter(Class* cls) {
  bind_rows(cls, {{"block_next", nullptr, step_of<ArgumentsIter, arguments_iter_block_next>()}});
}

void stages::bind_IntRangeIter(Class* cls) {
  bind_rows(cls, {{"block_next", nullptr, step_of<IntRangeIter, int_range_iter_block_next>()}});
}

void stages::bind_ChRangeIter(Class* cls) {
  bind_rows(cls, {{"block_next", nullptr, step_of<ChRangeIter, ch_range_iter_block_next>()}});
}

void stages::bind_MembersIter(Class* cls) {
  bind_rows(cls, {{"block_next", nullptr, step_of<MembersIter, members_iter_block_next>()}});
}

void stages::bind_MembersIter2(Class* cls) {
  bind_rows(cls, {{"block_next", nullptr, step_of<MembersIter2, members_iter2_block_next>()}});
}

void stages::bind_InheritedClassesIter(Class* cls) {
  bind_rows(cls, {{"block_next", nullptr,
                   step_of<InheritedClassesIter, inherited_classes_iter_block_next>()}});
}

void stages::bind_ZipIter(Class* cls) {
  // Two of the rows are steps that deliver results. block_break is not a step and delivers
  // nothing, so it is bound with native_of directly.
  bind_rows(cls, {
                     {"block_first", nullptr, step_of<ZipIter, zip_first>()},
                     {"block_next", nullptr, step_of<ZipIter, zip_next>()},
                     {"block_break", nullptr, native_of<zip_break>()},
                 });
}

void stages::bind_Iterator(Class* cls) {
  bind_rows(cls, {
                     {"each", nullptr, native_of<iterator_each_body>()},
                     {"block_first", nullptr, native_of<iterator_block_first_body>()},
                 });
}

// ---- constructors ------------------------------------------------------------------------

void install_ctor_Array(Class* cls) {
  // Comes first because native_param is given only the class and describes the constructor
  // installed on it. The same order holds for every constructor here that names parameters.
  install_constructor(cls, native_of<construct_array>());
  native_param(cls, KELO_NAME("size"), make_int(0));
}
void install_ctor_Map(Class* cls) { install_constructor(cls, native_of<construct_map>()); }
void install_ctor_Set(Class* cls) { install_constructor(cls, native_of<construct_set>()); }
void install_ctor_Arguments(Class* cls) {
  install_constructor(cls, native_of<construct_arguments>());
  // Named in the order of the body's parameters, ordered before named. With both defaulting to
  // null, the class can be called without arguments.
  native_param(cls, KELO_NAME("ordered"), k_null);
  native_param(cls, KELO_NAME("named"), k_null);
}
// No parameter is named here, since the body takes whatever ordered arguments the call has.
void install_ctor_ZipIter(Class* cls) { install_constructor(cls, native_of<construct_zip>()); }

}  // namespace kelo

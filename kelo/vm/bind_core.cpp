// The native methods of the value classes (Any, Int, Float, String), of
// classes and frames, of texts and exceptions and of the ranges, with the
// constructors of the ranges, of Exception and of Text.
#include <cmath>
#include <cstring>

#include "kelo/lib/builtin.h"
#include "kelo/object/collector.h"
#include "kelo/object/engine.h"
#include "kelo/object/format.h"
#include "kelo/object/intern.h"
#include "kelo/object/iterator.h"
#include "kelo/object/lookup.h"
#include "kelo/object/stages.h"
#include "kelo/object/text_form.h"
#include "kelo/vm/adapter.h"
#include "kelo/vm/bind.h"
#include "kelo/vm/call.h"

namespace kelo {

namespace {

// ---- Any -------------------------------------------------------------------------------

Any any_class(const Any& self) {
  // The class lookup can come back null, and the script then gets null instead of a class.
  Class* cls = value_class(self);
  return cls ? cls->value() : Any(k_null);
}
Any any_object_name(const Any& self) { return object_name(self); }
Any any_object_name_list(const Any& self) { return object_name_list(self); }
Any any_p_body(const Any& self) { return any_p(self); }
// "<name>" with the receiver's object name.
Any any_to_s(const Any& self) {
  // Built from the inside out, the opening bracket and name first and the closing bracket last: an
  // object name of Foo gives <Foo>. The number after each literal is its length in bytes.
  return string_concat(string_concat(make_literal_string("<", 1), object_name(self)),
                       make_literal_string(">", 1));
}
// The parameter is an object pointer so that the adapter checks the layout, but any_in_array works
// on values, so the array is turned back into one.
bool any_in_array_body(const Any& self, Array* array) { return any_in_array(self, array->value()); }
// Membership is the truth of what the lookup gives, not the mere presence of a key. The result of
// op_at is dereferenced at once, so it has to point at a value for absent elements too.
bool any_in_set(const Any& self, const Map* set) { return set->op_at(self)->truthy(); }
// The general comparison, bound under the key Any. Classes with a finer notion of equality bind
// their own op_eq under a narrower key, as String does to compare contents.
bool any_eq(const Any& self, const Any& other) { return Any::raw_eq(self, other); }

// ---- Int and Float -------------------------------------------------------------------

int32_t int_to_i(int32_t self) { return self; }
// A float holds 24 significant bits, so large values are rounded: 16777216 converts exactly, while
// 16777217 also becomes 16777216.
float int_to_f(int32_t self) { return static_cast<float>(self); }
// Takes the value unconverted on purpose. With a float parameter the adapter would turn an Int
// receiver into a float before its text is made, and the Int would lose its own form.
Any number_to_s(const Any& self) { return value_to_s(self); }
// Int and Float bind one to_s; an Int is a Float, so the receiver is
// tested against Float.
const NativeDescriptor* number_to_s_native() { return native_of<number_to_s, &reg::Float>(); }
// One of two bodies for op_range on an Int, chosen by the class of the right bound. The kind tells
// which ends are open and is passed on unchecked.
Any int_range_int(int32_t self, int32_t right, int32_t kind) {
  return int_op_range_int(self, right, kind);
}
Any int_range_float(int32_t self, float right, int32_t kind) {
  return int_op_range_float(self, right, kind);
}
bool int_in_int_range(int32_t self, const IntRange* range) {
  return Range::contains_int_in_int_range(self, range);
}
bool int_in_float_range(int32_t self, const FloatRange* range) {
  return Range::contains_int_in_float_range(self, range);
}

// Float's methods also serve Int values that reach them through Int's
// parent; the receiver form reads either.
int32_t float_to_i(float self) { return static_cast<int32_t>(std::trunc(self)); }
// Not idle for an Int receiver: the adapter has already converted it on the way in, so 3 comes
// back as the Float 3.0.
float float_to_f(float self) { return self; }
Any float_range_int(float self, int32_t right, int32_t kind) {
  return float_op_range_int(self, right, kind);
}
// The bound's class has picked this body through the row's key. Both numbers arrive as plain
// floats, so nothing here depends on how they were stored.
Any float_range_float(float self, float right, int32_t kind) {
  return float_op_range_float(self, right, kind);
}
bool float_in_int_range(float self, const IntRange* range) {
  return Range::contains_float_in_int_range(self, range);
}
bool float_in_float_range(float self, const FloatRange* range) {
  return Range::contains_float_in_float_range(self, range);
}

// ---- String --------------------------------------------------------------------------

// Calling a string formats it with the call's arguments.
void string_call(Str self, VirtualMachine* vm) {
  // The argument record only points into the machine's registers and copies nothing, so it is good
  // only while this call's frame is in place.
  FormatArgs args;
  args.ordered = vm->register_base;
  args.ordered_count = vm->frame->ordered;
  // Named arguments lie directly behind the ordered ones: with two ordered arguments they begin at
  // register 2.
  args.named = vm->register_base + vm->frame->ordered;
  args.named_count = vm->frame->named;
  Bytes out;
  format_into(out, string_chars(self.value), string_length(self.value), args);
  // When formatting fails, whatever was written to out is dropped and nothing is delivered; the
  // pending exception is the outcome of the call.
  if (has_pending_exception()) return;
  vm->return_result(make_string(out.data(), out.size()));
}
// Characters and length are passed together, so the conversion does not depend on a terminating
// zero. The other string bodies do the same where they hand over raw characters.
int32_t string_to_i_body(Str self) {
  return string_to_i(string_chars(self.value), string_length(self.value));
}
float string_to_f_body(Str self) {
  return string_to_f(string_chars(self.value), string_length(self.value));
}
// Shared by to_s and clone: the same string value is returned and no characters are copied here.
Any string_self(Str self) { return self.value; }
// The count of characters: the bytes are copied out with a terminating
// zero, as the character reader wants.
int32_t string_char_length(Str self) {
  uint32_t n = string_length(self.value);
  // An empty string has no characters, so neither the copy nor the buffer is needed.
  if (n == 0) return 0;
  char small[64];
  // The test is strict to leave room for the zero: 63 bytes and the zero fill the 64 of the local
  // buffer, while a string of 64 bytes goes to the heap with 65.
  char* buffer = n < sizeof small ? small : static_cast<char*>(engine_malloc(n + 1));
  if (!buffer) return 0;
  std::memcpy(buffer, string_chars(self.value), n);
  // memcpy brings no terminator, and character_count is given no length, so without this zero it
  // would read on past the copied bytes.
  buffer[n] = 0;
  int32_t count = character_count(buffer);
  // Only a heap buffer may be freed, which the comparison with the local one decides. The size
  // passed must be the n + 1 that was allocated.
  if (buffer != small) engine_free(buffer, n + 1);
  return count;
}
// Counts bytes, where string_char_length counts characters; the two differ as soon as one
// character takes more than one byte.
int32_t string_data_size(Str self) { return static_cast<int32_t>(string_length(self.value)); }
Any string_intern(Str self) { return intern_value(self.value); }
// Two tags count as interned. A small string qualifies by its form alone, even if intern was never
// called on it.
bool string_is_interned(Str self) {
  uint32_t tag = self.value.tag();
  return tag == TAG_SMALL_STRING || tag == TAG_INTERNED_STRING;
}
bool string_is_ch(Str self) {
  return is_single_character(string_chars(self.value), string_length(self.value));
}
int32_t string_ascii_body(Str self) {
  return string_ascii(string_chars(self.value), string_length(self.value));
}
// Also bound to op_cat_assign. The receiver is a const reference and cannot be replaced from here,
// so the joined string reaches the caller only as the result.
Any string_cat(Str self, Str other) { return string_concat(self.value, other.value); }
Any string_range(Str self, Str right, int32_t kind) {
  return string_op_range(self.value, right.value, kind);
}
// Equality and order rest on the same string_compare, so for two given strings op_eq and op_lt
// cannot both be true.
bool string_eq(Str self, Str other) { return string_compare(self.value, other.value) == 0; }
bool string_lt(Str self, Str other) { return string_compare(self.value, other.value) < 0; }
bool string_in(Str self, const ChRange* range) { return string_in_ch_range(self.value, range); }

// ---- Class and Frame -----------------------------------------------------------------

void class_inherit(Class* self, Class* parent) { class_inherit_method(self, parent); }
void class_overwrite(Class* self, Class* replacement) { class_overwrite_method(self, replacement); }
// Takes the machine because s_new needs it to make the object. The value is delivered only if
// nothing is pending; otherwise the exception stands and no half-made object is handed out.
void class_s_new(Class* self, VirtualMachine* vm) {
  Any made = self->s_new(vm);
  if (!vm->has_pending()) vm->return_result(made);
}
Any class_inherited(Class* self) { return class_inherited_classes(self); }
// The argument is taken as any value so that something that is not a class gets the answer false
// instead of an error. The class test must stay on the left, since it is what makes the cast
// valid.
bool class_is_inherited(const Class* self, const Any& other) {
  return is_class_object(other) && Class::is_inherited(self, static_cast<Class*>(other.object));
}
// The nearest member name to `name`: the candidates are what the class's
// `members_ancestors_too` (a script method of the class of the class, run
// with the class as this) yields, each step a Values whose head is the
// name (a lone String counts as well).  The search starts from `start`
// (interned when it is a string) at the largest distance; a nearer name
// replaces the pick, ties keep the earlier one.  Without that method the
// start comes back unchanged.
Any class_find_near_member(Class* self, Str name, const Any& start) {
  // This is also the answer on each early exit below, so a caller always gets back either start or
  // a candidate name.
  Any pick = is_string(start) ? intern_value(start) : start;
  uint32_t best = 0xFFFFFF;
  Any lister = intern_cstr("members_ancestors_too");
  // The lister is called on the class as a receiver, so it has to be looked for in the class of
  // that value and not among the class's own members.
  Class* meta = value_class(self->value());
  const Any* method = meta ? meta->find_member(lister, k_undefined, true, nullptr, nullptr)
                           : nullptr;
  // A failed lookup can show as a null pointer or as a pointer to an undefined value, and both
  // mean that there is no lister to call.
  if (!method || method->is_undefined()) return pick;
  Any names = send0_value(self->value(), lister);
  // The script method may raise. The exception is left pending for the caller, and the return
  // value is then just the unchanged start.
  if (has_pending_exception()) return pick;
  BlockCursor1 cursor;
  // If what the lister returned cannot be opened for iteration, the loop is skipped and start is
  // the answer.
  if (cursor.open(names)) {
    while (cursor.step()) {
      const Any& v = cursor.value();
      Values* pair = to_values(v);
      // Copied into a value of its own, so that the candidate does not depend on the cursor's
      // storage, which changes with the next step.
      Any candidate = pair ? values_at(pair, 0) : v;
      // A pair whose head is not a string, or a lone value of another kind, is passed over: the
      // distance is defined between strings only.
      if (!is_string(candidate)) continue;
      uint32_t d = string_edit_distance(name.value, candidate);
      // Strictly smaller, which gives the first of equals: for distances 3, 1 and 1 the second
      // candidate is picked and the third changes nothing.
      if (d < best) {
        best = d;
        pick = candidate;
      }
    }
    // Belongs to a cursor that was opened, hence its place inside the branch and after the loop.
    cursor.discard();
  }
  return pick;
}
Any frame_members_body(Frame* self) { return frame_members(self); }
// The outermost frame has no outer one, and the script sees null there. A walk outwards can use
// that as its end.
Any frame_outer(const Frame* self) { return self->outer ? self->outer->value() : Any(k_null); }

// ---- Exception and Text --------------------------------------------------------------

Any exception_message_body(const Exception* self) { return exception_message(self); }
// The adapter delivers the line as a plain integer after checking it, while the backtrace stores
// values, so it is wrapped again. File and function are passed through as given.
void exception_append(Exception* self, const Any& file, int32_t line, const Any& function) {
  exception_append_backtrace(self, file, make_int(line), function);
}

// The machine is handed on because running the text works with the current call, including the
// delivery of its result; nothing is returned here.
void text_to_s(Text* self, VirtualMachine* vm) { text_call_frame(self, vm); }
void text_load(Text* self, Str value) { text_serial_load(self, value.value); }

// ---- ranges --------------------------------------------------------------------------

Any range_left(const Range* self) { return self->left_bound; }
Any range_right(const Range* self) { return self->right_bound; }
// The number is one of the kinds that bind_Range also publishes by name on the class, so scripts
// can compare the two.
int32_t range_kind(const Range* self) { return self->kind; }
Any ch_range_each_body(const ChRange* self) { return ch_range_each(self); }
// begin and end are worked out by the range functions, while left and right, which come from
// Range, hand back the stored bounds untouched.
Any int_range_begin_body(const IntRange* self) { return int_range_begin_value(self); }
Any int_range_end_body(const IntRange* self) { return int_range_end_value(self); }
Any int_range_each_body(const IntRange* self) { return int_range_each(self); }

// ---- constructors --------------------------------------------------------------------

Any construct_range(const Any&, const Any& left, const Any& right, int32_t kind) {
  before_native_allocation();
  // The general range keeps its bounds as arbitrary values. The typed ranges below take numbers or
  // strings instead, so their bounds are checked and converted before the body runs.
  return new_object<Range>(left, right, kind);
}
Any construct_int_range(const Any&, int32_t left, int32_t right, int32_t kind) {
  before_native_allocation();
  return new_object<IntRange>(left, right, kind);
}
// An Int bound is accepted as well and arrives converted: bounds of 1 and 2 are stored as 1.0 and
// 2.0.
Any construct_float_range(const Any&, float left, float right, int32_t kind) {
  before_native_allocation();
  return new_object<FloatRange>(left, right, kind);
}
// There is no kind parameter, unlike the other three ranges, so a call cannot choose which ends
// are open.
Any construct_ch_range(const Any&, Str left, Str right) {
  before_native_allocation();
  return new_object<ChRange>(left.value, right.value);
}
// The receiver is the class being made: an error class makes its own
// instances, a script class over one of them gets its class set after.
Any construct_exception(const Any& cls, const Any& message) {
  before_native_allocation();
  // The cast is made only after the test. A receiver that is not a class falls back to the
  // built-in Exception, so new_exception gets a class in both cases.
  Class* made_class = is_class_object(cls) ? static_cast<Class*>(cls.object)
                                           : builtin_class(&reg::Exception);
  return new_exception(made_class, message);
}
Any construct_text(const Any&) {
  before_native_allocation();
  // The text starts out with an empty interned string; serial_load is the method that fills it
  // afterwards.
  return new_object<Text>(intern_value(empty_string()));
}

}  // namespace

// ---- binding stages --------------------------------------------------------------------

void stages::bind_Any(Class* cls) {
  const NativeDescriptor* class_of_value = native_of<any_class>();
  // For op_in the receiver is the element and the argument is the container, so the key is the
  // container's class. Set needs its own row because membership there is a lookup, not a search
  // through an array.
  bind_rows(cls, {
                     {"class", nullptr, class_of_value},
                     {"get_class", nullptr, class_of_value},
                     {"object_name", nullptr, native_of<any_object_name>()},
                     {"object_name_list", nullptr, native_of<any_object_name_list>()},
                     {"p", nullptr, native_of<any_p_body>()},
                     {"to_s", nullptr, native_of<any_to_s>()},
                     {"op_in", &reg::Array, native_of<any_in_array_body>()},
                     {"op_in", &reg::Set, native_of<any_in_set>()},
                     {"op_eq", &reg::Any, native_of<any_eq>()},
                 });
}

// Any's third stage, native code run right after its binding: a forwarder
// for every operator name, so that an operator a class lacks is sent again
// with the argument's class as secondary key.
void stages::prelude_Any(Class* cls) { define_operator_forwarders(cls); }

void stages::bind_Int(Class* cls) {
  const NativeDescriptor* to_f = native_of<int_to_f>();
  // The right operand's class selects between the rows of one operator. A range from an Int to a
  // Float therefore has its own body, and so has the test of an Int against each kind of range.
  bind_rows(cls, {
                     {"to_i", nullptr, native_of<int_to_i>()},
                     {"to_f", nullptr, to_f},
                     {"f", nullptr, to_f},
                     {"F", nullptr, to_f},
                     {"to_s", nullptr, number_to_s_native()},
                     {"op_range", &reg::Int, native_of<int_range_int>()},
                     {"op_range", &reg::Float, native_of<int_range_float>()},
                     {"op_in", &reg::IntRange, native_of<int_in_int_range>()},
                     {"op_in", &reg::FloatRange, native_of<int_in_float_range>()},
                 });
}

void stages::bind_Float(Class* cls) {
  const NativeDescriptor* to_f = native_of<float_to_f>();
  // The names match those of Int, so a number can be converted without knowing which of the two it
  // is. to_i cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
  bind_rows(cls, {
                     {"to_i", nullptr, native_of<float_to_i>()},
                     {"to_f", nullptr, to_f},
                     {"f", nullptr, to_f},
                     {"F", nullptr, to_f},
                     {"to_s", nullptr, number_to_s_native()},
                     {"op_range", &reg::Int, native_of<float_range_int>()},
                     {"op_range", &reg::Float, native_of<float_range_float>()},
                     {"op_in", &reg::IntRange, native_of<float_in_int_range>()},
                     {"op_in", &reg::FloatRange, native_of<float_in_float_range>()},
                 });
}

void stages::bind_String(Class* cls) {
  // One descriptor for to_s and clone, and below it one for cat, op_cat and op_cat_assign. The
  // operators are keyed by String, while cat leaves the test of its argument to the descriptor.
  const NativeDescriptor* self = native_of<string_self>();
  const NativeDescriptor* cat = native_of<string_cat>();
  // length and data_size are different measures here, characters and bytes, unlike in Array and
  // Map, where length is an alias of size.
  bind_rows(cls, {
                     {"op_call", nullptr, native_of<string_call>()},
                     {"to_i", nullptr, native_of<string_to_i_body>()},
                     {"to_f", nullptr, native_of<string_to_f_body>()},
                     {"to_s", nullptr, self},
                     {"clone", nullptr, self},
                     {"length", nullptr, native_of<string_char_length>()},
                     {"data_size", nullptr, native_of<string_data_size>()},
                     {"intern", nullptr, native_of<string_intern>()},
                     {"is_interned", nullptr, native_of<string_is_interned>()},
                     {"is_ch", nullptr, native_of<string_is_ch>()},
                     {"ascii", nullptr, native_of<string_ascii_body>()},
                     {"cat", nullptr, cat},
                     {"op_range", &reg::String, native_of<string_range>()},
                     {"op_cat", &reg::String, cat},
                     {"op_cat_assign", &reg::String, cat},
                     {"op_eq", &reg::String, native_of<string_eq>()},
                     {"op_lt", &reg::String, native_of<string_lt>()},
                     {"op_in", &reg::ChRange, native_of<string_in>()},
                     {"p", nullptr, native_of<any_p_body>()},
                 });
}

void stages::bind_Class(Class* cls) {
  // These rows have no keys: each method is found by name, and the class of its argument is tested
  // through the descriptor, except where the body takes any value.
  bind_rows(cls, {
                     {"inherit", nullptr, native_of<class_inherit>()},
                     {"overwrite", nullptr, native_of<class_overwrite>()},
                     {"s_new", nullptr, native_of<class_s_new>()},
                     {"inherited_classes", nullptr, native_of<class_inherited>()},
                     {"is_inherited", nullptr, native_of<class_is_inherited>()},
                     {"find_near_member", nullptr, native_of<class_find_near_member>()},
                 });
}

void stages::bind_Frame(Class* cls) {
  bind_rows(cls, {
                     {"members", nullptr, native_of<frame_members_body>()},
                     {"outer", nullptr, native_of<frame_outer>()},
                 });
}

void stages::bind_Exception(Class* cls) {
  bind_rows(cls, {
                     {"initialize", nullptr, native_of<exception_initialize>()},
                     {"to_s", nullptr, native_of<exception_to_s>()},
                     {"message", nullptr, native_of<exception_message_body>()},
                     {"backtrace", nullptr, native_of<exception_backtrace>()},
                     {"append_backtrace", nullptr, native_of<exception_append>()},
                 });
}

void stages::bind_Text(Class* cls) {
  // Saving and loading are a pair: what serial_save yields has to be something serial_load takes,
  // and that one accepts only a String.
  bind_rows(cls, {
                     {"to_s", nullptr, native_of<text_to_s>()},
                     {"serial_save", nullptr, native_of<text_serial_save>()},
                     {"serial_load", nullptr, native_of<text_load>()},
                 });
}

void stages::bind_Range(Class* cls) {
  // These read fields of the common Range part, so the narrower range classes need no rows for
  // them.
  bind_rows(cls, {
                     {"left", nullptr, native_of<range_left>()},
                     {"right", nullptr, native_of<range_right>()},
                     {"kind", nullptr, native_of<range_kind>()},
                 });
  // The table is static and built once; it pairs each script name with the C++ constant, so the
  // numbers scripts see cannot drift from those the range code uses.
  static const struct {
    const char* name;
    int32_t kind;
  } kinds[] = {{"CLOSED", RANGE_CLOSED},
               {"LEFT_OPEN_RIGHT_CLOSED", RANGE_LEFT_OPEN_RIGHT_CLOSED},
               {"LEFT_CLOSED_RIGHT_OPEN", RANGE_LEFT_CLOSED_RIGHT_OPEN},
               {"OPEN", RANGE_OPEN}};
  // The kinds become plain members of the class, not methods: public Int values without a
  // secondary key.
  for (const auto& k : kinds)
    cls->define_member(intern_cstr(k.name), make_int(k.kind), k_undefined, ACCESS_PUBLIC);
}

void stages::bind_IntRange(Class* cls) {
  bind_rows(cls, {
                     {"begin", nullptr, native_of<int_range_begin_body>()},
                     {"end", nullptr, native_of<int_range_end_body>()},
                     {"each", nullptr, native_of<int_range_each_body>()},
                 });
}

// FloatRange binds nothing of its own: Range's methods serve it.
void stages::bind_FloatRange(Class*) {}

void stages::bind_ChRange(Class* cls) {
  bind_rows(cls, {{"each", nullptr, native_of<ch_range_each_body>()}});
}

// The Builtin module's functions live with the library (kelo/lib/builtin.cpp).
void stages::bind_Builtin(Class* cls) { bind_builtin_module(cls); }

// ---- constructors --------------------------------------------------------------------

void install_ctor_Range(Class* cls) {
  install_constructor(cls, native_of<construct_range>());
  // Only the last parameter gets a default. Left and right have none, so a range cannot be made
  // without both bounds. The same holds for IntRange and FloatRange.
  native_param(cls, KELO_NAME("kind"), make_int(0));
}
void install_ctor_IntRange(Class* cls) {
  install_constructor(cls, native_of<construct_int_range>());
  native_param(cls, KELO_NAME("kind"), make_int(0));
}
void install_ctor_FloatRange(Class* cls) {
  install_constructor(cls, native_of<construct_float_range>());
  native_param(cls, KELO_NAME("kind"), make_int(0));
}
// Nothing is named, as both bounds are required and there is no kind to default.
void install_ctor_ChRange(Class* cls) { install_constructor(cls, native_of<construct_ch_range>()); }
void install_ctor_Exception(Class* cls) {
  install_constructor(cls, native_of<construct_exception>());
  // Without a message the exception gets the empty string, not null, so construct_exception is
  // handed a string in that case too.
  native_param(cls, KELO_NAME("message"), empty_string());
}
void install_ctor_Text(Class* cls) {
  install_serial_constructor(cls, native_of<construct_text>());
}

}  // namespace kelo

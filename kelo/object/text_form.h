// Text forms of values: value_to_s, the one conversion behind to_s,
// printing, message placeholders and "%s"; object_name, the name that
// mentions a value in error messages; the text forms of the containers;
// printing to streams; and the numeric conversions native code uses.
#pragma once

#include <cstdint>

#include "kelo/object/value.h"

namespace kelo {

struct Array;
struct Map;
struct Values;
struct Arguments;
class Class;
class Stream;

// ---- sends ------------------------------------------------------------------

// Sends to script values.  The virtual machine installs these
// (native_sends.cpp): sends on the current machine that run the frame they
// push to completion and answer the first result.  While they are null, the
// conversions below use the engine's native text forms and comparisons
// (native_to_s, native_equal), which is what the built-in kinds' own to_s
// and op_eq methods answer.
struct SendHooks {
  Any (*send0)(const Any& receiver, const Any& name) = nullptr;
  Any (*send1)(const Any& receiver, const Any& name, const Any& argument) = nullptr;
};
extern SendHooks g_send_hooks;

// Sends name with no arguments and answers the first result (undefined when
// nothing answers it).
Any send0(const Any& receiver, const Any& name);
// send0 with "each".
Any send_each(const Any& receiver);

// ---- nesting guard ----------------------------------------------------------

// Text forms and comparisons of containers recurse through their elements,
// and a container may hold itself.  Every level that can recurse holds one
// of these; past NESTING_LIMIT levels the guard raises a RuntimeError and
// reports that the level must give up.
constexpr uint32_t NESTING_LIMIT = 200;

class NestingGuard {
 public:
  NestingGuard();
  ~NestingGuard();
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// ---- conversions --------------------------------------------------------------

// The text of a value: the four constants by name, numbers as "%d" and "%g"
// render them, strings as they are; any other value answers the String its
// to_s gives, or null when that is not a String.
Any value_to_s(const Any& value);
// The text forms the built-in kinds answer for to_s without a machine:
// containers, exceptions and texts by their own forms, any other value by
// its object_name.
Any native_to_s(const Any& value);

// The name that mentions a value in messages: constants, numbers and
// strings as value_to_s gives them; otherwise the member path through the
// value's parents ("P::N" or "P::N#K"), a class's name, or
// "(instance of C)".
Any object_name(const Any& value);
// The name of a code record: "?" when there is no code; the record's
// identifier when it names one (a non-empty String); else
// "<source name>(<line>)", so an anonymous function reads like
// main.kelo(12).
Any record_name(bool has_code, const Any& identifier, const Any& source_name, uint32_t line);
// Seam: the records that name a class compiled from source and a method
// object (tag 23) live in their Code; the class bodies and the function
// objects fill these with record_name over them.  While they are null such
// a class reads "?" and a method object is named like any other value.
struct RecordNameHooks {
  Any (*class_name)(const Class* cls) = nullptr;
  Any (*method_name)(const Any& method) = nullptr;
};
extern RecordNameHooks g_record_name_hooks;

// The path from the outermost namespace down to the value: an Array of
// (member name, key) pairs as Values, headed for a class without parent by
// (its name, null).
Any object_name_list(const Any& value);

// Equality of two values as op_eq decides it: raw-equal values are equal;
// otherwise op_eq is sent to a with b (through the send seam) and its
// result's truth is the answer.
bool values_equal(const Any& a, const Any& b);
// Without a machine: strings by their characters, arrays and value chains
// element by element; anything else that is not raw-equal differs.
bool native_equal(const Any& a, const Any& b);

// Numeric conversions.  null is 0; numbers convert directly; any other
// value is sent to_f / to_i and a result of the right kind is taken, else 0.
double value_to_f(const Any& value);
int32_t value_to_i(const Any& value);
// An Array answers itself; any other value is sent op_to_array and an Array
// result is taken, else null.
Any value_to_array(const Any& value);

// ---- printing -----------------------------------------------------------------

// Writes the bytes of value_to_s (value) through the stream's write; a
// value whose text is null writes nothing.  println then writes "\n".
void stream_print(Stream* stream, const Any& value);
void stream_println(Stream* stream, const Any& value);
// The method p: prints the receiver and a newline to the engine's standard
// output stream and answers the receiver.
Any any_p(const Any& value);

// ---- container forms ----------------------------------------------------------
// Each answers a new String, or null when an element's to_s raised (the
// exception stays pending) or the nesting limit was passed.

// The elements in order with sep between them.
Any array_join(Array* array, const Any& separator);
// "[" + the elements joined with ", " + "]".
Any array_to_s(Array* array);
// "[:]" when empty; else "[" + key ":" value pairs in insertion order,
// joined with ", ", + "]".
Any map_to_s(Map* map);
// "[" + the keys whose value is truthy, in insertion order, + "]".
Any set_to_s(Map* set);
// "(" + the values joined with ", " + ")".
Any values_to_s(Values* values);
// "(" + the key ":" value pairs of the arguments' iteration + ")": the
// ordered arguments under their positions, then the named ones.
Any arguments_to_s(Arguments* args);

// ---- Math comparisons -----------------------------------------------------------

// An Int or Float of the same kind, negated below 0; the Int 0 for any
// other value.
Any math_abs(const Any& x);
// Two Ints compare as integers, other numbers as floating point; the chosen
// argument is answered unchanged.  max keeps a on ties and unordered pairs,
// min keeps b; a non-number gives null.
Any math_max(const Any& a, const Any& b);
Any math_min(const Any& a, const Any& b);

}  // namespace kelo

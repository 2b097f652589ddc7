// Two small containers that carry several values as one.  Values (tag 19)
// is an immutable chain {head, tail}: a multiple result, or one step of a
// zip.  Arguments is a call's arguments as one object: the ordered ones in
// an Array and the named ones in a Map.  Both kinds are collected.
//
// Each script method has one native body here taking the receiver as its
// first argument, so binding it is one table row.  No operation of either
// kind raises an error of its own.
#pragma once

#include <cstdint>

#include "kelo/object/object.h"

namespace kelo {

struct Array;

struct Values : RefCountingBase {
  Any head;
  Any tail;  // undefined when head is the last value, else a Values

  static const ClassOps ops;
  Values(const Any& first, const Any& rest) : head(first), tail(rest) {
    init_header(TAG_VALUES, &ops);
  }
};

// A chain of one value.
Any new_values(const Any& v);
// A chain with the given head and tail (undefined or a Values).
Any make_values(const Any& head, const Any& tail);
// The chain (a, b).
Any make_values2(const Any& a, const Any& b);

inline Values* to_values(const Any& v) {
  return v.tag() == TAG_VALUES ? static_cast<Values*>(v.object) : nullptr;
}

// The number of values in the chain.
int32_t values_size(const Values* values);
// i < 1 gives the head; else the head after following the tail i times, or
// undefined when the chain ends first.
Any values_at(const Values* values, int32_t i);
// The chains in step: equal heads all the way and the same length.
// Heads that are not raw-equal are compared by values_equal (an op_eq send,
// text_form.h), where the text form to_s is too.
bool values_eq(const Values* x, const Values* y);
// block_next: writes (next, value) to out and answers the number of
// results, 2.  next is the tail while the chain goes on and Int 0 on the
// last value; the Int 0 ends the walk on its own next step.
uint32_t values_block_next(const Values* values, Any* out);

struct Arguments : Base {
  Any ordered;  // an Array of the ordered arguments, or null
  Any named;    // a Map from interned name to value, or null

  static const ClassOps ops;
  Arguments() { init_base(&ops); }
};

// A new Arguments with neither part (the call layer fills it).
Any new_arguments();
inline Arguments* to_arguments(const Any& v) {
  return v.tag() == TAG_BASE && v.object && static_cast<Base*>(v.object)->ops == &Arguments::ops
             ? static_cast<Arguments*>(v.object)
             : nullptr;
}

// The constructor body: the ordered part is kept when it is an Array, the
// named part when it is a Map (or a Set); a value of another kind is dropped silently.
void arguments_init(Arguments* args, const Any& ordered, const Any& named);
// Appends v to the ordered part, making the Array on first use.
void arguments_add_ordered(Arguments* args, const Any& v);
// The number of ordered arguments; named ones are not counted.
int32_t arguments_size(const Arguments* args);
// Ordered argument i, read as unsigned (no negative indexes); undefined when
// there is none.
Any arguments_at(const Arguments* args, int32_t i);
// The named argument called name (the Map's default value when absent), or
// undefined when there is no named part.
Any arguments_at_name(const Arguments* args, const Any& name);
// An ArrayIter over the ordered part from the front, or null.
Any arguments_ordered(const Arguments* args);
// A (name, value) MapIter over the named part, or null.
Any arguments_named(const Arguments* args);

}  // namespace kelo

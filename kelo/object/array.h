// The Array kind: a counted heap object (tag 18) whose header is followed
// directly by one vector of values.  Arrays are collected: their memory is
// freed by a sweep of the cycle collector, never at once.
#pragma once

#include <cstdint>

#include "kelo/object/memory.h"
#include "kelo/object/object.h"

namespace kelo {

struct Array : RefCountingBase {
  ValueVector items;

  static const ClassOps ops;
  Array() { init_header(TAG_ARRAY, &ops); }
};

// A new empty array (counted; it holds no storage until the first push).
Any new_array();
// Appends a counted copy of the value.
void array_push(Array* array, const Any& value);

inline uint32_t array_size(const Array* array) { return array->items.size; }
// The element at an index, undefined past the end.
inline const Any& array_at(const Array* array, uint32_t index) {
  return index < array->items.size ? array->items.data[index] : k_undefined;
}

}  // namespace kelo

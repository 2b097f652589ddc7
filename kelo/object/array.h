// The Array kind: a counted heap object (tag 18) whose header is followed
// directly by one vector of values, and ArrayIter, the iterator that walks
// it.  Arrays are collected: their memory is freed by a sweep of the cycle
// collector, never at once.
//
// Every script method of Array has one native body here taking the array as
// its first argument, so binding it is one table row.  Index and count
// violations raise KRE1020 and leave the array unchanged.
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

// ---- making arrays --------------------------------------------------------

// A new empty array (counted; it holds no storage until the first push).
Any new_array();
inline Any make_array() { return new_array(); }
// A new array of n undefined elements; a negative n raises KRE1020 and
// answers null.
Any make_array_sized(int32_t n);
// A new array holding counted copies of the values from first up to end.
Any make_array_from(const Any* first, const Any* end);
// The constructor body: fills a new, empty array with size undefined
// elements.  A negative size raises KRE1020 and leaves it empty.
void array_construct(Array* array, int32_t size);

// The value itself when it is an Array (or a TreeNode, which inherits it and
// shares its layout), else null.
Any as_array(const Any& value);
inline Array* to_array(const Any& value) {
  uint32_t tag = value.tag();
  return tag == TAG_ARRAY || tag == TAG_TREE_NODE ? static_cast<Array*>(value.object) : nullptr;
}

// Raises KRE1020, the error of every index check of arrays and tables.
void raise_out_of_range();

// ---- the minimal access the engine's own lists use ------------------------

// Appends a counted copy of the value.
void array_push(Array* array, const Any& value);

inline uint32_t array_size(const Array* array) { return array->items.size; }
// The element at an index, undefined past the end.
inline const Any& array_at(const Array* array, uint32_t index) {
  return index < array->items.size ? array->items.data[index] : k_undefined;
}

// ---- size -----------------------------------------------------------------

inline int32_t array_length(const Array* array) {
  return static_cast<int32_t>(array->items.size);
}
inline bool array_empty(const Array* array) { return array->items.size == 0; }
// Removes the last elements or appends undefined ones until the size is n.
void array_resize(Array* array, int32_t n);
// Appends n undefined elements.
void array_upsize(Array* array, int32_t n);
// Removes the last n elements.
void array_downsize(Array* array, int32_t n);
// Releases every element in index order; the array is empty before the
// first release and keeps its storage.
void array_clear(Array* array);

// ---- elements -------------------------------------------------------------

// The element at i by the element rule (a negative i counts from the end).
// Nothing is allocated unless the index is out of range.
Any array_get(const Array* array, int32_t i);
// Stores v at i by the element rule; the old element is released after the
// new one is stored.
void array_set(Array* array, int32_t i, const Any& v);
Any array_front(const Array* array);
Any array_back(const Array* array);

// ---- insertion and removal ------------------------------------------------

inline void array_push_back(Array* array, const Any& v) { array->items.push(v); }
void array_push_front(Array* array, const Any& v);
// Inserts v at i by the insertion rule (-1 inserts at the end).
void array_insert(Array* array, int32_t i, const Any& v);
void array_pop_back(Array* array);
void array_pop_front(Array* array);
// Removes n elements from i by the range rule; later elements move down.
void array_erase(Array* array, int32_t i, int32_t n);
// Answers the last element and removes it (the compiler's node stack); on
// an empty array KRE1020 and undefined.
Any array_take_back(Array* array);

// ---- copies ---------------------------------------------------------------

// Counted copies of n elements from i by the range rule; n = 0 gives an
// empty array whatever i is; out of range: KRE1020 and null.
Any array_slice(const Array* array, int32_t i, int32_t n);
// The slice, then the erase of the same range.
Any array_splice(Array* array, int32_t i, int32_t n);
Any array_clone(const Array* array);
// A clone with the elements of other appended.
Any array_cat(const Array* array, const Array* other);
// Appends the elements of other in order and answers the array itself.
// Appending an array to itself doubles it.
Any array_cat_assign(Array* array, const Array* other);
inline Any array_to_array(Array* array) { return array->value(); }

// ---- comparison -----------------------------------------------------------

// Element-wise equality.  Raw-equal elements pass at once; the others are
// compared by values_equal (an op_eq send, text_form.h).  The text forms
// join and to_s are in text_form.h.
bool array_eq(const Array* array, const Array* other);

// ---- filling from an iterable ---------------------------------------------

// Clears the array, then appends every value iterating source yields.
void array_assign(Array* array, const Any& source);
// Appends every value iterating source yields.  An Array or ArrayIter is
// walked natively; any other iterable through a one-value cursor
// (iterator.h), which sends block_first / block_next where needed.
void array_append(Array* array, const Any& source);

// ---- ArrayIter -------------------------------------------------------------

// An iterator over an array from the front or from the back.  It holds the
// array counted and reads the current size at every step, so an array that
// shrinks or grows meanwhile is never read out of bounds.
struct ArrayIter : Base {
  Any array;
  uint32_t index = 0;
  uint8_t reverse = 0;

  static const ClassOps ops;
  ArrayIter(const Any& array_value, bool from_back);
};

// A new iterator over the array (counted).
Any new_array_iter(Array* array, bool reverse);
inline Any array_each(Array* array) { return new_array_iter(array, false); }
inline Any array_reverse(Array* array) { return new_array_iter(array, true); }
// One step: true and the element, or false and null at the end.  A finished
// iterator stays finished; its index keeps rising.
bool array_iter_next(ArrayIter* iter, Any* out);
// block_next: writes (next, element) to out and answers the number of
// results, 2; next is this iterator while it yields, null at the end.
uint32_t array_iter_block_next(ArrayIter* iter, Any* out);
// block_first of an Array: a new iterator from the front, then its
// block_next.
uint32_t array_block_first(Array* array, Any* out);

}  // namespace kelo

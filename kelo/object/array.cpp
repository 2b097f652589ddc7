// The Array kind's operations and its iterator.
//
// Removing elements always detaches them first: the size is lowered (or the
// new value stored) before anything is released, so whatever a release does
// meanwhile, it sees a consistent array.  Every removed slot is emptied to
// undefined before its old value is released, keeping the rule that slots at
// and beyond the size hold nothing counted.
#include "kelo/object/array.h"

#include <algorithm>
#include <cstring>

#include "kelo/object/error.h"
#include "kelo/object/iterator.h"
#include "kelo/object/registration.h"
#include "kelo/object/text_form.h"

namespace kelo {

namespace {

// Sizes stay within what an Int index can reach.
constexpr uint64_t MAX_ARRAY_SIZE = 0x7FFFFFFF;

void array_destroy(RefCountingBase* object) { static_cast<Array*>(object)->items.destroy(); }

void array_visit(RefCountingBase* object, int32_t delta) {
  static_cast<Array*>(object)->items.visit(delta);
}

// Empties a slot to undefined and releases what it held.
void drop_slot(Any& slot) {
  Any old(slot.take());
  slot.type = TAG_UNDEFINED;
}

// Lowers the size to new_size, then releases the removed elements in index
// order.  The storage is re-read at every step and bounded by the capacity,
// so a release that touched this array could not send the loop out of it.
void shrink_to(ValueVector& items, uint32_t new_size) {
  uint32_t old_size = items.size;
  items.size = new_size;
  for (uint32_t k = new_size; k < old_size && k < items.capacity; ++k) {
    if (k >= items.size) drop_slot(items.data[k]);
  }
}

// Appends n undefined elements; answers false (after raising KRE1020) when
// the size would pass the largest Int.
bool grow_by(ValueVector& items, uint64_t n) {
  if (items.size + n > MAX_ARRAY_SIZE) {
    raise_out_of_range();
    return false;
  }
  uint32_t count = static_cast<uint32_t>(n);
  items.reserve_more(count);
  for (uint32_t k = items.size; k < items.size + count; ++k) items.data[k] = Any(TAG_UNDEFINED, 0);
  items.size += count;
  return true;
}

// The element rule: a negative index counts from the end.  Answers false
// when the index is out of range.
bool element_index(const ValueVector& items, int32_t i, uint32_t* out) {
  int64_t k = i < 0 ? int64_t{i} + items.size : int64_t{i};
  if (k < 0 || k >= items.size) return false;
  *out = static_cast<uint32_t>(k);
  return true;
}

// The range rule of erase, slice and splice.
bool range_index(const ValueVector& items, int32_t i, int32_t n, uint32_t* out) {
  int64_t k = i < 0 ? int64_t{i} + items.size : int64_t{i};
  if (k < 0 || k >= items.size || n < 0 || k + n > items.size) return false;
  *out = static_cast<uint32_t>(k);
  return true;
}

// Removes n elements from k (already checked).  The removed run is rotated
// to the end as raw words, which moves references without counting, and the
// size is lowered before they are released.
void erase_checked(ValueVector& items, uint32_t k, uint32_t n) {
  if (n == 0) return;
  auto* bytes = reinterpret_cast<unsigned char*>(items.data);
  std::rotate(bytes + size_t{k} * sizeof(Any), bytes + size_t{k + n} * sizeof(Any),
              bytes + size_t{items.size} * sizeof(Any));
  shrink_to(items, items.size - n);
}

// Inserts v at k (already checked).  The value may live in this array, so
// it is copied before the storage can move.
void insert_checked(ValueVector& items, uint32_t k, const Any& v) {
  Any copy(v);
  items.reserve_more(1);
  std::memmove(static_cast<void*>(items.data + k + 1), items.data + k,
               size_t{items.size - k} * sizeof(Any));
  new (items.data + k) Any(std::move(copy));
  ++items.size;
}

}  // namespace

const ClassOps Array::ops =
    plain_kind_ops<Array>(&reg::Array, TAG_ARRAY, array_destroy, array_visit);

void raise_out_of_range() { set_runtime_error("KRE1020"); }

// ---- making arrays --------------------------------------------------------

Any new_array() { return new_object<Array>(); }

Any make_array_sized(int32_t n) {
  if (n < 0) {
    raise_out_of_range();
    return Any();
  }
  Any result = new_array();
  grow_by(static_cast<Array*>(result.object)->items, static_cast<uint32_t>(n));
  return result;
}

// The array is counted before its storage is taken, so a collection run by
// that allocation keeps it.
Any make_array_from(const Any* first, const Any* end) {
  Any result = new_array();
  auto n = static_cast<uint32_t>(end - first);
  if (n == 0) return result;
  ValueVector& items = static_cast<Array*>(result.object)->items;
  items.reserve_more(n);
  for (uint32_t k = 0; k < n; ++k) items.data[k] = first[k];
  items.size = n;
  return result;
}

void array_construct(Array* array, int32_t size) {
  if (size < 0) {
    raise_out_of_range();
    return;
  }
  grow_by(array->items, static_cast<uint32_t>(size));
}

Any as_array(const Any& value) { return to_array(value) ? value : Any(); }

void array_push(Array* array, const Any& value) { array->items.push(value); }

// ---- size -----------------------------------------------------------------

void array_resize(Array* array, int32_t n) {
  if (n < 0) {
    raise_out_of_range();
    return;
  }
  auto target = static_cast<uint32_t>(n);
  ValueVector& items = array->items;
  if (target < items.size)
    shrink_to(items, target);
  else if (target > items.size)
    grow_by(items, target - items.size);
}

void array_upsize(Array* array, int32_t n) {
  if (n < 0) {
    raise_out_of_range();
    return;
  }
  grow_by(array->items, static_cast<uint32_t>(n));
}

void array_downsize(Array* array, int32_t n) {
  if (n < 0 || static_cast<uint32_t>(n) > array->items.size) {
    raise_out_of_range();
    return;
  }
  shrink_to(array->items, array->items.size - static_cast<uint32_t>(n));
}

void array_clear(Array* array) { shrink_to(array->items, 0); }

// ---- elements -------------------------------------------------------------

Any array_get(const Array* array, int32_t i) {
  uint32_t k;
  if (!element_index(array->items, i, &k)) {
    raise_out_of_range();
    return Any(TAG_UNDEFINED, 0);
  }
  return array->items.data[k];
}

// Counted assignment stores the new value before it releases the old one.
void array_set(Array* array, int32_t i, const Any& v) {
  uint32_t k;
  if (!element_index(array->items, i, &k)) {
    raise_out_of_range();
    return;
  }
  array->items.data[k] = v;
}

Any array_front(const Array* array) {
  if (array->items.size == 0) {
    raise_out_of_range();
    return Any(TAG_UNDEFINED, 0);
  }
  return array->items.data[0];
}

Any array_back(const Array* array) {
  if (array->items.size == 0) {
    raise_out_of_range();
    return Any(TAG_UNDEFINED, 0);
  }
  return array->items.data[array->items.size - 1];
}

// ---- insertion and removal ------------------------------------------------

void array_push_front(Array* array, const Any& v) { insert_checked(array->items, 0, v); }

void array_insert(Array* array, int32_t i, const Any& v) {
  ValueVector& items = array->items;
  int64_t k = i < 0 ? int64_t{i} + items.size + 1 : int64_t{i};
  if (k < 0 || k > items.size || items.size >= MAX_ARRAY_SIZE) {
    raise_out_of_range();
    return;
  }
  insert_checked(items, static_cast<uint32_t>(k), v);
}

void array_pop_back(Array* array) {
  if (array->items.size == 0) {
    raise_out_of_range();
    return;
  }
  shrink_to(array->items, array->items.size - 1);
}

void array_pop_front(Array* array) {
  if (array->items.size == 0) {
    raise_out_of_range();
    return;
  }
  erase_checked(array->items, 0, 1);
}

void array_erase(Array* array, int32_t i, int32_t n) {
  uint32_t k;
  if (!range_index(array->items, i, n, &k)) {
    raise_out_of_range();
    return;
  }
  erase_checked(array->items, k, static_cast<uint32_t>(n));
}

Any array_take_back(Array* array) {
  ValueVector& items = array->items;
  if (items.size == 0) {
    raise_out_of_range();
    return Any(TAG_UNDEFINED, 0);
  }
  // The reference moves out of the slot, which then holds undefined.
  Any last(items.data[items.size - 1].take());
  --items.size;
  items.data[items.size].type = TAG_UNDEFINED;
  return last;
}

// ---- copies ---------------------------------------------------------------

Any array_slice(const Array* array, int32_t i, int32_t n) {
  if (n == 0) return new_array();
  uint32_t k;
  if (!range_index(array->items, i, n, &k)) {
    raise_out_of_range();
    return Any();
  }
  const Any* first = array->items.data + k;
  return make_array_from(first, first + n);
}

Any array_splice(Array* array, int32_t i, int32_t n) {
  Any slice = array_slice(array, i, n);
  array_erase(array, i, n);
  return slice;
}

Any array_clone(const Array* array) {
  return make_array_from(array->items.data, array->items.data + array->items.size);
}

Any array_cat(const Array* array, const Array* other) {
  Any result = array_clone(array);
  array_cat_assign(static_cast<Array*>(result.object), other);
  return result;
}

// The count is read once and the room made first, so appending an array to
// itself copies its former elements once more and stops.  Each step still
// re-checks the source's size.
Any array_cat_assign(Array* array, const Array* other) {
  ValueVector& items = array->items;
  uint32_t n = other->items.size;
  if (items.size + uint64_t{n} > MAX_ARRAY_SIZE) {
    raise_out_of_range();
    return array->value();
  }
  items.reserve_more(n);
  for (uint32_t k = 0; k < n && k < other->items.size; ++k) items.push(other->items.data[k]);
  return array->value();
}

// ---- comparison -----------------------------------------------------------

// Each step re-reads both sizes: an element's op_eq is script code that may
// shrink either array.  The elements are held while they are compared.
bool array_eq(const Array* array, const Array* other) {
  if (array == other) return true;
  if (array->items.size != other->items.size) return false;
  NestingGuard guard;
  if (!guard.ok()) return false;
  for (uint32_t k = 0; k < array->items.size && k < other->items.size; ++k) {
    Any a = array->items.data[k];
    Any b = other->items.data[k];
    if (!values_equal(a, b)) return false;
  }
  return array->items.size == other->items.size;
}

// ---- filling from an iterable ---------------------------------------------

void array_assign(Array* array, const Any& source) {
  array_clear(array);
  array_append(array, source);
}

// The walk over an array is bounded by its size at the start, so appending
// an array to itself doubles it instead of running forever; the size is
// still re-checked at every step.  An ArrayIter is stepped at most as many
// times as its array held elements at the start, for the same reason.
void array_append(Array* array, const Any& source) {
  if (!source.truthy()) return;
  if (Array* from = to_array(source)) {
    uint32_t n = from->items.size;
    for (uint32_t k = 0; k < n && k < from->items.size; ++k) array->items.push(from->items.data[k]);
    return;
  }
  if (source.tag() == TAG_BASE &&
      static_cast<Base*>(source.object)->ops == &ArrayIter::ops) {
    auto* iter = static_cast<ArrayIter*>(source.object);
    Array* walked = to_array(iter->array);
    uint32_t steps = walked ? walked->items.size : 0;
    Any value;
    for (uint32_t k = 0; k < steps && array_iter_next(iter, &value); ++k)
      array->items.push(value);
    return;
  }
  // Any other iterable answers block_first / block_next; the cursor sends
  // block_break when the walk stops early.
  BlockCursor1 cursor;
  if (cursor.open(source))
    while (cursor.step()) array->items.push(cursor.value());
}

// ---- ArrayIter -------------------------------------------------------------

namespace {

void array_iter_destroy(RefCountingBase* object) { static_cast<ArrayIter*>(object)->array.clear(); }

void array_iter_visit(RefCountingBase* object, int32_t delta) {
  auto* iter = static_cast<ArrayIter*>(object);
  iter->visit_base(delta);
  visit_value(iter->array, delta);
}

}  // namespace

const ClassOps ArrayIter::ops =
    plain_kind_ops<ArrayIter>(&reg::ArrayIter, 0, array_iter_destroy, array_iter_visit);

ArrayIter::ArrayIter(const Any& array_value, bool from_back)
    : array(array_value), reverse(from_back ? 1 : 0) {
  init_base(&ops);
}

Any new_array_iter(Array* array, bool reverse) {
  return new_object<ArrayIter>(array->value(), reverse);
}

bool array_iter_next(ArrayIter* iter, Any* out) {
  Array* array = to_array(iter->array);
  uint32_t size = array ? array->items.size : 0;
  if (iter->index != UINT32_MAX) ++iter->index;
  if (iter->index > size) {
    out->clear();
    return false;
  }
  uint32_t k = iter->reverse ? size - iter->index : iter->index - 1;
  *out = array->items.data[k];
  return true;
}

uint32_t array_iter_block_next(ArrayIter* iter, Any* out) {
  if (array_iter_next(iter, &out[1]))
    out[0] = iter->value();
  else
    out[0].clear();
  return 2;
}

uint32_t array_block_first(Array* array, Any* out) {
  Any iter = new_array_iter(array, false);
  return array_iter_block_next(static_cast<ArrayIter*>(iter.object), out);
}

}  // namespace kelo

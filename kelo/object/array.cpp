// The Array kind's operations.
#include "kelo/object/array.h"

#include "kelo/object/registration.h"

namespace kelo {

namespace {

// The vector detaches itself before the elements are released, so any code
// that runs meanwhile sees an empty array and nothing dangling.
void array_destroy(RefCountingBase* object) { static_cast<Array*>(object)->items.destroy(); }

void array_visit(RefCountingBase* object, int32_t delta) {
  const ValueVector& items = static_cast<Array*>(object)->items;
  for (uint32_t i = 0; i < items.size; ++i) visit_value(items.data[i], delta);
}

}  // namespace

const ClassOps Array::ops =
    plain_kind_ops<Array>(&reg::Array, TAG_ARRAY, array_destroy, array_visit);

Any new_array() { return new_object<Array>(); }

void array_push(Array* array, const Any& value) { array->items.push(value); }

}  // namespace kelo

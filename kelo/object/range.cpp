// The range kinds, their containment tests and op_range of the numbers and
// of String.
#include "kelo/object/range.h"

#include "kelo/lib/platform.h"
#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/iterator.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"

namespace kelo {

namespace {

// Builds ranges from checked or converted bounds, then answers containment and iteration from
// them. The op_range functions choose the kind by operand types, and the constructors store the
// bounds as values in the layout all four kinds share. That is why one destroy and one visit
// operation serve every kind, and the address of the ops table is what tells the kinds apart. Int
// ranges turn their bounds into a half-open 64-bit pair, float ranges test each end by its kind
// bit, and character ranges leave ordering to the engine's character-code library.
void range_destroy(RefCountingBase* object) {
  auto* range = static_cast<Range*>(object);
  range->left_bound.clear();
  range->right_bound.clear();
}

// The visit must reach each counted field once: the class and instance variables through
// visit_base, then the two bounds. A counted field added to a range kind needs its line here and
// in range_destroy, or the collector's counts no longer add up.
void range_visit(RefCountingBase* object, int32_t delta) {
  auto* range = static_cast<Range*>(object);
  range->visit_base(delta);
  visit_value(range->left_bound, delta);
  visit_value(range->right_bound, delta);
}

// Exactly one character of the character-code library, with no byte left
// over (so a text with an embedded zero byte is refused too).
bool is_one_character(const Any& v) {
  return is_string(v) && is_single_character(string_chars(v), string_length(v));
}

const uint8_t* bytes_of(const Any& v) { return reinterpret_cast<const uint8_t*>(string_chars(v)); }
int32_t length_of(const Any& v) { return static_cast<int32_t>(string_length(v)); }

}  // namespace

const ClassOps Range::ops = plain_kind_ops<Range>(&reg::Range, 0, range_destroy, range_visit);
const ClassOps IntRange::ops =
    plain_kind_ops<IntRange>(&reg::IntRange, 0, range_destroy, range_visit);
const ClassOps FloatRange::ops =
    plain_kind_ops<FloatRange>(&reg::FloatRange, 0, range_destroy, range_visit);
const ClassOps ChRange::ops = plain_kind_ops<ChRange>(&reg::ChRange, 0, range_destroy, range_visit);

IntRange::IntRange(int32_t left, int32_t right, int32_t range_kind)
    : Range(make_int(left), make_int(right), range_kind, &ops) {}

FloatRange::FloatRange(float left, float right, int32_t range_kind)
    : Range(make_float(left), make_float(right), range_kind, &ops) {}

// The bounds are checked here rather than only in op_range, so that every
// ChRange, however it was made, holds two single characters or two empty
// texts: its iterator then always has a character the library can advance.
ChRange::ChRange() : Range(k_empty_string, k_empty_string, RANGE_CLOSED, &ops) {}

// The base starts with two empty texts, so an early return after the error still leaves a complete
// range. The bounds are replaced together, once both have passed; a good left bound is not kept
// beside a bad right one.
ChRange::ChRange(const Any& left, const Any& right)
    : Range(k_empty_string, k_empty_string, RANGE_CLOSED, &ops) {
  if (!is_one_character(left) || !is_one_character(right)) {
    set_runtime_error("KRE1023");
    return;
  }
  left_bound = left;
  right_bound = right;
}

namespace {

template <typename T>
T* range_of_kind(const Any& value) {
  // The tag is tested before object is read, since other tags may hold no pointer there. The match
  // on the ops address is exact: an IntRange is not found when T is FloatRange, nor the reverse.
  if (value.tag() != TAG_BASE || !value.object || value.object->ops != &T::ops) return nullptr;
  return static_cast<T*>(value.object);
}

}  // namespace

Range* as_range(const Any& value) {
  if (value.tag() != TAG_BASE || !value.object) return nullptr;
  const ClassOps* ops = value.object->ops;
  if (ops == &Range::ops || ops == &IntRange::ops || ops == &FloatRange::ops ||
      ops == &ChRange::ops)
    return static_cast<Range*>(value.object);
  return nullptr;
}
IntRange* as_int_range(const Any& value) { return range_of_kind<IntRange>(value); }
FloatRange* as_float_range(const Any& value) { return range_of_kind<FloatRange>(value); }
ChRange* as_ch_range(const Any& value) { return range_of_kind<ChRange>(value); }

// ---- IntRange ---------------------------------------------------------------

namespace {

int64_t int_bound(const Any& v) {
  if (v.is_int()) return v.i;
  if (v.is_float()) return float_to_int(v.f);
  return 0;
}

// An Int range can push a derived bound one past the Int maximum, to 2147483648. That is a power
// of two, so the Float holds it without rounding.
Any int_or_exact_float(int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) return make_int(static_cast<int32_t>(v));
  return make_float(static_cast<float>(v));
}

}  // namespace

// An excluded left end moves the start up by one. With bounds 1 and 5, kind 0 gives begin 1 and
// end 6, while kind 3 gives begin 2 and end 5, which leaves 2, 3 and 4. With both bounds 1 and
// kind 3, begin is 2 and end is 1, so nothing is contained.
int64_t int_range_begin(const Range* range) {
  int64_t left = int_bound(range->left_bound);
  return (range->kind & RANGE_LEFT_OPEN_BIT) ? left + 1 : left;
}

int64_t int_range_end(const Range* range) {
  // The sum is done in 64 bits; in 32 bits, adding one to a right bound of 2147483647 would
  // overflow.
  int64_t right = int_bound(range->right_bound);
  return (range->kind & RANGE_RIGHT_OPEN_BIT) ? right : right + 1;
}

Any int_range_begin_value(const Range* range) { return int_or_exact_float(int_range_begin(range)); }
Any int_range_end_value(const Range* range) { return int_or_exact_float(int_range_end(range)); }

Any int_range_each(const Range* range) {
  return new_int_range_iter(int_range_begin(range), int_range_end(range));
}

// ---- containment ----------------------------------------------------------------

namespace {

// The two float bound tests; every comparison with a NaN is false.
bool within_float_bounds(double v, double left, double right, int32_t kind) {
  bool left_ok = (kind & RANGE_LEFT_OPEN_BIT) ? v > left : v >= left;
  bool right_ok = (kind & RANGE_RIGHT_OPEN_BIT) ? v < right : v <= right;
  return left_ok && right_ok;
}

float float_bound(const Any& v) {
  if (v.is_float()) return v.f;
  if (v.is_int()) return static_cast<float>(v.i);
  // A bound that is neither Int nor Float becomes a NaN, which makes its test in
  // within_float_bounds fail, so such a range contains no number.
  return __builtin_nanf("");
}

}  // namespace

bool Range::contains_int_in_int_range(int32_t v, const Range* range) {
  return int_range_begin(range) <= v && v < int_range_end(range);
}

bool Range::contains_int_in_float_range(int32_t v, const Range* range) {
  // The Int is rounded to single precision just as op_range rounds an Int bound, so the two agree.
  // For example 16777217 becomes 16777216 and lies within a closed range ending at 16777216.0.
  return within_float_bounds(static_cast<float>(v), float_bound(range->left_bound),
                             float_bound(range->right_bound), range->kind);
}

// Membership follows the half-open pair, not the stored bounds: a closed range from 1 to 3 has end
// 4 and so holds 3.5, and with the left end open it begins at 2 and does not hold 1.5. Doubles
// represent both ends exactly, including 2147483648.
bool Range::contains_float_in_int_range(float v, const Range* range) {
  double d = v;
  return static_cast<double>(int_range_begin(range)) <= d &&
         d < static_cast<double>(int_range_end(range));
}

bool Range::contains_float_in_float_range(float v, const Range* range) {
  return within_float_bounds(v, float_bound(range->left_bound), float_bound(range->right_bound),
                             range->kind);
}

bool number_in_range(const Any& v, const Range* range) {
  // The qualified name reaches the table pointer in the object's header. Plain range->ops would
  // name the static table of Range, which hides that field, and neither test could then match.
  bool int_range = range->RefCountingBase::ops == &IntRange::ops;
  bool float_range = range->RefCountingBase::ops == &FloatRange::ops;
  if (v.is_int()) {
    if (int_range) return Range::contains_int_in_int_range(v.i, range);
    if (float_range) return Range::contains_int_in_float_range(v.i, range);
  } else if (v.is_float()) {
    if (int_range) return Range::contains_float_in_int_range(v.f, range);
    if (float_range) return Range::contains_float_in_float_range(v.f, range);
  }
  return false;
}

bool string_in_ch_range(const Any& text, const Range* range) {
  // All three values must be texts before their bytes are read; anything else is simply not
  // contained. The kind is not consulted, because a ChRange is built closed.
  if (!is_string(text) || !is_string(range->left_bound) || !is_string(range->right_bound))
    return false;
  ChCodeLib* lib = engine().ch_code;
  if (lib->ch_cmp(bytes_of(text), length_of(text), bytes_of(range->left_bound),
                  length_of(range->left_bound)) < 0)
    return false;
  return lib->ch_cmp(bytes_of(text), length_of(text), bytes_of(range->right_bound),
                     length_of(range->right_bound)) <= 0;
}

// ---- op_range -------------------------------------------------------------------

Any int_op_range_int(int32_t left, int32_t right, int32_t kind) {
  return new_object<IntRange>(left, right, kind);
}
Any int_op_range_float(int32_t left, float right, int32_t kind) {
  return new_object<FloatRange>(static_cast<float>(left), right, kind);
}
Any float_op_range_int(float left, int32_t right, int32_t kind) {
  return new_object<FloatRange>(left, static_cast<float>(right), kind);
}
Any float_op_range_float(float left, float right, int32_t kind) {
  return new_object<FloatRange>(left, right, kind);
}

// Both failures raise an error and still answer a range object, so the caller gets a ChRange on
// every path. The kind is compared whole here, not by its two bits: any value other than 0 is
// refused.
Any string_op_range(const Any& left, const Any& right, int32_t kind) {
  if (kind != RANGE_CLOSED) {
    set_runtime_error("KRE1025");
    return new_object<ChRange>();
  }
  // The constructor raises KRE1023 for a bound that is not one character.
  return new_object<ChRange>(left, right);
}

// ---- ChRange ----------------------------------------------------------------

Any ch_range_each(const Range* range) {
  return new_ch_range_iter(range->left_bound, range->right_bound);
}

}  // namespace kelo

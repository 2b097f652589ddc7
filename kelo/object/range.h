// Ranges: a pair of bounds with a kind that says which ends are open.
// Range holds any two values; IntRange, FloatRange and ChRange share its
// layout and differ in what their bounds hold.  The interpreter makes them
// through op_range of the left bound; they answer containment (op_in of the
// element) and IntRange and ChRange iterate.  All four kinds are collected.
#pragma once

#include <cstdint>

#include "kelo/object/object.h"

namespace kelo {

// Bit 0 set: the right bound is excluded; bit 1 set: the left bound is.
// The kind is stored as given; only these two bits are ever tested, so a
// kind of 7 behaves as RANGE_OPEN.
enum RangeKind : int32_t {
  RANGE_CLOSED = 0,
  RANGE_LEFT_CLOSED_RIGHT_OPEN = 1,
  RANGE_LEFT_OPEN_RIGHT_CLOSED = 2,
  RANGE_OPEN = 3,
};
constexpr int32_t RANGE_RIGHT_OPEN_BIT = 1;
constexpr int32_t RANGE_LEFT_OPEN_BIT = 2;

struct Range : Base {
  Any left_bound;   // counted
  Any right_bound;  // counted
  int32_t kind;

  static const ClassOps ops;
  Range(const Any& left, const Any& right, int32_t range_kind) : Range(left, right, range_kind, &ops) {}

  // Counted copies of the bounds.
  Any left() const { return left_bound; }
  Any right() const { return right_bound; }

  // Containment by the rules of op_in: an Int or Float element in an
  // IntRange (its derived half-open bounds) or in a FloatRange (each end
  // included or excluded by the kind).  Any comparison with a NaN is false.
  static bool contains_int_in_int_range(int32_t v, const Range* range);
  static bool contains_int_in_float_range(int32_t v, const Range* range);
  static bool contains_float_in_int_range(float v, const Range* range);
  static bool contains_float_in_float_range(float v, const Range* range);

 protected:
  Range(const Any& left, const Any& right, int32_t range_kind, const ClassOps* kind_ops)
      : left_bound(left), right_bound(right), kind(range_kind) {
    init_base(kind_ops);
  }
};

struct IntRange : Range {
  static const ClassOps ops;
  IntRange(int32_t left, int32_t right, int32_t range_kind = RANGE_CLOSED);
};

struct FloatRange : Range {
  static const ClassOps ops;
  FloatRange(float left, float right, int32_t range_kind = RANGE_CLOSED);
};

// A range of one-character strings, always closed.  The constructor checks
// its bounds: a bound that is not exactly one character raises KRE1023 and
// the range is made with two empty bounds, which contains and yields
// nothing.
struct ChRange : Range {
  static const ClassOps ops;
  ChRange(const Any& left, const Any& right);
  // The range with two empty bounds that failed constructions answer.
  ChRange();
};

// The range object a value holds when it is one of the four kinds (or a
// given one of them), else null.
Range* as_range(const Any& value);
IntRange* as_int_range(const Any& value);
FloatRange* as_float_range(const Any& value);
ChRange* as_ch_range(const Any& value);

// ---- IntRange ---------------------------------------------------------------

// The derived half-open bounds: iteration yields begin, begin + 1, ...,
// end - 1.  They are 64-bit so that a range reaching either Int limit
// keeps its last element (a closed range to 2147483647 ends at 2^31).
int64_t int_range_begin(const Range* range);
int64_t int_range_end(const Range* range);
// The script methods begin and end: an Int, or the exact Float when the
// bound lies outside the Int range (only at the Int limits).
Any int_range_begin_value(const Range* range);
Any int_range_end_value(const Range* range);
// each: a new IntRangeIter from begin to end.
Any int_range_each(const Range* range);
// The script method kind of every range.
inline Any range_kind_value(const Range* range) { return make_int(range->kind); }

// ---- op_range ---------------------------------------------------------------

// op_range of Int and Float, keyed by the class of the right bound.  An Int
// converted to Float takes the nearest single-precision value.
Any int_op_range_int(int32_t left, int32_t right, int32_t kind);
Any int_op_range_float(int32_t left, float right, int32_t kind);
Any float_op_range_int(float left, int32_t right, int32_t kind);
Any float_op_range_float(float left, float right, int32_t kind);
// op_range of String, keyed String: a ChRange of the two one-character
// texts.  A kind other than 0 raises KRE1025, a bound that is not one
// character KRE1023; after either the range has two empty bounds.
Any string_op_range(const Any& left, const Any& right, int32_t kind);

// ---- op_in --------------------------------------------------------------------

// String in ChRange: left <= text <= right by the character-code library's
// comparison.
bool string_in_ch_range(const Any& text, const Range* range);
// op_in of a number in any Int or Float range; false for other values.
bool number_in_range(const Any& v, const Range* range);

// ---- ChRange ----------------------------------------------------------------

// each: a new ChRangeIter over the two bounds.
Any ch_range_each(const Range* range);

}  // namespace kelo

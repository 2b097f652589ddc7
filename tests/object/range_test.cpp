/*
 * Checks how ranges are built, what they contain and what they yield when iterated. Bounds and a
 * kind go through the op_range functions or a constructor, and the resulting object is then
 * inspected, asked about single elements, or drained through a block cursor into a plain vector.
 * Failures are read from the engine's pending exception, which a test takes before it provokes the
 * next one. The engine is shared state too: one test swaps its character-code library and has to
 * put it back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kelo/lib/platform.h"
#include "kelo/object/class.h"
#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/iterator.h"
#include "kelo/object/range.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/vm/machine.h"
#include "tests/object/engine_fixture.h"

namespace kelo {
namespace {

// The helpers turn engine values into standard C++ ones, so that the tests can compare whole
// sequences and error codes with EXPECT_EQ.
class RangeTest : public test::EngineTest {
 protected:
  // Every Int the range's iterator yields, through the protocol's steps.
  static std::vector<int64_t> ints_of(const Any& range) {
    // The cursor must be opened before it is stepped, and stepped before its value is read. A
    // range that does not open gives an empty vector. The value is read as an Int without a check,
    // so this is for Int ranges alone.
    std::vector<int64_t> out;
    BlockCursor1 cursor;
    if (cursor.open(range))
      while (cursor.step()) out.push_back(cursor.value().i);
    return out;
  }
  // Works like ints_of for ranges that yield strings, but keeps at most 100 texts. An iterator
  // that never ended would then fail a comparison instead of hanging the test.
  static std::vector<std::string> texts_of(const Any& range) {
    std::vector<std::string> out;
    BlockCursor1 cursor;
    if (cursor.open(range))
      while (cursor.step() && out.size() < 100)
        out.emplace_back(string_chars(cursor.value()), string_length(cursor.value()));
    return out;
  }
  static Range* range(const Any& v) { return as_range(v); }
  // Reads the code and leaves the error pending, so callers take the exception themselves. The
  // null check is needed because a std::string must not be built from a null pointer.
  static std::string pending_code() {
    const char* code = pending_error_code();
    return code ? code : "";
  }
};

// Bounds, derived bounds and iteration of IntRange, including the ranges
// that reach the Int limits, whose end lies one past INT_MAX.
TEST_F(RangeTest, IntRangeBoundsAndIteration) {
  // begin is the first Int inside and end is one past the last. An open left side adds 1 to left,
  // and a closed right side adds 1 to right, so 1 and 3 open on the left and closed on the right
  // give 2 and 4.
  struct Case {
    int32_t left, right, kind;
    // 64 bits wide, because the end of a closed range up to INT_MAX is 2147483648, which an
    // int32_t cannot hold.
    int64_t begin, end;
    std::vector<int64_t> yields;
  };
  // A range is empty when begin is not below end. Bounds are not swapped or adjusted: 5 to 1
  // closed keeps 5 and 2, and 0 to 0 open gives 1 and 0.
  const Case cases[] = {
      {1, 3, RANGE_CLOSED, 1, 4, {1, 2, 3}},
      {1, 3, RANGE_OPEN, 2, 3, {2}},
      {1, 3, RANGE_LEFT_CLOSED_RIGHT_OPEN, 1, 3, {1, 2}},
      {1, 3, RANGE_LEFT_OPEN_RIGHT_CLOSED, 2, 4, {2, 3}},
      {2, 2, RANGE_LEFT_CLOSED_RIGHT_OPEN, 2, 2, {}},
      {0, 0, RANGE_CLOSED, 0, 1, {0}},
      {0, 0, RANGE_OPEN, 1, 0, {}},
      {5, 1, RANGE_CLOSED, 5, 2, {}},
      {1, 4, 7, 2, 4, {2, 3}},  // only bits 0 and 1 count
      {INT_MAX - 1, INT_MAX, RANGE_CLOSED, INT_MAX - 1, int64_t{INT_MAX} + 1, {INT_MAX - 1, INT_MAX}},
      {INT_MAX, INT_MAX, RANGE_LEFT_OPEN_RIGHT_CLOSED, int64_t{INT_MAX} + 1, int64_t{INT_MAX} + 1, {}},
      {INT_MIN, INT_MIN + 1, RANGE_CLOSED, INT_MIN, int64_t{INT_MIN} + 2, {INT_MIN, INT_MIN + 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + " " + std::to_string(c.right) + " kind " +
                 std::to_string(c.kind));
    Any r = int_op_range_int(c.left, c.right, c.kind);
    // Stops here if the class is wrong, since the lines below treat the object as a range.
    ASSERT_TRUE(is_instance(r, builtin_class(&reg::IntRange)));
    EXPECT_EQ(range(r)->left().i, c.left);
    EXPECT_EQ(range(r)->right().i, c.right);
    // The kind is kept as given: 7 reads back as 7 although the derived bounds use just its two
    // lowest bits.
    EXPECT_EQ(range_kind_value(range(r)).i, c.kind);
    EXPECT_EQ(int_range_begin(range(r)), c.begin);
    EXPECT_EQ(int_range_end(range(r)), c.end);
    EXPECT_EQ(ints_of(r), c.yields);
  }
  // The script end of a closed range to INT_MAX cannot be an Int: it is the
  // exact Float 2^31, not a wrapped INT_MIN.
  Any top = int_op_range_int(0, INT_MAX, RANGE_CLOSED);
  Any end = int_range_end_value(range(top));
  ASSERT_TRUE(end.is_float());
  EXPECT_EQ(end.f, 2147483648.0f);
  // The begin of the same range fits and stays an Int, so the two script bounds can differ in
  // type.
  EXPECT_EQ(int_range_begin_value(range(top)).i, 0);
}

TEST_F(RangeTest, NumbersInRanges) {
  const float nan = std::nanf("");
  struct Case {
    Any element;
    Any range;
    bool in;
  };
  // An IntRange tests a Float against its derived bounds: 3.5 is in 0 to 3 closed because it is
  // below the end 4, and 0.5 is not in 0 to 3 open because the begin is 1. NaN is in no range, as
  // element or as bound. 16777217 has no exact Float and rounds to 16777216, so it counts as
  // inside. With kind 7 a FloatRange leaves out its right bound, while an IntRange includes it.
  const Case cases[] = {
      {make_int(3), int_op_range_int(1, 3, RANGE_CLOSED), true},
      {make_int(3), int_op_range_int(1, 3, RANGE_LEFT_CLOSED_RIGHT_OPEN), false},
      {make_int(1), int_op_range_int(1, 3, RANGE_LEFT_OPEN_RIGHT_CLOSED), false},
      {make_int(0), int_op_range_int(1, 3, RANGE_CLOSED), false},
      {make_int(INT_MAX), int_op_range_int(0, INT_MAX, RANGE_CLOSED), true},
      {make_int(INT_MIN), int_op_range_int(INT_MIN, 0, RANGE_CLOSED), true},
      {make_float(3.5f), int_op_range_int(0, 3, RANGE_CLOSED), true},
      {make_float(0.5f), int_op_range_int(0, 3, RANGE_OPEN), false},
      {make_float(4.0f), int_op_range_int(0, 3, RANGE_CLOSED), false},
      {make_float(nan), int_op_range_int(0, 3, RANGE_CLOSED), false},
      {make_int(1), float_op_range_float(1.0f, 2.0f, RANGE_LEFT_OPEN_RIGHT_CLOSED), false},
      {make_int(2), float_op_range_float(1.0f, 2.0f, RANGE_LEFT_OPEN_RIGHT_CLOSED), true},
      {make_float(2.0f), float_op_range_float(1.0f, 2.0f, 7), false},
      {make_float(1.5f), float_op_range_float(1.0f, 2.0f, 7), true},
      {make_float(1.0f), float_op_range_float(1.0f, 2.0f, RANGE_CLOSED), true},
      {make_float(nan), float_op_range_float(1.0f, 2.0f, RANGE_CLOSED), false},
      {make_float(1.5f), float_op_range_float(nan, 2.0f, RANGE_CLOSED), false},
      {make_int(16777217), int_op_range_float(16777216, 16777216.0f, RANGE_CLOSED), true},
      {make_string_cstr("1"), int_op_range_int(0, 3, RANGE_CLOSED), false},
  };
  int row = 0;
  for (const Case& c : cases) {
    // The rows have no names, so the row number is what identifies a failing one.
    SCOPED_TRACE(row++);
    EXPECT_EQ(number_in_range(c.element, range(c.range)), c.in);
  }
}

// Which class op_range makes for each pair, and what its bounds become.
TEST_F(RangeTest, OpRangeOfNumbers) {
  // One Float operand is enough to make a FloatRange, and the Int operand is then stored as a
  // Float. Two Ints make an IntRange.
  Any ii = int_op_range_int(1, 2, 7);
  Any i_f = int_op_range_float(1, 2.5f, RANGE_CLOSED);
  Any fi = float_op_range_int(0.5f, 3, RANGE_OPEN);
  Any ff = float_op_range_float(0.5f, 1.5f, RANGE_CLOSED);
  EXPECT_TRUE(is_instance(ii, builtin_class(&reg::IntRange)));
  EXPECT_EQ(range(ii)->kind, 7);
  for (const Any* r : {&i_f, &fi, &ff}) {
    EXPECT_TRUE(is_instance(*r, builtin_class(&reg::FloatRange)));
    EXPECT_TRUE(is_instance(*r, builtin_class(&reg::Range)));
    EXPECT_TRUE(range(*r)->left().is_float());
    EXPECT_TRUE(range(*r)->right().is_float());
  }
  EXPECT_EQ(range(i_f)->left().f, 1.0f);
  EXPECT_EQ(range(fi)->right().f, 3.0f);
  EXPECT_EQ(range(fi)->kind, RANGE_OPEN);
  // Range holds any two values and is the parent of the others.
  Any plain = new_object<Range>(make_string_cstr("x"), k_null, 2);
  EXPECT_EQ(std::string(string_chars(range(plain)->left())), "x");
  EXPECT_TRUE(range(plain)->right().is_null());
  // The element is a number but the range is neither an IntRange nor a FloatRange, so the answer
  // is false and its string and null bounds do no harm.
  EXPECT_FALSE(number_in_range(make_int(1), range(plain)));
}

TEST_F(RangeTest, StringOpRangeAndCharacterContainment) {
  // Characters are compared by code, with both ends included: "A" lies below "a", and "{" comes
  // directly after "z".
  Any az = string_op_range(make_string_cstr("a"), make_string_cstr("z"), RANGE_CLOSED);
  EXPECT_FALSE(has_pending_exception());
  ASSERT_TRUE(is_instance(az, builtin_class(&reg::ChRange)));
  for (const char* in : {"m", "a", "z"}) EXPECT_TRUE(string_in_ch_range(make_string_cstr(in), range(az))) << in;
  for (const char* out : {"A", "", "{"}) EXPECT_FALSE(string_in_ch_range(make_string_cstr(out), range(az))) << out;

  struct Failure {
    const char* left;
    const char* right;
    int32_t kind;
    const char* code;
  };
  // Two rules are checked: the kind must be closed (KRE1025), and each bound must be exactly one
  // whole character (KRE1023). In the first row both bounds are good and the kind alone fails.
  const Failure failures[] = {
      {"a", "z", RANGE_LEFT_CLOSED_RIGHT_OPEN, "KRE1025"},
      {"ab", "z", RANGE_CLOSED, "KRE1023"},
      {"a", "", RANGE_CLOSED, "KRE1023"},
      {"a", "\xE3\x81", RANGE_CLOSED, "KRE1023"},  // an incomplete character
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.left + std::string("..") + f.right);
    Any r = string_op_range(make_string_cstr(f.left), make_string_cstr(f.right), f.kind);
    // The code is read first and the exception taken after it, so that the next row starts with
    // nothing pending.
    EXPECT_EQ(pending_code(), f.code);
    take_pending_exception();
    // A refused range is still a ChRange object, not null. Both of its bounds are emptied, even
    // when just one was bad, so iterating it yields nothing.
    ASSERT_NE(as_ch_range(r), nullptr);
    EXPECT_EQ(string_length(range(r)->left()), 0u);
    EXPECT_EQ(string_length(range(r)->right()), 0u);
    EXPECT_TRUE(texts_of(r).empty());
  }
  // A multi-byte character counts as one.
  Any kana = string_op_range(make_string_cstr("\xE3\x81\x82"), make_string_cstr("\xE3\x81\x84"),
                             RANGE_CLOSED);
  EXPECT_FALSE(has_pending_exception());
  EXPECT_TRUE(string_in_ch_range(make_string_cstr("\xE3\x81\x83"), range(kana)));
  // Stepping goes from character to character, not byte to byte: the three-byte codes ending in
  // 82, 83 and 84 come out whole.
  EXPECT_EQ(texts_of(kana),
            (std::vector<std::string>{"\xE3\x81\x82", "\xE3\x81\x83", "\xE3\x81\x84"}));
}

// The constructor itself checks the bounds (not only op_range), so no
// ChRange holds a text its iterator could never step past.
TEST_F(RangeTest, ChRangeConstructorChecksItsBounds) {
  Any bad = new_object<ChRange>(make_string_cstr("abcd"), make_string_cstr("z"));
  EXPECT_EQ(pending_code(), "KRE1023");
  take_pending_exception();
  EXPECT_TRUE(texts_of(bad).empty());
  // A bound that is not a string is refused with the same code as one of the wrong length.
  Any number = new_object<ChRange>(make_int(1), make_string_cstr("z"));
  EXPECT_EQ(pending_code(), "KRE1023");
  take_pending_exception();

  Any ac = new_object<ChRange>(make_string_cstr("a"), make_string_cstr("c"));
  EXPECT_FALSE(has_pending_exception());
  EXPECT_EQ(texts_of(ac), (std::vector<std::string>{"a", "b", "c"}));
  // The constructor takes no kind; a ChRange made this way is closed.
  EXPECT_EQ(range(ac)->kind, RANGE_CLOSED);
  // Reversed bounds make an empty range, as they do for IntRange.
  Any reversed = new_object<ChRange>(make_string_cstr("c"), make_string_cstr("a"));
  EXPECT_TRUE(texts_of(reversed).empty());
}

// A character-code library whose increment cannot move a code forward.
class StuckChCodeLib : public UTF8ChCodeLib {
 public:
  // Hands back the code it was given, so the next character equals the current one. The copy is
  // limited to cap, so it does not write past out.
  int32_t ch_inc(const uint8_t* code, int32_t len, uint8_t* out, int32_t cap) override {
    int32_t n = len < cap ? len : cap;
    std::memcpy(out, code, static_cast<size_t>(n));
    return n;
  }
};

TEST_F(RangeTest, ChRangeIterationEndsWhenTheCodeCannotAdvance) {
  StuckChCodeLib stuck;
  // The replacement is a local object, so the saved library must be back before the test returns,
  // or the engine would keep a dangling pointer. That is why the check in between is an EXPECT,
  // which carries on after a failure, and not an ASSERT.
  ChCodeLib* saved = engine().ch_code;
  engine().ch_code = &stuck;
  Any ac = new_object<ChRange>(make_string_cstr("a"), make_string_cstr("c"));
  // The first character is yielded once and the iteration then ends. An iterator that kept
  // repeating it would fill texts_of up to its limit of 100 and fail here.
  EXPECT_EQ(texts_of(ac), (std::vector<std::string>{"a"}));
  engine().ch_code = saved;
}

// A script class deriving from a range kind has no constructor of its own:
// s_new refuses it instead of making a plain object that the range's
// native methods would read past.
TEST_F(RangeTest, ScriptSubclassOfARangeIsNotMadePlain) {
  // The base Range is tested along with its three derived kinds, each with a fresh script class.
  for (ClassRegistration* kind : {&reg::Range, &reg::IntRange, &reg::FloatRange, &reg::ChRange}) {
    SCOPED_TRACE(kind->name);
    Any derived = new_script_class();
    Class* d = static_cast<Class*>(derived.object);
    d->inherit_unchecked(builtin_class(kind));
    // Creation fails in two visible ways: the result is undefined, and KRE1013, the error for a
    // class without a registered constructor, is pending. It is taken afterwards so that the next
    // kind is judged by its own error.
    Any made = d->s_new(current_vm());
    EXPECT_TRUE(made.is_undefined());
    EXPECT_EQ(pending_code(), "KRE1013");
    take_pending_exception();
  }
}

}  // namespace
}  // namespace kelo

// %-formatting: the directive grammar and argument choice, the conversions,
// the mends for wide numbers and for values without a number, and the
// direct text forms of Int and Float checked against snprintf.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kelo/object/format.h"
#include "kelo/object/string.h"
#include "tests/object/memory_fixture.h"

namespace kelo {
namespace {

// Strings made without an engine: inline below 4 bytes, else constant
// characters over the literal.
Any str(const char* s) {
  // The length is taken without the terminator, so "" becomes an inline string of length 0, which
  // the empty-name case "%()s" relies on.
  uint32_t n = static_cast<uint32_t>(std::strlen(s));
  // The pointer form keeps the byte length above the low 6 tag bits: "open" has 4 bytes, so its
  // type word is (4 << 6), which is 256, plus the tag. The value points at s, so s must outlive
  // it; the tests pass string literals.
  return n < 4 ? make_small_string(s, n) : make_ptr((n << 6) | TAG_CONST_STRING, s);
}

class FormatTest : public test::MemoryTest {
 protected:
  // ordered values, then name and value pairs
  std::string format(const std::string& tmpl, std::vector<Any> ordered = {},
                     std::vector<Any> named = {}) {
    // args only points into the two vectors, which are by-value parameters and so live until
    // format returns. named is a flat list, hence the halved count: {"0", 42} has two elements and
    // makes one pair.
    FormatArgs args;
    args.ordered = ordered.data();
    args.ordered_count = static_cast<uint32_t>(ordered.size());
    args.named = named.data();
    args.named_count = static_cast<uint32_t>(named.size() / 2);
    Bytes out;
    format_into(out, tmpl.data(), static_cast<uint32_t>(tmpl.size()), args);
    return std::string(out.data(), out.size());
  }
  // The text is copied by its size, since nothing here relies on Bytes ending in a zero.
  static std::string int_text(int32_t v) {
    Bytes out;
    append_int_text(out, v);
    return std::string(out.data(), out.size());
  }
  static std::string float_text(float v) {
    Bytes out;
    append_float_text(out, v);
    return std::string(out.data(), out.size());
  }
};

// named alternates name and value, so it must hold an even number of elements.
struct Case {
  const char* tmpl;
  std::vector<Any> ordered;
  std::vector<Any> named;
  const char* expected;
};

// The nth plain directive, counted from 0, takes ordered[n], then the pair named by n in decimal,
// then undefined. In "%s %s" with one ordered value, the second directive has n = 1 and finds the
// pair "1". A number in parentheses counts from 1 instead, and its fallback is the pair with the
// name as written.
TEST_F(FormatTest, DirectivesPickTheirArguments) {
  // Name digits are summed without a check for letters: "1a" gives 1 * 10 + ('a' - '0') = 10 + 49
  // = 59. That lies past the single ordered value, so the pair "1a" is used.
  const Case cases[] = {
      {"%d", {}, {str("0"), make_int(42)}, "42"},  // a plain directive falls back to "0"
      {"%(1)s-%(2)s", {str("a"), str("b")}, {}, "a-b"},
      {"%(name)s", {}, {str("name"), str("x")}, "x"},
      {"%s %s", {str("a")}, {str("1"), str("b")}, "a b"},
      {"%(x)s %s", {str("a")}, {str("x"), str("X")}, "X a"},  // names do not count
      {"%(0)s", {str("a")}, {str("0"), str("z")}, "z"},        // positions start at 1
      {"%(3)s", {str("a"), str("b")}, {str("3"), str("c")}, "c"},
      {"%(1a)s", {str("a")}, {str("1a"), str("q")}, "q"},  // "1a" reads as 59
      {"%(01)s", {str("a")}, {}, "a"},
      {"%(a)s%(a)s", {}, {str("a"), str("ab")}, "abab"},
      {"%(x", {}, {str("x"), str("open")}, "open"},
      {"%()s", {}, {str(""), str("e")}, "e"},
      {"%s", {}, {}, "undefined"},
      {"%(missing)s|%s", {}, {}, "undefined|undefined"},
  };
  for (const Case& c : cases) EXPECT_EQ(format(c.tmpl, c.ordered, c.named), c.expected) << c.tmpl;
}

// A directive that reaches no known conversion letter still uses up its argument and writes it in
// plain text form; the template then continues at the character that stopped it. So "%ld" with 5
// gives "5" followed by the literal "ld".
TEST_F(FormatTest, DirectiveGrammar) {
  // A directive holds at most 20 characters before its letter. Of 25 zeros, 20 are taken, 7 is
  // written, and the other five zeros and the "d" follow as literal text. With 19 zeros the point
  // is the 20th character, which leaves "5f" to follow 1.5.
  const Case cases[] = {
      {"100%%", {}, {}, "100%"},
      {"%%d", {make_int(1)}, {}, "%d"},
      {"50%", {}, {}, "50"},  // a lone "%" at the end is dropped
      {"%", {}, {}, ""},
      {"%5.2f", {make_float(3.14159f)}, {}, " 3.14"},
      {"%-4d|", {make_int(7)}, {}, "7   |"},
      {"%05x", {make_int(255)}, {}, "000ff"},
      {"%+d % d", {make_int(5), make_int(5)}, {}, "+5  5"},
      {"%#x %X %i %.3d", {make_int(255), make_int(255), make_int(-3), make_int(7)}, {},
       "0xff FF -3 007"},
      {"%e %G", {make_float(12345.678f), make_float(1e-10f)}, {}, "1.234568e+04 1E-10"},
      {"%8s|", {str("ab")}, {}, "ab|"},  // the width of s is ignored
      {"%q", {str("a")}, {}, "aq"},      // an unknown letter is literal text
      {"%ld", {make_int(5)}, {}, "5ld"},
      {"%d%s", {make_int(1), str("b")}, {}, "1b"},
      {"%d-%5", {make_int(1), make_int(2)}, {}, "1-2"},  // ends inside a directive
      {"a%-", {make_int(1)}, {}, "a1"},
      {"%0000000000000000000000000d", {make_int(7)}, {}, "700000d"},  // 25 zeros
      {"%0000000000000000000.5f", {make_float(1.5f)}, {}, "1.55f"},  // 19 zeros and the point
      {"%s", {str("%d")}, {}, "%d"},  // values are not formatted again
      {"é%sü", {str("→")}, {}, "é→ü"},
  };
  for (const Case& c : cases) EXPECT_EQ(format(c.tmpl, c.ordered, c.named), c.expected) << c.tmpl;
}

// Floats are cut toward zero for %d. NaN and anything outside the int32 range give INT_MIN
// whatever the sign, so 1e10 and -1e10 print alike.
TEST_F(FormatTest, ConversionsOfValues) {
  // 2147483520 is 2^31 - 128, the largest float below 2^31, and so the last one that must still
  // convert exactly.
  const Case cases[] = {
      {"%s %s %s %s", {k_null, k_undefined, make_bool(false), make_bool(true)}, {},
       "null undefined false true"},
      {"%s %s %s", {make_int(-5), make_float(0.1f), make_float(1e20f)}, {}, "-5 0.1 1e+20"},
      {"%d %d %d", {make_float(2.9f), make_float(-2.9f), make_float(NAN)}, {}, "2 -2 -2147483648"},
      {"%d %d", {make_float(1e10f), make_float(-1e10f)}, {}, "-2147483648 -2147483648"},
      {"%d %d", {make_float(NAN), make_float(INFINITY)}, {}, "-2147483648 -2147483648"},
      {"%d %d", {make_float(-2.9f), make_float(2147483520.0f)}, {}, "-2 2147483520"},
      {"%g %.1f", {make_int(3), make_int(-2)}, {}, "3 -2.0"},
      {"%d %.1f %d", {str("12"), str("1.5"), str("1a")}, {}, "12 1.5 59"},
      // No number in the constants: they print 0 and nothing is raised.
      {"%d %d %x %d", {k_undefined, make_bool(true), k_null, make_bool(false)}, {}, "0 0 0 0"},
      {"%f %g", {make_bool(false), k_undefined}, {}, "0.000000 0"},
      {"%d", {}, {}, "0"},  // a missing argument is undefined
  };
  for (const Case& c : cases) EXPECT_EQ(format(c.tmpl, c.ordered, c.named), c.expected) << c.tmpl;
}

// Other values reach the seam; without a hook they write nothing and are 0.
TEST_F(FormatTest, OtherValuesGoThroughTheSeam) {
  Any other(TAG_IMMEDIATE, 9);
  // The hooks are global, so they are put back at the end for the tests that run later. The checks
  // in between are EXPECT, which does not return early and skip that.
  FormatConversions saved = g_format_conversions;
  g_format_conversions = FormatConversions{};
  EXPECT_EQ(format("[%s|%d|%.1f]", {other, other, other}), "[|0|0.0]");

  g_format_conversions.append_text = [](Bytes& out, const Any& v) {
    out.append("<", 1);
    append_int_text(out, static_cast<int32_t>(v.bits));
    out.append(">", 1);
  };
  // Each hook gives a different result, so the output shows which one ran: the bits are 9, so %s
  // gives <9>, %d gives 18 and %.1f gives 0.5. The Int at the end has to print as 1, without the
  // angle brackets of append_text.
  g_format_conversions.to_int = [](const Any& v) { return static_cast<int32_t>(v.bits) * 2; };
  g_format_conversions.to_float = [](const Any&) { return 0.5; };
  EXPECT_EQ(format("[%s|%d|%.1f|%s]", {other, other, other, make_int(1)}), "[<9>|18|0.5|1]");
  g_format_conversions = saved;
}

// Fields wider than the 255-byte buffer are printed whole; widths and
// precisions beyond the limit are lowered to it, whatever their digits.
TEST_F(FormatTest, WideNumbersArePrintedWhole) {
  // snprintf returns the full length even when it cuts the text, so the buffer must exceed every
  // result or the string would read past it. The longest here is "%65000.65000e": 2 characters for
  // "1.", 65000 digits and 4 for "e+00", 65006 in all.
  auto snprintf_text = [](const char* fmt, auto value) {
    std::vector<char> buffer(70000);
    int n = std::snprintf(buffer.data(), buffer.size(), fmt, value);
    return std::string(buffer.data(), static_cast<size_t>(n));
  };
  EXPECT_EQ(format("%300d", {make_int(42)}), snprintf_text("%300d", 42));
  EXPECT_EQ(format("%-300d|", {make_int(-1)}), snprintf_text("%-300d|", -1));
  EXPECT_EQ(format("%.300f", {make_float(1.0f)}), snprintf_text("%.300f", 1.0));
  // 254 characters and the terminating zero fill 255 bytes; the next width, 255, no longer fits
  // and takes the other path.
  EXPECT_EQ(format("%0254x", {make_int(1)}).size(), 254u);  // just fits the buffer
  EXPECT_EQ(format("%0255x", {make_int(1)}), snprintf_text("%0255x", 1));

  // 65000 is the limit itself, so the same text is expected for the exact width, for one above it
  // and for 19 nines, which would overflow a 32-bit sum.
  const std::string limited = snprintf_text("%65000d", 7);
  EXPECT_EQ(format("%65000d", {make_int(7)}), limited);
  EXPECT_EQ(format("%65001d", {make_int(7)}), limited);
  EXPECT_EQ(format("%9999999999999999999d", {make_int(7)}), limited);
  EXPECT_EQ(format("%-0099999.2f|", {make_float(1.0f)}), snprintf_text("%-065000.2f|", 1.0));
  // Leading zeros do not count toward the limit: the precision reads as 70000 and is lowered to
  // 65000.
  EXPECT_EQ(format("%.0000070000d", {make_int(7)}), snprintf_text("%.65000d", 7));
  EXPECT_EQ(format("%99999.99999e", {make_float(1.0f)}), snprintf_text("%65000.65000e", 1.0));
}

// parse starts after the "%" and returns the index of the first character it did not consume. The
// conversion letter is consumed but kept out of the buffer: "-08.3fx" stores five characters and
// returns 6. The 0 there is a flag, so the width is 8.
TEST_F(FormatTest, SpecifierKeepsTheDirectiveAsWritten) {
  struct ParseCase {
    const char* text;
    const char* buffer;
    char conversion;
    uint32_t width, precision, next;
  } cases[] = {
      {"-08.3fx", "-08.3", 'f', 8, 3, 6},
      {"+ #12G", "+ #12", 'G', 12, 0, 6},
      {"5", "5", 0, 5, 0, 1},
      {".", ".", 0, 0, 0, 1},
      {"3q", "3", 0, 3, 0, 1},  // q is not consumed
      {"12345678901234567890123d", "12345678901234567890", 0, FORMAT_FIELD_LIMIT + 1, 0, 20},
  };
  // In the 23-digit case the buffer stops at 20 characters and the letter is never reached, so
  // conversion stays 0. The width stays at one above the limit, which still marks it as too wide
  // without overflowing.
  for (const ParseCase& c : cases) {
    FormatSpecifier directive;
    directive.clear();
    uint32_t end = static_cast<uint32_t>(std::strlen(c.text));
    EXPECT_EQ(directive.parse(c.text, 0, end), c.next) << c.text;
    EXPECT_STREQ(directive.buffer, c.buffer) << c.text;
    EXPECT_EQ(directive.count, std::strlen(c.buffer)) << c.text;
    EXPECT_EQ(directive.conversion, static_cast<uint8_t>(c.conversion)) << c.text;
    EXPECT_EQ(directive.width, c.width) << c.text;
    EXPECT_EQ(directive.precision, c.precision) << c.text;
  }
}

TEST_F(FormatTest, IntTextMatchesSnprintf) {
  // ASSERT_EQ returns from the lambda only, so the loops below go on after a mismatch.
  auto check = [](int32_t v) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%d", v);
    ASSERT_EQ(int_text(v), expected);
  };
  // The values sit where the digit count or the sign changes. INT_MIN matters most, as its
  // negation does not fit in int32_t.
  for (int32_t v : {0, 1, -1, 9, 10, -10, 99, 100, 123456789, INT_MAX, INT_MIN, INT_MIN + 1})
    check(v);
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937 random(12345);
  for (int i = 0; i < 100000; ++i) check(static_cast<int32_t>(random()));
}

TEST_F(FormatTest, FloatTextMatchesSnprintf) {
  auto check = [](float v) {
    char expected[32];
    // A float converts to double exactly, so snprintf rounds the same value.
    std::snprintf(expected, sizeof expected, "%g", static_cast<double>(v));
    ASSERT_EQ(float_text(v), expected) << std::hexfloat << v;
  };
  // %g keeps six significant digits and turns to exponent form below 1e-4 and from 1e6 up. The
  // samples crowd those borders: 999999.5f rounds up into "1e+06", while 1e-4f, stored slightly
  // below 1e-4, rounds back to "0.0001".
  const float samples[] = {
      0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 0.5f, 1e-5f, 1e-4f, 1.5e-4f, 9.99999e-5f, 1e20f, -1e20f,
      123456789.0f, 123456.0f, 999999.0f, 999999.5f, 1000000.0f, 100000.5f, 1234565.0f,
      1234575.0f, 0.3f, 2.5f, 3.14159265f, 1.0f / 3.0f, 65536.0f, 16777216.0f, FLT_MAX,
      -FLT_MAX, FLT_MIN, FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_EPSILON, INFINITY, -INFINITY, NAN,
      -NAN,
  };
  for (float v : samples) check(v);
  // Every 65521st bit pattern (all exponents and signs), then random ones.
  for (uint64_t raw = 0; raw <= 0xFFFFFFFFu; raw += 65521) {
    // raw is 64 bits wide because a 32-bit counter could never pass 0xFFFFFFFF and the loop would
    // not end.
    uint32_t bits = static_cast<uint32_t>(raw);
    float v;
    std::memcpy(&v, &bits, 4);
    check(v);
  }
  std::mt19937 random(54321);
  for (int i = 0; i < 100000; ++i) {
    uint32_t bits = static_cast<uint32_t>(random());
    float v;
    std::memcpy(&v, &bits, 4);
    check(v);
  }
  // Ties and carries: whole numbers with seven digits and halves above 10^5.
  for (int32_t n = 1000000; n < 1100000; ++n) check(static_cast<float>(n));
  // These sums are exact in a float and lie halfway between two six-digit results, so they test
  // rounding to even: 100000.5 gives 100000 and 100001.5 gives 100002.
  for (int32_t n = 100000; n < 200000; ++n) check(static_cast<float>(n) + 0.5f);
}

TEST_F(FormatTest, BytesGrowAndGiveBack) {
  Bytes out;
  std::string expected;
  // The loop writes 8890 bytes in small pieces, enough to make the buffer grow repeatedly if it
  // starts small.
  for (int i = 0; i < 2000; ++i) {
    append_int_text(out, i);
    out.push(',');
    expected += std::to_string(i) + ",";
  }
  // reserve_more gives room for writing but does not change the size; commit then counts the bytes
  // written. The pointer is fetched after the last append, since growth may move the buffer.
  char* tail = out.reserve_more(4);
  std::memcpy(tail, "end!", 4);
  out.commit(4);
  expected += "end!";
  EXPECT_EQ(std::string(out.data(), out.size()), expected);
  // clear drops the content and keeps the memory for reuse, while release gives the memory back.
  out.clear();
  EXPECT_TRUE(out.empty());
  EXPECT_GE(out.capacity(), expected.size());
  out.release();
  EXPECT_EQ(out.capacity(), 0u);
}

}  // namespace
}  // namespace kelo

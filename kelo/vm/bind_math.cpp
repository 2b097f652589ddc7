// The Math module: numeric functions bound into Math that do not check
// their receiver, the constants PI and E, and the engine's one
// random-number generator.
#include <cmath>
#include <cstring>

#include "kelo/object/stages.h"
#include "kelo/object/text_form.h"
#include "kelo/vm/adapter.h"

namespace kelo {

namespace {

// The generator's state: process-wide, 1 when the program starts.
uint32_t g_random_state = 1;

// The product wraps modulo 2^32, which does no harm because the mask keeps only the low 31 bits.
// From the starting state 1, q is 0 and the next state is 16807. Nothing here reseeds the state,
// so each run of the program draws the same sequence.
uint32_t advance_random() {
  uint32_t q = g_random_state / 127773u;
  g_random_state = (g_random_state * 16807u + q) & 0x7FFFFFFFu;
  return g_random_state;
}

// Dividing by 2^31 gives a double below 1, but the largest states round up to exactly 1 as a
// float. The first draw is 16807 / 2^31, about 0.0000078.
float random_unit() { return static_cast<float>(advance_random() * (1.0 / 2147483648.0)); }

// Each Float function computes in double precision and rounds to a Float.
template <double (*F)(double)>
float unary(const Any&, float x) {
  return static_cast<float>(F(static_cast<double>(x)));
}
template <double (*F)(double, double)>
float binary(const Any&, float x, float y) {
  return static_cast<float>(F(static_cast<double>(x), static_cast<double>(y)));
}

// The standard functions are overloaded by floating type; these wrappers give each a single double
// signature to pass as a template argument. Input outside the domain is not checked, so acos of 2
// gives NaN.
double c_acos(double x) { return std::acos(x); }
double c_asin(double x) { return std::asin(x); }
double c_atan(double x) { return std::atan(x); }
// The ordinate comes first: atan2(1, 0) is about 1.5708.
double c_atan2(double y, double x) { return std::atan2(y, x); }
double c_ceil(double x) { return std::ceil(x); }
double c_cos(double x) { return std::cos(x); }
double c_exp(double x) { return std::exp(x); }
double c_floor(double x) { return std::floor(x); }
double c_log(double x) { return std::log(x); }
double c_pow(double x, double y) { return std::pow(x, y); }
double c_sin(double x) { return std::sin(x); }
double c_sqrt(double x) { return std::sqrt(x); }
double c_tan(double x) { return std::tan(x); }

// These three take Any instead of float, so an argument reaches the helper without being converted
// to Float first.
Any abs_body(const Any&, const Any& v) { return math_abs(v); }
Any max_body(const Any&, const Any& a, const Any& b) { return math_max(a, b); }
Any min_body(const Any&, const Any& a, const Any& b) { return math_min(a, b); }
float random_body(const Any&) { return random_unit(); }
// One draw is scaled onto the span: a = 10, b = 20 and r = 0.25 give 12.5. With b below a the span
// is negative and the result runs downwards from a. Subtracting in double keeps the span of two
// large floats from overflowing.
float random_range_body(const Any&, float a, float b) {
  double r = random_unit();
  return static_cast<float>(static_cast<double>(a) + (static_cast<double>(b) - a) * r);
}

// Copies the bit pattern; a numeric conversion of 0x40490FDB would give about 1.08e9 instead of
// 3.1415927.
Any float_from_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return make_float(f);
}

}  // namespace

void stages::bind_Math(Class* cls) {
  bind_rows(cls, {
                     {"acos", nullptr, native_of<unary<c_acos>>()},
                     {"asin", nullptr, native_of<unary<c_asin>>()},
                     {"atan", nullptr, native_of<unary<c_atan>>()},
                     {"atan2", nullptr, native_of<binary<c_atan2>>()},
                     {"ceil", nullptr, native_of<unary<c_ceil>>()},
                     {"cos", nullptr, native_of<unary<c_cos>>()},
                     {"exp", nullptr, native_of<unary<c_exp>>()},
                     {"floor", nullptr, native_of<unary<c_floor>>()},
                     {"log", nullptr, native_of<unary<c_log>>()},
                     {"pow", nullptr, native_of<binary<c_pow>>()},
                     {"sin", nullptr, native_of<unary<c_sin>>()},
                     {"sqrt", nullptr, native_of<unary<c_sqrt>>()},
                     {"tan", nullptr, native_of<unary<c_tan>>()},
                     {"abs", nullptr, native_of<abs_body>()},
                     {"max", nullptr, native_of<max_body>()},
                     {"min", nullptr, native_of<min_body>()},
                     {"random", nullptr, native_of<random_body>()},
                     {"random_range", nullptr, native_of<random_range_body>()},
                 });
  cls->define_member(intern_cstr("PI"), float_from_bits(0x40490FDBu), k_undefined, ACCESS_PUBLIC);
  cls->define_member(intern_cstr("E"), float_from_bits(0x402DF854u), k_undefined, ACCESS_PUBLIC);
}

}  // namespace kelo

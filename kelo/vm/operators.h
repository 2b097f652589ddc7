// The arithmetic of Int operands shared by the interpreter's fast paths and
// the native operator methods: 32-bit two's complement, wrapping, computed
// in unsigned arithmetic so that no case is undefined behaviour.
#pragma once

#include <cstdint>

#include "kelo/object/object.h"

namespace kelo {

// Quotient truncated toward zero; INT_MIN / -1 wraps to INT_MIN.  The
// divisor is not 0 (the caller raised KRE1024 for it).
inline int32_t int_div(int32_t x, int32_t y) {
  if (y == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(x));
  return x / y;
}
// Remainder with the sign of the dividend; INT_MIN % -1 is 0.
inline int32_t int_mod(int32_t x, int32_t y) {
  if (y == -1) return 0;
  return x % y;
}

// The header of an object as a value naming it, without a count.
inline const Any& self_any(const RefCountingBase* object) { return *object; }

}  // namespace kelo

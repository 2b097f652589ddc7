// The script value: a 32-bit type word, a 32-bit spare word that is always
// zero, and a 64-bit payload.  Small values live in the payload; tags 16 to
// 31 point at a counted heap object whose header is itself an Any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace kelo {

struct RefCountingBase;
class Class;

enum Tag : uint32_t {
  TAG_NULL = 0,
  TAG_UNDEFINED = 1,
  TAG_FALSE = 2,
  TAG_TRUE = 3,
  TAG_INT = 4,
  TAG_FLOAT = 5,
  TAG_IMMEDIATE = 6,
  TAG_CLASS_KEY = 7,
  TAG_NATIVE_METHOD_IMMEDIATE = 8,
  TAG_IVAR_GETTER = 9,
  TAG_IVAR_SETTER = 10,
  TAG_SMALL_STRING = 11,
  TAG_CONST_STRING = 12,
  TAG_INTERNED_STRING = 13,
  TAG_BASE = 16,
  TAG_STRING = 17,
  TAG_ARRAY = 18,
  TAG_VALUES = 19,
  TAG_TREE_NODE = 20,
  TAG_NATIVE_METHOD = 21,
  TAG_NATIVE_FUN = 22,
  TAG_METHOD = 23,
  TAG_FUN = 24,
  TAG_LAMBDA = 25,
  TAG_FIBER = 26,
  TAG_COUNT = 27,
};

constexpr uint32_t TAG_MASK = 31;
constexpr uint32_t COUNTED_BIT = 16;

// Header flags that live in the type word of a heap object.
constexpr uint32_t FLAG_DESTROYED = 0x40;
constexpr uint32_t FLAG_FINALIZER = 0x80;
// Marks private to the collector (kelo/object/collector.cpp): 0x20 flags a
// candidate of a full collection not yet known to be live, 0x100 an object
// whose release waits in the queue behind the release that is running.
constexpr uint32_t FLAG_GC_CANDIDATE = 0x20;
constexpr uint32_t FLAG_RELEASE_QUEUED = 0x100;

void release_object(RefCountingBase* object);

struct Any {
  uint32_t type;
  uint32_t spare;
  union {
    uint64_t bits;
    int32_t i;
    float f;
    void* p;
    const char* chars;
    RefCountingBase* object;
  };

  Any() : type(0), spare(0), bits(0) {}
  // Adopts a raw pair without touching any count.
  Any(uint32_t type_word, uint64_t payload) : type(type_word), spare(0), bits(payload) {}

  Any(const Any& other) : type(other.type), spare(0), bits(other.bits) { inc_ref(); }
  Any(Any&& other) noexcept : type(other.type), spare(0), bits(other.bits) {
    other.type = 0;
    other.bits = 0;
  }
  ~Any() { dec_ref(); }

  // Counted assignment: the new value is counted before the old one is
  // released, so assigning a value to itself is safe.
  Any& operator=(const Any& other) {
    other.inc_ref();
    uint32_t old_type = type;
    RefCountingBase* old = object;
    type = other.type;
    bits = other.bits;
    if (old_type & COUNTED_BIT) release_ref(old);
    return *this;
  }
  Any& operator=(Any&& other) noexcept {
    if (this != &other) {
      uint32_t old_type = type;
      RefCountingBase* old = object;
      type = other.type;
      bits = other.bits;
      other.type = 0;
      other.bits = 0;
      if (old_type & COUNTED_BIT) release_ref(old);
    }
    return *this;
  }

  uint32_t tag() const { return type & TAG_MASK; }
  bool is_counted() const { return (type & COUNTED_BIT) != 0; }
  bool truthy() const { return type > TAG_FALSE; }
  bool is_null_like() const { return type <= TAG_FALSE; }
  bool is_null() const { return type == TAG_NULL; }
  bool is_undefined() const { return type == TAG_UNDEFINED; }
  bool is_int() const { return tag() == TAG_INT; }
  bool is_float() const { return tag() == TAG_FLOAT; }
  bool is_object(uint32_t t) const { return tag() == t; }
  // Length carried in bits 6 and up of string and token type words.
  int32_t high_bits() const { return static_cast<int32_t>(type) >> 6; }

  static bool raw_eq(const Any& a, const Any& b) {
    return a.tag() == b.tag() && a.bits == b.bits;
  }

  // Drops the held value and becomes null.
  void clear() {
    uint32_t old_type = type;
    RefCountingBase* old = object;
    type = 0;
    bits = 0;
    if (old_type & COUNTED_BIT) release_ref(old);
  }
  // Becomes null without releasing: the reference was handed over elsewhere.
  void forget() {
    type = 0;
    bits = 0;
  }
  // Hands the held reference to the result and becomes null.
  Any take() {
    Any out(type, bits);
    type = 0;
    bits = 0;
    return out;
  }

  inline void inc_ref() const;
  inline void dec_ref();
  static inline void release_ref(RefCountingBase* object);

  Any parent() const;
};

static_assert(sizeof(Any) == 16, "Any is a type word, a spare word and a 64-bit payload");
static_assert(offsetof(Any, bits) == 8, "the payload follows the two 32-bit words");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "payload bytes are read from the lowest up");

inline Any make_int(int32_t v) { return Any(TAG_INT, static_cast<uint32_t>(v)); }
inline Any make_float(float v) {
  uint32_t raw;
  std::memcpy(&raw, &v, 4);
  return Any(TAG_FLOAT, raw);
}
// Float to Int truncates toward zero.  NaN, the infinities and values
// outside the Int range, which C++ leaves undefined, all give INT_MIN.
inline int32_t float_to_int(float f) {
  if (!(f > -2147483649.0f && f < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(f);
}
inline Any make_bool(bool v) { return Any(v ? TAG_TRUE : TAG_FALSE, 0); }
inline Any make_ptr(uint32_t type_word, const void* p) {
  return Any(type_word, reinterpret_cast<uintptr_t>(p));
}

// The process-wide constants.  They are never counted.
extern const Any k_null;
extern const Any k_undefined;
extern const Any k_empty_string;
inline Any empty_string() { return k_empty_string; }

// The class of a value that is not an instance (tag 16 carries its own).
Class* class_of(const Any& value);

}  // namespace kelo

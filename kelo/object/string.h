// String values in their four forms: inline (tag 11, up to 3 bytes),
// constant characters (tag 12), interned (tag 13) and heap objects (tag 17).
// Every form's characters are followed by a zero byte.
#pragma once

#include <cstdint>

#include "kelo/object/object.h"

namespace kelo {

struct StringObject : RefCountingBase {
  char* chars;
  uint32_t length;

  static const ClassOps ops;
  StringObject(const char* bytes, uint32_t n);               // copies
  StringObject(const char* a, uint32_t an, const char* b, uint32_t bn);  // concatenates
};

inline bool is_string_tag(uint32_t tag) {
  return (tag >= TAG_SMALL_STRING && tag <= TAG_INTERNED_STRING) || tag == TAG_STRING;
}
inline bool is_string(const Any& v) { return is_string_tag(v.tag()); }

inline uint32_t string_length(const Any& v) {
  return v.tag() == TAG_STRING ? static_cast<const StringObject*>(v.object)->length
                               : static_cast<uint32_t>(v.high_bits());
}
// The characters of any string form.  For the inline form they are the
// payload bytes of that very value, so the value must outlive the pointer.
inline const char* string_chars(const Any& v) {
  switch (v.tag()) {
    case TAG_SMALL_STRING: return reinterpret_cast<const char*>(&v.bits);
    case TAG_STRING: return static_cast<const StringObject*>(v.object)->chars;
    default: return v.chars;
  }
}

Any make_small_string(const char* bytes, uint32_t length);  // length < 4
Any make_string(const char* bytes, uint32_t length);
Any make_string_cstr(const char* text);
Any make_literal_string(const char* static_chars, uint32_t length);
Any new_literal_string_cstr(const char* static_text);
Any string_concat(const char* a, uint32_t an, const char* b, uint32_t bn);
Any string_concat(const Any& a, const Any& b);

bool is_single_character(const char* bytes, uint32_t length);
// Characters up to the first zero byte, grouped by the ChCodeLib.
int32_t character_count(const char* zero_terminated);

// Length first, then bytewise; the same storage compares equal only when
// the lengths are equal too.
int32_t string_compare(const char* a, uint32_t alen, const char* b, uint32_t blen);
int32_t string_compare(const Any& a, const Any& b);

int32_t string_to_i(const char* bytes, uint32_t length);
float string_to_f(const char* bytes, uint32_t length);
// -1 for the empty text, the first byte below 128, else 255.
int32_t string_ascii(const char* bytes, uint32_t length);

}  // namespace kelo

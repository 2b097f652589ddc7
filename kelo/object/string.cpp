// String values: which form each construction yields, the heap string
// object, the one-character test through the ChCodeLib, comparison and the
// conversions to numbers.
#include "kelo/object/string.h"

#include <cstring>

#include "kelo/lib/platform.h"
#include "kelo/object/engine.h"
#include "kelo/object/intern.h"
#include "kelo/object/registration.h"

namespace kelo {

// ---- the heap string object ----------------------------------------------

namespace {

void string_object_free_memory(RefCountingBase* object) {
  free_object_memory<StringObject>(object);
}

void string_object_destroy(RefCountingBase* object) {
  StringObject* s = static_cast<StringObject*>(object);
  if (s->chars) engine_free(s->chars, s->length + 1u);
  s->chars = nullptr;
  s->length = 0;
}

char* copy_chars(const char* bytes, uint32_t n) {
  char* chars = static_cast<char*>(engine_malloc(n + 1u));
  std::memcpy(chars, bytes, n);
  chars[n] = '\0';
  return chars;
}

}  // namespace

// Not collected: a heap string holds no references, so it can never be part
// of a cycle and is freed as soon as its count drops to zero.
const ClassOps StringObject::ops = {
    .registration = &reg::String,
    .tag_word = TAG_STRING | OPS_TAG_MARK,
    .size_word = sizeof(StringObject),
    .free_memory = string_object_free_memory,
    .destroy = string_object_destroy,
    .visit_references = default_ops::visit_references,
    .call = default_ops::call,
    .lookup_member = default_ops::lookup_member,
    .define_member = default_ops::define_member,
    .parent = default_ops::parent,
    .set_parent = default_ops::set_parent,
    .finalize = default_ops::finalize,
    .release_spare = default_ops::release_spare,
};

StringObject::StringObject(const char* bytes, uint32_t n) {
  init_header(TAG_STRING, &ops);
  chars = copy_chars(bytes, n);
  length = n;
}

StringObject::StringObject(const char* a, uint32_t an, const char* b, uint32_t bn) {
  init_header(TAG_STRING, &ops);
  chars = static_cast<char*>(engine_malloc(an + bn + 1u));
  std::memcpy(chars, a, an);
  std::memcpy(chars + an, b, bn);
  chars[an + bn] = '\0';
  length = an + bn;
}

// ---- construction --------------------------------------------------------

Any make_small_string(const char* bytes, uint32_t length) {
  uint64_t payload = 0;
  std::memcpy(&payload, bytes, length);
  return Any((length << 6) | TAG_SMALL_STRING, payload);
}

// Single characters of 4 bytes or more are interned so that character-wise
// work (ranges, the tokenizer, streams) allocates nothing per character.
Any make_string(const char* bytes, uint32_t length) {
  if (length < 4) return make_small_string(bytes, length);
  if (is_single_character(bytes, length))
    return make_interned_string(bytes, length, string_hash(bytes, length), false);
  return new_object<StringObject>(bytes, length);
}

Any make_string_cstr(const char* text) {
  return make_string(text, static_cast<uint32_t>(std::strlen(text)));
}

Any make_literal_string(const char* static_chars, uint32_t length) {
  if (length < 4) return make_small_string(static_chars, length);
  if (is_single_character(static_chars, length))
    return make_interned_string(static_chars, length, string_hash(static_chars, length), true);
  return make_ptr((length << 6) | TAG_CONST_STRING, static_chars);
}

Any new_literal_string_cstr(const char* static_text) {
  return make_literal_string(static_text, static_cast<uint32_t>(std::strlen(static_text)));
}

// A result of 4 bytes or more is always a new object, never interned, even
// when it happens to be one character.
Any string_concat(const char* a, uint32_t an, const char* b, uint32_t bn) {
  if (an == 0) return make_string(b, bn);
  if (bn == 0) return make_string(a, an);
  if (an + bn >= 4) return new_object<StringObject>(a, an, b, bn);
  char bytes[3];
  std::memcpy(bytes, a, an);
  std::memcpy(bytes + an, b, bn);
  return make_small_string(bytes, an + bn);
}

Any string_concat(const Any& a, const Any& b) {
  return string_concat(string_chars(a), string_length(a), string_chars(b), string_length(b));
}

// ---- characters ----------------------------------------------------------

// Gathers the bytes by the grouping rule of the character readers; the text
// is one character when the group completes exactly at its last byte.  A
// group that runs out of bytes, or that would need more than 8 bytes, is
// not a character.
bool is_single_character(const char* bytes, uint32_t length) {
  if (length == 0) return false;
  uint8_t buffer[9];
  uint32_t read = 0;
  int32_t expected = -1;
  int32_t n = group_character(
      engine().ch_code, buffer,
      [&]() -> int { return read == length ? -1 : static_cast<uint8_t>(bytes[read++]); },
      &expected);
  return n == expected && n <= 8 && read == length;
}

int32_t character_count(const char* zero_terminated) {
  ChCodeLib* lib = engine().ch_code;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(zero_terminated);
  uint8_t buffer[9];
  int32_t count = 0;
  while (*p != 0) {
    group_character(lib, buffer, [&]() -> int { return *p == 0 ? -1 : *p++; });
    ++count;
  }
  return count;
}

// ---- comparison ----------------------------------------------------------

int32_t string_compare(const char* a, uint32_t alen, const char* b, uint32_t blen) {
  // The same storage with the same length is the same text; with another
  // length one is a prefix of the other and the lengths decide below.
  if (a == b && alen == blen) return 0;
  if (alen < blen) return -1;
  if (alen > blen) return 1;
  const uint8_t* x = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* y = reinterpret_cast<const uint8_t*>(b);
  for (uint32_t i = 0; i < alen; ++i)
    if (x[i] != y[i]) return static_cast<int32_t>(x[i]) - static_cast<int32_t>(y[i]);
  return 0;
}

int32_t string_compare(const Any& a, const Any& b) {
  return string_compare(string_chars(a), string_length(a), string_chars(b), string_length(b));
}

// ---- conversions ---------------------------------------------------------

namespace {

// A leading "-" makes the sign negative and a leading "+" is skipped; the
// answer is the index of the first digit.
uint32_t read_sign(const char* bytes, uint32_t length, int32_t* sign) {
  *sign = 1;
  if (length == 0) return 0;
  if (bytes[0] == '-') {
    *sign = -1;
    return 1;
  }
  return bytes[0] == '+' ? 1 : 0;
}

// Every byte is taken as a digit without checking it, widened as a signed
// number, as the conversions have always done.
inline int32_t digit_of(char c) { return static_cast<int32_t>(static_cast<signed char>(c)) - 48; }

}  // namespace

int32_t string_to_i(const char* bytes, uint32_t length) {
  int32_t sign;
  uint32_t i = read_sign(bytes, length, &sign);
  // Unsigned arithmetic wraps modulo 2^32 like the 32-bit Int it becomes.
  uint32_t value = 0;
  for (; i < length; ++i) value = value * 10u + static_cast<uint32_t>(digit_of(bytes[i]));
  return static_cast<int32_t>(static_cast<uint32_t>(sign) * value);
}

float string_to_f(const char* bytes, uint32_t length) {
  int32_t sign;
  uint32_t i = read_sign(bytes, length, &sign);
  float value = 0.0f;
  float scale = 1.0f;  // 0.1 to the power of the digits read after the point
  bool fraction = false;
  for (; i < length; ++i) {
    if (bytes[i] == '.') {
      fraction = true;
      continue;
    }
    float digit = static_cast<float>(digit_of(bytes[i]));
    if (!fraction) {
      value = value * 10.0f + digit;
    } else {
      scale *= 0.1f;
      value += digit * scale;
    }
  }
  return static_cast<float>(sign) * value;
}

int32_t string_ascii(const char* bytes, uint32_t length) {
  if (length == 0) return -1;
  uint8_t first = static_cast<uint8_t>(bytes[0]);
  return first < 128 ? first : 255;
}

}  // namespace kelo

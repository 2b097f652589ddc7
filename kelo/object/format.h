// %-formatting: a template with %-directives filled from ordered and named
// values, written as bytes.  This is the worker behind calling a string, the
// rendering of engine messages and the text forms of numbers.
#pragma once

#include <cstdint>
#include <cstring>

#include "kelo/object/memory.h"
#include "kelo/object/value.h"

namespace kelo {

// A growable byte buffer in engine memory.  It is a native helper, not a
// script value, so it frees its storage in its destructor.
class Bytes {
 public:
  Bytes() = default;
  ~Bytes() { release(); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  const char* data() const { return data_; }
  uint32_t size() const { return size_; }
  uint32_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

  void push(char c) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = c;
  }
  void append(const char* bytes, uint32_t n) {
    if (n == 0) return;
    if (capacity_ - size_ < n) grow(n);
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
  }
  // Room for n more bytes, answered as a pointer to the first of them; the
  // size is unchanged until commit(k) takes the k bytes written there.
  char* reserve_more(uint32_t n) {
    if (capacity_ - size_ < n) grow(n);
    return data_ + size_;
  }
  void commit(uint32_t n) { size_ += n; }

  // Empties the buffer and keeps its storage.
  void clear() { size_ = 0; }
  // Empties the buffer and gives its storage back.
  void release();

 private:
  void grow(uint32_t n);

  char* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

// The values a template is filled from: a call's ordered arguments and its
// named arguments, laid out as the machine keeps them (name, value, name,
// value, ...).  Names are String values in any form; they are matched by
// their characters.
struct FormatArgs {
  const Any* ordered = nullptr;
  uint32_t ordered_count = 0;
  const Any* named = nullptr;  // 2 * named_count values
  uint32_t named_count = 0;
};

// One parsed directive: the flags, width and precision as written (without
// the "%" and the conversion letter), the conversion letter (0 when none
// was read) and the width and precision as numbers.
struct FormatSpecifier {
  static constexpr uint32_t BUFFER_LIMIT = 20;

  char buffer[BUFFER_LIMIT + 1];
  uint8_t conversion;
  uint8_t count;
  // Saturated above FORMAT_FIELD_LIMIT, so any run of digits reads safely.
  uint32_t width;
  uint32_t precision;

  void clear() {
    buffer[0] = 0;
    conversion = 0;
    count = 0;
    width = 0;
    precision = 0;
  }
  // Reads the directive's flags, width, precision and conversion letter from
  // text[i..end); answers the position where literal text resumes.
  uint32_t parse(const char* text, uint32_t i, uint32_t end);
};

// The widest field and the longest precision a numeric directive is given:
// larger ones are lowered to this, so that a formatted number always fits
// in 64 KiB.
constexpr uint32_t FORMAT_FIELD_LIMIT = 65000;

// Formats tmpl[0..len) with args and appends the result to out.  Formatting
// never raises: a missing argument is undefined, and a value that cannot be
// converted counts as 0 for numbers and is written by its text form for s.
void format_into(Bytes& out, const char* tmpl, uint32_t len, const FormatArgs& args);

// The text forms of numbers, the bytes "%d" and "%g" give, written directly.
void append_int_text(Bytes& out, int32_t value);
void append_float_text(Bytes& out, float value);

// The text form of a value as "%s" writes it: the four constants by name,
// numbers by their text forms, strings as they are; any other value through
// the conversion seam below.
void append_value_text(Bytes& out, const Any& value);

// Conversions of values other than strings, numbers and the four
// constants: their text form and their numbers come from the messages to_s,
// to_i and to_f sent to them.  The text forms (text_form.cpp) install
// value_to_s, value_to_i and value_to_f here; a null hook writes nothing
// and counts as 0.
struct FormatConversions {
  void (*append_text)(Bytes& out, const Any& value) = nullptr;
  int32_t (*to_int)(const Any& value) = nullptr;
  double (*to_float)(const Any& value) = nullptr;
};
extern FormatConversions g_format_conversions;

}  // namespace kelo

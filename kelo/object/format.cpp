// %-formatting.  The template is scanned once: literal runs are copied in
// one append each, and every directive takes its value (by name, by 1-based
// position, or the next one in turn) and renders it by its conversion
// letter.  Numbers go through snprintf; text forms are written directly.
#include "kelo/object/format.h"

#include <cstdio>

#include "kelo/object/string.h"

namespace kelo {

// ---- Bytes ---------------------------------------------------------------

void Bytes::grow(uint32_t n) {
  uint32_t wanted = size_ + n;
  uint32_t capacity = capacity_ < 32 ? 32 : capacity_ * 2;
  if (capacity < wanted) capacity = wanted;
  char* block = static_cast<char*>(engine_malloc(capacity));
  if (size_) std::memcpy(block, data_, size_);
  if (data_) engine_free(data_, capacity_);
  data_ = block;
  capacity_ = capacity;
}

void Bytes::release() {
  if (data_) engine_free(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

// ---- text forms of numbers -----------------------------------------------

void append_int_text(Bytes& out, int32_t value) {
  char digits[11];
  char* p = digits + sizeof digits;
  // Unsigned, so that the magnitude of INT32_MIN is representable.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *--p = '-';
  out.append(p, static_cast<uint32_t>(digits + sizeof digits - p));
}

namespace {

// A whole number of up to 384 bits in 32-bit limbs, lowest first.  Every
// float is m * 2^q with m below 2^24; for q < 0 it equals m * 5^-q / 10^-q,
// and m * 5^149 is below 2^370, so the exact digits of any float fit.
struct WideInt {
  uint32_t limb[12];
  uint32_t used;

  void mul_small(uint32_t k) {
    uint64_t carry = 0;
    for (uint32_t i = 0; i < used; ++i) {
      uint64_t product = static_cast<uint64_t>(limb[i]) * k + carry;
      limb[i] = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    if (carry) limb[used++] = static_cast<uint32_t>(carry);
  }
  // Divides in place and answers the remainder.
  uint32_t div_small(uint32_t k) {
    uint64_t rest = 0;
    for (uint32_t i = used; i-- > 0;) {
      uint64_t part = (rest << 32) | limb[i];
      limb[i] = static_cast<uint32_t>(part / k);
      rest = part % k;
    }
    while (used && limb[used - 1] == 0) --used;
    return static_cast<uint32_t>(rest);
  }
};

// The exact decimal digits of m * 2^q (m > 0), without leading zeros, into
// digits (room for 120); the value is digits / 10^scale.  Answers the count.
uint32_t exact_digits(uint32_t m, int32_t q, char* digits, int32_t* scale) {
  WideInt n{};
  *scale = 0;
  if (q >= 0) {
    uint32_t word = static_cast<uint32_t>(q) / 32;
    uint32_t bit = static_cast<uint32_t>(q) % 32;
    n.limb[word] = m << bit;
    n.limb[word + 1] = bit ? m >> (32 - bit) : 0;
    n.used = word + 2;
    while (n.limb[n.used - 1] == 0) --n.used;
  } else {
    n.limb[0] = m;
    n.used = 1;
    *scale = -q;
    int32_t fives = -q;
    for (; fives >= 13; fives -= 13) n.mul_small(1220703125u);  // 5^13
    uint32_t rest = 1;
    while (fives-- > 0) rest *= 5;
    n.mul_small(rest);
  }
  // Groups of nine digits, lowest first, then written highest first.
  uint32_t groups[14];
  uint32_t group_count = 0;
  while (n.used) groups[group_count++] = n.div_small(1000000000u);
  char top[9];
  uint32_t top_count = 0;
  for (uint32_t v = groups[group_count - 1]; v; v /= 10)
    top[top_count++] = static_cast<char>('0' + v % 10);
  char* p = digits;
  while (top_count) *p++ = top[--top_count];
  for (uint32_t g = group_count - 1; g-- > 0;) {
    uint32_t v = groups[g];
    for (int d = 8; d >= 0; --d) {
      p[d] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += 9;
  }
  return static_cast<uint32_t>(p - digits);
}

// Rounds the digit string to six significant digits as printf does (to
// nearest, ties to even on the exact value); a carry past the first digit
// raises the exponent.  Answers the count kept, trailing zeros dropped.
uint32_t round_to_six(char* digits, uint32_t count, int32_t* exponent) {
  constexpr uint32_t kept = 6;
  if (count > kept) {
    bool up = digits[kept] > '5';
    if (digits[kept] == '5') {
      bool beyond = false;
      for (uint32_t i = kept + 1; i < count && !beyond; ++i) beyond = digits[i] != '0';
      up = beyond || ((digits[kept - 1] - '0') & 1);
    }
    count = kept;
    if (up) {
      uint32_t i = kept;
      while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
      if (i == 0) {
        digits[0] = '1';
        ++*exponent;
      } else {
        ++digits[i - 1];
      }
    }
  }
  while (count > 1 && digits[count - 1] == '0') --count;
  return count;
}

}  // namespace

// "%g": six significant digits, in exponent form when the exponent is
// below -4 or at least 6, trailing zeros and a bare point removed.
void append_float_text(Bytes& out, float value) {
  uint32_t raw;
  std::memcpy(&raw, &value, 4);
  bool negative = (raw >> 31) != 0;
  uint32_t biased = (raw >> 23) & 0xFF;
  uint32_t fraction = raw & 0x7FFFFF;
  if (biased == 0xFF) {
    const char* name = fraction ? "nan" : "inf";
    if (negative) out.push('-');
    out.append(name, 3);
    return;
  }
  if (negative) out.push('-');
  if (biased == 0 && fraction == 0) {
    out.push('0');
    return;
  }
  uint32_t m = biased ? fraction | 0x800000 : fraction;
  int32_t q = biased ? static_cast<int32_t>(biased) - 150 : -149;

  char digits[120];
  int32_t scale;
  uint32_t count = exact_digits(m, q, digits, &scale);
  int32_t exponent = static_cast<int32_t>(count) - 1 - scale;
  count = round_to_six(digits, count, &exponent);

  char text[24];
  char* p = text;
  if (exponent < -4 || exponent >= 6) {
    *p++ = digits[0];
    if (count > 1) {
      *p++ = '.';
      for (uint32_t i = 1; i < count; ++i) *p++ = digits[i];
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    uint32_t e = static_cast<uint32_t>(exponent < 0 ? -exponent : exponent);
    *p++ = static_cast<char>('0' + e / 10);  // a float's exponent has two digits
    *p++ = static_cast<char>('0' + e % 10);
  } else if (exponent >= 0) {
    uint32_t whole = static_cast<uint32_t>(exponent) + 1;
    for (uint32_t i = 0; i < whole; ++i) *p++ = i < count ? digits[i] : '0';
    if (count > whole) {
      *p++ = '.';
      for (uint32_t i = whole; i < count; ++i) *p++ = digits[i];
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int32_t i = exponent + 1; i < 0; ++i) *p++ = '0';
    for (uint32_t i = 0; i < count; ++i) *p++ = digits[i];
  }
  out.append(text, static_cast<uint32_t>(p - text));
}

// ---- conversions of values -----------------------------------------------

void append_value_text(Bytes& out, const Any& value) {
  switch (value.tag()) {
    case TAG_NULL: out.append("null", 4); return;
    case TAG_UNDEFINED: out.append("undefined", 9); return;
    case TAG_FALSE: out.append("false", 5); return;
    case TAG_TRUE: out.append("true", 4); return;
    case TAG_INT: append_int_text(out, value.i); return;
    case TAG_FLOAT: append_float_text(out, value.f); return;
    default: break;
  }
  if (is_string(value)) {
    out.append(string_chars(value), string_length(value));
  } else if (g_format_conversions.append_text) {
    g_format_conversions.append_text(out, value);
  }
}

namespace {

// The Int a numeric directive prints.  The four constants give 0 quietly:
// rendering a message must not raise.  Strings give what their to_i gives.
int32_t int_of(const Any& value) {
  switch (value.tag()) {
    case TAG_NULL:
    case TAG_UNDEFINED:
    case TAG_FALSE:
    case TAG_TRUE: return 0;
    case TAG_INT: return value.i;
    case TAG_FLOAT: return float_to_int(value.f);
    default: break;
  }
  if (is_string(value)) return string_to_i(string_chars(value), string_length(value));
  return g_format_conversions.to_int ? g_format_conversions.to_int(value) : 0;
}

double double_of(const Any& value) {
  switch (value.tag()) {
    case TAG_NULL:
    case TAG_UNDEFINED:
    case TAG_FALSE:
    case TAG_TRUE: return 0.0;
    case TAG_INT: return value.i;
    case TAG_FLOAT: return value.f;
    default: break;
  }
  if (is_string(value)) return string_to_f(string_chars(value), string_length(value));
  return g_format_conversions.to_float ? g_format_conversions.to_float(value) : 0.0;
}

}  // namespace

// ---- directives ----------------------------------------------------------

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_flag(char c) { return c == ' ' || c == '#' || c == '+' || c == '-' || c == '0'; }
inline bool is_int_conversion(uint8_t c) { return c == 'd' || c == 'i' || c == 'x' || c == 'X'; }
inline bool is_float_conversion(uint8_t c) {
  return c == 'e' || c == 'E' || c == 'f' || c == 'g' || c == 'G';
}

// One more digit of a width or precision, saturated just above the limit so
// that no run of digits can overflow.
inline uint32_t add_digit(uint32_t number, char digit) {
  uint32_t next = number * 10 + static_cast<uint32_t>(digit - '0');
  return next > FORMAT_FIELD_LIMIT ? FORMAT_FIELD_LIMIT + 1 : next;
}

}  // namespace

uint32_t FormatSpecifier::parse(const char* text, uint32_t i, uint32_t end) {
  // Appends one byte; true when the buffer is full and parsing must stop.
  auto take = [&](char c) {
    buffer[count++] = c;
    buffer[count] = 0;
    return count == BUFFER_LIMIT;
  };
  while (i < end && is_flag(text[i]))
    if (take(text[i++])) return i;
  while (i < end && is_digit(text[i])) {
    width = add_digit(width, text[i]);
    if (take(text[i++])) return i;
  }
  if (i < end && text[i] == '.') {
    if (take(text[i++])) return i;
    while (i < end && is_digit(text[i])) {
      precision = add_digit(precision, text[i]);
      if (take(text[i++])) return i;
    }
  }
  if (i < end) {
    char c = text[i];
    if (is_int_conversion(c) || is_float_conversion(c) || c == 's') {
      conversion = static_cast<uint8_t>(c);
      ++i;
    }
  }
  return i;
}

namespace {

// The snprintf format of a numeric directive: "%", the directive's text and
// its letter.  A width or precision beyond the limit is written as the
// limit instead; its digits are never fewer, so the text never grows.
void numeric_format(const FormatSpecifier& directive, char* format) {
  char* p = format;
  *p++ = '%';
  const char* s = directive.buffer;
  if (directive.width <= FORMAT_FIELD_LIMIT && directive.precision <= FORMAT_FIELD_LIMIT) {
    std::memcpy(p, s, directive.count);
    p += directive.count;
  } else {
    auto write_limited = [&p](uint32_t number) {
      p += std::snprintf(p, 6, "%u", number > FORMAT_FIELD_LIMIT ? FORMAT_FIELD_LIMIT : number);
    };
    while (is_flag(*s)) *p++ = *s++;
    if (is_digit(*s)) {
      write_limited(directive.width);
      while (is_digit(*s)) ++s;
    }
    if (*s == '.') {
      *p++ = *s++;
      if (is_digit(*s)) write_limited(directive.precision);
    }
  }
  *p++ = static_cast<char>(directive.conversion);
  *p = 0;
}

// A number printed by snprintf.  The usual text fits the 255-byte buffer on
// the stack; a wider one is printed again straight into the output, which
// the field limit keeps under 64 KiB.
void append_number(Bytes& out, const FormatSpecifier& directive, const Any& value) {
  char format[FormatSpecifier::BUFFER_LIMIT + 3];
  numeric_format(directive, format);
  bool integral = is_int_conversion(directive.conversion);
  int32_t int_value = integral ? int_of(value) : 0;
  double float_value = integral ? 0.0 : double_of(value);
  auto print = [&](char* into, size_t capacity) {
    return integral ? std::snprintf(into, capacity, format, int_value)
                    : std::snprintf(into, capacity, format, float_value);
  };
  char buffer[255];
  int n = print(buffer, sizeof buffer);
  if (n < 0) return;  // not reached with the directives the parser accepts
  uint32_t length = static_cast<uint32_t>(n);
  if (length < sizeof buffer) {
    out.append(buffer, length);
    return;
  }
  print(out.reserve_more(length + 1), length + 1);
  out.commit(length);
}

const Any* find_named(const FormatArgs& args, const char* name, uint32_t length) {
  for (uint32_t i = 0; i < args.named_count; ++i) {
    const Any& key = args.named[2 * i];
    if (is_string(key) && string_length(key) == length &&
        std::memcmp(string_chars(key), name, length) == 0)
      return &args.named[2 * i + 1];
  }
  return &k_undefined;
}

// "%(name)": a name beginning with a digit picks ordered argument n
// (1-based) when there is one; otherwise the named argument of that name.
const Any& argument_by_name(const FormatArgs& args, const char* name, uint32_t length) {
  if (length && is_digit(name[0])) {
    int32_t n = string_to_i(name, length);
    if (n >= 1 && static_cast<uint32_t>(n) <= args.ordered_count) return args.ordered[n - 1];
  }
  return *find_named(args, name, length);
}

// A plain directive takes ordered argument k (0-based), and past the last
// one the named argument whose name is the decimal text of k.
const Any& argument_in_turn(const FormatArgs& args, uint32_t k) {
  if (k < args.ordered_count) return args.ordered[k];
  char name[10];
  int length = std::snprintf(name, sizeof name, "%u", k);
  return *find_named(args, name, static_cast<uint32_t>(length));
}

// The position of the first byte c in text[from..end), or end.
inline uint32_t position_of(char c, const char* text, uint32_t from, uint32_t end) {
  if (from >= end) return end;
  const void* found = std::memchr(text + from, c, end - from);
  return found ? static_cast<uint32_t>(static_cast<const char*>(found) - text) : end;
}

void render(Bytes& out, const FormatSpecifier& directive, const Any& value) {
  if (is_int_conversion(directive.conversion) || is_float_conversion(directive.conversion))
    append_number(out, directive, value);
  else
    append_value_text(out, value);  // s, or no letter: flags and width are ignored
}

}  // namespace

void format_into(Bytes& out, const char* tmpl, uint32_t len, const FormatArgs& args) {
  uint32_t run = 0;  // start of the pending literal text
  uint32_t k = 0;    // plain directives taken so far
  uint32_t i = 0;
  FormatSpecifier directive;
  while ((i = position_of('%', tmpl, i, len)) < len) {
    out.append(tmpl + run, i - run);
    if (++i == len) return;  // a lone "%" at the end is dropped
    const Any* value;
    if (tmpl[i] == '%') {
      run = i++;  // the second "%" begins the next literal run
      continue;
    }
    if (tmpl[i] == '(') {
      uint32_t name = i + 1;
      uint32_t close = position_of(')', tmpl, name, len);
      value = &argument_by_name(args, tmpl + name, close - name);
      i = close < len ? close + 1 : len;
    } else {
      value = &argument_in_turn(args, k++);
    }
    directive.clear();
    i = directive.parse(tmpl, i, len);
    run = i;
    render(out, directive, *value);
  }
  out.append(tmpl + run, len - run);
}

}  // namespace kelo

// The script methods every stream kind inherits from Stream: text reading
// and writing, printing, copying, fixed-width numbers in both byte orders,
// serialization and the block protocol.  They are bound into Stream by its
// method-binding stage; MemoryStream and StringStream add their own to_s
// (and MemoryStream resize).
#pragma once

#include <cstdint>

#include "kelo/object/value.h"

namespace kelo {

class Stream;

// Serialization of values through a stream.  The serialization library
// fills these; while they are null `serialize` and `deserialize` raise
// KRE1015 for the missing operation.
using SerializeValueFn = void (*)(const Any& stream, const Any& value);
using DeserializeValueFn = Any (*)(const Any& stream);
extern SerializeValueFn g_serialize_value;
extern DeserializeValueFn g_deserialize_value;

// Gathers exactly n bytes (n <= 8) into out through repeated reads, each
// asking for the bytes still missing at the place where they belong.  When
// a read delivers nothing first, KRE1033 is raised as an EOSError (unless
// an exception is pending) and the missing bytes stay zero.  Answers
// whether all n arrived.
bool read_exact(Stream* stream, uint8_t* out, uint32_t n);

// The formatted text of a call of format with the ordered and named
// arguments of rest (an Arguments, or null for none), printed through the
// stream's write as print does.  Nothing is printed when formatting failed.
void stream_printf(Stream* stream, const Any& format, const Any& rest);

}  // namespace kelo

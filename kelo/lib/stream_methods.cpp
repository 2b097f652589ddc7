// The script methods of Stream, MemoryStream and StringStream.  Each body
// converts its arguments as its descriptor says and then works through the
// stream's virtual operations, so every stream kind's own read, write and
// the rest decide what really happens.
#include "kelo/lib/stream_methods.h"

#include <cstring>

#include "kelo/lib/stream.h"
#include "kelo/object/class.h"
#include "kelo/object/error.h"
#include "kelo/object/registration.h"
#include "kelo/object/stages.h"
#include "kelo/object/string.h"
#include "kelo/object/text_form.h"
#include "kelo/vm/adapter.h"
#include "kelo/vm/call.h"

namespace kelo {

SerializeValueFn g_serialize_value = nullptr;
DeserializeValueFn g_deserialize_value = nullptr;

namespace {

// Receivers and arguments in the native-object form.  The call layer has
// checked the value's class; the layout is checked here once more, since a
// script subclass of a stream class makes plain instances that carry the
// class without a stream behind it.
struct StreamArg {
  Stream* p;
  Stream* operator->() const { return p; }
};
struct MemoryStreamArg {
  MemoryStream* p;
  MemoryStream* operator->() const { return p; }
};
struct StringStreamArg {
  StringStream* p;
  StringStream* operator->() const { return p; }
};

// Every stream kind's operations table destroys through the stream's
// dispose; nothing else does.
bool is_stream_object(const Any& v) {
  return v.tag() >= TAG_BASE && v.object && v.object->ops->destroy == stream_ops::destroy;
}
Stream* stream_layout(const Any& v) { return is_stream_object(v) ? to_stream(v) : nullptr; }
MemoryStream* memory_stream_layout(const Any& v) {
  return v.tag() >= TAG_BASE && v.object && v.object->ops == &MemoryStream::ops
             ? static_cast<MemoryStream*>(to_stream(v))
             : nullptr;
}
StringStream* string_stream_layout(const Any& v) {
  return v.tag() >= TAG_BASE && v.object && v.object->ops == &StringStream::ops
             ? static_cast<StringStream*>(to_stream(v))
             : nullptr;
}

}  // namespace

namespace adapter_detail {

template <typename A, ClassRegistration* R, auto Test>
struct StreamConv {
  static constexpr ClassRegistration* cls() { return R; }
  static A get(const Any& v, bool* ok) {
    auto* object = Test(v);
    if (!object) *ok = false;
    return A{object};
  }
};

template <>
struct Conv<StreamArg> : StreamConv<StreamArg, &reg::Stream, stream_layout> {};
template <>
struct Conv<MemoryStreamArg>
    : StreamConv<MemoryStreamArg, &reg::MemoryStream, memory_stream_layout> {};
template <>
struct Conv<StringStreamArg>
    : StreamConv<StringStreamArg, &reg::StringStream, string_stream_layout> {};

}  // namespace adapter_detail

bool read_exact(Stream* stream, uint8_t* out, uint32_t n) {
  std::memset(out, 0, n);
  uint32_t got = 0;
  while (got < n) {
    uint32_t missing = n - got;
    uint32_t k = stream->read(out + got, missing);
    // A count above what was asked is a negative count of a reader that
    // failed; either way nothing more is coming.
    if (k == 0 || k > missing) {
      raise_error(&reg::EOSError, "KRE1033");
      return false;
    }
    got += k;
  }
  return true;
}

void stream_printf(Stream* stream, const Any& format, const Any& rest) {
  Any text = to_arguments(rest) ? call_arguments(format, rest) : call0(format);
  if (has_pending_exception()) return;
  stream_print(stream, text);
}

namespace {

// Counts and positions arrive as signed Int; a negative one would wrap to
// a huge unsigned count and send the in-memory streams past their buffers.
bool refuse_negative(int32_t n) {
  if (n >= 0) return false;
  set_runtime_error("KRE1020");
  return true;
}

// KRE1015 for a stream operation the engine has not got.
void raise_missing_operation(Stream* stream, const char* operation) {
  Any name = stream->klass ? stream->klass->name() : empty_string();
  Any object = string_concat(string_concat(name, make_literal_string("::", 2)),
                             make_string_cstr(operation));
  raise_error(&reg::UnsupportedError, "KRE1015", {{"object", object}});
}

// ---- text, printing, positions ---------------------------------------------------

Any stream_get_s(StreamArg self, int32_t n) {
  if (refuse_negative(n)) return k_undefined;
  if (n == 0) return empty_string();
  return self->get_s(static_cast<uint32_t>(n));
}
Any stream_get_s_all(StreamArg self) { return self->get_s_all(); }
void stream_put_s(StreamArg self, Str s) {
  self->write(string_chars(s.value), string_length(s.value));
}
void stream_print_body(StreamArg self, const Any& v) { stream_print(self.p, v); }
void stream_println_body(StreamArg self, const Any& v) { stream_println(self.p, v); }
void stream_printf_body(StreamArg self, Str format, Rest rest) {
  stream_printf(self.p, format.value, rest.args ? rest.args->value() : Any(k_null));
}
void stream_seek(StreamArg self, int32_t position) {
  if (refuse_negative(position)) return;
  self->seek(static_cast<uint32_t>(position));
}
int32_t stream_tell(StreamArg self) { return static_cast<int32_t>(self->tell()); }

// A stream poured into itself goes through the generic copy: an in-memory
// stream's own pour would read its buffer onto itself, handing out bytes
// it never wrote.
int32_t stream_pour(StreamArg self, StreamArg source, int32_t n) {
  if (refuse_negative(n)) return 0;
  uint32_t count = static_cast<uint32_t>(n);
  uint32_t moved =
      source.p == self.p ? self->Stream::pour(source.p, count) : self->pour(source.p, count);
  return static_cast<int32_t>(moved);
}
int32_t stream_pour_all(StreamArg self, StreamArg source) {
  uint32_t moved = source.p == self.p ? self->Stream::pour_all(source.p) : self->pour_all(source.p);
  return static_cast<int32_t>(moved);
}
int32_t stream_size(StreamArg self) { return static_cast<int32_t>(self->size()); }
void stream_close(StreamArg self) { self->close(); }
void stream_flush(StreamArg self) { self->flush(); }
bool stream_eos(StreamArg self) { return self->eos(); }

// ---- serialization -------------------------------------------------------------------

void stream_serialize(StreamArg self, const Any& v) {
  if (!g_serialize_value) {
    raise_missing_operation(self.p, "serialize");
    return;
  }
  g_serialize_value(self->value(), v);
}
Any stream_deserialize(StreamArg self) {
  if (!g_deserialize_value) {
    raise_missing_operation(self.p, "deserialize");
    return k_undefined;
  }
  return g_deserialize_value(self->value());
}

// ---- block protocol ------------------------------------------------------------------
// The block's one element is the stream itself; asking for the next one
// closes the stream and ends the block, and so does leaving it early.

void stream_block_first(StreamArg, VirtualMachine* vm) {
  Any self = vm->frame->this_value;
  Any out[2] = {self, self};
  deliver_values(vm, out, 2);
}
void stream_block_next(StreamArg self, VirtualMachine* vm) {
  self->close();
  if (vm->has_pending()) return;
  Any out[2] = {k_null, k_null};
  deliver_values(vm, out, 2);
}
void stream_block_break(StreamArg self, VirtualMachine*) { self->close(); }

// ---- fixed-width writers ---------------------------------------------------------------
// Each writes the low bits of its value; what write answers is not looked at.

void put_bytes(Stream* stream, const uint8_t* bytes, uint32_t n) { stream->write(bytes, n); }

void put_be(Stream* stream, uint32_t v, uint32_t n) {
  uint8_t bytes[4];
  for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
  put_bytes(stream, bytes, n);
}
void put_le(Stream* stream, uint32_t v, uint32_t n) {
  uint8_t bytes[4];
  for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  put_bytes(stream, bytes, n);
}
uint32_t float_bits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

void stream_put_i8(StreamArg self, int32_t v) {
  uint8_t b = static_cast<uint8_t>(v);
  put_bytes(self.p, &b, 1);
}
void stream_put_u8(StreamArg self, int32_t v) {
  uint8_t b = static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFF);
  put_bytes(self.p, &b, 1);
}
void stream_put_16be(StreamArg self, int32_t v) { put_be(self.p, static_cast<uint32_t>(v), 2); }
void stream_put_32be(StreamArg self, int32_t v) { put_be(self.p, static_cast<uint32_t>(v), 4); }
void stream_put_f32be(StreamArg self, float v) { put_be(self.p, float_bits(v), 4); }
void stream_put_16le(StreamArg self, int32_t v) { put_le(self.p, static_cast<uint32_t>(v), 2); }
void stream_put_32le(StreamArg self, int32_t v) { put_le(self.p, static_cast<uint32_t>(v), 4); }
void stream_put_f32le(StreamArg self, float v) { put_le(self.p, float_bits(v), 4); }

// ---- fixed-width readers ----------------------------------------------------------------
// At the end of the stream the missing bytes count as zero (KRE1033 stays
// pending), so a short read still gives the number its bytes make.

uint32_t get_be(Stream* stream, uint32_t n) {
  uint8_t bytes[4];
  read_exact(stream, bytes, n);
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = (v << 8) | bytes[i];
  return v;
}
uint32_t get_le(Stream* stream, uint32_t n) {
  uint8_t bytes[4];
  read_exact(stream, bytes, n);
  uint32_t v = 0;
  for (uint32_t i = n; i-- > 0;) v = (v << 8) | bytes[i];
  return v;
}
float bits_float(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

int32_t stream_get_u8(StreamArg self) { return static_cast<int32_t>(get_be(self.p, 1)); }
int32_t stream_get_i8(StreamArg self) { return static_cast<int8_t>(get_be(self.p, 1)); }
int32_t stream_get_u16be(StreamArg self) { return static_cast<int32_t>(get_be(self.p, 2)); }
int32_t stream_get_i16be(StreamArg self) { return static_cast<int16_t>(get_be(self.p, 2)); }
int32_t stream_get_32be(StreamArg self) { return static_cast<int32_t>(get_be(self.p, 4)); }
float stream_get_f32be(StreamArg self) { return bits_float(get_be(self.p, 4)); }
int32_t stream_get_u16le(StreamArg self) { return static_cast<int32_t>(get_le(self.p, 2)); }
int32_t stream_get_i16le(StreamArg self) { return static_cast<int16_t>(get_le(self.p, 2)); }
int32_t stream_get_32le(StreamArg self) { return static_cast<int32_t>(get_le(self.p, 4)); }
float stream_get_f32le(StreamArg self) { return bits_float(get_le(self.p, 4)); }

// ---- the in-memory kinds' own methods ---------------------------------------------------

Any memory_stream_to_s(MemoryStreamArg self) { return self->to_s(); }
void memory_stream_resize(MemoryStreamArg self, int32_t n) {
  if (refuse_negative(n)) return;
  self->resize(static_cast<uint32_t>(n));
}
Any string_stream_to_s(StringStreamArg self) { return self->to_s(); }

}  // namespace

// ---- binding stages ---------------------------------------------------------------------

void stages::bind_Stream(Class* cls) {
  const NativeDescriptor* put_16be = native_of<stream_put_16be>();
  const NativeDescriptor* put_32be = native_of<stream_put_32be>();
  const NativeDescriptor* put_16le = native_of<stream_put_16le>();
  const NativeDescriptor* put_32le = native_of<stream_put_32le>();
  const NativeDescriptor* get_32be = native_of<stream_get_32be>();
  const NativeDescriptor* get_32le = native_of<stream_get_32le>();
  bind_rows(cls, {
                     {"get_s", nullptr, native_of<stream_get_s>()},
                     {"get_s_all", nullptr, native_of<stream_get_s_all>()},
                     {"put_s", nullptr, native_of<stream_put_s>()},
                     {"print", nullptr, native_of<stream_print_body>()},
                     {"println", nullptr, native_of<stream_println_body>()},
                     {"printf", nullptr, native_of<stream_printf_body>()},
                     {"seek", nullptr, native_of<stream_seek>()},
                     {"tell", nullptr, native_of<stream_tell>()},
                     {"pour", nullptr, native_of<stream_pour>()},
                     {"pour_all", nullptr, native_of<stream_pour_all>()},
                     {"size", nullptr, native_of<stream_size>()},
                     {"close", nullptr, native_of<stream_close>()},
                     {"flush", nullptr, native_of<stream_flush>()},
                     {"eos", nullptr, native_of<stream_eos>()},
                     {"serialize", nullptr, native_of<stream_serialize>()},
                     {"deserialize", nullptr, native_of<stream_deserialize>()},
                     {"block_first", nullptr, native_of<stream_block_first>()},
                     {"block_next", nullptr, native_of<stream_block_next>()},
                     {"block_break", nullptr, native_of<stream_block_break>()},
                     {"put_i8", nullptr, native_of<stream_put_i8>()},
                     {"put_u8", nullptr, native_of<stream_put_u8>()},
                     {"put_i16be", nullptr, put_16be},
                     {"put_u16be", nullptr, put_16be},
                     {"put_i32be", nullptr, put_32be},
                     {"put_u32be", nullptr, put_32be},
                     {"put_f32be", nullptr, native_of<stream_put_f32be>()},
                     {"put_i16le", nullptr, put_16le},
                     {"put_u16le", nullptr, put_16le},
                     {"put_i32le", nullptr, put_32le},
                     {"put_u32le", nullptr, put_32le},
                     {"put_f32le", nullptr, native_of<stream_put_f32le>()},
                     {"get_u8", nullptr, native_of<stream_get_u8>()},
                     {"get_i8", nullptr, native_of<stream_get_i8>()},
                     {"get_i16be", nullptr, native_of<stream_get_i16be>()},
                     {"get_i32be", nullptr, get_32be},
                     {"get_u32be", nullptr, get_32be},
                     {"get_u16be", nullptr, native_of<stream_get_u16be>()},
                     {"get_f32be", nullptr, native_of<stream_get_f32be>()},
                     {"get_i16le", nullptr, native_of<stream_get_i16le>()},
                     {"get_i32le", nullptr, get_32le},
                     {"get_u32le", nullptr, get_32le},
                     {"get_u16le", nullptr, native_of<stream_get_u16le>()},
                     {"get_f32le", nullptr, native_of<stream_get_f32le>()},
                 });
}

void stages::bind_MemoryStream(Class* cls) {
  bind_rows(cls, {
                     {"to_s", nullptr, native_of<memory_stream_to_s>()},
                     {"resize", nullptr, native_of<memory_stream_resize>()},
                 });
}

void stages::bind_StringStream(Class* cls) {
  bind_rows(cls, {{"to_s", nullptr, native_of<string_stream_to_s>()}});
}

}  // namespace kelo

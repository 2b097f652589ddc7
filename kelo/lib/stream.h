// Byte streams.  `Stream` is the native base of every stream object: a Base
// object (tag 16) whose operations are C++ virtual functions, so the
// virtual-table word sits before the header and every conversion between a
// header pointer and the object goes through static_cast.  The defaults
// either do nothing or report the operation as not supported; the in-memory
// streams below override what they can do.
#pragma once

#include <cstdint>

#include "kelo/object/object.h"

namespace kelo {

// Size of the blocks in which pour_all moves a whole source.
constexpr uint32_t POUR_BLOCK_SIZE = 10240;

class Stream : public Base {
 public:
  // Heap objects are never destroyed by C++ destructors: the kind's destroy
  // operation calls dispose, which releases what the stream holds.
  virtual void dispose() {}
  // Adds the delta to everything the stream holds counted (collector
  // visits); the Base part is visited by the kind's operation.
  virtual void visit(int32_t) {}

  // Up to n characters, the rest of the stream, and up to n characters
  // stored one String per element of values (answers the count stored).
  virtual Any get_s(uint32_t n);
  virtual Any get_s_all();
  virtual uint32_t read_chars(Any* values, uint32_t n);
  virtual uint32_t write(const void* bytes, uint32_t n);
  virtual uint32_t read(void* buffer, uint32_t n);
  virtual uint32_t tell();
  virtual void seek(uint32_t position);
  virtual uint32_t available();
  virtual void close() {}
  virtual void flush() {}
  // Moves up to n bytes (pour) or everything (pour_all) from the source's
  // read into this stream; answers the bytes moved.
  virtual uint32_t pour(Stream* source, uint32_t n);
  virtual uint32_t pour_all(Stream* source);
  virtual uint32_t size();
  virtual bool eos() { return false; }

  // One character read byte by byte and grouped by the character-code
  // library; the empty string when no byte was left.
  Any read_char();
  // Steps over a leading UTF-8 byte-order mark, and only over a whole one.
  void skip_bom();

 protected:
  explicit Stream(const ClassOps* class_ops) { init_base(class_ops); }
  // Makes KRE1015 pending with "<class>::<operation>" as its object.
  void unsupported(const char* operation);
};

// Reads a fixed byte range it does not own.
class PointerStream : public Stream {
 public:
  const uint8_t* data;
  uint32_t byte_size;
  uint32_t position;

  static const ClassOps ops;
  PointerStream(const void* bytes, uint32_t n) : PointerStream(&ops, bytes, n) {}

  Any get_s(uint32_t n) override;
  Any get_s_all() override;
  uint32_t read(void* buffer, uint32_t n) override;
  uint32_t tell() override { return position; }
  void seek(uint32_t p) override { position = p; }
  uint32_t available() override { return position < byte_size ? byte_size - position : 0; }
  uint32_t size() override { return byte_size; }
  bool eos() override { return position >= byte_size; }

 protected:
  PointerStream(const ClassOps* class_ops, const void* bytes, uint32_t n)
      : Stream(class_ops), data(static_cast<const uint8_t*>(bytes)), byte_size(n), position(0) {}
};

// A growable buffer, owned, taken from the engine allocator with its
// capacity as size.
class MemoryStream : public PointerStream {
 public:
  Any text;  // the last to_s, kept so that its characters stay alive
  uint32_t capacity;

  static const ClassOps ops;
  MemoryStream() : PointerStream(&ops, nullptr, 0), text(k_undefined), capacity(0) {}

  void dispose() override;
  void visit(int32_t delta) override { visit_value(text, delta); }
  uint32_t write(const void* bytes, uint32_t n) override;
  uint32_t pour(Stream* source, uint32_t n) override;
  uint32_t pour_all(Stream* source) override;

  // Sets the size to n, growing the buffer when needed; the bytes between
  // an old and a larger new size are left as they were.
  void resize(uint32_t n);
  // A String of the whole content, kept in `text`.
  Any to_s();
  // Empties the stream and rewinds it, keeping the buffer.
  void clear() {
    seek(0);
    byte_size = 0;
  }
  uint8_t* buffer() { return const_cast<uint8_t*>(data); }

 private:
  // When needed exceeds the capacity, a buffer of needed + 2 x capacity
  // bytes replaces the old one, keeping its first `byte_size` bytes.
  // False when memory ran out (the buffer is left as it was).
  bool reserve(uint32_t needed);
};

// Reads the characters of a String it holds counted.
class StringStream : public PointerStream {
 public:
  Any string;

  static const ClassOps ops;
  // A null, undefined or false text reads as the empty string.
  explicit StringStream(const Any& text);

  void dispose() override { string.clear(); }
  void visit(int32_t delta) override { visit_value(string, delta); }
  const Any& to_s() const { return string; }
};

// Counted values holding new streams.
Any new_pointer_stream(const void* bytes, uint32_t n);
Any new_memory_stream();
Any new_string_stream(const Any& text);

// The stream a value holds (null for a null payload).
inline Stream* to_stream(const Any& v) { return to_base_ptr<Stream>(v); }

// The operations of every stream kind: destroy runs dispose, the visit
// covers the Base part and then the stream's own fields.
namespace stream_ops {
void destroy(RefCountingBase* object);
void visit_references(RefCountingBase* object, int32_t delta);
}  // namespace stream_ops

template <typename T>
constexpr ClassOps stream_kind_ops(ClassRegistration* registration) {
  return plain_kind_ops<T>(registration, 0, stream_ops::destroy, stream_ops::visit_references);
}

}  // namespace kelo

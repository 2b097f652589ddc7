// The Stream defaults, the generic text readers and the in-memory streams.
#include "kelo/lib/stream.h"

#include <cstring>

#include "kelo/lib/platform.h"
#include "kelo/object/class.h"
#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"

namespace kelo {

// ---------------------------------------------------------------------------
// Kind operations
// ---------------------------------------------------------------------------

namespace stream_ops {

// The script methods recognise a stream object by this function's address in its operations table,
// so a stream kind given another destroy operation would be refused as a receiver.
void destroy(RefCountingBase* object) { static_cast<Stream*>(object)->dispose(); }

// Both parts get the same delta. A kind that holds a counted value must override visit, or the
// collector never sees that reference.
void visit_references(RefCountingBase* object, int32_t delta) {
  Stream* stream = static_cast<Stream*>(object);
  stream->visit_base(delta);
  stream->visit(delta);
}

}  // namespace stream_ops

const ClassOps PointerStream::ops = stream_kind_ops<PointerStream>(&reg::PointerStream);
const ClassOps MemoryStream::ops = stream_kind_ops<MemoryStream>(&reg::MemoryStream);
const ClassOps StringStream::ops = stream_kind_ops<StringStream>(&reg::StringStream);

Any new_pointer_stream(const void* bytes, uint32_t n) {
  return new_object<PointerStream>(bytes, n);
}
Any new_memory_stream() { return new_object<MemoryStream>(); }
Any new_string_stream(const Any& text) { return new_object<StringStream>(text); }

// ---------------------------------------------------------------------------
// Stream defaults
// ---------------------------------------------------------------------------

void Stream::unsupported(const char* operation) {
  // raise_error keeps an exception that is already pending; the name is
  // made anyway, which costs little on this rare path.
  Any name = klass ? klass->name() : empty_string();
  Any suffix = make_string_cstr(operation);
  Any sep = make_string("::", 2);
  Any object = string_concat(string_concat(name, sep), suffix);
  raise_error(&reg::UnsupportedError, "KRE1015", {{"object", object}});
}

uint32_t Stream::write(const void*, uint32_t) {
  unsupported("write");
  return 0;
}
uint32_t Stream::read(void*, uint32_t) {
  unsupported("read");
  return 0;
}
uint32_t Stream::tell() {
  unsupported("tell");
  return 0;
}
void Stream::seek(uint32_t) { unsupported("seek"); }
uint32_t Stream::available() {
  unsupported("available");
  return 0;
}
uint32_t Stream::size() {
  unsupported("size");
  return 0;
}

// group_character pulls its bytes through the callback, where -1 means that no byte came. The
// virtual read supplies them, so this works for each kind that can read.
Any Stream::read_char() {
  uint8_t bytes[9];
  int32_t n = group_character(engine().ch_code, bytes, [this] {
    uint8_t b;
    return read(&b, 1) == 1 ? static_cast<int>(b) : -1;
  });
  return make_string(reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(n));
}

Any Stream::get_s(uint32_t n) {
  if (eos()) return empty_string();
  // This case ends the recursion: the loop below asks for get_s(1), which would otherwise call
  // itself without end.
  if (n == 1) return read_char();
  Any collected = new_memory_stream();
  // The raw pointer is good only as long as collected holds the stream.
  MemoryStream* out = static_cast<MemoryStream*>(to_stream(collected));
  for (uint32_t i = 0; i < n; ++i) {
    Any ch = get_s(1);
    uint32_t len = string_length(ch);
    // The default eos answers false even at the end, so for such a stream the empty character is
    // what stops the loop.
    if (len == 0) break;
    out->write(string_chars(ch), len);
  }
  return out->to_s();
}

Any Stream::get_s_all() {
  if (eos()) return empty_string();
  Any collected = new_memory_stream();
  MemoryStream* out = static_cast<MemoryStream*>(to_stream(collected));
  while (!eos()) {
    Any ch = get_s(1);
    uint32_t len = string_length(ch);
    if (len == 0) break;
    out->write(string_chars(ch), len);
  }
  return out->to_s();
}

uint32_t Stream::read_chars(Any* values, uint32_t n) {
  uint32_t stored = 0;
  while (stored < n && !eos()) {
    Any ch = read_char();
    if (string_length(ch) == 0) break;
    values[stored++] = std::move(ch);
  }
  return stored;
}

uint32_t Stream::pour(Stream* source, uint32_t n) {
  // A zero-byte pour still goes through read and write, so a stream that
  // cannot write reports it; it needs no block for that.
  uint8_t none;
  void* block = n ? engine_malloc(n) : &none;
  // Without a block nothing has been read yet, so the source keeps its position.
  if (!block) return 0;
  uint32_t k = source->read(block, n);
  write(block, k);
  if (n) engine_free(block, n);
  return k;
}

// A block that comes back less than full is taken as the end. A source of 25000 bytes gives 10240,
// 10240 and 4520; one of exactly 10240 needs a second read that gives 0.
uint32_t Stream::pour_all(Stream* source) {
  void* block = engine_malloc(POUR_BLOCK_SIZE);
  if (!block) return 0;
  uint32_t total = 0;
  uint32_t k;
  do {
    k = source->read(block, POUR_BLOCK_SIZE);
    total += k;
    write(block, k);
  } while (k == POUR_BLOCK_SIZE);
  engine_free(block, POUR_BLOCK_SIZE);
  return total;
}

// The stream must support tell and seek as well as read. A short read also rewinds: a stream
// holding only EF BB is put back to where it began.
void Stream::skip_bom() {
  uint32_t start = tell();
  uint8_t bytes[3];
  if (read(bytes, 3) == 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return;
  seek(start);
}

// ---------------------------------------------------------------------------
// PointerStream
// ---------------------------------------------------------------------------

uint32_t PointerStream::read(void* buffer, uint32_t n) {
  // seek accepts positions past the end, and the subtraction below would wrap for them.
  if (position >= byte_size) return 0;
  // With 10 bytes, position 7 and n = 5, only the 3 remaining bytes are copied.
  uint32_t k = byte_size - position < n ? byte_size - position : n;
  std::memcpy(buffer, data + position, k);
  position += k;
  return k;
}

Any PointerStream::get_s(uint32_t n) {
  if (position >= byte_size) return empty_string();
  if (n == 1) return read_char();
  // The characters are stepped over in place and handed out as one string.
  uint32_t start = position;
  ChCodeLib* lib = engine().ch_code;
  uint8_t scratch[9];
  // n counts characters, not bytes. The grouped bytes in scratch are dropped, since only the
  // advance of position matters for the result.
  for (uint32_t i = 0; i < n && position < byte_size; ++i) {
    group_character(lib, scratch, [this]() -> int {
      return position < byte_size ? data[position++] : -1;
    });
  }
  return make_string(reinterpret_cast<const char*>(data + start), position - start);
}

Any PointerStream::get_s_all() {
  if (position >= byte_size) return empty_string();
  uint32_t start = position;
  position = byte_size;
  return make_string(reinterpret_cast<const char*>(data + start), byte_size - start);
}

// ---------------------------------------------------------------------------
// MemoryStream
// ---------------------------------------------------------------------------

void MemoryStream::dispose() {
  // Detached first, so nothing that runs meanwhile sees a freed buffer.
  uint8_t* block = buffer();
  // The allocator wants the block's size back on release, so it is saved before the field is
  // zeroed.
  uint32_t bytes = capacity;
  data = nullptr;
  byte_size = 0;
  position = 0;
  capacity = 0;
  if (block) engine_free(block, bytes);
  text.clear();
}

// Growth adds twice the old capacity to keep copies rare: needing 10 bytes at capacity 0 gives 10,
// and then needing 11 gives 11 + 2 * 10 = 31.
bool MemoryStream::reserve(uint32_t needed) {
  if (needed <= capacity) return true;
  uint32_t grown = needed + 2 * capacity;
  uint8_t* block = static_cast<uint8_t*>(engine_malloc(grown));
  if (!block) return false;
  uint8_t* old = buffer();
  uint32_t old_capacity = capacity;
  // The copy is held to the old block's length, whatever byte_size says.
  uint32_t keep = byte_size < old_capacity ? byte_size : old_capacity;
  if (keep) std::memcpy(block, old, keep);
  data = block;
  capacity = grown;
  if (old) engine_free(old, old_capacity);
  return true;
}

// With 10 bytes held and position 4, writing 3 bytes leaves a size and position of 7. A zero-byte
// write still cuts the content at position.
uint32_t MemoryStream::write(const void* bytes, uint32_t n) {
  if (!reserve(position + n)) return 0;
  if (n) std::memcpy(buffer() + position, bytes, n);
  // What lay beyond the written bytes is cut off.
  position += n;
  byte_size = position;
  return n;
}

uint32_t MemoryStream::pour(Stream* source, uint32_t n) {
  // Unlike a zero-byte write, this returns before anything is cut off.
  if (n == 0) return 0;
  if (!reserve(position + n)) return 0;
  byte_size = position + n;
  // The source fills the buffer directly, without a block in between; size and position are then
  // set by the count it answers.
  uint32_t k = source->read(buffer() + position, n);
  position += k;
  byte_size = position;
  return k;
}

uint32_t MemoryStream::pour_all(Stream* source) {
  uint32_t total = 0;
  uint32_t k;
  do {
    // Room for a full block is needed before each read, even the one that finds the end. When
    // memory runs out, the bytes already moved stay and are counted.
    if (!reserve(position + POUR_BLOCK_SIZE)) break;
    k = source->read(buffer() + position, POUR_BLOCK_SIZE);
    position += k;
    total += k;
    // Kept current on every round: a growth in the next round copies the
    // first byte_size bytes, which must include what was just read.
    byte_size = position;
  } while (k == POUR_BLOCK_SIZE);
  byte_size = position;
  return total;
}

// The position is not moved, so after shrinking below it the stream is at its end. When the buffer
// cannot grow, the size stays unchanged.
void MemoryStream::resize(uint32_t n) {
  if (!reserve(n)) return;
  byte_size = n;
}

// The string covers the content from its first byte, wherever position stands, and replaces the
// one kept by the previous call.
Any MemoryStream::to_s() {
  text = byte_size ? make_string(reinterpret_cast<const char*>(data), byte_size) : empty_string();
  return text;
}

// ---------------------------------------------------------------------------
// StringStream
// ---------------------------------------------------------------------------

StringStream::StringStream(const Any& text)
    : PointerStream(&ops, nullptr, 0), string(text.is_null_like() ? empty_string() : text) {
  // For the inline form the characters are the payload of the held value
  // itself, so they are taken from the field, never from the argument.
  data = reinterpret_cast<const uint8_t*>(string_chars(string));
  byte_size = string_length(string);
}

}  // namespace kelo

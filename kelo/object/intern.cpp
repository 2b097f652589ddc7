// The intern table: one stored copy of every name, numbered in insertion
// order.  Entries are packed into 2048-byte chunks; short texts are copied
// into the entry itself, static literals of 8 bytes or more are kept by
// pointer, and long texts get a heap copy of their own.
#include "kelo/object/intern.h"

#include <cstring>

#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/memory.h"
#include "kelo/object/string.h"

namespace kelo {

const char k_intern_error_text[] = "<error>";

const char* const k_predefined_names[PREDEFINED_COUNT] = {
    "if", "for", "else", "fun", "method", "do", "while", "continue", "break", "fiber",
    "yield", "return", "once", "null", "undefined", "false", "true", "kelo", "try", "catch",
    "finally", "throw", "class", "callee", "this", "dofun", "is", "in", "assert", "nobreak",
    "switch", "case", "default", "singleton", "public", "protected", "private", "keyword_end",
    "op_call", "op_inc", "op_dec", "op_pos", "op_neg", "op_com", "op_at", "op_set_at",
    "op_range", "op_add", "op_sub", "op_cat", "op_mul", "op_div", "op_mod", "op_and", "op_or",
    "op_xor", "op_shl", "op_shr", "op_ushr", "op_add_assign", "op_sub_assign",
    "op_cat_assign", "op_mul_assign", "op_div_assign", "op_mod_assign", "op_and_assign",
    "op_or_assign", "op_xor_assign", "op_shl_assign", "op_shr_assign", "op_ushr_assign",
    "op_eq", "op_lt", "op_in", "to_i", "to_f", "to_s", "op_to_array", "op_to_map",
    "serial_save", "serial_load", "initialize", "p", "filelocal", "toplevel", "debug", "arg",
    "each", "block_first", "block_next", "block_break", "lib", "global", "stdin", "stdout",
    "stderr", "builtin", "filesystem", "UNKNOWN",
};

namespace {

enum EntryKind : uint16_t {
  KIND_INLINE = 0,  // characters follow the four fields
  KIND_STATIC = 1,  // a pointer to the caller's static characters follows
  KIND_HEAP = 2,    // a pointer to a heap copy follows
};

constexpr uint32_t INITIAL_BUCKETS = 127;
constexpr uint32_t INITIAL_ENTRY_CAPACITY = 127;
constexpr uint32_t CHUNK_LIST_GROWTH = 16;
constexpr uint32_t LONG_TEXT = 48;          // kind 0 only below this length
constexpr uint32_t STATIC_KEPT_LENGTH = 8;  // static literals of this length are kept

// A chunk: the bytes used, a reserved word that keeps the storage 8-byte
// aligned, then the storage entries are carved from.
struct InternChunk {
  uint32_t used;
  uint32_t reserved;
  uint8_t storage[INTERN_CHUNK_BYTES];
};

inline uint32_t round4(uint32_t n) { return (n + 3) & ~3u; }
inline uint16_t hash16_of(uint32_t h) { return static_cast<uint16_t>((h >> 16) ^ h); }

// Entries of kinds 1 and 2 may sit at a 4-byte boundary, so their pointer is
// moved with memcpy rather than read through a possibly misaligned pointer.
inline const char* stored_pointer(const InternEntry* e) {
  const char* p;
  std::memcpy(&p, e + 1, sizeof p);
  return p;
}
inline void store_pointer(InternEntry* e, const char* p) { std::memcpy(e + 1, &p, sizeof p); }

// Set while the limit error is being raised: raising interns its own names,
// and a full table must not recurse into another error.
bool g_reporting_limit = false;

}  // namespace

// ---- hash --------------------------------------------------------------

// The same function serves the compile-time hashes of fixed names, so the
// two can never disagree.
uint32_t string_hash(const void* bytes, uint32_t length) {
  return string_hash_const(static_cast<const char*>(bytes), length);
}

// ---- entries -----------------------------------------------------------

const char* InternEntry::chars() const {
  if (kind == KIND_INLINE) return reinterpret_cast<const char*>(this + 1);
  return stored_pointer(this);
}

// ---- table -------------------------------------------------------------

InternTable::InternTable() {
  capacity_ = INITIAL_ENTRY_CAPACITY;
  entries_ = static_cast<InternEntry**>(engine_malloc(capacity_ * sizeof(InternEntry*)));
  entries_[0] = nullptr;  // id 0 is "no entry" and ends every chain
  used_ = 1;

  new_chunk();

  bucket_count_ = INITIAL_BUCKETS;
  buckets_ = static_cast<uint16_t*>(engine_malloc(bucket_count_ * sizeof(uint16_t)));
  std::memset(buckets_, 0, bucket_count_ * sizeof(uint16_t));

  for (const char* name : k_predefined_names) {
    uint32_t n = static_cast<uint32_t>(std::strlen(name));
    intern(name, n, string_hash(name, n), true);
  }
}

InternTable::~InternTable() {
  for (uint32_t id = 1; id < used_; ++id) {
    InternEntry* e = entries_[id];
    if (e->kind == KIND_HEAP) engine_free(const_cast<char*>(stored_pointer(e)), e->length + 1u);
  }
  for (uint32_t c = 0; c < chunk_count_; ++c) engine_free(chunks_[c], sizeof(InternChunk));
  if (chunks_) engine_free(chunks_, chunk_capacity_ * sizeof(uint8_t*));
  engine_free(buckets_, bucket_count_ * sizeof(uint16_t));
  engine_free(entries_, capacity_ * sizeof(InternEntry*));
  chunks_ = nullptr;
  current_ = nullptr;
  buckets_ = nullptr;
  entries_ = nullptr;
}

// Makes a new chunk the current one, growing the chunk list by 16 slots
// when it is full.
void InternTable::new_chunk() {
  if (chunk_count_ == chunk_capacity_) {
    uint32_t capacity = chunk_capacity_ + CHUNK_LIST_GROWTH;
    uint8_t** list = static_cast<uint8_t**>(engine_malloc(capacity * sizeof(uint8_t*)));
    if (chunks_) {
      std::memcpy(list, chunks_, chunk_count_ * sizeof(uint8_t*));
      engine_free(chunks_, chunk_capacity_ * sizeof(uint8_t*));
    }
    chunks_ = list;
    chunk_capacity_ = capacity;
  }
  InternChunk* chunk = static_cast<InternChunk*>(engine_malloc(sizeof(InternChunk)));
  chunk->used = 0;
  chunk->reserved = 0;
  current_ = reinterpret_cast<uint8_t*>(chunk);
  chunks_[chunk_count_++] = current_;
}

// Serves a request from the current chunk, or from a new one when it does
// not fit (what is left in the old chunk stays unused).
void* InternTable::chunk_alloc(uint32_t bytes) {
  bytes = round4(bytes);
  if (reinterpret_cast<InternChunk*>(current_)->used + bytes >= INTERN_CHUNK_BYTES) new_chunk();
  InternChunk* chunk = reinterpret_cast<InternChunk*>(current_);
  void* block = chunk->storage + chunk->used;
  chunk->used += bytes;
  return block;
}

// Rebuilds every chain for n buckets.  Entries are pushed in ascending id
// order, so each chain again lists its entries newest first.
void InternTable::rehash(uint32_t n) {
  uint16_t* buckets = static_cast<uint16_t*>(engine_malloc(n * sizeof(uint16_t)));
  std::memset(buckets, 0, n * sizeof(uint16_t));
  for (uint32_t id = 1; id < used_; ++id) {
    InternEntry* e = entries_[id];
    uint32_t b = e->hash16 % n;
    e->next = buckets[b];
    buckets[b] = static_cast<uint16_t>(id);
  }
  engine_free(buckets_, bucket_count_ * sizeof(uint16_t));
  buckets_ = buckets;
  bucket_count_ = n;
}

const char* InternTable::intern(const char* bytes, uint32_t length, uint32_t hash,
                                bool is_static_literal) {
  uint16_t h16 = hash16_of(hash);
  uint32_t bucket = h16 % bucket_count_;

  // The pointer shortcut also requires the length: the same storage passed
  // with a shorter length is a different text (a prefix).
  for (uint32_t id = buckets_[bucket]; id != 0; id = entries_[id]->next) {
    const InternEntry* e = entries_[id];
    if (e->hash16 != h16 || e->length != length) continue;
    const char* chars = e->chars();
    if (chars == bytes || length == 0 || std::memcmp(chars, bytes, length) == 0) return chars;
  }

  if (length > INTERN_MAX_LENGTH || count_ >= INTERN_MAX_ENTRIES) {
    // The caller gets a usable text; the failure is reported as a pending
    // RuntimeError so that it does not pass unnoticed.
    if (!g_reporting_limit) {
      g_reporting_limit = true;
      set_runtime_error("KRE1020");
      g_reporting_limit = false;
    }
    return k_intern_error_text;
  }

  return add_entry(bytes, length, h16, bucket, is_static_literal);
}

// Stores a new text: the entry takes its id from the entry array's used
// count and goes to the head of its bucket's chain.
const char* InternTable::add_entry(const char* bytes, uint32_t length, uint16_t hash16,
                                   uint32_t bucket, bool is_static_literal) {
  ++count_;
  uint16_t kind = is_static_literal && length >= STATIC_KEPT_LENGTH ? KIND_STATIC
                  : length < LONG_TEXT                              ? KIND_INLINE
                                                                    : KIND_HEAP;
  uint32_t size = kind == KIND_INLINE ? sizeof(InternEntry) + length + 1
                                      : sizeof(InternEntry) + sizeof(const char*);
  InternEntry* e = static_cast<InternEntry*>(chunk_alloc(size));
  const char* chars;
  if (kind == KIND_STATIC) {
    chars = bytes;
    store_pointer(e, chars);
  } else {
    char* copy = kind == KIND_INLINE ? reinterpret_cast<char*>(e + 1)
                                     : static_cast<char*>(engine_malloc(length + 1));
    std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    if (kind == KIND_HEAP) store_pointer(e, copy);
    chars = copy;
  }
  e->length = static_cast<uint16_t>(length);
  e->hash16 = hash16;
  e->kind = kind;

  if (used_ == capacity_) grow_entries();
  e->next = buckets_[bucket];
  buckets_[bucket] = static_cast<uint16_t>(used_);
  entries_[used_++] = e;

  if (count_ > bucket_count_) rehash(1 + 2 * bucket_count_);
  return chars;
}

void InternTable::grow_entries() {
  uint32_t capacity = 1 + 2 * capacity_;
  auto* grown = static_cast<InternEntry**>(engine_malloc(capacity * sizeof(InternEntry*)));
  std::memcpy(grown, entries_, used_ * sizeof(InternEntry*));
  engine_free(entries_, capacity_ * sizeof(InternEntry*));
  entries_ = grown;
  capacity_ = capacity;
}

const InternEntry* InternTable::entry(uint32_t id) const {
  return id != 0 && id < used_ ? entries_[id] : nullptr;
}

uint32_t InternTable::id_of(const char* chars, uint32_t length) const {
  if (length > INTERN_MAX_LENGTH) return 0;
  uint16_t h16 = hash16_of(string_hash(chars, length));
  for (uint32_t id = buckets_[h16 % bucket_count_]; id != 0; id = entries_[id]->next) {
    const InternEntry* e = entries_[id];
    if (e->length == length && e->chars() == chars) return id;
  }
  return 0;
}

// ---- String values of interned texts ------------------------------------

Any make_interned_string(const char* bytes, uint32_t length, uint32_t hash,
                         bool is_static_literal) {
  if (length < 4) return make_small_string(bytes, length);
  const char* chars = engine().intern->intern(bytes, length, hash, is_static_literal);
  // The error text carries its own length, not the requested one.
  if (chars == k_intern_error_text) length = sizeof(k_intern_error_text) - 1;
  return make_ptr((length << 6) | TAG_INTERNED_STRING, chars);
}

Any intern_literal(const char* bytes, uint32_t length) {
  return make_interned_string(bytes, length, string_hash(bytes, length), true);
}

Any intern_cstr(const char* text) {
  return intern_literal(text, static_cast<uint32_t>(std::strlen(text)));
}

Any string_from_id(uint32_t id) {
  const InternEntry* e = engine().intern->entry(id);
  if (!e) return Any();
  if (e->length < 4) return make_small_string(e->chars(), e->length);
  return make_ptr((static_cast<uint32_t>(e->length) << 6) | TAG_INTERNED_STRING, e->chars());
}

Any intern_value(const Any& string) {
  switch (string.tag()) {
    case TAG_CONST_STRING:
    case TAG_STRING: {
      // Constant characters are copied too: only literals the engine itself
      // names are kept by pointer.
      const char* chars = string_chars(string);
      uint32_t length = string_length(string);
      return make_interned_string(chars, length, string_hash(chars, length), false);
    }
    default:
      return string;
  }
}

Any to_interned(const Any& value) {
  uint32_t tag = value.tag();
  if (tag == TAG_CONST_STRING || tag == TAG_STRING) return intern_value(value);
  return value;
}

}  // namespace kelo

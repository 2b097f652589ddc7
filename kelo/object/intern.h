// The intern table: every name is held once and numbered with a 16-bit id;
// two interned texts are equal exactly when their character pointers are.
// Ids 1 to 99 are the predefined names.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kelo/object/value.h"

namespace kelo {

// 32-bit hash of an interned text: a multiply-rotate hash over 4-byte
// groups with every byte sign-extended before it is combined.
uint32_t string_hash(const void* bytes, uint32_t length);
constexpr uint32_t string_hash_const(const char* s, uint32_t n);

constexpr uint32_t INTERN_MAX_ENTRIES = 65535;
constexpr uint32_t INTERN_MAX_LENGTH = 65535;
constexpr uint32_t INTERN_CHUNK_BYTES = 2048;

struct InternEntry {
  uint16_t next;
  uint16_t length;
  uint16_t hash16;
  uint16_t kind;  // 0 inline characters, 1 static pointer, 2 heap copy
  const char* chars() const;
};

class InternTable {
 public:
  InternTable();
  ~InternTable();
  InternTable(const InternTable&) = delete;
  InternTable& operator=(const InternTable&) = delete;

  // The stored zero-terminated characters of the text, or "<error>" when a
  // limit is reached (a RuntimeError is then made pending).
  const char* intern(const char* bytes, uint32_t length, uint32_t hash, bool is_static_literal);
  const InternEntry* entry(uint32_t id) const;
  uint32_t entry_count() const { return count_; }
  uint32_t bucket_count() const { return bucket_count_; }
  // The id of stored characters (0 when they are not an entry's).
  uint32_t id_of(const char* chars, uint32_t length) const;

 private:
  const char* add_entry(const char* bytes, uint32_t length, uint16_t hash16, uint32_t bucket,
                        bool is_static_literal);
  void grow_entries();
  void new_chunk();
  void* chunk_alloc(uint32_t bytes);
  void rehash(uint32_t n);

  uint8_t** chunks_ = nullptr;
  uint8_t* current_ = nullptr;
  uint32_t chunk_count_ = 0;
  uint32_t chunk_capacity_ = 0;
  uint16_t* buckets_ = nullptr;
  uint32_t count_ = 0;
  uint32_t bucket_count_ = 0;
  InternEntry** entries_ = nullptr;
  uint32_t used_ = 0;
  uint32_t capacity_ = 0;
};

extern const char k_intern_error_text[];  // "<error>"

// Predefined name ids.
enum PredefinedId : uint16_t {
  ID_IF = 1, ID_FOR, ID_ELSE, ID_FUN, ID_METHOD, ID_DO, ID_WHILE, ID_CONTINUE, ID_BREAK,
  ID_FIBER, ID_YIELD, ID_RETURN, ID_ONCE, ID_NULL, ID_UNDEFINED, ID_FALSE, ID_TRUE, ID_KELO,
  ID_TRY, ID_CATCH, ID_FINALLY, ID_THROW, ID_CLASS, ID_CALLEE, ID_THIS, ID_DOFUN, ID_IS, ID_IN,
  ID_ASSERT, ID_NOBREAK, ID_SWITCH, ID_CASE, ID_DEFAULT, ID_SINGLETON, ID_PUBLIC,
  ID_PROTECTED, ID_PRIVATE, ID_KEYWORD_END,
  ID_OP_CALL, ID_OP_INC, ID_OP_DEC, ID_OP_POS, ID_OP_NEG, ID_OP_COM, ID_OP_AT, ID_OP_SET_AT,
  ID_OP_RANGE, ID_OP_ADD, ID_OP_SUB, ID_OP_CAT, ID_OP_MUL, ID_OP_DIV, ID_OP_MOD, ID_OP_AND,
  ID_OP_OR, ID_OP_XOR, ID_OP_SHL, ID_OP_SHR, ID_OP_USHR, ID_OP_ADD_ASSIGN, ID_OP_SUB_ASSIGN,
  ID_OP_CAT_ASSIGN, ID_OP_MUL_ASSIGN, ID_OP_DIV_ASSIGN, ID_OP_MOD_ASSIGN, ID_OP_AND_ASSIGN,
  ID_OP_OR_ASSIGN, ID_OP_XOR_ASSIGN, ID_OP_SHL_ASSIGN, ID_OP_SHR_ASSIGN, ID_OP_USHR_ASSIGN,
  ID_OP_EQ, ID_OP_LT, ID_OP_IN, ID_TO_I, ID_TO_F, ID_TO_S, ID_OP_TO_ARRAY, ID_OP_TO_MAP,
  ID_SERIAL_SAVE, ID_SERIAL_LOAD, ID_INITIALIZE, ID_P, ID_FILELOCAL, ID_TOPLEVEL, ID_DEBUG,
  ID_ARG, ID_EACH, ID_BLOCK_FIRST, ID_BLOCK_NEXT, ID_BLOCK_BREAK, ID_LIB, ID_GLOBAL,
  ID_STDIN, ID_STDOUT, ID_STDERR, ID_BUILTIN, ID_FILESYSTEM, ID_UNKNOWN,
  PREDEFINED_COUNT = ID_UNKNOWN,
};
static_assert(ID_INITIALIZE == 82 && ID_LIB == 92 && ID_UNKNOWN == 99);

extern const char* const k_predefined_names[PREDEFINED_COUNT];

// String values of interned texts: fewer than 4 bytes stay inline (tag 11)
// without touching the table; longer ones are tag 13.
Any make_interned_string(const char* bytes, uint32_t length, uint32_t hash, bool is_static_literal);
Any intern_literal(const char* bytes, uint32_t length);
Any intern_cstr(const char* text);
Any string_from_id(uint32_t id);

// Interned forms of values.  Tags 11 and 13 are returned as they are; 12
// and 17 are interned from their characters.  to_interned passes every
// other value through.
Any intern_value(const Any& string);
Any to_interned(const Any& value);

// ---- the hash, usable at compile time -----------------------------------
// Every byte is widened as a signed number, so a byte of 0x80 or more sets
// all the bits above its own position.

constexpr uint32_t string_hash_const(const char* s, uint32_t n) {
  const uint32_t m = 0x5bd1e995u;
  uint32_t h = 0xdeadbeefu ^ n;
  auto sx = [](char c) -> uint32_t { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))); };
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t k = sx(s[i + 3]);
    k = (k << 8) | sx(s[i + 2]);
    k = (k << 8) | sx(s[i + 1]);
    k = (k << 8) | sx(s[i]);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
  }
  uint32_t rest = n - i;
  if (rest == 3) h ^= sx(s[i + 2]) << 16;
  if (rest >= 2) h ^= sx(s[i + 1]) << 8;
  if (rest >= 1) {
    h ^= sx(s[i]);
    h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

// Interns a literal known when the engine is built, with its hash computed
// at compile time.
#define KELO_NAME(literal)                                                        \
  ::kelo::make_interned_string(                                                  \
      literal, sizeof(literal) - 1,                                              \
      std::integral_constant<uint32_t,                                           \
                             ::kelo::string_hash_const(literal, sizeof(literal) - 1)>::value, \
      true)

}  // namespace kelo

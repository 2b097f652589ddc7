// The lexer: turns the characters of a source executor into tokens on
// demand and keeps them in a ring of eight slots.  The parser is its only
// client: it peeks, consumes by adding to read_count, rewinds by storing an
// earlier read_count, and reads string and %-literals with read_quoted.
// Lexical errors are recorded on the source executor and never stop the
// scan.
//
// A token is an Any of tag 6: type word flags << 12 | kind << 8 | 6, and a
// 32-bit payload (packed operator characters, the Int or Float, or the
// keyword number).  An identifier takes two ring slots: the marker token,
// then its interned name.
#pragma once

#include <cstdint>

#include "kelo/lib/kpeg/executor.h"

namespace kelo {

// Token kinds, bits 8 to 11 of the type word.
enum TokenKind : uint32_t {
  TOKEN_OPERATOR = 0,  // also punctuation and the end of input (payload 0)
  TOKEN_INT = 1,
  TOKEN_FLOAT = 2,
  TOKEN_IDENTIFIER = 3,
  TOKEN_KEYWORD = 4,
};

// Whitespace or a comment came before the token.
constexpr uint32_t TOKEN_SPACE_BEFORE = 0x1000;
// The character right after the token is a space, tab, line feed or
// carriage return.
constexpr uint32_t TOKEN_SPACE_AFTER = 0x2000;

constexpr uint32_t TOKEN_RING_SIZE = 8;
constexpr int32_t KEYWORD_COUNT = 37;

inline Any make_token(uint32_t kind, uint32_t flags, uint32_t payload) {
  return Any(flags | kind << 8 | TAG_IMMEDIATE, payload);
}
inline bool is_token(const Any& t) { return t.tag() == TAG_IMMEDIATE; }
inline uint32_t token_kind(const Any& t) { return (t.type >> 8) & 0xF; }
inline uint32_t token_payload(const Any& t) { return static_cast<uint32_t>(t.bits); }
inline bool token_space_before(const Any& t) { return (t.type & TOKEN_SPACE_BEFORE) != 0; }
inline bool token_space_after(const Any& t) { return (t.type & TOKEN_SPACE_AFTER) != 0; }
inline bool is_end_token(const Any& t) {
  return is_token(t) && token_kind(t) == TOKEN_OPERATOR && token_payload(t) == 0;
}
// An operator's characters packed into a word, first character lowest
// ("!=" is 0x3D21).
constexpr uint32_t pack_operator(const char* s) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && s[i]; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << (8 * i);
  return v;
}

// The keyword with the number 1 to 37 ("if" ... "private"); null otherwise.
const char* keyword_text(int32_t number);

class Tokenizer : public Executor {
 public:
  Any keywords;     // Map: interned keyword name -> Int keyword number
  Any text;         // MemoryStream collecting identifiers and quoted texts
  Any ring[TOKEN_RING_SIZE];
  int32_t read_count = 0;   // tokens consumed (slot of the next to read)
  int32_t write_count = 0;  // tokens written (slot of the next to write)
  uint32_t whitespace = 0;  // whitespace or a comment skipped in this scan
  Any source;               // the source Executor

  static const ClassOps ops;
  explicit Tokenizer(const Any& source_executor);

  void dispose() override;
  void visit(int32_t delta) override;

  // The token at read_count, scanning one more token while the ring holds
  // none unread.  Never consumes.
  Any& peek();
  // Scans exactly one token into the ring (two slots for an identifier).
  void scan_token();
  // Reads a delimited text whose opening delimiter was consumed; nested
  // pairs of distinct delimiters stay in the text.
  Any read_quoted(char open, char close);

  void push_operator_token(uint32_t packed);
  void push_int_token(int32_t v);
  void push_float_token(float v);
  void push_identifier_token(const Any& name);
  void push_keyword_token(int32_t number);

  Executor* source_executor() const;

 private:
  void push_token(uint32_t kind, uint32_t payload);
  void store(const Any& v);
  void skip_whitespace();
  // Line and block comments; false when the input ended in a block comment.
  void skip_line_comment();
  void skip_block_comment();
  void scan_identifier();
  void scan_operator(uint8_t c);
  void read_number();
  bool is_integer_literal();
  int32_t read_integer(int32_t radix, bool before_float_suffix = false);
  float read_decimal_part();
  void error(const char* code);
  void error_radix(int32_t radix);
  Executor* src_ = nullptr;
  // A NUL character was met before the end and reported.
  bool nul_reported_ = false;
};

bool is_ident_start(int32_t byte);
bool is_ident_char(int32_t byte);

// A counted value holding a new Tokenizer over the source executor.
Any new_tokenizer(const Any& source_executor);
inline Tokenizer* to_tokenizer(const Any& v) {
  return static_cast<Tokenizer*>(to_executor(v));
}

}  // namespace kelo

// Shared by the parser's source files: token decoding, packed operator
// texts, keyword numbers and node tags as the parser uses them.
#pragma once

#include <cstdint>

#include "kelo/compiler/parser.h"
#include "kelo/compiler/tokenizer.h"
#include "kelo/compiler/tree_node.h"
#include "kelo/object/value.h"

namespace kelo::parser_detail {

// Gives the parser its tests and constants for matching what the Tokenizer produces. A token
// matches only when both its kind and its payload agree, so an Int token whose value equals a
// keyword's number is not taken for that keyword. The space tests read the two whitespace flags,
// and the weight functions turn them into prec::SPACE_WEIGHT or 0.
constexpr uint32_t KIND_OPERATOR = TOKEN_OPERATOR;
constexpr uint32_t KIND_INT = TOKEN_INT;
constexpr uint32_t KIND_FLOAT = TOKEN_FLOAT;
constexpr uint32_t KIND_IDENTIFIER = TOKEN_IDENTIFIER;
constexpr uint32_t KIND_KEYWORD = TOKEN_KEYWORD;

inline bool space_before(const Any& t) { return token_space_before(t); }
inline bool space_after(const Any& t) { return token_space_after(t); }
inline int32_t before_weight(const Any& t) { return space_before(t) ? prec::SPACE_WEIGHT : 0; }
inline int32_t after_weight(const Any& t) { return space_after(t) ? prec::SPACE_WEIGHT : 0; }

inline bool is_operator(const Any& t, uint32_t packed) {
  return is_token(t) && token_kind(t) == KIND_OPERATOR && token_payload(t) == packed;
}
inline bool is_keyword(const Any& t, int32_t number) {
  return is_token(t) && token_kind(t) == KIND_KEYWORD &&
         token_payload(t) == static_cast<uint32_t>(number);
}

// Being constexpr, it can also serve as a case label; op("<=") is 0x3D3C.
constexpr uint32_t op(const char* s) { return pack_operator(s); }

// Keyword numbers.
enum Keyword : int32_t {
  // is_keyword compares these with the payload the Tokenizer takes from its keyword map, so order
  // and count must follow the predefined names: KW_IF is 1 and KW_PRIVATE is 37, equal to
  // KEYWORD_COUNT.
  KW_IF = 1, KW_FOR, KW_ELSE, KW_FUN, KW_METHOD, KW_DO, KW_WHILE, KW_CONTINUE, KW_BREAK,
  KW_FIBER, KW_YIELD, KW_RETURN, KW_ONCE, KW_NULL, KW_UNDEFINED, KW_FALSE, KW_TRUE, KW_KELO,
  KW_TRY, KW_CATCH, KW_FINALLY, KW_THROW, KW_CLASS, KW_CALLEE, KW_THIS, KW_DOFUN, KW_IS, KW_IN,
  KW_ASSERT, KW_NOBREAK, KW_SWITCH, KW_CASE, KW_DEFAULT, KW_SINGLETON, KW_PUBLIC, KW_PROTECTED,
  KW_PRIVATE,
};

// Kinds of function and class literals.
constexpr int32_t KIND_CLASS = 1;
constexpr int32_t KIND_SINGLETON = 2;
constexpr int32_t KIND_FUN = 3;
constexpr int32_t KIND_LAMBDA = 4;
constexpr int32_t KIND_METHOD = 5;
constexpr int32_t KIND_FIBER = 6;

}  // namespace kelo::parser_detail

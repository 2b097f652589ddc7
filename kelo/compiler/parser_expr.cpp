// Expressions: terms with their prefix operators, and the binary and postfix
// operators by precedence climbing with the whitespace check.
#include "kelo/compiler/parser.h"
#include "kelo/compiler/parser_internal.h"
#include "kelo/compiler/parser_source.h"
#include "kelo/object/intern.h"
#include "kelo/object/string.h"

namespace kelo {

using namespace parser_detail;

namespace {

// The binary operators that take a plain right operand: their level and node.
struct BinaryOp {
  uint32_t packed;
  int32_t level;
  int32_t tag;
};
constexpr BinaryOp k_binary_ops[] = {
    {op("||"), prec::OROR, NODE_OROR},     {op("&&"), prec::ANDAND, NODE_ANDAND},
    {op("|"), prec::OR, NODE_OR},          {op("^"), prec::XOR, NODE_XOR},
    {op("&"), prec::AND, NODE_AND},        {op("=="), prec::COMPARE, NODE_EQ},
    {op("!="), prec::COMPARE, NODE_NE},    {op("<"), prec::COMPARE, NODE_LT},
    {op("<="), prec::COMPARE, NODE_LE},    {op(">"), prec::COMPARE, NODE_GT},
    {op(">="), prec::COMPARE, NODE_GE},    {op("==="), prec::COMPARE, NODE_RAWEQ},
    {op("!=="), prec::COMPARE, NODE_RAWNE}, {op("!in"), prec::COMPARE, NODE_NIN},
    {op("!is"), prec::COMPARE, NODE_NIS},  {op("<<"), prec::SHIFT, NODE_SHL},
    {op(">>"), prec::SHIFT, NODE_SHR},     {op(">>>"), prec::SHIFT, NODE_USHR},
    {op("+"), prec::ADD, NODE_ADD},        {op("-"), prec::ADD, NODE_SUB},
    {op("~"), prec::ADD, NODE_CAT},        {op("*"), prec::MUL, NODE_MUL},
    {op("/"), prec::MUL, NODE_DIV},        {op("%"), prec::MUL, NODE_MOD},
};

constexpr uint32_t k_range_ops[] = {op(".."), op("..<"), op("<.."), op("<..<")};

struct MemberOp {
  uint32_t packed;
  int32_t tag;
};
constexpr MemberOp k_member_ops[] = {
    {op("."), NODE_SEND}, {op(".?"), NODE_SEND_Q}, {op("::"), NODE_MEMBER}, {op("::?"), NODE_MEMBER_Q}};

// The closing delimiter of a %-literal opened by c, or 0 when c opens none.
char percent_closer(char c) {
  switch (c) {
    case '(': return ')';
    case '<': return '>';
    case '[': return ']';
    case '{': return '}';
    case '!': case '#': case '$': case '&': case '\'': case '*': case '+': case '-':
    case '.': case '/': case ':': case ';': case '=': case '?': case '^': case '|':
    case '~': case '@': case '"': case '`':
      return c;
    default: return 0;
  }
}

}  // namespace

bool Parser::parse_expr_at(int32_t level, int32_t space) {
  if (!parse_term()) return false;
  while (parse_post(level, space)) {
  }
  return true;
}

void Parser::expect_expr_at(int32_t level, int32_t space) {
  if (parse_expr_at(level, space)) return;
  error("KCE1001");
  push(Any());
}

bool Parser::parse_post(int32_t level, int32_t space) {
  if (is_operator(last_token_, op("}"))) {
    // A term closed by a brace (a function or class literal) takes member
    // steps only.
    Any next = peek_token();
    if (!is_operator(next, op(".")) && !is_operator(next, op(".?"))) return false;
  }
  State state = save_state();
  Any t = read_token();
  if (parse_binary_op(t, level, space)) return true;
  restore_state(state);
  return false;
}

bool Parser::parse_binary_rhs(const Any& token, int32_t space, int32_t level, int32_t op_level,
                              int32_t tag) {
  if (!check_operator_spacing(level, op_level, space, before_weight(token))) return false;
  expect_expr_at(op_level, after_weight(token));
  make_node(tag, 2);
  return true;
}

bool Parser::parse_binary_op(const Any& t, int32_t level, int32_t space) {
  if (!is_token(t)) return false;
  int32_t b = before_weight(t);
  int32_t a = after_weight(t);
  if (token_kind(t) == KIND_KEYWORD) {
    switch (static_cast<int32_t>(token_payload(t))) {
      case KW_IN: return parse_binary_rhs(t, space, level, prec::COMPARE, NODE_IN);
      case KW_IS: return parse_binary_rhs(t, space, level, prec::COMPARE, NODE_IS);
      case KW_CATCH:
        if (!check_operator_spacing(level, prec::CATCH, space, b)) return false;
        expect(op("("));
        parse_identifier_or_error();
        expect(op(")"));
        expect_expr_at(prec::CATCH, a);
        make_node(NODE_CATCH, 3);
        return true;
      default: return false;
    }
  }
  if (token_kind(t) != KIND_OPERATOR) return false;
  uint32_t p = token_payload(t);
  for (const BinaryOp& bin : k_binary_ops) {
    if (p == bin.packed) return parse_binary_rhs(t, space, level, bin.level, bin.tag);
  }
  for (int32_t kind = 0; kind < 4; ++kind) {
    if (p != k_range_ops[kind]) continue;
    if (!check_operator_spacing(level, prec::POSTFIX, space, b)) return false;
    expect_expr_at(prec::POSTFIX, a);
    source::tree_insert_back(ex_, 2, make_int(kind));
    make_node(NODE_RANGE, 3);
    return true;
  }
  if (p == op("(")) {
    if (!check_operator_spacing(level, prec::POSTFIX, space, b)) return false;
    parse_call_args();
    return true;
  }
  if (p == op("[")) {
    if (!check_operator_spacing(level, prec::POSTFIX, space, b)) return false;
    if (eat(op(":"))) {
      expect(op("]"));
      push(KELO_NAME("op_to_map"));
      push(Any());
      make_node(NODE_SEND, 3);
    } else if (eat(op("]"))) {
      push(KELO_NAME("op_to_array"));
      push(Any());
      make_node(NODE_SEND, 3);
    } else {
      expect_expr_at(0, 0);
      make_node(NODE_AT, 2);
      expect(op("]"));
    }
    return true;
  }
  for (const MemberOp& m : k_member_ops) {
    if (p != m.packed) continue;
    if (!check_operator_spacing(level, prec::MEMBER, space, b)) return false;
    if (eat(op("("))) {
      expect_expr_at(0, 0);
      expect(op(")"));
    } else {
      parse_member_name();
    }
    Any next = peek_token();
    int32_t w = space_before(next) || space_after(next) ? prec::SPACE_WEIGHT : 0;
    if (eat(op("#"))) {
      expect_expr_at(prec::MEMBER, w);
    } else {
      push(Any());
    }
    make_node(m.tag, 3);
    return true;
  }
  if (p == op("?")) {
    if (!check_operator_spacing(level, prec::QUESTION, space, b)) return false;
    expect_expr_at(0, 0);
    expect(op(":"));
    expect_expr_at(0, 0);
    make_node(NODE_Q, 3);
    return true;
  }
  return false;
}

void Parser::parse_member_name() {
  Any t = read_token();
  if (is_token(t) && token_kind(t) == KIND_IDENTIFIER) {
    push(last_name_);
  } else if (is_token(t) && token_kind(t) == KIND_KEYWORD) {
    push(string_from_id(token_payload(t)));
  } else {
    error_expected(op("i"), t);
    push(Any());
  }
}

void Parser::parse_secondary_key() {
  if (eat(op("#"))) {
    expect_expr_at(prec::MEMBER, 0);
  } else {
    push(Any());
  }
}

bool Parser::parse_term() {
  if (!enter_nesting()) return false;
  struct Leave {
    Parser* p;
    ~Leave() { p->leave_nesting(); }
  } leave{this};

  State state = save_state();
  Any t = read_token();
  if (!is_token(t)) {
    restore_state(state);
    return false;
  }
  switch (token_kind(t)) {
    case KIND_INT:
      push(make_int(static_cast<int32_t>(token_payload(t))));
      make_node(NODE_NUMBER, 1);
      return true;
    case KIND_FLOAT:
      push(Any(TAG_FLOAT, token_payload(t)));
      make_node(NODE_NUMBER, 1);
      return true;
    case KIND_IDENTIFIER:
      push(last_name_);
      make_node(NODE_LVAR, 1);
      return true;
    case KIND_KEYWORD:
      switch (static_cast<int32_t>(token_payload(t))) {
        case KW_NULL: make_node(NODE_NULL, 0); return true;
        case KW_UNDEFINED: make_node(NODE_UNDEFINED, 0); return true;
        case KW_TRUE: make_node(NODE_TRUE, 0); return true;
        case KW_FALSE: make_node(NODE_FALSE, 0); return true;
        case KW_CALLEE: make_node(NODE_CALLEE, 0); return true;
        case KW_THIS: make_node(NODE_THIS, 0); return true;
        case KW_FUN: parse_fun(KIND_FUN); return true;
        case KW_METHOD: parse_fun(KIND_METHOD); return true;
        case KW_FIBER: parse_fun(KIND_FIBER); return true;
        case KW_DOFUN:
          parse_fun(KIND_FUN);
          push(Any());
          push(Any());
          make_node(NODE_CALL, 3);
          return true;
        case KW_YIELD:
          parse_exprs(false);
          make_node(NODE_YIELD, 1);
          return true;
        case KW_ONCE:
          expect_expr_at(space_after(t) ? prec::ONCE_LOOSE : prec::ONCE_TIGHT, 0);
          make_node(NODE_ONCE, 1);
          return true;
        case KW_CLASS: parse_class_body(KIND_CLASS); return true;
        case KW_SINGLETON: parse_class_body(KIND_SINGLETON); return true;
        default: break;
      }
      break;
    case KIND_OPERATOR: {
      uint32_t p = token_payload(t);
      int32_t tag = p == op("+")   ? NODE_POS
                    : p == op("-") ? NODE_NEG
                    : p == op("~") ? NODE_COM
                    : p == op("!") ? NODE_NOT
                                   : -1;
      if (tag >= 0) {
        expect_expr_at(prec::PREFIX, after_weight(t));
        make_node(tag, 1);
        return true;
      }
      if (p == op("_")) {
        parse_identifier_or_error();
        make_node(NODE_IVAR, 1);
        return true;
      }
      if (p == op("\"")) {
        parse_string_literal();
        return true;
      }
      if (p == op("%")) {
        parse_percent_literal();
        return true;
      }
      if (p == op("(")) {
        parse_paren();
        return true;
      }
      if (p == op("[")) {
        parse_array_or_map();
        return true;
      }
      if (p == op("|")) {
        parse_lambda(true);
        return true;
      }
      if (p == op("||")) {
        parse_lambda(false);
        return true;
      }
      break;
    }
    default: break;
  }
  restore_state(state);
  return false;
}

// The opening quote was the last token scanned, so the tokenizer's quoted-
// text reader continues right after it in the source.
void Parser::parse_string_literal() {
  push(make_int(0));
  push(source::read_quoted(tk_, '"', '"'));
  make_node(NODE_STRING, 2);
}

void Parser::parse_percent_literal() {
  char c = source::read_char(ex_);
  int32_t kind = 0;
  if (c == 't' || c == 'f') {
    kind = c == 't' ? 1 : 2;
    c = source::read_char(ex_);
  }
  char close = percent_closer(c);
  if (close == 0) {
    error("KCE1017");
    close = c;
  }
  push(make_int(kind));
  push(source::read_quoted(tk_, c, close));
  make_node(NODE_STRING, 2);
}

void Parser::parse_paren() {
  if (!parse_expr()) {
    make_node(NODE_UNDEFINED, 0);
  } else if (eat(op(","))) {
    parse_exprs(true);
    make_node(NODE_VALUES, 1);
  } else if (source::node_tag_is(source::tree_back(ex_), NODE_SEND)) {
    make_node(NODE_BRACKET, 1);
  }
  expect(op(")"));
}

void Parser::parse_array_or_map() {
  if (eat(op("]"))) {
    make_node(NODE_ARRAY, 0);
    return;
  }
  if (eat(op(":"))) {
    expect(op("]"));
    make_node(NODE_MAP, 0);
    return;
  }
  int32_t start_line = line();
  uint32_t start = stack_size();
  expect_expr_at(0, 0);
  if (eat(op(":"))) {
    expect_expr_at(0, 0);
    make_node(NODE_LIST, 2);
    while (eat(op(",")) && parse_expr()) {
      expect(op(":"));
      expect_expr_at(0, 0);
      make_node(NODE_LIST, 2);
    }
    expect(op("]"));
    make_list_from(start, start_line);
    make_node(NODE_MAP, 1);
    return;
  }
  while (eat(op(",")) && parse_expr()) {
  }
  expect(op("]"));
  make_list_from(start, start_line);
  make_node(NODE_ARRAY, 1);
}

void Parser::parse_call_args() {
  int32_t start_line = line();
  uint32_t start = stack_size();
  for (;;) {
    if (is_operator(peek_token(), op("..."))) break;
    if (!parse_expr()) break;
    if (eat(op(":"))) {
      expect_expr_at(0, 0);
    } else {
      source::tree_insert_back(ex_, 1, Any());
    }
    make_node(NODE_LIST, 2);
    if (!eat(op(","))) break;
  }
  make_list_from(start, start_line);
  if (eat(op("..."))) {
    expect_expr_at(0, 0);
  } else {
    push(Any());
  }
  eat(op(","));
  expect(op(")"));
  make_node(NODE_CALL, 3);
}

}  // namespace kelo

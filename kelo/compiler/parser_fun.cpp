// Function literals, class bodies and block calls.  A block call is expanded
// here into a loop over the block iteration protocol, so later passes see
// only ordinary nodes.
#include "kelo/compiler/parser.h"
#include "kelo/compiler/parser_internal.h"
#include "kelo/compiler/parser_source.h"
#include "kelo/object/intern.h"

namespace kelo {

using namespace parser_detail;

// The body of a function: a block, or an expression list that is returned.
static void parse_fun_body(Parser& p) {
  if (p.eat(op("{"))) {
    p.parse_block();
  } else {
    p.parse_exprs(false);
    p.make_node(NODE_RETURN, 1);
  }
}

void Parser::parse_fun(int32_t kind) {
  push(make_int(kind));
  if (!eat(op("("))) {
    push(Any());
    push(Any());
  } else {
    int32_t start_line = line();
    uint32_t start = stack_size();
    for (;;) {
      if (is_operator(peek_token(), op("..."))) break;
      if (!parse_expr()) break;
      if (eat(op(":"))) {
        expect_expr_at(0, 0);
      } else {
        push(Any());
      }
      make_node(NODE_LIST, 2);
      if (!eat(op(","))) break;
    }
    make_list_from(start, start_line);
    if (eat(op("..."))) {
      parse_identifier_or_error();
    } else {
      push(Any());
    }
    eat(op(","));
    expect(op(")"));
  }
  parse_fun_body(*this);
  make_node(NODE_FUN, 4);
}

void Parser::parse_lambda(bool has_parameters) {
  push(make_int(KIND_LAMBDA));
  if (has_parameters) {
    int32_t start_line = line();
    uint32_t start = stack_size();
    while (parse_identifier()) {
      make_node(NODE_LVAR, 1);
      push(Any());
      make_node(NODE_LIST, 2);
      if (!eat(op(","))) break;
    }
    eat(op(","));
    expect(op("|"));
    make_list_from(start, start_line);
  } else {
    push(Any());
  }
  push(Any());
  parse_fun_body(*this);
  make_node(NODE_FUN, 4);
}

void Parser::parse_class_body(int32_t kind) {
  push(make_int(kind));
  if (eat(op("("))) {
    parse_exprs(false);
    expect(op(")"));
  } else {
    push(Any());
  }
  int32_t start_line = line();
  uint32_t start = stack_size();
  expect(op("{"));
  for (;;) {
    Any t = peek_token();
    if (is_operator(t, op("#")) || is_keyword(t, KW_PROTECTED)) {
      read_token();
      push(make_int(1));
    } else if (is_operator(t, op("-")) || is_keyword(t, KW_PRIVATE)) {
      read_token();
      push(make_int(2));
    } else if (is_operator(t, op("+")) || is_keyword(t, KW_PUBLIC)) {
      read_token();
      push(make_int(0));
    } else {
      push(Any());
    }

    t = peek_token();
    if (is_keyword(t, KW_METHOD) || is_keyword(t, KW_FUN) || is_keyword(t, KW_FIBER)) {
      read_token();
      parse_class_member_fun(is_keyword(t, KW_METHOD) ? KIND_METHOD
                             : is_keyword(t, KW_FUN)  ? KIND_FUN
                                                      : KIND_FIBER);
    } else if (is_keyword(t, KW_CLASS) || is_keyword(t, KW_SINGLETON)) {
      read_token();
      parse_class_member_class(is_keyword(t, KW_CLASS) ? KIND_CLASS : KIND_SINGLETON);
    } else if (parse_identifier()) {
      parse_secondary_key();
      if (eat(op(":"))) {
        expect_expr_at(0, 0);
      } else {
        parse_fun(KIND_METHOD);
      }
      make_node(NODE_CLASS_MEMBER, 4);
      expect_end_of_statement();
    } else if (is_operator(t, op("_"))) {
      // The "_" is consumed either way, so a stray one cannot stall the loop.
      read_token();
      if (parse_identifier()) {
        if (eat(op(":"))) {
          expect_expr_at(0, 0);
        } else {
          push(Any());
        }
        make_node(NODE_CLASS_IVAR, 3);
        expect_end_of_statement();
      } else {
        pop_node();
        error("KCE1001");
      }
    } else {
      pop_node();
      break;
    }
  }
  make_list_from(start, start_line);
  make_node(NODE_CLASS, 3);
  expect(op("}"));
}

void Parser::parse_class_member_fun(int32_t kind) {
  parse_identifier_or_error();
  parse_secondary_key();
  parse_fun(kind);
  make_node(NODE_CLASS_MEMBER, 4);
  expect_end_of_statement();
}

void Parser::parse_class_member_class(int32_t kind) {
  parse_identifier_or_error();
  parse_secondary_key();
  parse_class_body(kind);
  make_node(NODE_CLASS_MEMBER, 4);
  expect_end_of_statement();
}

Any Parser::new_node(int32_t tag, std::initializer_list<Any> children) {
  for (const Any& child : children) push(child);
  make_node(tag, static_cast<uint32_t>(children.size()));
  return pop_node();
}

// x{ |a, b| statements } becomes
//   { iterator, a, b : x.block_first
//     try { for (; iterator; iterator, a, b = iterator.block_next) { statements } }
//     catch (e) { if (!iterator.?block_catch(e)) throw e }
//     finally iterator.?block_break }
// with the label of a labelled block call on the loop.
void Parser::parse_block_call() {
  Any x = pop_node();
  if (x.tag() != TAG_TREE_NODE) x.clear();
  Any label = pop_node();
  if (!is_string(label)) label.clear();

  const Any iterator_name = KELO_NAME("iterator");
  Any targets = source::new_untagged_node();
  source::node_append(targets, new_node(NODE_LVAR, {iterator_name}));
  if (eat(op("|"))) {
    while (parse_identifier()) {
      make_node(NODE_LVAR, 1);
      source::node_append(targets, pop_node());
      if (!eat(op(","))) break;
    }
    expect(op("|"));
  } else {
    source::node_append(targets, new_node(NODE_LVAR, {KELO_NAME("it")}));
  }

  Any statements = source::new_untagged_node();
  Any first = new_node(NODE_SEND, {x, KELO_NAME("block_first"), Any()});
  source::node_append(statements,
                      new_node(NODE_MDEFINE, {targets, new_node(NODE_LIST, {first})}));

  parse_block();
  parse_loop_tail();
  Any nobreak = pop_node();
  Any else_statement = pop_node();
  Any body = pop_node();

  Any next = new_node(NODE_SEND, {new_node(NODE_LVAR, {iterator_name}), KELO_NAME("block_next"), Any()});
  Any step = new_node(NODE_MASSIGN, {targets, new_node(NODE_LIST, {next})});
  Any loop = new_node(NODE_FOR, {label, Any(), new_node(NODE_LVAR, {iterator_name}), step, body,
                                 else_statement, nobreak});

  const Any e_name = KELO_NAME("e");
  Any catcher = new_node(NODE_SEND_Q, {new_node(NODE_LVAR, {iterator_name}), KELO_NAME("block_catch"), Any()});
  Any argument = new_node(NODE_LIST, {Any(), new_node(NODE_LVAR, {e_name})});
  Any call = new_node(NODE_CALL, {catcher, new_node(NODE_LIST, {argument}), Any()});
  Any handler = new_node(NODE_IF, {new_node(NODE_NOT, {call}),
                                   new_node(NODE_THROW, {new_node(NODE_LVAR, {e_name})}), Any()});
  Any breaker = new_node(NODE_SEND_Q, {new_node(NODE_LVAR, {iterator_name}), KELO_NAME("block_break"), Any()});
  source::node_append(statements, new_node(NODE_TRY, {loop, e_name, handler, breaker}));

  push(statements);
  make_node(NODE_SCOPE, 1);
}

}  // namespace kelo

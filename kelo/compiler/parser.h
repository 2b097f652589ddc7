// The parser: recursive descent over the tokenizer's tokens, building the
// expression tree bottom-up on the source executor's tree stack.  Syntax
// errors are recorded on the executor and never stop the parse; the caller
// looks at the executor's error list and, when it is empty, takes the tree
// (the last value of the tree stack).
//
// Every parse routine that succeeds leaves exactly one value on the tree
// stack (a node, or null where a part is missing); those that leave more say
// so.  Expressions are parsed by precedence climbing: one routine reads a
// term, another the operators after it, and each operator's level decides
// whether it continues the expression of the context.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "kelo/object/object.h"

namespace kelo {

class Executor;
class Tokenizer;

// Precedence levels of the operators; a higher number binds tighter.
namespace prec {
constexpr int32_t CATCH = 0x1002;
constexpr int32_t QUESTION = 0x1003;
constexpr int32_t OROR = 0x1004;
constexpr int32_t ANDAND = 0x1005;
constexpr int32_t OR = 0x1006;
constexpr int32_t XOR = 0x1007;
constexpr int32_t AND = 0x1008;
constexpr int32_t COMPARE = 0x1009;
constexpr int32_t SHIFT = 0x100A;
constexpr int32_t ADD = 0x100B;
constexpr int32_t MUL = 0x100C;
constexpr int32_t PREFIX = 0x100D;
constexpr int32_t POSTFIX = 0x100E;  // ranges, calls and indexing
constexpr int32_t MEMBER = 0x100F;   // member steps and secondary keys
constexpr int32_t ONCE_TIGHT = 0x1010;
constexpr int32_t ONCE_LOOSE = 0x0FEE;
// The weight of an operator side that has whitespace.
constexpr int32_t SPACE_WEIGHT = 17;
}  // namespace prec

// The deepest nesting of terms and statements the parser follows before it
// records a syntax error and gives up on the rest of the source, so that a
// pathological source cannot exhaust the native stack.
constexpr int32_t k_parser_max_depth = 1000;

class Parser {
 public:
  Parser() = default;
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Parses the whole source; the NODE_TOPLEVEL node is left on the source
  // executor's tree stack.
  void parse(const Any& source_executor);
  // Parses one statement for eval; true when one was read.  The rest of the
  // input is not read.
  bool parse_eval(const Any& source_executor);

  // ---- token primitives ----------------------------------------------------
  struct State {
    Any last_token;
    int32_t read_count;
  };
  Any peek_token();
  Any read_token();
  // Consume the next token only when it matches.
  bool eat(uint32_t packed);
  bool eat_keyword(int32_t number);
  // eat, or record KCE1002 after consuming the offending token.
  void expect(uint32_t packed);
  void expect_end_of_statement();
  bool parse_identifier();
  void parse_identifier_or_error();
  bool parse_definition_prefix();
  void parse_exprs(bool include_top);
  State save_state() const;
  void restore_state(const State& state);

  // ---- errors --------------------------------------------------------------
  // Records the code's message (no named values) at the executor's line.
  void error(const char* code);
  void error_expected(uint32_t required, const Any& found);
  // The spacing rule: true when the operator of level op binds in the
  // context of level context; KCE1028 when the whitespace suggests the
  // other grouping.
  bool check_operator_spacing(int32_t context, int32_t op, int32_t context_space,
                              int32_t op_space);

  // ---- statements ----------------------------------------------------------
  void parse_toplevel();
  void parse_statements();
  void parse_block();
  bool parse_statement();
  void parse_statement_or_error();
  bool parse_labelled_loop();
  void parse_if();
  void parse_for();
  void parse_while();
  void parse_loop_tail();
  void parse_switch();
  void parse_try();
  void parse_assert();
  bool parse_expr_statement();

  // ---- expressions ---------------------------------------------------------
  bool parse_term();
  bool parse_post(int32_t level, int32_t space);
  bool parse_expr_at(int32_t level, int32_t space);
  bool parse_expr() { return parse_expr_at(0, 0); }
  void expect_expr_at(int32_t level, int32_t space);
  bool parse_binary_op(const Any& token, int32_t level, int32_t space);
  bool parse_binary_rhs(const Any& token, int32_t space, int32_t level, int32_t op_level,
                        int32_t tag);
  void parse_member_name();
  void parse_secondary_key();
  void parse_call_args();
  void parse_array_or_map();

  // ---- functions, classes, block calls --------------------------------------
  void parse_fun(int32_t kind);
  void parse_lambda(bool has_parameters);
  void parse_class_body(int32_t kind);
  void parse_class_member_fun(int32_t kind);
  void parse_class_member_class(int32_t kind);
  void parse_block_call();

  // ---- the tree stack ------------------------------------------------------
  // Moves the top n values into a new node of the tag at the current line.
  void make_node(int32_t tag, uint32_t n);
  void make_node_at(int32_t tag, uint32_t n, int32_t line);
  void push(const Any& v);
  Any pop_node();
  uint32_t stack_size() const;
  int32_t line() const;

 private:
  // What a statement form read: nothing, a statement that still owes its
  // ";", or one closed by an inner statement or block of its own.
  enum class Form { none, owes_end, closed };
  Form labelled_loop_form();
  Form expr_statement_form();
  void setup(const Any& source_executor);
  void parse_paren();
  void parse_percent_literal();
  void parse_string_literal();
  void make_list_from(uint32_t start_size, int32_t start_line);
  // Nesting guard of terms and statements; false when the source is too deep.
  bool enter_nesting();
  void leave_nesting() { --depth_; }
  // A new node with the current line and the given children (block calls).
  Any new_node(int32_t tag, std::initializer_list<Any> children);

  Any tokenizer_;
  Any source_;
  Any last_token_;
  // The name of the identifier read last by read_token (identifiers take two
  // ring slots; read_token consumes both).
  Any last_name_;
  Executor* ex_ = nullptr;
  Tokenizer* tk_ = nullptr;
  int32_t depth_ = 0;
  // Set when the nesting limit was hit: from then on every token reads as the
  // end of input, so the parse unwinds and ends at once.
  bool abandoned_ = false;
};

}  // namespace kelo

// The parser's core: entry points, token primitives, error recording and
// every statement form.
#include "kelo/compiler/parser.h"

#include "kelo/compiler/parser_internal.h"
#include "kelo/compiler/parser_source.h"
#include "kelo/object/intern.h"
#include "kelo/object/string.h"
#include "kelo/object/text.h"

namespace kelo {

using namespace parser_detail;

// ---- entry points ------------------------------------------------------------

void Parser::setup(const Any& source_executor) {
  // ex_ and tk_ are derived from the values kept in source_ and tokenizer_, so the four must be
  // replaced together and in this order: the tokenizer is made from the new source.
  source_ = source_executor;
  ex_ = source::executor_of(source_);
  tokenizer_ = source::make_tokenizer(source_);
  tk_ = source::tokenizer_of(tokenizer_);
  last_token_.clear();
  last_name_.clear();
  // Both are reset so that a parser whose last parse was abandoned can be used again.
  depth_ = 0;
  abandoned_ = false;
}

void Parser::parse(const Any& source_executor) {
  setup(source_executor);
  parse_toplevel();
}

// Parses a single statement and does not test for the end of the stream after it, unlike
// parse_toplevel.
bool Parser::parse_eval(const Any& source_executor) {
  setup(source_executor);
  return parse_statement();
}

// ---- the tree stack ----------------------------------------------------------

void Parser::make_node(int32_t tag, uint32_t n) { source::splice(ex_, tag, n, line()); }
// Takes the line explicitly, for nodes whose children span several lines: callers save line()
// before parsing the children and pass it here.
void Parser::make_node_at(int32_t tag, uint32_t n, int32_t at_line) {
  source::splice(ex_, tag, n, at_line);
}
void Parser::push(const Any& v) { source::tree_push(ex_, v); }
Any Parser::pop_node() { return source::tree_pop(ex_); }
uint32_t Parser::stack_size() const { return source::tree_size(ex_); }
int32_t Parser::line() const { return source::line(ex_); }

void Parser::make_list_from(uint32_t start_size, int32_t start_line) {
  uint32_t size = stack_size();
  // Everything pushed since start_size becomes a child: with start_size 2 and a stack of 5, the
  // list takes 3 nodes. The comparison keeps a stack that has shrunk below the start from wrapping
  // the unsigned difference.
  make_node_at(NODE_LIST, size > start_size ? size - start_size : 0, start_line);
}

// ---- tokens ------------------------------------------------------------------

Any Parser::peek_token() {
  // Once parsing is abandoned the tokenizer is no longer asked. The same zero-payload value is
  // answered each time, which matches no operator, so the callers' loops run out.
  if (abandoned_) return Any(TAG_IMMEDIATE, 0);
  Any t = source::peek(tk_);
  if (!is_token(t)) return Any();
  return t;
}

Any Parser::read_token() {
  if (abandoned_) {
    last_token_ = Any(TAG_IMMEDIATE, 0);
    return last_token_;
  }
  Any t = peek_token();
  source::advance(tk_);
  // An identifier takes two places in the token stream, its token and then its name. Both are
  // consumed here, and last_token_ keeps the token while last_name_ keeps the name.
  if (is_token(t) && token_kind(t) == KIND_IDENTIFIER) {
    last_name_ = source::peek(tk_);
    source::advance(tk_);
  }
  last_token_ = t;
  return t;
}

// Consumes the token only on a match, so callers can try several alternatives in a row without
// saving the state.
bool Parser::eat(uint32_t packed) {
  if (!is_operator(peek_token(), packed)) return false;
  read_token();
  return true;
}

bool Parser::eat_keyword(int32_t number) {
  if (!is_keyword(peek_token(), number)) return false;
  read_token();
  return true;
}

void Parser::expect(uint32_t packed) {
  if (eat(packed)) {
    // Consumed blocks are dropped here and not in eat, which parse_definition_prefix calls while
    // it may still have to go back to a saved state.
    source::drop_consumed_blocks(ex_);
    return;
  }
  // The unexpected token is consumed, not left in place. It must be read before error_expected
  // runs, since an identifier's text is taken from last_name_.
  Any found = read_token();
  error_expected(packed, found);
}

void Parser::expect_end_of_statement() {
  // Relies on last_token_ being the statement's own final token, so code that reads ahead has to
  // restore the state before returning here.
  if (is_operator(last_token_, op("}"))) return;
  if (is_end_token(peek_token())) return;
  expect(op(";"));
}

// A state covers only the last token and the read position. Nodes already pushed, last_name_ and
// recorded errors are not undone, so a caller that goes back must pop its own nodes.
Parser::State Parser::save_state() const { return State{last_token_, source::read_count(tk_)}; }

void Parser::restore_state(const State& state) {
  last_token_ = state.last_token;
  if (!abandoned_) source::set_read_count(tk_, state.read_count);
}

bool Parser::parse_identifier() {
  Any t = peek_token();
  if (!is_token(t) || token_kind(t) != KIND_IDENTIFIER) return false;
  read_token();
  push(last_name_);
  return true;
}

void Parser::parse_identifier_or_error() {
  if (parse_identifier()) return;
  // The null stands in for the name, so the enclosing make_node still finds the number of children
  // it takes.
  error("KCE1001");
  push(Any());
}

// Needs two tokens to decide: for "a: 1" the name stays on the tree stack and the colon is
// consumed, while for "a + 1" the name is popped and reading resumes at "a".
bool Parser::parse_definition_prefix() {
  State state = save_state();
  if (!parse_identifier()) return false;
  if (eat(op(":"))) return true;
  pop_node();
  restore_state(state);
  return false;
}

void Parser::parse_exprs(bool include_top) {
  int32_t start_line = line();
  // With include_top the expression already on the stack becomes the first item: at size 5 the
  // start is 4, and one more expression gives a list of 2. A comma with no expression after it
  // simply ends the list.
  uint32_t start = stack_size() - (include_top ? 1 : 0);
  while (parse_expr()) {
    if (!eat(op(","))) break;
  }
  make_list_from(start, start_line);
}

// A true result must be paired with leave_nesting; a false one must not, since depth_ was not
// raised. Passing the limit records one error and abandons the parse, so later calls fail without
// recording it again.
bool Parser::enter_nesting() {
  if (abandoned_) return false;
  if (depth_ >= k_parser_max_depth) {
    error("KCE1001");
    abandoned_ = true;
    return false;
  }
  ++depth_;
  return true;
}

// ---- errors ------------------------------------------------------------------

void Parser::error(const char* code) { source::add_error(ex_, format_text(true, code, {})); }

namespace {

// The text of a packed operator: its bytes up to the first zero.  A negative
// payload stands for one byte above 127.
Any packed_text(uint32_t packed) {
  char chars[4];
  uint32_t n = 0;
  // Without this case the set high bytes would be read as characters too: 0xFFFFFFE9 must give the
  // single byte 0xE9, not four bytes.
  if (static_cast<int32_t>(packed) < 0) {
    chars[n++] = static_cast<char>(packed & 0xFF);
  } else {
    // The lowest byte is the first character: 0x3D2B gives "+" (0x2B), then "=" (0x3D), and stops
    // at the zero third byte.
    for (; n < 4 && ((packed >> (8 * n)) & 0xFF); ++n) chars[n] = static_cast<char>((packed >> (8 * n)) & 0xFF);
  }
  return make_string(chars, n);
}

}  // namespace

void Parser::error_expected(uint32_t required, const Any& found) {
  Any required_text = required == op("i") ? make_string("i", 1) : packed_text(required);
  Any found_text;
  // A value that is not a token is handled as an operator, so it reaches the default case below.
  switch (is_token(found) ? token_kind(found) : KIND_OPERATOR) {
    case KIND_IDENTIFIER: found_text = last_name_; break;
    case KIND_KEYWORD: found_text = KELO_NAME("<keyword>"); break;
    case KIND_INT:
    case KIND_FLOAT: found_text = KELO_NAME("<number>"); break;
    default:
      found_text = token_payload(found) == 0 ? KELO_NAME("<end of stream>")
                                             : packed_text(token_payload(found));
  }
  source::add_error(ex_, format_text(true, "KCE1002",
                                     {{"required", required_text}, {"char", found_text}}));
}

bool Parser::check_operator_spacing(int32_t context, int32_t op_level, int32_t context_space,
                                    int32_t op_space) {
  // The levels alone decide the binding; the spacing must merely agree. With context 10, op_level
  // 12, context_space 0 and op_space 3, 10 < 12 binds but 10 < 9 does not, so the error is
  // recorded and true is still returned.
  bool binds = context < op_level;
  if (binds != (context - context_space < op_level - op_space)) error("KCE1028");
  return binds;
}

// ---- statements --------------------------------------------------------------

void Parser::parse_toplevel() {
  int32_t start_line = line();
  parse_statements();
  // parse_statements stops at the first token that starts no statement, so anything but the end
  // here is text that could not be parsed.
  if (!is_end_token(peek_token())) error("KCE1001");
  make_node_at(NODE_TOPLEVEL, 1, start_line);
}

void Parser::parse_statements() {
  int32_t start_line = line();
  uint32_t start = stack_size();
  while (parse_statement()) {
  }
  // The list is measured by stack height, not by counting successful calls, because
  // labelled_loop_form can leave a null of its own before the statement that follows it.
  make_list_from(start, start_line);
}

// Entered with the opening brace already read.
void Parser::parse_block() {
  int32_t start_line = line();
  parse_statements();
  make_node_at(NODE_SCOPE, 1, start_line);
  expect(op("}"));
}

void Parser::parse_statement_or_error() {
  if (parse_statement()) return;
  error("KCE1001");
  push(Any());
}

// Tries a "name:" form first, then a punctuation or keyword statement, then an expression
// statement. Forms that owe an end get it checked here, so the form functions can also serve where
// no ";" follows.
bool Parser::parse_statement() {
  if (!enter_nesting()) return false;
  // Declared only after enter_nesting has succeeded, so each later return lowers the depth exactly
  // once.
  struct Leave {
    Parser* p;
    ~Leave() { p->leave_nesting(); }
  } leave{this};

  if (Form form = labelled_loop_form(); form != Form::none) {
    if (form == Form::owes_end) expect_end_of_statement();
    return true;
  }
  State state = save_state();
  Any t = read_token();
  if (is_token(t) && token_kind(t) == KIND_OPERATOR) {
    if (token_payload(t) == op(";")) {
      make_node(NODE_NULL, 0);
      return true;
    }
    if (token_payload(t) == op("{")) {
      parse_block();
      return true;
    }
  } else if (is_token(t) && token_kind(t) == KIND_KEYWORD) {
    switch (static_cast<int32_t>(token_payload(t))) {
      case KW_IF: parse_if(); return true;
      // The null is the missing label, the first of the loop node's children. A labelled loop
      // already has its name in that place.
      case KW_FOR: push(Any()); parse_for(); return true;
      case KW_WHILE: push(Any()); parse_while(); return true;
      case KW_CONTINUE:
      case KW_BREAK:
        if (!parse_identifier()) push(Any());
        make_node(token_payload(t) == KW_BREAK ? NODE_BREAK : NODE_CONTINUE, 1);
        expect_end_of_statement();
        return true;
      case KW_RETURN:
        // A bare return still pushes a list, an empty one, so NODE_RETURN has its one child.
        parse_exprs(false);
        make_node(NODE_RETURN, 1);
        expect_end_of_statement();
        return true;
      case KW_TRY: parse_try(); return true;
      case KW_THROW:
        expect_expr_at(0, 0);
        make_node(NODE_THROW, 1);
        expect_end_of_statement();
        return true;
      case KW_ASSERT:
        parse_assert();
        expect_end_of_statement();
        return true;
      case KW_SWITCH: parse_switch(); return true;
      default: break;
    }
  }
  // Keywords not handled above, such as KW_FUN or KW_CLASS, are given back here for
  // expr_statement_form to read again.
  restore_state(state);
  Form form = expr_statement_form();
  if (form == Form::none) return false;
  if (form == Form::owes_end) expect_end_of_statement();
  return true;
}

bool Parser::parse_labelled_loop() { return labelled_loop_form() != Form::none; }

// Loops and labelled block calls end with an inner statement or block that
// already took its own ";", so they owe none.
Parser::Form Parser::labelled_loop_form() {
  // On success the name stays on the stack, to become a loop's label, a block call's label or the
  // name being defined.
  if (!parse_definition_prefix()) return Form::none;
  State after_prefix = save_state();
  Any t = read_token();
  if (is_keyword(t, KW_FOR)) {
    parse_for();
    return Form::closed;
  }
  if (is_keyword(t, KW_WHILE)) {
    parse_while();
    return Form::closed;
  }
  restore_state(after_prefix);
  if (!parse_expr()) {
    // A name and a colon with nothing after them.  The name is dropped and
    // a null takes its place in the statement list, so the statement that
    // follows is parsed after them.
    restore_state(after_prefix);
    error("KCE1001");
    pop_node();
    push(Any());
    return Form::none;
  }
  // An expression that ended with its own "}" does not take a following "{" as its block; that
  // brace begins the next statement.
  if (!is_operator(last_token_, op("}")) && eat(op("{"))) {
    parse_block_call();
    return Form::closed;
  }
  // The name lies under the value and has to be wrapped first. For "a: 1" the stack goes from a, 1
  // to a, then LVAR(a), then LVAR(a), 1, and finally one DEFINE.
  Any value = pop_node();
  make_node(NODE_LVAR, 1);
  push(value);
  make_node(NODE_DEFINE, 2);
  return Form::owes_end;
}

// The condition of an if or the subject of a switch: a definition written
// as name: value, or one expression.
static void parse_condition(Parser& p) {
  if (p.parse_definition_prefix()) {
    p.make_node(NODE_LVAR, 1);
    p.expect_expr_at(0, 0);
    p.make_node(NODE_DEFINE, 2);
  } else {
    p.expect_expr_at(0, 0);
  }
}

void Parser::parse_if() {
  expect(op("("));
  parse_condition(*this);
  expect(op(")"));
  parse_statement_or_error();
  // An inner if parsed as the body looks for its else first, so an else belongs to the nearest if.
  if (eat_keyword(KW_ELSE)) {
    parse_statement_or_error();
  } else {
    push(Any());
  }
  make_node(NODE_IF, 3);
}

void Parser::parse_for() {
  expect(op("("));
  if (!parse_expr_statement()) push(Any());
  expect(op(";"));
  if (!parse_expr()) push(Any());
  expect(op(";"));
  if (!parse_expr_statement()) push(Any());
  expect(op(")"));
  parse_statement_or_error();
  parse_loop_tail();
  // The seven children are the label pushed by the caller, the three header clauses, the body, and
  // the else and nobreak statements. Absent ones are null, so the positions never shift.
  make_node(NODE_FOR, 7);
}

void Parser::parse_while() {
  // A while builds the same node as a for: this null fills the first clause, and the one after the
  // condition fills the third.
  push(Any());
  expect(op("("));
  expect_expr_at(0, 0);
  expect(op(")"));
  push(Any());
  parse_statement_or_error();
  parse_loop_tail();
  make_node(NODE_FOR, 7);
}

// Pushes exactly two nodes, the else statement and then the nobreak statement. A loop can have one
// or the other, not both.
void Parser::parse_loop_tail() {
  if (eat_keyword(KW_ELSE)) {
    parse_statement_or_error();
    push(Any());
  } else if (eat_keyword(KW_NOBREAK)) {
    push(Any());
    parse_statement_or_error();
  } else {
    push(Any());
    push(Any());
  }
}

void Parser::parse_switch() {
  expect(op("("));
  parse_condition(*this);
  expect(op(")"));
  expect(op("{"));
  // The cases are gathered in a node held off the stack, so defaults may stand between them and
  // the stack is back at the same height after each turn.
  Any cases = source::new_list_node_line0();
  Any default_statement;
  for (;;) {
    if (eat_keyword(KW_CASE)) {
      expect(op("("));
      parse_exprs(false);
      expect(op(")"));
      parse_statement_or_error();
      make_node(NODE_LIST, 2);
      source::node_append(cases, pop_node());
    } else if (eat_keyword(KW_DEFAULT)) {
      parse_statement_or_error();
      Any statement = pop_node();
      // A default whose statement could not be parsed leaves a null, which counts as no default.
      // Each default replaces the one before it.
      if (statement.tag() == TAG_TREE_NODE) {
        default_statement = statement;
      } else {
        default_statement.clear();
      }
    } else {
      break;
    }
  }
  expect(op("}"));
  push(cases);
  push(default_statement);
  make_node(NODE_SWITCH, 3);
}

void Parser::parse_try() {
  parse_statement_or_error();
  if (eat_keyword(KW_CATCH)) {
    expect(op("("));
    parse_identifier_or_error();
    expect(op(")"));
    parse_statement_or_error();
  } else {
    // Two nulls replace the exception's name and the handler, keeping NODE_TRY at four children.
    push(Any());
    push(Any());
  }
  if (eat_keyword(KW_FINALLY)) {
    parse_statement_or_error();
  } else {
    push(Any());
  }
  make_node(NODE_TRY, 4);
}

void Parser::parse_assert() {
  // An assert nested in this one's expression (inside a function literal)
  // sets and takes a mark of its own; the outer mark is put back after it.
  int32_t outer_mark = source::mark(ex_);
  source::set_mark_here(ex_);
  if (!parse_expr()) {
    push(Any());
    push(Any());
    push(Any());
    source::take_marked_text(ex_);
    source::set_mark(ex_, outer_mark);
    make_node(NODE_ASSERT, 3);
    return;
  }
  // Taken before the comma and the message are parsed, so that the text is that of the condition.
  Any text = source::take_marked_text(ex_);
  source::set_mark(ex_, outer_mark);
  push(make_int(0));
  push(text);
  make_node(NODE_STRING, 2);
  // A comma with no expression after it is treated like an absent message.
  if (!eat(op(",")) || !parse_expr()) push(Any());
  make_node(NODE_ASSERT, 3);
}

namespace {

// The compound assignment operators and their nodes, in tag order.
struct CompoundAssign {
  uint32_t packed;
  int32_t tag;
};
// Packed values are compared whole, so ">>=" and ">>>=" cannot be mistaken for each other whatever
// the order of the entries.
constexpr CompoundAssign k_compound_assigns[] = {
    {op("+="), NODE_ADD_ASSIGN},   {op("-="), NODE_SUB_ASSIGN},   {op("~="), NODE_CAT_ASSIGN},
    {op("*="), NODE_MUL_ASSIGN},   {op("/="), NODE_DIV_ASSIGN},   {op("%="), NODE_MOD_ASSIGN},
    {op("&="), NODE_AND_ASSIGN},   {op("|="), NODE_OR_ASSIGN},    {op("^="), NODE_XOR_ASSIGN},
    {op("<<="), NODE_SHL_ASSIGN},  {op(">>="), NODE_SHR_ASSIGN},  {op(">>>="), NODE_USHR_ASSIGN},
};

}  // namespace

bool Parser::parse_expr_statement() { return expr_statement_form() != Form::none; }

// Form::none means the tokens were put back and nothing fits. Otherwise the terminator is left to
// the caller: parse_statement wants ";", while a for header's last clause is followed by ")".
Parser::Form Parser::expr_statement_form() {
  State state = save_state();
  Any t = read_token();
  if (is_operator(t, op("++")) || is_operator(t, op("--"))) {
    expect_expr_at(0, 0);
    make_node(is_operator(t, op("++")) ? NODE_INC : NODE_DEC, 1);
    return Form::owes_end;
  }
  if (is_token(t) && token_kind(t) == KIND_KEYWORD) {
    int32_t kind = 0;
    switch (static_cast<int32_t>(token_payload(t))) {
      case KW_FUN: kind = KIND_FUN; break;
      case KW_METHOD: kind = KIND_METHOD; break;
      case KW_FIBER: kind = KIND_FIBER; break;
      case KW_CLASS: kind = KIND_CLASS; break;
      case KW_SINGLETON: kind = KIND_SINGLETON; break;
      default: break;
    }
    if (kind != 0) {
      // The target and then the function or class are left on the stack, for the same two-child
      // NODE_DEFINE that the ":" form builds.
      expect_expr_at(prec::POSTFIX, 0);
      if (kind == KIND_CLASS || kind == KIND_SINGLETON) {
        parse_class_body(kind);
      } else {
        parse_fun(kind);
      }
      make_node(NODE_DEFINE, 2);
      return Form::owes_end;
    }
  }
  restore_state(state);
  if (!parse_expr()) return Form::none;
  // A closing brace ends the statement at once, so an operator or "{" after it is not joined to
  // this expression.
  if (is_operator(last_token_, op("}"))) return Form::owes_end;

  State after_expr = save_state();
  t = read_token();
  if (is_token(t) && token_kind(t) == KIND_OPERATOR) {
    uint32_t p = token_payload(t);
    if (p == op("=") || p == op(":")) {
      expect_expr_at(0, 0);
      make_node(p == op("=") ? NODE_ASSIGN : NODE_DEFINE, 2);
      return Form::owes_end;
    }
    for (const CompoundAssign& c : k_compound_assigns) {
      if (p == c.packed) {
        expect_expr_at(0, 0);
        make_node(c.tag, 2);
        return Form::owes_end;
      }
    }
    if (p == op("++") || p == op("--")) {
      make_node(p == op("++") ? NODE_INC : NODE_DEC, 1);
      return Form::owes_end;
    }
    if (p == op("{")) {
      // Puts a null label under the expression, giving parse_block_call the same stack as the
      // labelled form: label, then expression.
      source::tree_insert_back(ex_, 1, Any());
      parse_block_call();
      return Form::closed;
    }
    if (p == op(",")) {
      // The expression before the comma is already on the stack and becomes the first target.
      parse_exprs(true);
      if (eat(op("="))) {
        parse_exprs(false);
        make_node(NODE_MASSIGN, 2);
      } else if (eat(op(":"))) {
        parse_exprs(false);
        make_node(NODE_MDEFINE, 2);
      } else {
        error("KCE1001");
      }
      return Form::owes_end;
    }
  }
  // The token read ahead belongs to the caller. Restoring also makes last_token_ the expression's
  // last token again, which expect_end_of_statement tests.
  restore_state(after_expr);
  return Form::owes_end;
}

}  // namespace kelo

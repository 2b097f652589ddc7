// Statements that change the flow of control: if, loops with their tails
// and first_step, labelled break and continue, the unwinding of scopes and
// finally parts that a jump leaves, try with catch and finally, return,
// yield, throw, switch and assert.
#include "kelo/compiler/codegen.h"
#include "kelo/object/intern.h"
#include "kelo/object/string.h"
#include "kelo/vm/debug_state.h"

namespace kelo {

namespace {

// A finally record pushed while a catch body is compiled.  When an
// exception enters a catch body, the end position of its try statement
// stays on the value stack until the finally part's PopJump takes it; a
// jump out of the catch body must drop it itself.  The mark rides in the
// record's label word, which is otherwise a small label index.
constexpr uint32_t FINALLY_IN_CATCH = 0x80000000u;


bool writes_scope_instructions(const CodeGenerator::ScopeRecord* scope) {
  return scope->kind == SCOPE_BLOCK && scope->count() > 0 &&
         (scope->needs_frame || debug_state().enabled());
}

// The register a value-producing node compiles into without overwriting
// what it is still building: operands go above the target.
int32_t above(int32_t stack_top, int32_t target) {
  return stack_top > target ? stack_top : target + 1;
}

// Registers that must survive the finally parts a jump runs on its way out
// (the values of a return): they go onto the value stack around each part,
// which compiles its own statements from register 0.
struct SavedValues {
  int32_t base = 0;
  uint32_t count = 0;
};

// Leaves the scopes above depth `depth` and runs, innermost first, the
// finally parts of the try statements the jump leaves: every record deeper
// than `depth`, and those at `depth` itself from index `first_record` on
// (the try statements that stand directly in the jump's target scope but
// inside the region being left).  `scratch` is a register free for the
// continuation a catch body leaves behind.
void unwind_region(CodeGenerator& g, uint32_t depth, uint32_t first_record,
                   const SavedValues& saved, int32_t scratch) {
  CompileFrame* frame = g.current_frame();
  auto run_finally = [&](const FinallyRecord& record) {
    for (uint32_t i = 0; i < saved.count; ++i) g.put_push(saved.base + static_cast<int32_t>(i));
    int32_t back = g.new_label();
    g.add_jump_ref(2, back);
    g.put_push_target(0);
    g.put_leave_try();
    g.place_label(back);
    for (uint32_t i = saved.count; i > 0; --i) g.put_pop(saved.base + static_cast<int32_t>(i - 1));
    if (record.finally_label & FINALLY_IN_CATCH) g.put_pop(scratch);
  };
  auto run_records_at = [&](uint32_t level, uint32_t from) {
    for (uint32_t i = frame->finallies.size; i > from; --i) {
      const FinallyRecord& record = frame->finallies[i - 1];
      if (record.scope_depth == level) run_finally(record);
    }
  };
  uint32_t cur = g.scopes.size;
  while (cur > depth) {
    run_records_at(cur, 0);
    if (writes_scope_instructions(g.scopes[cur - 1])) g.put_leave_scope();
    --cur;
  }
  if (cur == depth) run_records_at(depth, first_record);
}

// The name node and the value of a condition written as a definition
// (if (x: value), switch (x: value)), when the statement's own scope holds
// x: the value is computed into x, which becomes visible, and the name node
// is the condition.  Otherwise the condition is the definition's value, or
// the node itself when it is no definition.
Any definition_condition(CodeGenerator& g, const Any& condition, int32_t stack_top) {
  if (node_tag(condition) != NODE_DEFINE) return condition;
  Any target = node_child(condition, 0);
  Any value = node_child(condition, 1);
  if (node_tag(target) != NODE_LVAR) return value;
  Any name = to_tree_node(target)->child_name(0);
  CodeGenerator::ScopeRecord* scope = g.current_scope();
  if (!scope || !scope->has_variable(name)) return value;
  VariableRef r = g.find_variable(name, true);
  g.compile_expr(value, stack_top, r.reg, 1);
  g.mark_variable(name, 1);
  return target;
}

// The constant text of an assert's source text or message, or the empty
// string, into register r.
void compile_text_or_empty(CodeGenerator& g, const Any& node, int32_t r) {
  if (node.is_null_like()) {
    g.put_load_const(r, g.value_index(empty_string()));
  } else {
    g.compile_expr(node, r + 1, r, 1);
  }
}

const char* assert_format(int32_t tag) {
  switch (tag) {
    case NODE_EQ: return "%s : ![%s == %s] : %s";
    case NODE_NE: return "%s : ![%s !=  %s] : %s";
    case NODE_LT: return "%s : ![%s <  %s] : %s";
    case NODE_LE: return "%s : ![%s <=  %s] : %s";
    case NODE_GT: return "%s : ![%s >  %s] : %s";
    case NODE_GE: return "%s : ![%s >=  %s] : %s";
    case NODE_RAWEQ: return "%s : ![%s ===  %s] : %s";
    case NODE_RAWNE: return "%s : ![%s !==  %s] : %s";
    case NODE_IN: return "%s : ![%s in  %s] : %s";
    case NODE_NIN: return "%s : ![%s !in  %s] : %s";
    case NODE_IS: return "%s : ![%s is  %s] : %s";
    default: return "%s : ![%s !is  %s] : %s";
  }
}

// The values of a list node into the registers from s on, one each; s
// ends past the last.  Answers how many there are.
uint32_t compile_values_in_row(CodeGenerator& g, const Any& values, int32_t& s) {
  uint32_t n = node_size(values);
  for (uint32_t i = 0; i < n; ++i) {
    g.compile_expr(node_child(values, i), s + 1, s, 1);
    ++s;
  }
  return n;
}

}  // namespace

void CodeGenerator::unwind_to(uint32_t scope_depth) {
  // Every try statement of the function encloses the point being left, so
  // each record at the target depth runs as well.
  unwind_region(*this, scope_depth, 0, SavedValues{}, 0);
}

// ---- if ------------------------------------------------------------------------

uint32_t CodeGenerator::compile_if(const Any& node, int32_t stack_top, int32_t, int32_t) {
  enter_block_scope(node);
  Any condition = definition_condition(*this, node_child(node, 0), stack_top);
  Any then_part = node_child(node, 1);
  Any else_part = node_child(node, 2);
  Any v = literal_value(condition);
  if (v.is_undefined()) {
    int32_t otherwise = new_label();
    int32_t end = new_label();
    compile_condition_to_label(condition, otherwise, stack_top);
    compile_stmt(then_part);
    if (!else_part.is_null_like()) put_jump_to(end);
    place_label(otherwise);
    compile_stmt(else_part);
    place_label(end);
  } else if (v.is_null_like()) {
    compile_stmt(else_part);
  } else {
    compile_stmt(then_part);
  }
  leave_block_scope(node);
  return 0;
}

// ---- loops -----------------------------------------------------------------------

uint32_t CodeGenerator::compile_for(const Any& node, int32_t stack_top, int32_t, int32_t) {
  enter_block_scope(node);
  ScopeRecord* own_scope = current_scope();
  VariableRef first_step = find_variable(KELO_NAME("first_step"), false);
  // Only the loop's own first_step receives stores; one of an enclosing
  // loop that the lookup reaches belongs to that loop.
  bool own_first_step = first_step.in_register() && own_scope &&
                        first_step.entry >= own_scope->variables.begin() &&
                        first_step.entry < own_scope->variables.end();

  Any condition = node_child(node, 2);
  bool has_condition = !condition.is_null_like();
  int32_t after_next = new_label();
  int32_t after_first = new_label();
  int32_t break_label = new_label();
  int32_t continue_label = new_label();
  int32_t body = new_label();

  TreeNode* n = to_tree_node(node);
  LoopRecord record{n ? n->child_name(0) : Any(),
                    scopes.size,
                    static_cast<uint32_t>(break_label),
                    static_cast<uint32_t>(continue_label),
                    0,
                    current_frame()->finallies.size};
  push_loop_record(record);

  compile_stmt(node_child(node, 1));
  if (has_condition) {
    if (own_first_step) put_load_special(first_step.reg, 3);
    compile_condition_to_label(condition, after_first, stack_top);
  }
  place_label(body);
  compile_stmt(node_child(node, 4));
  place_label(continue_label);
  compile_stmt(node_child(node, 3));
  if (has_condition) {
    if (own_first_step) put_load_special(first_step.reg, 2);
    // The later tests branch straight back to the body.
    compile_condition(condition, body, after_next, stack_top);
  } else {
    put_jump_to(body);
  }
  current_frame()->loops.pop();

  place_label(after_first);
  compile_stmt(node_child(node, 5));
  place_label(after_next);
  compile_stmt(node_child(node, 6));
  place_label(break_label);
  leave_block_scope(node);
  return 0;
}

void CodeGenerator::compile_break_continue(const Any& node) {
  CompileFrame* frame = current_frame();
  TreeNode* n = to_tree_node(node);
  Any label = n ? n->child_name(0) : Any();
  const LoopRecord* loop = nullptr;
  for (uint32_t i = frame->loops.size; i > 0 && !loop; --i) {
    const LoopRecord& r = frame->loops[i - 1];
    if (label.is_null_like() ? r.flags == 0 : Any::raw_eq(r.label, label)) loop = &r;
  }
  if (!loop) {
    error_code("KCE1006");
    return;
  }
  int32_t destination = static_cast<int32_t>(node_tag(node) == NODE_BREAK ? loop->break_label
                                                                            : loop->continue_label);
  // A jump is a statement of its own: no temporary is live, so register 0
  // may take the continuation a catch body leaves.
  unwind_region(*this, loop->scope_depth, loop->spare, SavedValues{}, 0);
  put_jump_to(destination);
}

// ---- try ---------------------------------------------------------------------------

uint32_t CodeGenerator::compile_try(const Any& node, int32_t stack_top, int32_t, int32_t) {
  Code* c = code_object();
  uint32_t depth = scopes.size;
  int32_t finally_label = new_label();
  int32_t end = new_label();

  uint32_t t = c->try_count();
  c->add_try_info();
  put_enter_try(t);
  push_finally_record(FinallyRecord{depth, static_cast<uint32_t>(finally_label)});
  compile_stmt(node_child(node, 0));
  add_jump_ref(2, end);
  put_push_target(0);
  put_leave_try();
  current_frame()->finallies.pop();

  Any catch_body = node_child(node, 2);
  if (!catch_body.is_null_like()) {
    code_object()->try_info(t)->catch_position = position();
    uint32_t t2 = code_object()->try_count();
    code_object()->add_try_info();
    put_enter_try(t2);
    push_finally_record(
        FinallyRecord{depth, static_cast<uint32_t>(finally_label) | FINALLY_IN_CATCH});
    enter_block_scope(node);
    if (ScopeRecord* scope = current_scope()) scope->uses_outer = 1;
    put_pop(stack_top);
    TreeNode* n = to_tree_node(node);
    compile_assign_variable(stack_top, n ? n->child_name(1) : Any());
    compile_stmt(catch_body);
    leave_block_scope(node);
    put_leave_try();
    current_frame()->finallies.pop();
    Code::TryInfo* inner = code_object()->try_info(t2);
    inner->finally_position = position();
    inner->end_position = position();
  }

  place_label(finally_label);
  code_object()->try_info(t)->finally_position = position();
  compile_stmt(node_child(node, 3));
  put_pop_jump();
  place_label(end);
  code_object()->try_info(t)->end_position = position();
  return 0;
}

// ---- return, yield, throw ------------------------------------------------------------------

uint32_t CodeGenerator::compile_return(const Any& node, int32_t stack_top, int32_t, int32_t) {
  int32_t base = stack_top;
  int32_t s = stack_top;
  uint32_t n = compile_values_in_row(*this, node_child(node, 0), s);
  CompileFrame* frame = current_frame();
  // The values wait on the value stack while each finally part runs, since
  // the parts compile their statements over the same temporaries.
  unwind_region(*this, frame->scope_depth + 1, 0, SavedValues{base, n}, s);
  if (frame->return_count == -1) frame->return_count = static_cast<int32_t>(n);
  put_return(base, n);
  if (n >= 256) error_code("KCE1022");
  return 0;
}

uint32_t CodeGenerator::compile_yield(const Any& node, int32_t stack_top, int32_t target,
                                      int32_t wanted) {
  int32_t base = stack_top;
  int32_t s = stack_top;
  uint32_t n = compile_values_in_row(*this, node_child(node, 0), s);
  put_yield(target, wanted, base, n);
  return static_cast<uint32_t>(wanted);
}

uint32_t CodeGenerator::compile_throw(const Any& node, int32_t stack_top, int32_t target,
                                      int32_t) {
  // The value is built above its target: an array or map literal fills its
  // target from temporaries that must not be the target itself.
  compile_expr(node_child(node, 0), above(stack_top, target), target, 1);
  put_push(target);
  put_throw();
  return 0;
}

// ---- switch ------------------------------------------------------------------------------------

uint32_t CodeGenerator::compile_switch(const Any& node, int32_t stack_top, int32_t, int32_t) {
  enter_block_scope(node);
  int32_t s = stack_top;
  Any subject = definition_condition(*this, node_child(node, 0), s);
  int32_t table_built = new_label();
  int32_t end = new_label();
  int32_t default_label = new_label();
  int32_t t = s++;

  uint32_t slot = code_object()->add_once_slot();
  add_jump_ref(2, table_built);
  put_once(t, 0, slot);

  // Each case value with the index of its case, in source order.
  struct CaseValue {
    Any value;
    uint32_t case_index;
  };
  GenVector<CaseValue> values;
  GenVector<int32_t> case_labels;
  Any cases = node_child(node, 1);
  for (uint32_t i = 0; i < node_size(cases); ++i) {
    case_labels.push(new_label());
    Any one_case = node_child(cases, i);
    if (!to_tree_node(one_case)) continue;
    Any list = node_child(one_case, 0);
    for (uint32_t k = 0; k < node_size(list); ++k) {
      Any v = node_child(list, k);
      if (to_tree_node(v)) values.push(CaseValue{v, i});
    }
  }

  put_new_map(t);
  for (const CaseValue& cv : values) {
    compile_expr(cv.value, t + 2, t + 1, 1);
    add_jump_ref(2, case_labels[cv.case_index]);
    put_push_target(0);
    put_pop(t + 2);
    put_map_put(t, t + 1, t + 2);
  }
  add_jump_ref(2, default_label);
  put_push_target(0);
  put_pop(t + 2);
  put_map_default(t, t + 2);
  put_store_once(t, slot);
  place_label(table_built);

  compile_expr(subject, t + 2, t + 1, 1);
  put_at(t, t, t + 1, t + 2);
  put_push(t);
  put_pop_jump();

  GenVector<uint8_t> compiled;
  for (uint32_t i = 0; i < case_labels.size; ++i) compiled.push(0);
  for (const CaseValue& cv : values) {
    if (!compiled[cv.case_index]) {
      compiled[cv.case_index] = 1;
      place_label(case_labels[cv.case_index]);
      compile_stmt(node_child(node_child(cases, cv.case_index), 1));
    }
    put_jump_to(end);
  }
  place_label(default_label);
  compile_stmt(node_child(node, 2));
  put_jump_to(end);
  place_label(end);
  leave_block_scope(node);
  return 0;
}

// ---- assert ----------------------------------------------------------------------------------

uint32_t CodeGenerator::compile_assert(const Any& node, int32_t stack_top, int32_t, int32_t) {
  int32_t end = new_label();
  add_jump_ref(2, end);
  put_skip_unless_debug(0);
  Any condition = node_child(node, 0);
  Any source_text = node_child(node, 1);
  Any message = node_child(node, 2);
  int32_t s = stack_top;
  if (is_comparison_tag(node_tag(condition))) {
    compile_assert_compare(make_string_cstr(assert_format(node_tag(condition))), condition,
                           source_text, message, end, s);
  } else if (to_tree_node(condition)) {
    int32_t r = compile_to_register(condition, s);
    int32_t failed = new_label();
    bind_branch_labels(r, end, failed);
    place_label(failed);
    int32_t f = s;
    put_load_const(f, value_index(make_string_cstr("%s : %s")));
    compile_text_or_empty(*this, source_text, f + 1);
    compile_text_or_empty(*this, message, f + 2);
    put_call_full(f, 1, f, 0, f + 1, 2, 0, 0);
    put_assert_fail(f);
  } else {
    int32_t f = s;
    put_load_const(f + 1, value_index(make_string_cstr("%s : %s")));
    compile_text_or_empty(*this, source_text, f + 2);
    compile_text_or_empty(*this, message, f + 3);
    put_call_full(f, 1, f + 1, 0, f + 2, 2, 0, 0);
    put_assert_fail(f);
  }
  place_label(end);
  return 0;
}

void CodeGenerator::compile_assert_compare(const Any& format, const Any& condition,
                                           const Any& source_text, const Any& message,
                                           int32_t end_label, int32_t stack_top) {
  Any left = node_child(condition, 0);
  Any right = node_child(condition, 1);
  if (is_comparison_tag(node_tag(left)) || is_comparison_tag(node_tag(right)))
    error_code("KCE1025");
  int32_t s = stack_top;
  int32_t result = s++;
  int32_t l = compile_to_register(left, s);
  int32_t r = compile_to_register(right, s);
  int32_t failed = new_label();
  put_compare_branch(node_tag(condition), result, l, r, end_label, failed, s);
  place_label(failed);
  int32_t f = s;
  put_load_const(f, value_index(format));
  compile_text_or_empty(*this, source_text, f + 1);
  put_move(f + 2, l);
  put_move(f + 3, r);
  compile_text_or_empty(*this, message, f + 4);
  put_call_full(result, 1, f, 0, f + 1, 4, 0, 0);
  put_assert_fail(result);
}

}  // namespace kelo

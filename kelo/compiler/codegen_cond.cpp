// Conditions compiled into fused compare-and-branch instructions,
// comparisons as values, the short-circuit operators, the conditional
// operator and the catch operator.
#include "kelo/compiler/codegen.h"

namespace kelo {

// Turns conditions into branches and builds the value-producing operators from branches and
// labels. compile_condition leaves through one of two labels, and compile_condition_to_label
// places the true one directly behind the test, so the true path falls through. Comparisons used
// as values rest on that pair, while the logical and conditional operators evaluate their first
// operand into the target register and branch on it. An error_code call only records the error;
// generation carries on, and compile_toplevel discards the code at the end.
void CodeGenerator::compile_condition(const Any& node, int32_t true_label, int32_t false_label,
                                      int32_t s) {
  int32_t tag = node_tag(node);
  if (tag == NODE_AND) error_code("KCE1029");
  if (is_comparison_tag(tag)) {
    // The result register is set aside below the operands: with s = 4 the result is 4 and the
    // operands compile from 5 upward.
    int32_t result = s++;
    int32_t l = compile_to_register(node_child(node, 0), s);
    int32_t r = compile_to_register(node_child(node, 1), s);
    put_compare_branch(tag, result, l, r, true_label, false_label, s);
    return;
  }
  if (tag == NODE_NOT) {
    int32_t r = compile_to_register(node_child(node, 0), s);
    // Negation needs no instruction of its own, since swapping the labels sends a true operand to
    // false_label.
    bind_branch_labels(r, false_label, true_label);
    return;
  }
  int32_t r = compile_to_register(node, s);
  bind_branch_labels(r, true_label, false_label);
}

void CodeGenerator::compile_condition_to_label(const Any& node, int32_t false_label, int32_t s) {
  int32_t true_label = new_label();
  compile_condition(node, true_label, false_label, s);
  place_label(true_label);
}

uint32_t CodeGenerator::compile_compare_value(const Any& node, int32_t s, int32_t target) {
  if (is_comparison_tag(node_tag(node_child(node, 0))) ||
      is_comparison_tag(node_tag(node_child(node, 1))))
    error_code("KCE1025");
  int32_t false_label = new_label();
  compile_condition_to_label(node, false_label, s);
  int32_t end = new_label();
  put_load_special(target, 3);
  // Without this jump the true path would run on into the false load and overwrite its 3 with 2.
  put_jump_to(end);
  place_label(false_label);
  put_load_special(target, 2);
  place_label(end);
  return 1;
}

uint32_t CodeGenerator::compile_andand_oror(const Any& node, int32_t s, int32_t target) {
  int32_t right = new_label();
  int32_t end = new_label();
  if (node_tag(node_child(node, 0)) == NODE_AND) error_code("KCE1029");
  // The left operand is evaluated straight into target, so when the right one is skipped its value
  // is already the result.
  compile_expr(node_child(node, 0), s, target, 1);
  if (node_tag(node) == NODE_ANDAND) {
    bind_branch_labels(target, right, end);
  } else {
    bind_branch_labels(target, end, right);
  }
  place_label(right);
  compile_expr(node_child(node, 1), s, target, 1);
  place_label(end);
  return 1;
}

uint32_t CodeGenerator::compile_conditional(const Any& node, int32_t s, int32_t target) {
  int32_t a = new_label();
  int32_t b = new_label();
  int32_t end = new_label();
  compile_expr(node_child(node, 0), s, target, 1);
  bind_branch_labels(target, a, b);
  place_label(a);
  compile_expr(node_child(node, 1), s, target, 1);
  put_jump_to(end);
  place_label(b);
  compile_expr(node_child(node, 2), s, target, 1);
  place_label(end);
  return 1;
}

uint32_t CodeGenerator::compile_catch_operator(const Any& node, int32_t s, int32_t target) {
  int32_t end = new_label();
  Code* c = code_object();
  uint32_t t = c->try_count();
  *c->add_try_info() = Code::TryInfo{0, 0, 0};
  put_enter_try(t);
  compile_expr(node_child(node, 0), s, target, 1);
  put_leave_try();
  code_object()->try_info(t)->catch_position = position();
  enter_block_scope(node);
  // The exception is popped first; the end position of the try lies beneath it, and with no
  // finally part to take it, the second pop into s drops it.
  put_pop(s);
  Any name = node_child(node, 1);
  if (TreeNode* n = to_tree_node(name)) {
    name = n->child_name(0);
  } else {
    name = to_tree_node(node)->child_name(1);
  }
  compile_assign_variable(s, name);
  put_pop(s);
  compile_expr(node_child(node, 2), s + 1, s, 1);
  // The result crosses the scope exit on the value stack and reaches target only afterwards.
  put_push(s);
  leave_block_scope(node);
  put_pop(target);
  place_label(end);
  Code::TryInfo* info = code_object()->try_info(t);
  info->finally_position = position();
  info->end_position = position();
  return 1;
}

}  // namespace kelo

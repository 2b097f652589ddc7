// Function literals: one NewFunction that makes the function object at run
// time and jumps over the body that follows it, with the function's FunInfo
// record, its default values and instance-variable parameters compiled at
// the head of the body.  A function that only reads or only writes one
// instance variable becomes a single NewIvarAccessor instead.
#include "kelo/compiler/codegen.h"
#include "kelo/object/intern.h"

namespace kelo {

namespace {

// The one statement of a body: the body itself, or the only statement of
// a block.
Any single_statement(const Any& body) {
  if (node_tag(body) != NODE_SCOPE) return body;
  Any statements = node_child(body, 0);
  return node_size(statements) == 1 ? node_child(statements, 0) : Any();
}

// The instance-variable node a getter body returns, or null.
Any getter_ivar(const Any& body) {
  Any statement = single_statement(body);
  if (node_tag(statement) != NODE_RETURN) return Any();
  Any values = node_child(statement, 0);
  if (node_size(values) != 1) return Any();
  Any value = node_child(values, 0);
  return node_tag(value) == NODE_IVAR ? value : Any();
}

// The instance-variable node a setter body assigns from the parameter, or
// null.  The body written by hand is a block holding the assignment; the
// setters the class expansion makes hold the assignment directly, and take
// the same accessor.
Any setter_ivar(const Any& body, const Any& parameter_name) {
  Any statement = single_statement(body);
  if (node_tag(statement) != NODE_ASSIGN) return Any();
  Any target = node_child(statement, 0);
  Any value = node_child(statement, 1);
  if (node_tag(target) != NODE_IVAR || node_tag(value) != NODE_LVAR) return Any();
  if (!Any::raw_eq(node_name(value, 0), parameter_name)) return Any();
  return target;
}

}  // namespace

uint32_t CodeGenerator::compile_fun(const Any& node, int32_t stack_top, int32_t target) {
  Any parameters = node_child(node, 1);
  Any variadic = node_child(node, 2);
  Any body = node_child(node, 3);
  uint32_t count = node_size(parameters);

  uint32_t required = 0;
  uint32_t optional = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Any p = node_child(parameters, i);
    if (!to_tree_node(p)) continue;
    int32_t tag = node_tag(node_child(p, 0));
    if (tag != NODE_LVAR && tag != NODE_IVAR) {
      error_code("KCE1004");
      return 0;
    }
    if (node_child(p, 1).is_null_like()) {
      if (optional > 0) error_code("KCE1005");
      ++required;
    } else {
      ++optional;
    }
  }

  if (required == 1 && optional == 0) {
    Any only = Any();
    for (uint32_t i = 0; i < count && only.is_null_like(); ++i)
      if (to_tree_node(node_child(parameters, i))) only = node_child(parameters, i);
    Any ivar = setter_ivar(body, node_name(node_child(only, 0), 0));
    if (!ivar.is_null_like()) {
      skip_child_scope(node);
      put_new_ivar_accessor(target, 1, find_instance_variable(node_name(ivar, 0), true),
                            current_class_info());
      return 1;
    }
  }
  if (required == 0 && optional == 0) {
    Any ivar = getter_ivar(body);
    if (!ivar.is_null_like()) {
      skip_child_scope(node);
      put_new_ivar_accessor(target, 0, find_instance_variable(node_name(ivar, 0), true),
                            current_class_info());
      return 1;
    }
  }

  CompileFrame* frame = push_compile_frame();
  Code* c = code_object();
  uint32_t entry = position() + instruction_length(static_cast<uint32_t>(Op::NewFunction));
  Any kind = node_child(node, 0);
  int32_t name = identifier_index(node_name(node, 4));
  enter_block_scope(node);
  ScopeRecord* scope = current_scope();
  uint32_t first_identifier = c->identifier_count();
  // As for a block's record: the first name's index must fit 16 bits.
  if (first_identifier > 0xFFFF) error_code("KCE1027");
  for (uint32_t j = 0; j < scope->count(); ++j) c->add_identifier(scope->variables[j].name);
  uint32_t fi = c->fun_count();
  Code::FunInfo* info = c->add_fun_info();
  info->scope.position = entry;
  info->scope.kind = static_cast<uint8_t>(kind.is_int() ? kind.i : 0);
  info->scope.flags = variadic.is_null_like() ? 0 : SCOPE_FLAG_VARIADIC;
  info->scope.first_name = static_cast<uint16_t>(first_identifier);
  info->scope.variable_count = static_cast<uint16_t>(scope->count());
  info->scope.register_offset = static_cast<uint16_t>(static_cast<int32_t>(scope->count()) +
                                                      scope->register_max - scope->register_end);
  info->format_word = 256;
  info->register_count = static_cast<uint16_t>(scope->register_max);
  info->name = static_cast<uint16_t>(name);
  info->min_args = static_cast<uint8_t>(required);
  info->max_args = static_cast<uint8_t>(required + optional);

  int32_t end = new_label();
  add_jump_ref(4, end);
  put_new_function(target, fi, 0);

  // Defaults: an argument left out arrives as undefined, and so does one
  // passed as undefined; either takes the default.
  for (uint32_t i = 0; i < count; ++i) {
    Any p = node_child(parameters, i);
    if (!to_tree_node(p)) continue;
    Any parameter_name = node_name(node_child(p, 0), 0);
    Any default_value = node_child(p, 1);
    if (default_value.is_null_like()) {
      mark_variable(parameter_name, 1);
      continue;
    }
    VariableRef r = find_variable(parameter_name, true);
    int32_t take_default = new_label();
    int32_t given = new_label();
    add_jump_ref(2, take_default);
    add_jump_ref(4, given);
    put_branch_undefined(r.reg, 0, 0);
    place_label(take_default);
    compile_expr(default_value, stack_top + 1, r.reg, 1);
    place_label(given);
  }

  // Parameters written _x also assign the instance variable x.
  int32_t line = to_tree_node(node) ? to_tree_node(node)->line : 0;
  for (uint32_t i = 0; i < count; ++i) {
    Any p = node_child(parameters, i);
    Any written = node_child(p, 0);
    if (node_tag(written) != NODE_IVAR) continue;
    Any ivar_name = node_name(written, 0);
    compile_stmt(make_node_with(NODE_ASSIGN, line,
                                {make_node_with(NODE_IVAR, line, {ivar_name}),
                                 make_node_with(NODE_LVAR, line, {ivar_name})}));
  }

  compile_stmt(body);
  unwind_to(frame->scope_depth + 1);
  put_return(0, 0);
  place_label(end);
  resolve_labels();
  if (scope->uses_outer) c->fun_info(fi)->scope.flags |= SCOPE_FLAG_LINKED;
  leave_block_scope(node);
  pop_compile_frame();
  return 1;
}

}  // namespace kelo

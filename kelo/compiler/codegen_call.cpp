// Calls of values, method sends and member reads: the argument area
// (ordered values, then name/value pairs, then a spread value), names
// computed at run time, secondary keys, and the choice among the call and
// send instructions.
#include "kelo/compiler/codegen.h"
#include "kelo/object/intern.h"
#include "kelo/object/string.h"

namespace kelo {

namespace {

// An element of an argument list is [name, value]; the name is null for an
// ordered argument and a node holding the name for a named one.
bool is_named_argument(const Any& element) { return !node_child(element, 0).is_null_like(); }

Any argument_name(const Any& element) {
  TreeNode* name = to_tree_node(node_child(element, 0));
  return name ? name->child_name(0) : Any();
}

// A constant member name: a string, interned.
bool is_constant_name(const Any& name) { return is_string(name); }

// The name operand of a send or a member read: the identifier of a
// constant name, or the register at the stack top that a computed one is
// left in, interned (compile_runtime_name).  A key goes to a register after
// it.  The flags gain NAME_FLAG_REGISTER and NAME_FLAG_KEY as they apply;
// the key register is 0 without a key.
struct NameOperands {
  int32_t name;
  int32_t key;
};

NameOperands compile_name_and_key(CodeGenerator& g, const Any& name, const Any& key, int32_t& s,
                                  uint32_t& flags) {
  NameOperands operands{0, 0};
  if (is_constant_name(name)) {
    operands.name = g.identifier_index(intern_value(name));
  } else {
    operands.name = s++;
    g.compile_runtime_name(name, s, operands.name);
    flags |= NAME_FLAG_REGISTER;
  }
  if (!key.is_null_like()) {
    operands.key = g.compile_to_register(key, s);
    flags |= NAME_FLAG_KEY;
  }
  return operands;
}

// A spread value goes to the register after the argument area.
void compile_spread(CodeGenerator& g, const Any& spread, int32_t s, uint32_t& flags) {
  if (spread.is_null_like()) return;
  g.compile_expr(spread, s + 1, s, 1);
  flags |= NAME_FLAG_SPREAD;
}

// Compiles the arguments of a call or a send from the stack top on: the
// ordered values in source order, then one (name, value) pair of registers
// per named argument.  An ordered argument after a named one is KCE1005 but
// still compiled.  Answers the counts; the stack top ends past the area.
struct ArgumentArea {
  int32_t base;
  uint32_t ordered = 0;
  uint32_t named = 0;
};

ArgumentArea compile_arguments(CodeGenerator& g, const Any& arguments, int32_t& s) {
  ArgumentArea area{s};
  uint32_t n = node_size(arguments);
  for (uint32_t i = 0; i < n; ++i) {
    Any element = node_child(arguments, i);
    if (is_named_argument(element)) {
      ++area.named;
      continue;
    }
    if (area.named > 0) g.error_code("KCE1005");
    ++area.ordered;
    g.compile_expr(node_child(element, 1), s + 1, s, 1);
    ++s;
  }
  if (area.named == 0) return area;
  for (uint32_t i = 0; i < n; ++i) {
    Any element = node_child(arguments, i);
    if (!is_named_argument(element)) continue;
    g.put_load_const(s, g.value_index(argument_name(element)));
    ++s;
    g.compile_expr(node_child(element, 1), s + 1, s, 1);
    ++s;
  }
  return area;
}

}  // namespace

uint32_t CodeGenerator::compile_send(const Any& object, const Any& name, const Any& key,
                                     const Any& arguments, const Any& spread, uint32_t flags,
                                     int32_t stack_top, int32_t target, int32_t wanted) {
  int32_t s = stack_top;
  int32_t receiver = compile_to_register(object, s);

  NameOperands operands = compile_name_and_key(*this, name, key, s, flags);

  ArgumentArea area{s};
  Any only = node_size(arguments) == 1 ? node_child(arguments, 0) : Any();
  Any only_value = node_child(only, 1);
  if (node_size(arguments) == 1 && !is_named_argument(only) && only_value.is_int() &&
      only_value.i >= 0) {
    // A value already in a temporary register is passed where it lies.
    area.base = only_value.i;
    area.ordered = 1;
  } else {
    area = compile_arguments(*this, arguments, s);
  }

  compile_spread(*this, spread, s, flags);

  if (flags == 0 && area.named == 0) {
    if (wanted == 1 && area.ordered == 0) {
      put_get_property(target, operands.name, receiver, area.base);
    } else if (wanted == 0 && area.ordered == 1) {
      put_set_property(operands.name, receiver, area.base);
    } else {
      put_send(target, wanted, receiver, operands.name, 0, area.base, area.ordered);
    }
  } else {
    put_send_full(target, wanted, receiver, operands.name, operands.key, area.base, area.ordered,
                  area.named, flags);
  }
  return static_cast<uint32_t>(wanted);
}

uint32_t CodeGenerator::compile_property(const Any& object, const Any& name, const Any& key,
                                         uint32_t flags, int32_t stack_top, int32_t target,
                                         int32_t wanted) {
  return compile_send(object, name, key, Any(), Any(), flags, stack_top, target, wanted);
}

uint32_t CodeGenerator::compile_call(int32_t callee_register, int32_t this_register,
                                     const Any& arguments, const Any& spread, uint32_t flags,
                                     int32_t stack_top, int32_t target, int32_t wanted) {
  int32_t s = stack_top;
  ArgumentArea area = compile_arguments(*this, arguments, s);
  compile_spread(*this, spread, s, flags);
  if (area.named == 0 && flags == 0) {
    put_call(target, wanted, callee_register, area.base, area.ordered);
  } else {
    put_call_full(target, wanted, callee_register, this_register, area.base, area.ordered,
                  area.named, flags);
  }
  return static_cast<uint32_t>(wanted);
}

uint32_t CodeGenerator::compile_member(const Any& object, const Any& name, const Any& key,
                                       uint32_t flags, int32_t stack_top, int32_t target) {
  int32_t s = stack_top;
  int32_t holder = compile_to_register(object, s);
  NameOperands operands = compile_name_and_key(*this, name, key, s, flags);
  if (flags == 0) {
    put_get_member(target, holder, operands.name);
  } else {
    put_get_member_full(target, holder, operands.name, operands.key, flags);
  }
  return 1;
}

uint32_t CodeGenerator::compile_call_node(const Any& node, int32_t stack_top, int32_t target,
                                          int32_t wanted) {
  Any callee = node_child(node, 0);
  int32_t callee_tag = node_tag(callee);
  if (callee_tag == NODE_SEND || callee_tag == NODE_SEND_Q) {
    uint32_t flags = callee_tag == NODE_SEND_Q ? NAME_FLAG_QUIET : 0;
    return compile_send(node_child(callee, 0), node_child(callee, 1), node_child(callee, 2),
                        node_child(node, 1), node_child(node, 2), flags, stack_top, target,
                        wanted);
  }
  int32_t s = stack_top;
  int32_t r = compile_to_register(callee, s);
  return compile_call(r, 0, node_child(node, 1), node_child(node, 2), 0, s, target, wanted);
}

}  // namespace kelo

// The collection pass: builds the tree of compile-time scopes in the order
// in which code generation enters them, and declares in each scope the names
// it introduces (definitions, parameters, catch variables, class members and
// the hidden loop variable first_step).
#include "kelo/compiler/codegen.h"

#include "kelo/object/intern.h"
#include "kelo/object/string.h"

namespace kelo {

// Walks the syntax tree recursively: a node that opens a scope pushes a record, declares its
// names, walks the children that belong inside and pops the record again. Whether a child is
// walked before or after the push decides which scope its definitions land in. Targets of
// definitions pass through collect_defined, which declares plain locals and hands anything else
// back here. compile_toplevel runs this after expand_class_properties and before
// resolve_variables, so the scope tree exists by the time names are resolved.
void CodeGenerator::collect_variables(const Any& node) {
  TreeNode* n = to_tree_node(node);
  if (!n) return;
  switch (n->tag_number()) {
    case NODE_CATCH:
      // The guarded expression is walked before the push, so a name defined in it belongs to the
      // surrounding scope; compile_catch_operator likewise compiles it before entering the block.
      collect_variables(node_child(node, 0));
      push_scope_record(node, SCOPE_BLOCK);
      declare_variable(plain_name(node_child(node, 1)), 1);
      collect_variables(node_child(node, 2));
      pop_scope_record();
      return;
    case NODE_FUN: {
      push_scope_record(node, SCOPE_FUNCTION);
      Any params = node_child(node, 1);
      for (uint32_t i = 0; i < node_size(params); ++i) {
        Any p = node_child(params, i);
        if (!to_tree_node(p)) continue;
        Any target = node_child(p, 0);
        if (node_is(target, NODE_LVAR) || node_is(target, NODE_IVAR))
          declare_variable(node_name(target, 0), 1);
        // Walked inside the function's record, when this parameter and those before it are already
        // declared.
        collect_variables(node_child(p, 1));
      }
      Any rest = node_name(node, 2);
      if (!rest.is_null_like()) declare_variable(plain_name(rest), 1);
      collect_variables(node_child(node, 3));
      pop_scope_record();
      return;
    }
    case NODE_CLASS: {
      collect_variables(node_child(node, 1));
      push_scope_record(node, SCOPE_CLASS_BODY);
      Any members = node_child(node, 2);
      for (uint32_t i = 0; i < node_size(members); ++i) {
        Any m = node_child(members, i);
        if (!node_is(m, NODE_CLASS_MEMBER)) continue;
        Any access = node_child(m, 0);
        uint32_t flags = access.is_int() ? static_cast<uint32_t>(access.i) : 0;
        uint8_t keyed = node_child(m, 2).is_null_like() ? 0 : 1;
        declare_variable_ex(plain_name(node_name(m, 1)), flags, keyed);
      }
      // A second walk over the members, made once their names are all declared; definitions nested
      // in them are added after the member names.
      collect_variables(members);
      pop_scope_record();
      return;
    }
    case NODE_TRY:
      collect_variables(node_child(node, 0));
      // compile_try enters a block scope for this node only when there is a catch body, so the
      // record is made under the same test.
      if (!node_child(node, 2).is_null_like()) {
        push_scope_record(node, SCOPE_BLOCK);
        declare_variable(plain_name(node_child(node, 1)), 1);
        collect_variables(node_child(node, 2));
        pop_scope_record();
      }
      collect_variables(node_child(node, 3));
      return;
    case NODE_FOR:
    case NODE_IF:
    case NODE_SCOPE:
    case NODE_SWITCH:
      push_scope_record(node, SCOPE_BLOCK);
      if (n->tag_number() == NODE_FOR) declare_variable(KELO_NAME("first_step"), 1);
      for (uint32_t i = 0; i < n->size(); ++i) collect_variables(n->items.data[i]);
      pop_scope_record();
      return;
    case NODE_MDEFINE: {
      Any targets = node_child(node, 0);
      for (uint32_t i = 0; i < node_size(targets); ++i) collect_defined(node_child(targets, i));
      collect_variables(node_child(node, 1));
      return;
    }
    case NODE_DEFINE:
      collect_defined(node_child(node, 0));
      collect_variables(node_child(node, 1));
      return;
    case NODE_TOPLEVEL: {
      // The record without a node pairs with the enter_block_scope(Any()) that compile_toplevel
      // issues around the tree; the tree's own record nests inside it.
      push_scope_record(Any(), SCOPE_FUNCTION);
      push_scope_record(node, SCOPE_TOPLEVEL);
      Any statements = node_child(node, 0);
      for (uint32_t i = 0; i < node_size(statements); ++i)
        collect_variables(node_child(statements, i));
      pop_scope_record();
      pop_scope_record();
      return;
    }
    default:
      for (uint32_t i = 0; i < n->size(); ++i) collect_variables(n->items.data[i]);
      return;
  }
}

// A target of a definition: a local variable is declared, anything else is
// walked like any expression.
void CodeGenerator::collect_defined(const Any& target) {
  if (node_is(target, NODE_LVAR))
    declare_variable(node_name(target, 0), 0);
  else
    collect_variables(target);
}

}  // namespace kelo

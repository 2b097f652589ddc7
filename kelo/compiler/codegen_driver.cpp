// One compilation from a source executor to a finished Code: parsing (the
// whole source, or one statement for eval), the passes of compile_toplevel
// in their fixed order, the top-level function record and the code that
// ends every top level, and the CompileError that carries what was
// recorded.
#include "kelo/compiler/codegen.h"
#include "kelo/lib/kpeg/executor.h"
#include "kelo/object/array.h"
#include "kelo/object/error.h"
#include "kelo/object/exception.h"
#include "kelo/object/intern.h"
#include "kelo/object/map.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/object/text.h"
#include "kelo/vm/debug_state.h"
#include "kelo/vm/machine.h"

namespace kelo {

namespace {

// The CompileError of a failed compilation: the message of code (naming
// the source), a line break, and the recorded errors joined by a tab and a
// line break.  Made pending only when nothing is pending yet.
void raise_compile_error(const CodeGenerator& g, const char* code, const Any& source_name) {
  Any text = format_text(true, code, {{"name", source_name}});
  if (!is_string(text)) text = empty_string();
  Any errors = g.errors();
  Any joined = empty_string();
  if (Array* list = to_array(errors)) {
    Any separator = make_string("\t\n", 2);
    for (uint32_t i = 0; i < list->items.size; ++i) {
      if (i > 0) joined = string_concat(joined, separator);
      const Any& e = list->items.data[i];
      if (is_string(e)) joined = string_concat(joined, e);
    }
  }
  Any message = string_concat(string_concat(text, make_string("\n", 1)), joined);
  Any exception = new_exception(builtin_class(&reg::CompileError), message);
  if (VirtualMachine* vm = current_vm()) vm->set_exception_if_none(exception, code);
}

}  // namespace

void CodeGenerator::check_own_statement_list(const TreeNode* n) {
  int32_t tag = n->tag_number();
  if (tag != NODE_SCOPE && tag != NODE_TOPLEVEL) return;
  TreeNode* statements = n->size() > 0 ? to_tree_node(n->items.data[0]) : nullptr;
  if (!statements) return;
  for (uint32_t i = 0; i < statements->size(); ++i)
    if (!to_tree_node(statements->items.data[i])) error_code("KCE1001");
}

void CodeGenerator::check_statement_lists(const Any& node) {
  TreeNode* n = to_tree_node(node);
  if (!n) return;
  check_own_statement_list(n);
  for (uint32_t i = 0; i < n->size(); ++i) check_statement_lists(n->items.data[i]);
}

Any CodeGenerator::compile(const Any& source_executor, const Any& source_name) {
  source = source_executor;
  parser.parse(source_executor);
  if (error_count() > 0) {
    raise_compile_error(*this, "KRE1016", source_name);
    return Any();
  }
  last_opcode = -1;
  eval_mode = 0;
  Executor* ex = to_executor(source_executor);
  Any tree = ex ? ex->tree_back() : Any();
  compile_toplevel(as_tree_node(tree), source_name);
  return code;
}

Any CodeGenerator::eval_compile(const Any& source_executor) {
  source = source_executor;
  parser.parse_eval(source_executor);
  Any eval_name = make_string_cstr("<eval>");
  if (error_count() > 0) {
    raise_compile_error(*this, "KRE1002", eval_name);
    return Any();
  }
  Executor* ex = to_executor(source_executor);
  int32_t line = ex ? static_cast<int32_t>(ex->line) : 0;
  Any statement = ex ? as_tree_node(ex->tree_back()) : Any();

  // A definition keeps its names: they become members of filelocal, which
  // outlive the evaluated code.  Any other statement delivers its value.
  auto filelocal_target = [&](const Any& target) -> Any {
    if (node_tag(target) != NODE_LVAR) return target;
    return make_node_with(NODE_MEMBER, line,
                          {make_node_with(NODE_LVAR, line, {KELO_NAME("filelocal")}),
                           to_tree_node(target)->child_name(0), Any()});
  };
  int32_t tag = node_tag(statement);
  if (tag == NODE_DEFINE) {
    TreeNode* d = to_tree_node(statement);
    d->set_at(0, filelocal_target(d->child(0)));
  } else if (tag == NODE_MDEFINE) {
    TreeNode* targets = to_tree_node(node_child(statement, 0));
    for (uint32_t i = 0; targets && i < targets->size(); ++i)
      targets->set_at(static_cast<int32_t>(i), filelocal_target(targets->items.data[i]));
  } else {
    statement = make_node_with(NODE_RETURN, line, {make_node_with(NODE_LIST, line, {statement})});
  }
  Any tree =
      make_node_with(NODE_TOPLEVEL, line, {make_node_with(NODE_LIST, line, {statement})});
  last_opcode = -1;
  eval_mode = 1;
  compile_toplevel(tree, eval_name);
  return code;
}

void CodeGenerator::compile_toplevel(const Any& tree, const Any& source_name) {
  code.clear();
  if (node_tag(tree) != NODE_TOPLEVEL) {
    // Nothing the parser builds: there is no top level to compile.
    error_code("KCE1001");
    raise_compile_error(*this, "KRE1016", source_name);
    return;
  }
  // The class expansion and the statement-list check share one walk.
  expand_class_properties(tree, true);
  collect_variables(tree);
  resolve_variables(tree);
  ScopeRecord* root = scope_root;
  mark_frame_scopes(root);
  layout_scopes(root, root, 0);

  code = new_code();
  Code* c = code_object();
  c->source_name = source_name;
  c->add_try_info();
  identifier_map = Map::new_map();
  identifier_index(empty_string());
  value_map = Map::new_map();
  value_index(Any());
  c->add_once_slot();

  push_line(0);
  CompileFrame* frame = push_compile_frame();
  int32_t toplevel_name = identifier_index(KELO_NAME("toplevel"));
  enter_block_scope(Any());
  Code::FunInfo* info = c->add_fun_info();
  info->scope.position = 0;
  info->scope.kind = 3;
  info->scope.flags = 0;
  info->scope.first_name = 0;
  info->scope.variable_count = 0;
  info->scope.register_offset = 0;
  info->format_word = 256;
  info->register_count = static_cast<uint16_t>(root->register_max);
  info->name = static_cast<uint16_t>(toplevel_name);
  info->min_args = 0;
  info->max_args = 0;

  // The top-level node is compiled without line bookkeeping of its own:
  // its statements add their lines, and the last entry must follow the
  // last of them.
  compile_node(tree, 0, 0, 0);
  unwind_to(frame->scope_depth + 1);
  // A top level returns what the name filelocal denotes at run time: the
  // Code itself.
  compile_stmt(make_node_with(
      NODE_RETURN, 0,
      {make_node_with(NODE_LIST, 0, {make_node_with(NODE_LVAR, 0, {KELO_NAME("filelocal")})})}));
  uint32_t last_line = c->lines.count > 0 ? c->line_entry(c->lines.count - 1)->line + 1u : 1u;
  c->add_line_entry(last_line);
  put_throw();
  resolve_labels();
  if (root->uses_outer) c->fun_info(0)->scope.flags |= SCOPE_FLAG_LINKED;
  leave_block_scope(Any());
  free_scope_tree(root);
  pop_compile_frame();
  pop_line();

  if (debug_state().enabled()) {
    Map* refs = as_map(implicit_refs);
    for (MapNode* n = refs->table.first; n; n = n->order_next) {
      if (n->value.is_null_like() || !n->key.is_int() || !n->value.is_int()) continue;
      c->add_implicit_lookup(static_cast<uint16_t>(n->key.i), static_cast<uint16_t>(n->value.i));
    }
  }

  if (error_count() == 0) {
    thread_jumps();
    c->prepare();
    return;
  }
  // Code compiled for eval reports as eval's compile errors do.
  raise_compile_error(*this, eval_mode ? "KRE1002" : "KRE1016", source_name);
  code.clear();
}

}  // namespace kelo

// Class bodies: the expansion pass that turns instance variables with an
// accessibility into getter and setter methods and gathers their initial
// values into "auto_initialize", the compilation of a class node into
// BeginClass, one DefineInClass per member and EndClass, and instance
// variable reads and writes by slot.
#include "kelo/compiler/codegen.h"
#include "kelo/object/array.h"
#include "kelo/object/intern.h"
#include "kelo/object/string.h"

namespace kelo {

namespace {

// Gives an anonymous function or class literal the name it is defined
// under.
void name_literal(const Any& value, const Any& name) {
  TreeNode* v = to_tree_node(value);
  if (!v || name.is_null_like()) return;
  int32_t tag = v->tag_number();
  // A name already present is kept, so generated getters and setters pass through unchanged.
  // Functions hold their name in child 4, classes in child 3.
  if (tag == NODE_FUN && v->child(4).is_null_like()) v->set_at(4, name);
  if (tag == NODE_CLASS && v->child(3).is_null_like()) v->set_at(3, name);
}

// The class rewrite: getters and setters for instance variables declared
// with an accessibility, appended to the members, and "auto_initialize"
// holding the initial values inserted as member 0.
void rewrite_class(const Any& class_node) {
  TreeNode* cls = to_tree_node(class_node);
  int32_t line = cls->line;
  Any kind = cls->child(0);
  int32_t method_kind = kind.is_int() && kind.i == 2 ? 3 : 5;
  // The list must exist even for a class without members, because auto_initialize is inserted in
  // any case.
  if (!to_tree_node(cls->child(2))) cls->set_at(2, make_node_with(NODE_LIST, line, {}));
  TreeNode* members = to_tree_node(cls->child(2));

  Any initializers = make_node_with(NODE_LIST, line, {});
  TreeNode* init_list = to_tree_node(initializers);
  // The count is fixed before the loop, since accessors are appended to the same list while it
  // runs. The instance variable nodes themselves stay in the list, where compile_class reads them
  // to assign slots.
  uint32_t walked = members->size();
  for (uint32_t i = 0; i < walked; ++i) {
    Any member = members->child(i);
    if (node_tag(member) != NODE_CLASS_IVAR) continue;
    Any accessibility = node_child(member, 0);
    Any name = node_name(member, 1);
    Any initial = node_child(member, 2);
    if (!initial.is_null_like()) {
      init_list->set_at(static_cast<int32_t>(init_list->size()),
                        make_node_with(NODE_ASSIGN, line,
                                       {make_node_with(NODE_IVAR, line, {name}), initial}));
    }
    // This test comes after the initial value is gathered, so a variable without accessors is
    // still initialized.
    if (accessibility.is_null_like()) continue;
    Any getter = make_node_with(
        NODE_FUN, line,
        {make_int(method_kind), make_node_with(NODE_LIST, line, {}), Any(),
         make_node_with(NODE_RETURN, line,
                        {make_node_with(NODE_LIST, line,
                                        {make_node_with(NODE_IVAR, line, {name})})}),
         name});
    members->set_at(static_cast<int32_t>(members->size()),
                    make_node_with(NODE_CLASS_MEMBER, line, {accessibility, name, Any(), getter}));
    // The name must match what compile_property_assign builds: for x the setter is set_x, so
    // assigning to the property x reaches it.
    Any setter_name = intern_value(string_concat(make_string("set_", 4), name));
    Any value_name = KELO_NAME("value");
    Any parameter = make_node_with(
        NODE_LIST, line, {make_node_with(NODE_LVAR, line, {value_name}), Any()});
    Any setter = make_node_with(
        NODE_FUN, line,
        {make_int(method_kind), make_node_with(NODE_LIST, line, {parameter}), Any(),
         make_node_with(NODE_ASSIGN, line,
                        {make_node_with(NODE_IVAR, line, {name}),
                         make_node_with(NODE_LVAR, line, {value_name})}),
         setter_name});
    members->set_at(static_cast<int32_t>(members->size()),
                    make_node_with(NODE_CLASS_MEMBER, line,
                                   {accessibility, setter_name, Any(), setter}));
  }

  Any auto_name = KELO_NAME("auto_initialize");
  Any value;
  if (init_list->size() > 0) {
    value = make_node_with(NODE_FUN, line,
                           {make_int(method_kind), make_node_with(NODE_LIST, line, {}), Any(),
                            make_node_with(NODE_SCOPE, line, {initializers}), auto_name});
  } else {
    value = make_node_with(NODE_NULL, line, {});
  }
  // Inserting after the loop keeps the indexes used there valid. The member is present even
  // without initial values, then holding a null node, and it becomes member number 0 in
  // compile_class.
  array_insert(members, 0,
               make_node_with(NODE_CLASS_MEMBER, line, {make_int(0), auto_name, Any(), value}));
}

}  // namespace

// Walks from the top down, naming literals after the variable or member that holds them and
// rewriting a class before its members are visited. compile_class compiles the member list as it
// finds it, so this pass must come first.
void CodeGenerator::expand_class_properties(const Any& node, bool check_lists) {
  TreeNode* n = to_tree_node(node);
  if (!n) return;
  switch (n->tag_number()) {
    case NODE_DEFINE:
    case NODE_ASSIGN:
      if (node_tag(n->child(0)) == NODE_LVAR) name_literal(n->child(1), node_name(n->child(0), 0));
      break;
    case NODE_CLASS_MEMBER:
      name_literal(n->child(3), n->child_name(1));
      break;
    case NODE_CLASS:
      // The rewrite shares initial values between members: the check looks
      // at the class before it, so that each list is checked once.
      if (check_lists) check_statement_lists(node);
      rewrite_class(node);
      expand_class_properties(n->child(1));
      expand_class_properties(n->child(2));
      return;
    default:
      break;
  }
  if (check_lists) check_own_statement_list(n);
  // The children may grow while a class inside is rewritten: read the size
  // each time.
  for (uint32_t i = 0; i < n->size(); ++i) expand_class_properties(n->items.data[i], check_lists);
}

// Registers from base_register up hold the parents first and are then reused for each member, so
// put_begin_class must be emitted before the first member is compiled.
uint32_t CodeGenerator::compile_class(const Any& node, int32_t base_register,
                                      int32_t target_register) {
  push_compile_frame();
  Code* c = code_object();

  Any parents = node_child(node, 1);
  uint32_t parent_count = node_size(parents);
  for (uint32_t i = 0; i < parent_count; ++i) {
    int32_t r = base_register + static_cast<int32_t>(i);
    Any parent = node_child(parents, i);
    // An integer parent names a register that already holds the value. Other parents are compiled
    // and adjusted to exactly one value, so two parents with base_register 6 end up in 6 and 7.
    if (parent.is_int()) {
      put_move(r, parent.i);
      continue;
    }
    uint32_t produced = compile_node(as_tree_node(parent), r + 1, r, 1);
    if (produced != 1) put_adjust_count(r, produced, 1);
  }

  // The scope opens after the parents are compiled, so their expressions are resolved outside the
  // class body.
  enter_block_scope(node);
  ScopeRecord* scope = current_scope();

  ClassCompileRecord* record = new (engine_malloc(sizeof(ClassCompileRecord))) ClassCompileRecord();
  // The current count is the index that add_class_info fills below. Classes inside parent
  // expressions are already counted, and members must wait until the entry is added, or a nested
  // class would take the index.
  record->class_info = c->class_info_count();
  classes.push(record);
  Any members = node_child(node, 2);
  uint32_t member_count = node_size(members);
  // The instance variable names must form one unbroken run of identifiers, so the class name is
  // looked up after the loop. With first_ivar 12, variables x and y get slots 0 and 1 and
  // identifiers 12 and 13.
  uint32_t first_ivar = c->identifier_count();
  for (uint32_t i = 0; i < member_count; ++i) {
    Any member = node_child(members, i);
    if (node_tag(member) != NODE_CLASS_IVAR) continue;
    Any name = node_name(member, 1);
    record->ivar_names.push(name);
    c->add_identifier(name);
  }

  int32_t name = identifier_index(node_name(node, 3));
  Any kind = node_child(node, 0);
  Code::ClassInfo info{};
  info.scope.position = position();
  info.scope.kind = static_cast<uint8_t>(kind.is_int() ? kind.i : 1);
  info.scope.flags = 0;
  info.scope.first_name = static_cast<uint16_t>(c->identifier_count());
  info.scope.variable_count = static_cast<uint16_t>(scope ? scope->count() : 0);
  info.scope.register_offset = 0;
  info.ivar_count = static_cast<uint16_t>(record->ivar_names.size);
  info.first_ivar_name = static_cast<uint16_t>(first_ivar);
  info.name = static_cast<uint16_t>(name);
  info.parent_count = static_cast<uint8_t>(parent_count);
  uint32_t class_index = record->class_info;
  put_begin_class(base_register, class_index);
  *c->add_class_info() = info;

  // Instance variable nodes are skipped without being counted, so this number can lag behind i.
  int32_t member_number = 0;
  for (uint32_t i = 0; i < member_count; ++i) {
    Any member = node_child(members, i);
    if (node_tag(member) != NODE_CLASS_MEMBER) continue;
    compile_expr(node_child(member, 3), base_register + 1, base_register, 1);
    Any key = node_child(member, 2);
    if (key.is_null_like()) {
      put_load_special(base_register + 1, 1);
    } else {
      compile_expr(key, base_register + 2, base_register + 1, 1);
    }
    Any accessibility = node_child(member, 0);
    put_define_in_class(member_number++, identifier_index(node_name(member, 1)),
                        base_register + 1, accessibility.is_int() ? accessibility.i : 0,
                        base_register);
  }

  // Whether the body uses outer variables is settled once its members are compiled, so the flag is
  // set late. The stored entry is fetched by index, because info was already copied and nested
  // classes may have added entries since.
  if (scope && scope->uses_outer) c->class_info(class_index)->scope.flags |= SCOPE_FLAG_LINKED;
  put_end_class(target_register);

  classes.pop();
  // Placement new built the record in engine memory, so it is destroyed by hand and freed with its
  // allocated size.
  record->~ClassCompileRecord();
  engine_free(record, sizeof(ClassCompileRecord));
  leave_block_scope(node);
  // Jumps inside the body (conditional values, once, catch operators) are
  // patched here: the class body is a frame of its own.
  resolve_labels();
  pop_compile_frame();
  return 1;
}

// Searches the innermost class, where the position of the name is its slot. A miss answers -1 in
// eval mode if report is false; otherwise it reports KCE1023, with x shown as _x, and answers 0 so
// that compilation can continue.
int32_t CodeGenerator::find_instance_variable(const Any& name, bool report) {
  if (!classes.empty()) {
    ClassCompileRecord* record = classes.back();
    for (uint32_t i = 0; i < record->ivar_names.size; ++i)
      if (Any::raw_eq(record->ivar_names[i], name)) return static_cast<int32_t>(i);
  }
  if (eval_mode && !report) return -1;
  error_name("KCE1023", string_concat(make_string("_", 1), name));
  return 0;
}

void CodeGenerator::compile_instance_variable(int32_t target_register, const Any& name) {
  // With eval_mode negated, an unknown name is an error in ordinary compilation, while in eval
  // mode it gives -1 and the variable is loaded by name.
  int32_t slot = find_instance_variable(name, !eval_mode);
  if (slot < 0) {
    put_load_ivar_by_name(target_register, identifier_index(name));
    return;
  }
  put_load_ivar(target_register, current_class_info(), slot);
}

// Resolves the slot just as compile_instance_variable does, so reads and writes of a variable
// agree on slot or name access.
void CodeGenerator::compile_set_instance_variable(int32_t value_register, const Any& name) {
  int32_t slot = find_instance_variable(name, !eval_mode);
  if (slot < 0) {
    put_store_ivar_by_name(value_register, identifier_index(name));
    return;
  }
  put_store_ivar(value_register, current_class_info(), slot);
}

}  // namespace kelo

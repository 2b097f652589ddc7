// Compile-time scopes and variables: declaration, lookup, the resolution,
// frame and layout passes, entering and leaving scopes while generating
// code, and stores into named variables.
#include "kelo/compiler/codegen.h"

#include "kelo/object/intern.h"
#include "kelo/object/string.h"
#include "kelo/vm/debug_state.h"

namespace kelo {

namespace {

bool debugging() { return debug_state().enabled(); }

// The record is built in memory from engine_malloc, so it has to be released as free_scope_tree
// does it: destructor first, then engine_free with the same size.
CodeGenerator::ScopeRecord* new_scope_record(const Any& node, uint32_t kind) {
  CodeGenerator::ScopeRecord* scope = new (engine_malloc(sizeof(CodeGenerator::ScopeRecord))) CodeGenerator::ScopeRecord();
  scope->kind = kind;
  scope->node = node;
  return scope;
}

// A block scope whose variables live in a frame of their own: it has
// variables and a function, class or top level nested in it, or every
// block with variables while debugging.
bool block_has_frame(const CodeGenerator::ScopeRecord* scope) {
  // Entering, leaving and the depth count in find_variable must agree on this condition. If they
  // differed, outer variables would be looked for in the wrong frame.
  return scope->kind == SCOPE_BLOCK && scope->count() > 0 && (scope->needs_frame || debugging());
}

int32_t find_entry(const CodeGenerator::ScopeRecord* scope, const Any& name) {
  return scope->first_named(name);
}

// Scopes with at least this many variables hash their names; smaller ones
// are searched in order, which is quicker at that size.
constexpr uint32_t k_indexed_scope_size = 12;

// The multiplication spreads differences in the low bits into the high half, so the high 32 bits
// are the ones kept.
uint32_t name_hash(const Any& name) {
  uint64_t h = (name.bits ^ name.tag()) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h >> 32);
}

// The slot of name in the table, or of the empty slot where it belongs.
uint32_t slot_of(const GenVector<int32_t>& slots, const GenVector<VariableEntry>& variables,
                 const Any& name) {
  // The table size is a power of two, so the mask replaces a modulo. The probe ends because
  // add_variable and reindex keep at least half of the slots empty.
  uint32_t mask = slots.size - 1;
  uint32_t i = name_hash(name) & mask;
  while (slots.data[i] >= 0 && !Any::raw_eq(variables.data[slots.data[i]].name, name))
    i = (i + 1) & mask;
  return i;
}

// Links entry j into the index: the head of a new name, or the tail of its
// name's chain.
void index_entry(CodeGenerator::ScopeRecord* scope, uint32_t j) {
  GenVector<VariableEntry>& variables = scope->variables;
  // Clears a link left from an earlier index, since reindex runs over entries that may already
  // have been chained.
  variables.data[j].next_same = -1;
  uint32_t slot = slot_of(scope->name_slots, variables, variables.data[j].name);
  int32_t head = scope->name_slots.data[slot];
  if (head < 0) {
    scope->name_slots.data[slot] = static_cast<int32_t>(j);
    return;
  }
  while (variables.data[head].next_same >= 0) head = variables.data[head].next_same;
  // Appending at the tail keeps a chain in declaration order, provided entries are indexed in
  // ascending order. Indexed and unindexed scopes then list duplicates in the same sequence.
  variables.data[head].next_same = static_cast<int32_t>(j);
}

}  // namespace

// Adds the entry and keeps the name index current. The reference returned is good only until the
// next variable is added, since the vector may move its storage.
VariableEntry& CodeGenerator::ScopeRecord::add_variable(const Any& name) {
  VariableEntry& entry = variables.push(VariableEntry());
  entry.name = name;
  // An existing index is extended while it stays at most half full; otherwise it is rebuilt
  // larger. Twelve variables get 64 slots, enough for 32, and the 33rd leads to a table of 256.
  if (!name_slots.empty() && variables.size * 2 <= name_slots.size) {
    index_entry(this, variables.size - 1);
  } else if (variables.size >= k_indexed_scope_size) {
    reindex();
  }
  return variables.back();
}

// Rebuilds the index from the current positions. This is needed after variables have been removed,
// because slots and chains hold positions. A scope that has shrunk below the limit ends up with no
// index and is searched in order.
void CodeGenerator::ScopeRecord::reindex() {
  name_slots.clear();
  if (variables.size < k_indexed_scope_size) return;
  uint32_t wanted = 16;
  while (wanted < variables.size * 4) wanted *= 2;
  name_slots.reserve_more(wanted);
  while (name_slots.size < wanted) name_slots.push(-1);
  for (uint32_t j = 0; j < variables.size; ++j) index_entry(this, j);
}

int32_t CodeGenerator::ScopeRecord::first_named(const Any& name) const {
  if (name_slots.empty()) {
    for (uint32_t j = 0; j < variables.size; ++j)
      if (Any::raw_eq(variables.data[j].name, name)) return static_cast<int32_t>(j);
    return -1;
  }
  // An empty slot holds -1, which serves directly as the "not found" result.
  return name_slots.data[slot_of(name_slots, variables, name)];
}

// Continues from entry j to the next one of the same name, or gives -1. Duplicates can exist
// because declare_variable_ex accepts them when its flag byte is not 0.
int32_t CodeGenerator::ScopeRecord::next_named(int32_t j) const {
  if (!name_slots.empty()) return variables.data[j].next_same;
  const Any& name = variables.data[j].name;
  for (uint32_t k = static_cast<uint32_t>(j) + 1; k < variables.size; ++k)
    if (Any::raw_eq(variables.data[k].name, name)) return static_cast<int32_t>(k);
  return -1;
}

// Used while scopes are collected. The new record is attached to the scope on top of the stack, or
// becomes the root if there is none yet. The order of the children matters later: child_scope_for
// walks them in creation order.
CodeGenerator::ScopeRecord* CodeGenerator::push_scope_record(const Any& node, uint32_t kind) {
  CodeGenerator::ScopeRecord* scope = new_scope_record(node, kind);
  if (CodeGenerator::ScopeRecord* parent = current_scope()) {
    parent->children.push(scope);
  } else if (!scope_root) {
    scope_root = scope;
  }
  scopes.push(scope);
  return scope;
}

void CodeGenerator::declare_variable(const Any& name, uint8_t visible) {
  CodeGenerator::ScopeRecord* scope = current_scope();
  if (!scope) return;
  // Only the current scope is checked, so a name may hide one from an enclosing scope.
  if (find_entry(scope, name) >= 0) {
    error_name("KCE1026", name);
    return;
  }
  VariableEntry& entry = scope->add_variable(name);
  entry.visible = visible;
}

void CodeGenerator::declare_variable_ex(const Any& name, uint32_t member_flags,
                                        uint8_t flag_byte) {
  CodeGenerator::ScopeRecord* scope = current_scope();
  if (!scope) return;
  // A nonzero flag byte lets a name be declared again in the same scope. Such entries are chained
  // and not reported.
  if (flag_byte == 0 && find_entry(scope, name) >= 0) {
    error_name("KCE1026", name);
    return;
  }
  VariableEntry& entry = scope->add_variable(name);
  entry.visible = flag_byte;
  entry.read_only = 1;
  entry.member_flags = member_flags;
}

// Sets the visibility of a name in the innermost scope that declares it. Definitions call this
// after their value is handled, so that a name inside its own initial value still means the outer
// variable. An undeclared name changes nothing.
void CodeGenerator::mark_variable(const Any& name, uint8_t visible) {
  for (uint32_t s = scopes.size; s-- > 0;) {
    CodeGenerator::ScopeRecord* scope = scopes.data[s];
    // The last entry of the name.
    int32_t last = -1;
    for (int32_t j = scope->first_named(name); j >= 0; j = scope->next_named(j)) last = j;
    if (last >= 0) {
      scope->variables.data[last].visible = visible;
      return;
    }
  }
}

// Searches from the innermost scope outward and describes how to reach the variable: a register
// inside the current function, an index and frame depth beyond it, or a file-local index. From a
// function g inside a framed block of function f, a variable of f has depth 2: one for g and one
// for the block.
VariableRef CodeGenerator::find_variable(const Any& name, bool force) {
  VariableRef r;
  for (uint32_t s = scopes.size, passed = 0; s-- > 0; ++passed) {
    CodeGenerator::ScopeRecord* scope = scopes.data[s];
    for (int32_t found = scope->first_named(name); found >= 0;
         found = scope->next_named(found)) {
      uint32_t j = static_cast<uint32_t>(found);
      VariableEntry& entry = scope->variables.data[j];
      // Within the current function a name counts once its definition has been passed, unless
      // force is set. Beyond a function boundary visibility is ignored, so a function body can
      // refer to a name defined further down around it.
      if (!(r.outer || entry.visible || force)) continue;
      r.index = j;
      // Even with no frame in between, a class body's names are reached by index and depth.
      // Setting outer here keeps the lookup from handing out a register.
      if (r.depth == 0 && scope->kind == SCOPE_CLASS_BODY) r.outer = 1;
      r.read_only = entry.read_only;
      if (scope->kind == SCOPE_TOPLEVEL) {
        r.filelocal = 1;
      } else {
        r.found = 1;
      }
      if (r.found && !r.outer) r.reg = scope->register_of(j);
      r.entry = &entry;
      // The scopes walked through, but not the one holding the variable, need a link to their
      // surroundings at run time. The mark becomes SCOPE_FLAG_LINKED when they are left.
      // File-locals are not reached through that chain.
      if (r.outer && !r.filelocal)
        for (uint32_t k = 0; k < passed; ++k) scopes.data[scopes.size - 1 - k]->uses_outer = 1;
      return r;
    }
    switch (scope->kind) {
      case SCOPE_BLOCK:
        // Frameless blocks keep their variables in the registers of the code around them and must
        // not add to the depth. This is the same test as block_has_frame.
        if (scope->count() > 0 && (scope->needs_frame || debugging())) ++r.depth;
        break;
      case SCOPE_FUNCTION:
        r.outer = 1;
        ++r.depth;
        break;
      case SCOPE_CLASS_BODY: ++r.depth; break;
      default: break;
    }
  }
  // A fresh result drops the depth and outer marks gathered on the way, so a failed search does
  // not look like a partial match.
  return VariableRef();
}

// Finds the record collected earlier for a node, so later passes walk the same scope tree. The
// cursor makes the usual case, children visited in order, a single comparison; a node out of order
// is searched for by identity.
CodeGenerator::ScopeRecord* CodeGenerator::child_scope_for(const Any& node) {
  CodeGenerator::ScopeRecord* parent = current_scope();
  if (!parent) return scope_root;
  GenVector<CodeGenerator::ScopeRecord*>& children = parent->children;
  uint32_t pick = children.size;
  if (to_tree_node(node)) {
    if (parent->child_cursor < children.size &&
        Any::raw_eq(children[parent->child_cursor]->node, node)) {
      pick = parent->child_cursor;
    } else {
      for (uint32_t i = 0; i < children.size; ++i) {
        if (Any::raw_eq(children[i]->node, node)) {
          pick = i;
          break;
        }
      }
    }
  }
  // A node that owns no child scope (a caller that passes another node of
  // the same construct) takes the next child in creation order.
  if (pick == children.size && parent->child_cursor < children.size) pick = parent->child_cursor;
  if (pick == children.size) {
    // No scope was collected for this node: give it an empty block so that
    // entering and leaving stay balanced and no variable is misplaced.
    CodeGenerator::ScopeRecord* empty = new_scope_record(node, SCOPE_BLOCK);
    // With no variables and no need for a frame, this block emits no instructions. Inside a block
    // or function it starts where the parent's registers end, so it does not cover them.
    empty->needs_frame = 0;
    empty->owner = parent->owner;
    empty->register_end = parent->kind == SCOPE_BLOCK ? parent->register_end : 0;
    if (parent->kind == SCOPE_FUNCTION) empty->register_end = parent->register_end;
    empty->register_max = empty->register_end;
    children.push(empty);
    return empty;
  }
  // Moving the cursor past the child makes the next sibling the first candidate. leave_block_scope
  // and the resolver set it back to 0 for the following pass.
  parent->child_cursor = pick + 1;
  return children[pick];
}

void CodeGenerator::enter_block_scope(const Any& node) {
  CodeGenerator::ScopeRecord* scope = child_scope_for(node);
  scopes.push(scope);
  bool with_instruction = block_has_frame(scope);
  // A frameless block needs neither an instruction nor a record, since its variables are plain
  // registers. Functions, class bodies and top levels get a record without an EnterScope here.
  if (!with_instruction && scope->kind == SCOPE_BLOCK) return;
  Code* c = code_object();
  Code::ScopeInfo info{};
  info.position = position();
  // The record names its variables by a 16-bit index into the identifier
  // table: a table already past that is a code too large, not names lost.
  if (c->identifier_count() > 0xFFFF) error_code("KCE1027");
  info.first_name = static_cast<uint16_t>(c->identifier_count());
  info.variable_count = static_cast<uint16_t>(scope->count());
  // Counts the registers from this scope's first one up to the highest used inside it. For a block
  // whose two variables end at 5, with nested blocks reaching 8, this is 8 - 5 + 2 = 5.
  info.register_offset =
      static_cast<uint16_t>(scope->register_max - scope->register_end + scope->count());
  // The names go in as one unbroken run, because the record stores just the first index and a
  // count.
  for (const VariableEntry& entry : scope->variables) c->add_identifier(entry.name);
  uint32_t index = c->scope_count();
  // Remembered so that leave_block_scope can set the link flag, which is not known until the code
  // inside has been compiled.
  scope->scope_info = static_cast<int32_t>(index);
  if (with_instruction) put_enter_scope(index);
  *c->add_scope_info() = info;
}

// Undoes enter_block_scope for the scope on top of the stack. The record is fetched again by
// index, as its table may have grown while the body was compiled.
void CodeGenerator::leave_block_scope(const Any&) {
  CodeGenerator::ScopeRecord* scope = current_scope();
  if (!scope) return;
  if (block_has_frame(scope)) put_leave_scope();
  if (scope->uses_outer && scope->scope_info >= 0)
    code_object()->scope_info(static_cast<uint32_t>(scope->scope_info))->flags |=
        SCOPE_FLAG_LINKED;
  scope->child_cursor = 0;
  scopes.pop();
}

// Steps over a function's scope when no body is compiled for it, as for an instance-variable
// accessor. The parent's cursor still advances, which keeps the following siblings matched to
// their own records.
void CodeGenerator::skip_child_scope(const Any& node) {
  CodeGenerator::ScopeRecord* scope = child_scope_for(node);
  if (scope->uses_outer && scope->scope_info >= 0)
    code_object()->scope_info(static_cast<uint32_t>(scope->scope_info))->flags |=
        SCOPE_FLAG_LINKED;
  scope->child_cursor = 0;
}

void CodeGenerator::compile_assign_variable(int32_t value_register, const Any& name) {
  VariableRef r = find_variable(name, false);
  // What no frame or register holds is either a file-local, stored by index, or an undeclared
  // name. The latter is stored by name in eval mode and is an error elsewhere.
  if (!r.found) {
    if (r.filelocal) {
      put_store_filelocal(value_register, r.index);
    } else if (eval_mode) {
      put_store_name(value_register, identifier_index(name));
    } else {
      error_name("KCE1009", name);
    }
    return;
  }
  // The error is reported, but the store is still emitted, so compilation can carry on and report
  // further errors.
  if (r.read_only) error_name("KCE1019", name);
  if (r.outer) {
    put_store_outer(value_register, r.index, r.depth);
  } else {
    put_move(r.reg, value_register);
  }
}

// ---- the resolution pass ------------------------------------------------------

namespace {

// Walks the tree once to find which variables are used, following the same visibility rules as
// code generation, and drops unused ones from blocks. It has to run before layout_scopes, because
// removing a variable shifts the positions from which registers are assigned.
struct Resolver {
  CodeGenerator& gen;

  void enter(const Any& node) {
    CodeGenerator::ScopeRecord* scope = gen.child_scope_for(node);
    gen.scopes.push(scope);
    // Visibility changes as definitions are passed. The starting state is saved so that leave can
    // restore it and code generation can begin again from the same point.
    for (VariableEntry& entry : scope->variables) entry.saved_visible = entry.visible;
  }

  void leave() {
    CodeGenerator::ScopeRecord* scope = gen.current_scope();
    for (VariableEntry& entry : scope->variables) entry.visible = entry.saved_visible;
    // Only blocks lose variables. Functions keep their full list, so parameters stay at their
    // positions.
    if (scope->kind == SCOPE_BLOCK) {
      // Drops the unused variables, keeping the order of the rest.
      GenVector<VariableEntry>& variables = scope->variables;
      uint32_t kept = 0;
      for (uint32_t j = 0; j < variables.size; ++j) {
        // With a, b and c declared and b unused, c moves from position 2 to 1 and the tail is
        // popped.
        if (!variables[j].used) continue;
        if (kept != j) variables[kept] = std::move(variables[j]);
        ++kept;
      }
      if (kept != variables.size) {
        while (variables.size > kept) variables.pop();
        // The positions have shifted, so the old slots and chains would point at the wrong
        // entries.
        scope->reindex();
      }
    }
    scope->child_cursor = 0;
    gen.scopes.pop();
  }

  // Marks the variable a name refers to at this point of the walk. Past a function boundary,
  // entries not yet visible count as well, as in find_variable. A name found in no scope is left
  // for the lookup by name.
  void mark_used(const Any& name) {
    bool beyond_function = false;
    for (uint32_t s = gen.scopes.size; s-- > 0;) {
      CodeGenerator::ScopeRecord* scope = gen.scopes.data[s];
      // The last entry of the name that can be seen from here.
      int32_t last = -1;
      for (int32_t j = scope->first_named(name); j >= 0; j = scope->next_named(j))
        if (scope->variables[j].visible || beyond_function) last = j;
      if (last >= 0) {
        scope->variables[last].used = 1;
        return;
      }
      if (scope->kind == SCOPE_FUNCTION) beyond_function = true;
    }
  }

  // The children are read in place: a walk over the whole tree need not
  // count a reference to every node it passes.
  void children(const Any& node, uint32_t from = 0) {
    TreeNode* n = to_tree_node(node);
    if (!n) return;
    for (uint32_t i = from; i < n->size(); ++i) resolve(n->items.data[i]);
  }

  // The cases listed are those where scope, visibility or order matters; other kinds just pass on
  // to their children.
  void resolve(const Any& node) {
    TreeNode* n = to_tree_node(node);
    if (!n) return;
    switch (n->tag_number()) {
      case NODE_LVAR: mark_used(node_name(node, 0)); break;
      case NODE_DEFINE: {
        Any target = node_child(node, 0);
        bool local = node_is(target, NODE_LVAR);
        if (!local) resolve(target);
        // The value is resolved before the name becomes visible, so in a definition of x from x +
        // 1 the right side refers to an outer x. Defining a name does not count as using it, so a
        // block variable that is never mentioned again is dropped.
        resolve(node_child(node, 1));
        if (local) gen.mark_variable(node_name(target, 0), 1);
        break;
      }
      case NODE_MDEFINE: {
        Any targets = node_child(node, 0);
        for (uint32_t i = 0; i < node_size(targets); ++i)
          if (!node_is(node_child(targets, i), NODE_LVAR)) resolve(node_child(targets, i));
        resolve(node_child(node, 1));
        for (uint32_t i = 0; i < node_size(targets); ++i) {
          Any target = node_child(targets, i);
          if (!node_is(target, NODE_LVAR)) continue;
          gen.mark_variable(node_name(target, 0), 1);
          // Unlike a single definition, a multiple one counts as a use of its local targets, so
          // they are kept even if nothing reads them.
          mark_used(node_name(target, 0));
        }
        break;
      }
      case NODE_ASSIGN:
      case NODE_ADD_ASSIGN:
      case NODE_SUB_ASSIGN:
      case NODE_CAT_ASSIGN:
      case NODE_MUL_ASSIGN:
      case NODE_DIV_ASSIGN:
      case NODE_MOD_ASSIGN:
      case NODE_AND_ASSIGN:
      case NODE_OR_ASSIGN:
      case NODE_XOR_ASSIGN:
      case NODE_SHL_ASSIGN:
      case NODE_SHR_ASSIGN:
      case NODE_USHR_ASSIGN:
      case NODE_INC:
      case NODE_DEC: {
        Any target = node_child(node, 0);
        // Assigning to a variable counts as using it, even if it is never read: the store still
        // needs a place to go.
        if (node_is(target, NODE_LVAR)) {
          mark_used(node_name(target, 0));
        } else {
          resolve(target);
        }
        children(node, 1);
        break;
      }
      case NODE_MASSIGN: {
        Any targets = node_child(node, 0);
        for (uint32_t i = 0; i < node_size(targets); ++i) {
          Any target = node_child(targets, i);
          if (node_is(target, NODE_LVAR)) {
            mark_used(node_name(target, 0));
          } else {
            resolve(target);
          }
        }
        resolve(node_child(node, 1));
        break;
      }
      case NODE_FUN: {
        // Default values are resolved inside the function's scope because compile_fun compiles
        // them at the head of the body.
        enter(node);
        Any params = node_child(node, 1);
        for (uint32_t i = 0; i < node_size(params); ++i)
          resolve(node_child(node_child(params, i), 1));
        resolve(node_child(node, 3));
        leave();
        break;
      }
      case NODE_CLASS:
        // This child belongs to the surrounding code and is resolved before the class scope is
        // entered; the members follow inside it.
        resolve(node_child(node, 1));
        enter(node);
        resolve(node_child(node, 2));
        leave();
        break;
      case NODE_TRY:
        resolve(node_child(node, 0));
        // The scope is entered only when there is a catch clause. Its variable is marked used
        // whether or not the clause reads it, so leave does not drop it.
        if (!node_child(node, 2).is_null_like()) {
          enter(node);
          mark_used(plain_name(node_child(node, 1)));
          resolve(node_child(node, 2));
          leave();
        }
        resolve(node_child(node, 3));
        break;
      case NODE_CATCH:
        resolve(node_child(node, 0));
        enter(node);
        mark_used(plain_name(node_child(node, 1)));
        resolve(node_child(node, 2));
        leave();
        break;
      case NODE_IF:
      case NODE_FOR:
      case NODE_SCOPE:
      case NODE_SWITCH:
        enter(node);
        children(node);
        leave();
        break;
      case NODE_TOPLEVEL: {
        // A top level sits inside two scopes. With an empty stack the first call picks scope_root,
        // and the second finds the scope recorded for the node itself.
        enter(Any());
        enter(node);
        children(node_child(node, 0));
        leave();
        leave();
        break;
      }
      default: children(node); break;
    }
  }
};

}  // namespace

// Expects the scope tree to be complete and the scope stack to be as it was when collection began,
// since the resolver finds its scopes through child_scope_for.
void CodeGenerator::resolve_variables(const Any& node) {
  Resolver resolver{*this};
  resolver.resolve(node);
}

// ---- frame and layout passes ------------------------------------------------

void CodeGenerator::mark_frame_scopes(CodeGenerator::ScopeRecord* scope) {
  // Children are settled first, so the need for a frame travels upward: one function deep inside
  // nested blocks gives every block around it a frame, up to the enclosing function.
  bool child_needs = false;
  for (CodeGenerator::ScopeRecord* child : scope->children) {
    mark_frame_scopes(child);
    if (child->needs_frame) child_needs = true;
  }
  scope->needs_frame = (scope->kind != SCOPE_BLOCK || child_needs) ? 1 : 0;
}

// Assigns register ranges from the outside in. A function with 2 variables ends at 2, and a block
// of 3 inside it ends at 5. Two sibling blocks in there both start at 5, sharing registers as they
// are not active together; if they need 1 and 4, they reach 6 and 9, and 9 becomes the function's
// maximum.
void CodeGenerator::layout_scopes(CodeGenerator::ScopeRecord* scope, CodeGenerator::ScopeRecord* owner, int32_t offset) {
  int32_t count = static_cast<int32_t>(scope->count());
  switch (scope->kind) {
    case SCOPE_FUNCTION:
      scope->owner = scope;
      // A function starts counting from 0 again, whatever the offset, because it runs on registers
      // of its own.
      scope->register_end = count;
      break;
    case SCOPE_BLOCK:
      scope->owner = owner;
      scope->register_end = offset + count;
      break;
    case SCOPE_CLASS_BODY:
      // A class body runs on the registers of the code around it: it is
      // laid out as a block without variables, so the blocks inside it (a
      // catch clause in a member's value) go after the enclosing blocks'
      // registers instead of over them.
      scope->owner = owner;
      scope->register_end = offset;
      break;
    default:
      scope->owner = owner;
      // Top-level variables are reached as file-locals by index, so they take no registers.
      scope->register_end = 0;
      break;
  }
  scope->register_max = scope->register_end;
  for (CodeGenerator::ScopeRecord* child : scope->children) {
    layout_scopes(child, scope->owner, scope->register_end);
    // register_end is where this scope's own variables stop, while register_max also covers what
    // is nested in it.
    if (child->register_max > scope->register_max) scope->register_max = child->register_max;
  }
}

// Frees the children before their parent, as the parent's list is the way to reach them. The root
// pointer is cleared when the root goes, so a later collection can set a new one.
void CodeGenerator::free_scope_tree(CodeGenerator::ScopeRecord* scope) {
  if (!scope) return;
  for (CodeGenerator::ScopeRecord* child : scope->children) free_scope_tree(child);
  if (scope == scope_root) scope_root = nullptr;
  scope->~ScopeRecord();
  engine_free(scope, sizeof(CodeGenerator::ScopeRecord));
}

}  // namespace kelo

// TreeNode: construction, child access with growth, the collector
// operations and the node tag names.
#include "kelo/compiler/tree_node.h"

#include <new>

#include "kelo/object/error.h"
#include "kelo/object/intern.h"
#include "kelo/object/registration.h"
#include "kelo/object/stages.h"
#include "kelo/object/string.h"
#include "kelo/vm/bind.h"
#include "kelo/vm/native.h"

namespace kelo {

namespace {

// Implements the nodes of the syntax tree: a tag, a line and a vector of children that grows when
// a child past its end is touched. C++ code reaches children through at, set_at and child, which
// grow the node, or through the tree_node_op functions, which reject indexes out of range. Errors
// go to set_runtime_error and the call still returns. This table is indexed by tag number, so its
// order must match the node tags.
const char* const k_node_tag_names[NODE_TAG_COUNT] = {
    "NODE_LIST",         "NODE_NULL",        "NODE_UNDEFINED",   "NODE_TRUE",
    "NODE_FALSE",        "NODE_CALLEE",      "NODE_THIS",        "NODE_NUMBER",
    "NODE_STRING",       "NODE_ARRAY",       "NODE_MAP",         "NODE_VALUES",
    "NODE_ADD",          "NODE_SUB",         "NODE_CAT",         "NODE_MUL",
    "NODE_DIV",          "NODE_MOD",         "NODE_AND",         "NODE_OR",
    "NODE_XOR",          "NODE_SHL",         "NODE_SHR",         "NODE_USHR",
    "NODE_EQ",           "NODE_NE",          "NODE_LT",          "NODE_LE",
    "NODE_GT",           "NODE_GE",          "NODE_RAWEQ",       "NODE_RAWNE",
    "NODE_IN",           "NODE_NIN",         "NODE_IS",          "NODE_NIS",
    "NODE_ANDAND",       "NODE_OROR",        "NODE_CATCH",       "NODE_POS",
    "NODE_NEG",          "NODE_COM",         "NODE_NOT",         "NODE_RANGE",
    "NODE_FUN",          "NODE_CLASS",       "NODE_ONCE",        "NODE_IVAR",
    "NODE_LVAR",         "NODE_AT",          "NODE_Q",           "NODE_MEMBER",
    "NODE_MEMBER_Q",     "NODE_SEND",        "NODE_SEND_Q",      "NODE_CALL",
    "NODE_YIELD",        "NODE_INC",         "NODE_DEC",         "NODE_ADD_ASSIGN",
    "NODE_SUB_ASSIGN",   "NODE_CAT_ASSIGN",  "NODE_MUL_ASSIGN",  "NODE_DIV_ASSIGN",
    "NODE_MOD_ASSIGN",   "NODE_AND_ASSIGN",  "NODE_OR_ASSIGN",   "NODE_XOR_ASSIGN",
    "NODE_SHL_ASSIGN",   "NODE_SHR_ASSIGN",  "NODE_USHR_ASSIGN", "NODE_RETURN",
    "NODE_ASSERT",       "NODE_THROW",       "NODE_TRY",         "NODE_IF",
    "NODE_FOR",          "NODE_MASSIGN",     "NODE_MDEFINE",     "NODE_ASSIGN",
    "NODE_DEFINE",       "NODE_CLASS_MEMBER", "NODE_CLASS_IVAR", "NODE_BREAK",
    "NODE_CONTINUE",     "NODE_BRACKET",     "NODE_SCOPE",       "NODE_SWITCH",
    "NODE_TOPLEVEL",
};

// The tag goes first, then the children in order, then their storage.
void tree_node_destroy(RefCountingBase* object) {
  TreeNode* node = static_cast<TreeNode*>(object);
  node->tag.clear();
  node->items.destroy();
}

// Must reach every counted value the node holds, the same ones tree_node_destroy releases.
void tree_node_visit(RefCountingBase* object, int32_t delta) {
  TreeNode* node = static_cast<TreeNode*>(object);
  node->items.visit(delta);
  visit_value(node->tag, delta);
}

// Where at() points for an index that stays negative: a slot of its own,
// never the shared undefined constant.  Every such call empties it again,
// so a write through the reference is dropped.  The slot is emptied without
// releasing: what a faulty caller stored there may have been freed already
// by an engine teardown in between, and the collector's final pass reclaims
// it at the latest.  It has no destructor, so it is never touched after
// the engine is gone.
alignas(Any) unsigned char g_scratch_storage[sizeof(Any)];
bool g_scratch_made = false;

Any& scratch_slot() {
  if (!g_scratch_made) {
    new (g_scratch_storage) Any();
    g_scratch_made = true;
  }
  // The storage is declared as bytes, so launder is needed to get a valid pointer to the Any built
  // in it.
  Any& slot = *std::launder(reinterpret_cast<Any*>(g_scratch_storage));
  slot.forget();
  slot.type = TAG_UNDEFINED;
  return slot;
}

// Makes the node hold at least n children, filling new places with default values, and never
// shrinks it. The early return also keeps n - items.size from wrapping. References to children
// taken earlier may be stale after growth.
void grow_to(TreeNode* node, uint32_t n) {
  ValueVector& items = node->items;
  if (items.size >= n) return;
  items.reserve_more(n - items.size);
  while (items.size < n) items.push(Any());
}

}  // namespace

const char* node_tag_name(int32_t tag) {
  // The range check lets any int32_t be passed; callers must expect null for a number that is not
  // a tag.
  return tag >= 0 && tag < NODE_TAG_COUNT ? k_node_tag_names[tag] : nullptr;
}

const ClassOps TreeNode::ops =
    plain_kind_ops<TreeNode>(&reg::TreeNode, TAG_TREE_NODE, tree_node_destroy, tree_node_visit);

TreeNode::TreeNode(const Any& tag_value, int32_t node_line) : tag(tag_value), line(node_line) {
  init_header(TAG_TREE_NODE, &ops);
}

Any& TreeNode::at(int32_t i) {
  // Negative indexes count from the end: with 3 children, -1 is child 2, while -4 gives -1 and is
  // an error. The sum is made in 64 bits because int32_t plus the unsigned size would be unsigned
  // and never fall below 0.
  int64_t k = i < 0 ? int64_t{i} + items.size : int64_t{i};
  if (k < 0) {
    set_runtime_error("KRE1020");
    return scratch_slot();
  }
  // An index past the end is not an error: index 5 on 3 children grows the node to 6. So even a
  // read through at can add children, and the reference returned holds only until the node grows
  // again.
  grow_to(this, static_cast<uint32_t>(k) + 1);
  return items.data[k];
}

void TreeNode::set_at(int32_t i, const Any& v) {
  int64_t k = i < 0 ? int64_t{i} + items.size : int64_t{i};
  if (k < 0) {
    set_runtime_error("KRE1020");
    // Unlike at, this needs no scratch slot, since there is no reference to hand back.
    return;
  }
  grow_to(this, static_cast<uint32_t>(k) + 1);
  items.data[k] = v;
}

// Takes k as an unsigned position, without counting from the end, and creates the child if it is
// not there yet.
Any& TreeNode::child(uint32_t k) {
  grow_to(this, k + 1);
  return items.data[k];
}

Any TreeNode::child_name(uint32_t k) {
  // Reads through child, so asking for a name past the end also grows the node. A string comes
  // back interned while the slot keeps its own value; other values are returned as they are.
  const Any& v = child(k);
  uint32_t t = v.tag();
  if (t == TAG_STRING || t == TAG_CONST_STRING) return intern_value(v);
  return v;
}

TreeNode* new_tree_node(const Any& tag, int32_t line) { return construct_object<TreeNode>(tag, line); }
Any new_tree_node_ref(const Any& tag, int32_t line) { return new_object<TreeNode>(tag, line); }
TreeNode* new_tree_node_tag(int32_t tag) { return new_tree_node(make_int(tag), 0); }
Any make_tree_node_tag(int32_t tag) { return new_tree_node_ref(make_int(tag), 0); }
// The tag is k_null and not an Int, so it equals no node tag until one is set.
Any make_tree_node() { return new_tree_node_ref(k_null, 0); }

Any tree_node_op_at(TreeNode* node, int32_t i) {
  int64_t k = i < 0 ? int64_t{i} + node->items.size : int64_t{i};
  // The strict counterpart of at: with 3 children, indexes -3 to 2 are valid, and 3 is an error
  // instead of growth. The result is then undefined, and the node is unchanged.
  if (k < 0 || k >= node->items.size) {
    set_runtime_error("KRE1020");
    return k_undefined;
  }
  return node->items.data[k];
}

void tree_node_op_set_at(TreeNode* node, int32_t i, const Any& v) {
  int64_t k = i < 0 ? int64_t{i} + node->items.size : int64_t{i};
  // Replaces existing children only; on an error the value is dropped and the node keeps its size.
  if (k < 0 || k >= node->items.size) {
    set_runtime_error("KRE1020");
    return;
  }
  node->items.data[k] = v;
}

// ---- script methods --------------------------------------------------------------

namespace {

// Each list names the receiver's class first and then the argument's, and is paired below with the
// native function that relies on it.
ClassRegistration* const k_node_this[] = {&reg::TreeNode};
ClassRegistration* const k_node_any[] = {&reg::TreeNode, &reg::Any};
ClassRegistration* const k_node_int[] = {&reg::TreeNode, &reg::Int};

TreeNode* this_node(NativeCallBlock* block) { return to_tree_node(block->this_value); }

void node_tag(NativeCallBlock* block) { block->result = this_node(block)->tag; }
void node_lineno(NativeCallBlock* block) { block->result = make_int(this_node(block)->line); }
// Accepts a value of any class as the tag, as its k_node_any list says.
void node_set_tag(NativeCallBlock* block) { this_node(block)->tag = block->args[0]; }
// Reads the integer field without testing the tag, so it depends on the Int in k_node_int; the
// function and that list must change together.
void node_set_lineno(NativeCallBlock* block) { this_node(block)->line = block->args[0].i; }

const NativeDescriptor k_tag_native = {node_tag, k_node_this, 1, 0, 0, 0};
const NativeDescriptor k_lineno_native = {node_lineno, k_node_this, 1, 0, 0, 0};
const NativeDescriptor k_set_tag_native = {node_set_tag, k_node_any, 1, 1, 0, 0};
const NativeDescriptor k_set_lineno_native = {node_set_lineno, k_node_int, 1, 1, 0, 0};

}  // namespace

void stages::bind_TreeNode(Class* cls) {
  def_native_method(cls, KELO_NAME("tag"), &k_tag_native);
  def_native_method(cls, KELO_NAME("lineno"), &k_lineno_native);
  def_native_method(cls, KELO_NAME("set_tag"), &k_set_tag_native);
  def_native_method(cls, KELO_NAME("set_lineno"), &k_set_lineno_native);
  // Indexing is Array's own, under no key: a node is an Array.
  def_native_method(cls, KELO_NAME("op_at"), array_op_at_native());
  def_native_method(cls, KELO_NAME("op_set_at"), array_op_set_at_native());
}

}  // namespace kelo

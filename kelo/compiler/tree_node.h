// TreeNode: a heap object (tag 20) with a tag value, a line number and an
// ordered list of child values.  The parser builds the expression tree out
// of nodes tagged with the Int node tags below; the code generator walks it.
// kpeg's parse trees use the same kind with tags of their own.
//
// A TreeNode shares the layout of an Array (its children are the array's
// elements) and adds the tag and the line after them, so the Array
// operations work on its children unchanged.
#pragma once

#include <cstdint>

#include "kelo/object/array.h"
#include "kelo/object/object.h"

namespace kelo {

enum NodeTag : int32_t {
  NODE_LIST = 0,
  NODE_NULL,
  NODE_UNDEFINED,
  NODE_TRUE,
  NODE_FALSE,
  NODE_CALLEE,
  NODE_THIS,
  NODE_NUMBER,
  NODE_STRING,
  NODE_ARRAY,
  NODE_MAP,  // 10
  NODE_VALUES,
  NODE_ADD,
  NODE_SUB,
  NODE_CAT,
  NODE_MUL,
  NODE_DIV,
  NODE_MOD,
  NODE_AND,
  NODE_OR,
  NODE_XOR,  // 20
  NODE_SHL,
  NODE_SHR,
  NODE_USHR,
  NODE_EQ,
  NODE_NE,
  NODE_LT,
  NODE_LE,
  NODE_GT,
  NODE_GE,
  NODE_RAWEQ,  // 30
  NODE_RAWNE,
  NODE_IN,
  NODE_NIN,
  NODE_IS,
  NODE_NIS,
  NODE_ANDAND,
  NODE_OROR,
  NODE_CATCH,
  NODE_POS,
  NODE_NEG,  // 40
  NODE_COM,
  NODE_NOT,
  NODE_RANGE,
  NODE_FUN,
  NODE_CLASS,
  NODE_ONCE,
  NODE_IVAR,
  NODE_LVAR,
  NODE_AT,
  NODE_Q,  // 50
  NODE_MEMBER,
  NODE_MEMBER_Q,
  NODE_SEND,
  NODE_SEND_Q,
  NODE_CALL,
  NODE_YIELD,
  NODE_INC,
  NODE_DEC,
  NODE_ADD_ASSIGN,
  NODE_SUB_ASSIGN,  // 60
  NODE_CAT_ASSIGN,
  NODE_MUL_ASSIGN,
  NODE_DIV_ASSIGN,
  NODE_MOD_ASSIGN,
  NODE_AND_ASSIGN,
  NODE_OR_ASSIGN,
  NODE_XOR_ASSIGN,
  NODE_SHL_ASSIGN,
  NODE_SHR_ASSIGN,
  NODE_USHR_ASSIGN,  // 70
  NODE_RETURN,
  NODE_ASSERT,
  NODE_THROW,
  NODE_TRY,
  NODE_IF,
  NODE_FOR,
  NODE_MASSIGN,
  NODE_MDEFINE,
  NODE_ASSIGN,
  NODE_DEFINE,  // 80
  NODE_CLASS_MEMBER,
  NODE_CLASS_IVAR,
  NODE_BREAK,
  NODE_CONTINUE,
  NODE_BRACKET,
  NODE_SCOPE,
  NODE_SWITCH,
  NODE_TOPLEVEL,  // 88
  NODE_TAG_COUNT,
};
static_assert(NODE_TOPLEVEL == 88, "the compiler's node tags run from 0 to 88");

// "NODE_LIST" ... "NODE_TOPLEVEL"; null for a number outside 0 to 88.
const char* node_tag_name(int32_t tag);

struct TreeNode : Array {
  Any tag;       // an Int 0 to 88 for compiler nodes; null when untagged
  int32_t line;

  static const ClassOps ops;
  TreeNode(const Any& tag_value, int32_t node_line);

  uint32_t size() const { return items.size; }
  // Reference to child i.  A negative i counts from the end; one still
  // negative raises KRE1020 and answers a scratch slot holding undefined,
  // never the shared constant (a write there is dropped at the next such
  // call).  An i at or
  // beyond the size first grows the children to i + 1, the new ones null.
  Any& at(int32_t i);
  // Stores child i under the rule of at; a still-negative i raises KRE1020
  // and stores nothing.
  void set_at(int32_t i, const Any& v);
  // Child k, growing the children to k + 1 when they are shorter.
  Any& child(uint32_t k);
  // The payload word of child 0 (the kind of NODE_FUN, NODE_CLASS,
  // NODE_STRING and NODE_RANGE).
  int32_t child_int0() { return child(0).i; }
  // Child k with a heap or literal String replaced by its interned copy;
  // any other value unchanged.
  Any child_name(uint32_t k);
  // The tag as a plain number (-1 when it is not an Int).
  int32_t tag_number() const { return tag.is_int() ? tag.i : -1; }
};

// ---- construction (every node is listed with the collector) ---------------
// Node with tag Int(tag), line 0, no children.
TreeNode* new_tree_node_tag(int32_t tag);
Any make_tree_node_tag(int32_t tag);
// Node with the given tag value and line, no children.
TreeNode* new_tree_node(const Any& tag, int32_t line);
Any new_tree_node_ref(const Any& tag, int32_t line);
// Node with a null tag, line 0, no children.
Any make_tree_node();

// The value itself when its tag is 20, else null.  Looks at the tag alone.
inline const Any& as_tree_node(const Any& v) { return v.tag() == TAG_TREE_NODE ? v : k_null; }
inline TreeNode* to_tree_node(const Any& v) {
  return v.tag() == TAG_TREE_NODE ? static_cast<TreeNode*>(v.object) : nullptr;
}
// True when v is a TreeNode whose tag is Int(tag).
inline bool node_is(const Any& v, int32_t tag) {
  TreeNode* n = to_tree_node(v);
  return n && n->tag.is_int() && n->tag.i == tag;
}

// ---- the script methods' bodies ------------------------------------------------
// op_at and op_set_at of the script class: a negative index counts from the
// end; one still negative or not below the size raises KRE1020 (undefined,
// nothing stored).  No growth.
Any tree_node_op_at(TreeNode* node, int32_t i);
void tree_node_op_set_at(TreeNode* node, int32_t i, const Any& v);

}  // namespace kelo

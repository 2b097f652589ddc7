// TreeNode: child access and growth, the script indexing rule, the tag
// names, the tree printer and the collector's view of nodes.
#include <string>

#include "tests/object/engine_fixture.h"

#include "kelo/compiler/tree_node.h"
#include "kelo/compiler/tree_print.h"
#include "kelo/object/class.h"
#include "kelo/object/collector.h"
#include "kelo/object/error.h"
#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"

namespace kelo {
namespace {

class TreeNodeTest : public test::EngineTest {};

// Children are appended one by one, so the node ends up exactly as long as the list, with no
// padding. The tests keep the returned Any in scope for as long as they use the raw TreeNode
// pointer taken from it.
Any node_of(int32_t tag, std::initializer_list<Any> children) {
  Any v = make_tree_node_tag(tag);
  for (const Any& c : children) array_push_back(to_tree_node(v), c);
  return v;
}

TEST_F(TreeNodeTest, TagNamesRunFromListToToplevel) {
  EXPECT_STREQ(node_tag_name(NODE_LIST), "NODE_LIST");
  EXPECT_STREQ(node_tag_name(44), "NODE_FUN");
  EXPECT_STREQ(node_tag_name(NODE_CLASS_MEMBER), "NODE_CLASS_MEMBER");
  EXPECT_STREQ(node_tag_name(88), "NODE_TOPLEVEL");
  // The names end at 88. A tag on either side of the range yields nullptr rather than a
  // placeholder, so callers have to check before printing.
  EXPECT_EQ(node_tag_name(89), nullptr);
  EXPECT_EQ(node_tag_name(-1), nullptr);
  // Literal values pin the numbering: a tag inserted earlier in the list would shift these and
  // fail here.
  EXPECT_EQ(NODE_USHR_ASSIGN, 70);
  EXPECT_EQ(NODE_BRACKET, 85);
}

TEST_F(TreeNodeTest, AtGrowsCountsFromTheEndAndRefusesWhatStaysNegative) {
  Any v = node_of(NODE_LIST, {make_int(1), make_int(2)});
  TreeNode* n = to_tree_node(v);
  // Index 5 on a node of two grows it to six and fills slots 2 to 4 with null. Negative indexes
  // then count from the new size: -1 is slot 5, -6 is slot 0.
  n->at(5) = make_int(6);
  EXPECT_EQ(tree_to_sexpr(v), "(NODE_LIST 1 2 null null null 6)");
  EXPECT_EQ(n->at(-1).i, 6);
  EXPECT_EQ(n->at(-6).i, 1);
  EXPECT_FALSE(has_pending_exception());

  // A still-negative index hands out a slot of its own: writing through it
  // changes neither the node nor the shared undefined constant.
  Any& bad = n->at(-7);
  EXPECT_STREQ(pending_error_code(), "KRE1020");
  take_pending_exception();
  EXPECT_TRUE(bad.is_undefined());
  bad = make_int(99);
  EXPECT_TRUE(k_undefined.is_undefined());
  // A second refused access reads undefined again, not the 99 just written through the earlier
  // reference.
  EXPECT_TRUE(n->at(-9).is_undefined());
  take_pending_exception();
  EXPECT_EQ(n->size(), 6u);

  // With six children, -2 is slot 4. Index 7 then grows the node to eight, leaving slot 6 null,
  // and -20 is still negative (-12), so that write is dropped with an error.
  n->set_at(-2, make_int(5));
  n->set_at(7, make_int(8));
  n->set_at(-20, make_int(0));
  EXPECT_STREQ(pending_error_code(), "KRE1020");
  take_pending_exception();
  EXPECT_EQ(tree_to_sexpr(v), "(NODE_LIST 1 2 null null 5 6 null 8)");
}

TEST_F(TreeNodeTest, FixedChildrenGrowAndNamesAreInterned) {
  Any v = make_tree_node_tag(NODE_FUN);
  TreeNode* n = to_tree_node(v);
  EXPECT_TRUE(n->child(3).is_null());
  EXPECT_EQ(n->size(), 4u);
  n->child(0) = make_int(5);
  EXPECT_EQ(n->child_int0(), 5);
  n->child(1) = make_string_cstr("a_long_name");  // a heap string
  n->child(2) = make_string_cstr("ab");            // inline
  // Interning makes equal names identical, so raw_eq is enough to compare them. The inline string
  // comes back unchanged, and so does a child that is no string, such as the 5.
  Any name = n->child_name(1);
  EXPECT_EQ(name.tag(), static_cast<uint32_t>(TAG_INTERNED_STRING));
  EXPECT_TRUE(Any::raw_eq(name, intern_cstr("a_long_name")));
  EXPECT_TRUE(Any::raw_eq(n->child_name(2), n->child(2)));
  EXPECT_EQ(n->child_name(0).i, 5);
  EXPECT_TRUE(as_tree_node(v).is_object(TAG_TREE_NODE));
  EXPECT_TRUE(as_tree_node(make_int(3)).is_null());
  EXPECT_TRUE(node_is(v, NODE_FUN));
  EXPECT_FALSE(node_is(make_tree_node(), NODE_LIST));
}

TEST_F(TreeNodeTest, ScriptIndexingNeverGrows) {
  Any v = node_of(NODE_ADD, {make_int(1), make_int(2), make_int(3)});
  TreeNode* n = to_tree_node(v);
  EXPECT_EQ(tree_node_op_at(n, -1).i, 3);
  // Unlike at(), index 3 on three children is an error here and adds no slot.
  EXPECT_TRUE(tree_node_op_at(n, 3).is_undefined());
  EXPECT_STREQ(pending_error_code(), "KRE1020");
  take_pending_exception();
  // -4 + 3 is still negative and is refused; -3 lands on slot 0.
  tree_node_op_set_at(n, -4, make_int(9));
  EXPECT_STREQ(pending_error_code(), "KRE1020");
  take_pending_exception();
  tree_node_op_set_at(n, -3, make_int(9));
  EXPECT_EQ(tree_to_sexpr(v), "(NODE_ADD 9 2 3)");
  EXPECT_EQ(n->size(), 3u);

  // The class answers its six methods.
  Any node_class = builtin_class(&reg::TreeNode)->value();
  for (const char* m : {"tag", "lineno", "set_tag", "set_lineno", "op_at", "op_set_at"})
    EXPECT_FALSE(member(node_class, intern_cstr(m), k_undefined, true).is_undefined()) << m;
}

TEST_F(TreeNodeTest, PrinterShowsEveryKindOfChild) {
  Any inner = node_of(NODE_STRING, {make_int(0), make_string_cstr("hi")});
  Any v = node_of(NODE_LIST, {inner, k_null, k_undefined, make_float(1.5f), make_bool(true)});
  EXPECT_EQ(tree_to_sexpr(v), "(NODE_LIST (NODE_STRING 0 \"hi\") null undefined 1.5f true)");
  // Tag 500 has no name, so the printer falls back to the number. The second argument becomes the
  // line.
  Any odd = new_tree_node_ref(make_int(500), 3);
  EXPECT_EQ(tree_to_sexpr(odd), "(500)");
  EXPECT_EQ(to_tree_node(odd)->line, 3);
}

TEST_F(TreeNodeTest, SharedChildrenAndCyclesAreReleased) {
  Any shared = node_of(NODE_LIST, {make_int(1)});
  Any a = node_of(NODE_FOR, {shared, shared});
  {
    Any loop = make_tree_node_tag(NODE_LIST);
    // Once the block ends, the node is referred to only by its own child slot and tag. The full
    // collection must cope with that cycle and still leave the tree under `a` whole, including the
    // child it holds twice.
    array_push_back(to_tree_node(loop), loop);  // a node holding itself
    to_tree_node(loop)->tag = loop;
  }
  gc_full();
  EXPECT_EQ(tree_to_sexpr(a), "(NODE_FOR (NODE_LIST 1) (NODE_LIST 1))");
}

}  // namespace
}  // namespace kelo

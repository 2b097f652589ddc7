// The S-expression form of trees used by tests and debugging.
#include "kelo/compiler/tree_print.h"

#include <cstdio>

#include "kelo/compiler/tree_node.h"
#include "kelo/object/string.h"
#include "kelo/object/text_form.h"

namespace kelo {

namespace {

// Nested calls append to the same string, so the text grows from left to right. The tag and the
// children both recurse with depth + 1, and beyond depth 200 "..." stands for the rest, which
// bounds the recursion even for a tree that contains itself.
void print_value(std::string& out, const Any& v, int depth) {
  if (depth > 200) {
    out += "...";
    return;
  }
  char number[32];
  switch (v.tag()) {
    case TAG_NULL: out += "null"; return;
    case TAG_UNDEFINED: out += "undefined"; return;
    case TAG_FALSE: out += "false"; return;
    case TAG_TRUE: out += "true"; return;
    case TAG_INT:
      std::snprintf(number, sizeof number, "%d", v.i);
      out += number;
      return;
    case TAG_FLOAT:
      // The trailing f tells a Float from an Int: 2.0 prints as 2f, 1.5 as 1.5f.
      std::snprintf(number, sizeof number, "%gf", static_cast<double>(v.f));
      out += number;
      return;
    case TAG_TREE_NODE: {
      TreeNode* node = to_tree_node(v);
      out += '(';
      // An Int tag outside 0 to 88 has no name and prints as its number: tag 100 with the child 7
      // gives (100 7).
      if (const char* name = node->tag.is_int() ? node_tag_name(node->tag.i) : nullptr)
        out += name;
      else if (node->tag.is_null())
        out += '_';
      else
        print_value(out, node->tag, depth + 1);
      for (uint32_t i = 0; i < node->items.size; ++i) {
        out += ' ';
        print_value(out, node->items.data[i], depth + 1);
      }
      out += ')';
      return;
    }
    default:
      break;
  }
  if (is_string(v)) {
    out += '"';
    out.append(string_chars(v), string_length(v));
    out += '"';
    return;
  }
  Any s = value_to_s(v);
  if (is_string(s)) out.append(string_chars(s), string_length(s));
}

}  // namespace

std::string tree_to_sexpr(const Any& node) {
  std::string out;
  print_value(out, node, 0);
  return out;
}

}  // namespace kelo

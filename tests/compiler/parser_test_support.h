// Test support for the parser: parse a source text and give back the tree
// as text and the recorded errors.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kelo/compiler/parser.h"
#include "kelo/compiler/tree_node.h"
#include "kelo/lib/kpeg/executor.h"
#include "kelo/lib/stream.h"
#include "kelo/object/array.h"
#include "kelo/object/intern.h"
#include "kelo/object/messages.h"
#include "kelo/object/string.h"
#include "tests/object/engine_fixture.h"

namespace kelo::test {

// A compact text form of a tree value for the case tables: a node prints
// as (name child ...), name the tag's name in lower case without its
// prefix, "?" for an untagged node; strings bare; Int and Float as numbers.
inline std::string tree_text(const Any& v) {
  if (TreeNode* n = to_tree_node(v)) {
    std::string out = "(";
    if (n->tag.is_int() && node_tag_name(n->tag.i)) {
      for (const char* c = node_tag_name(n->tag.i) + 5; *c; ++c)
        out += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    } else {
      out += "?";
    }
    for (uint32_t i = 0; i < n->size(); ++i) out += " " + tree_text(n->items.data[i]);
    return out + ")";
  }
  if (is_string(v)) return std::string(string_chars(v), string_length(v));
  if (v.is_int()) return std::to_string(v.i);
  if (v.is_float()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v.f));
    return buf;
  }
  if (v.is_null()) return "null";
  if (v.is_undefined()) return "undefined";
  return "<" + std::to_string(v.tag()) + ">";
}

inline Any tree_child(const Any& node, uint32_t i) {
  TreeNode* n = to_tree_node(node);
  return n && i < n->size() ? n->items.data[i] : Any();
}

// The code of a recorded error text (its "KCE" and four digits), or the
// whole text when it holds none.
inline std::string error_code_of(const std::string& error) {
  size_t at = error.find("KCE");
  return at == std::string::npos ? error : error.substr(at, 7);
}

struct Parsed {
  std::string tree;                 // the statements, separated by " ; "
  std::vector<std::string> errors;  // every recorded error text
  // The codes of the errors, separated by spaces.
  std::string codes() const {
    std::string out;
    for (const std::string& e : errors) {
      if (!out.empty()) out += " ";
      out += error_code_of(e);
    }
    return out;
  }
};

inline Any parse_to_executor(const std::string& source, bool eval) {
  Any stream = new_string_stream(make_string(source.data(), static_cast<uint32_t>(source.size())));
  Any executor = new_stream_executor(stream, KELO_NAME("test"));
  Parser parser;
  if (eval) {
    parser.parse_eval(executor);
  } else {
    parser.parse(executor);
  }
  return executor;
}

// Parses the whole source (or one statement for eval) and gives the
// statements' text and the errors.
inline Parsed parse_text(const std::string& source, bool eval = false) {
  Any executor = parse_to_executor(source, eval);
  Executor* ex = to_executor(executor);
  Parsed out;
  Any result = ex->tree_back();
  if (eval) {
    out.tree = tree_text(result);
  } else {
    Any statements = tree_child(result, 0);
    TreeNode* list = to_tree_node(statements);
    for (uint32_t i = 0; list && i < list->size(); ++i) {
      if (i) out.tree += " ; ";
      out.tree += tree_text(list->items.data[i]);
    }
  }
  if (ex->errors.tag() == TAG_ARRAY) {
    Array* errors = static_cast<Array*>(ex->errors.object);
    for (uint32_t i = 0; i < errors->items.size; ++i) {
      const Any& e = errors->items.data[i];
      out.errors.emplace_back(string_chars(e), string_length(e));
    }
  }
  return out;
}

// A case table row: a source, the text of its statements and the codes of
// the errors it records ("" for none).
struct ParseCase {
  const char* source;
  const char* tree;
  const char* codes;
};

inline void expect_parses(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    Parsed p = parse_text(c.source);
    EXPECT_EQ(p.tree, c.tree) << "source: " << c.source;
    EXPECT_EQ(p.codes(), c.codes) << "source: " << c.source;
  }
}

// The first statement node of the source.
inline Any parse_first_statement(const std::string& source) {
  Any executor = parse_to_executor(source, false);
  return tree_child(tree_child(to_executor(executor)->tree_back(), 0), 0);
}

class ParserTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    bind_error_messages();
  }
};

}  // namespace kelo::test

// The parser's view of its source executor and tokenizer: the few
// operations it needs, in one place.
#pragma once

#include <cstdint>

#include "kelo/compiler/tokenizer.h"
#include "kelo/compiler/tree_node.h"
#include "kelo/lib/kpeg/executor.h"
#include "kelo/object/string.h"

namespace kelo::source {

// Puts the Executor, Tokenizer and TreeNode operations behind free functions that add little logic
// of their own. Tokens come from the Tokenizer's ring and are counted by read_count, while
// characters, lines, the mark, errors and the tree stack are reached through the Executor.
// Scanning a token moves the source's characters on, so raw characters read afterwards begin
// behind the last token scanned, not the last one consumed.
inline Executor* executor_of(const Any& v) { return to_executor(v); }
inline Any make_tokenizer(const Any& source_executor) { return new_tokenizer(source_executor); }
inline Tokenizer* tokenizer_of(const Any& v) { return to_tokenizer(v); }
inline Any new_source_executor(const Any& stream, const Any& name) {
  return new_stream_executor(stream, name);
}
inline uint32_t error_count(const Any& executor) { return to_executor(executor)->error_count(); }

// ---- tokens ----------------------------------------------------------------
inline Any peek(Tokenizer* tk) { return tk->peek(); }
// Steps over one ring slot, so an identifier needs two calls: one for the marker and one for its
// name.
inline void advance(Tokenizer* tk) { ++tk->read_count; }
inline int32_t read_count(const Tokenizer* tk) { return tk->read_count; }
// Rewinding works only while the slot has not been written again: with write_count at 10 the ring
// holds counts 2 to 9, and count 1 would give what was stored as 9.
inline void set_read_count(Tokenizer* tk, int32_t count) { tk->read_count = count; }
inline Any read_quoted(Tokenizer* tk, char open, char close) { return tk->read_quoted(open, close); }

// ---- characters, lines, the mark -------------------------------------------
// Consumes one character and answers its first byte (0 at the end).
inline char read_char(Executor* ex) {
  Any c = ex->read();
  return is_string(c) && string_length(c) > 0 ? string_chars(c)[0] : '\0';
}
inline int32_t line(const Executor* ex) { return static_cast<int32_t>(ex->line); }
inline int32_t mark(const Executor* ex) { return ex->mark; }
inline void set_mark(Executor* ex, int32_t m) { ex->mark = m; }
inline void set_mark_here(Executor* ex) { ex->mark = static_cast<int32_t>(ex->position); }
inline Any take_marked_text(Executor* ex) { return ex->take_marked_text(); }
inline void drop_consumed_blocks(Executor* ex) { ex->drop_consumed_blocks(); }
inline void add_error(Executor* ex, const Any& message) { ex->add_error(message, 0); }

// ---- the tree stack and nodes -----------------------------------------------
inline void splice(Executor* ex, int32_t tag, uint32_t n, int32_t node_line) {
  ex->splice_tree(make_int(tag), n, node_line);
}
inline void tree_push(Executor* ex, const Any& v) { ex->tree_push(v); }
inline Any tree_pop(Executor* ex) { return ex->tree_pop(); }
inline Any tree_back(Executor* ex) { return ex->tree_back(); }
inline uint32_t tree_size(const Executor* ex) { return ex->tree_size(); }
inline void tree_insert_back(Executor* ex, int32_t n, const Any& v) { ex->tree_insert_back(n, v); }
inline bool node_tag_is(const Any& v, int32_t tag) { return node_is(v, tag); }
inline Any new_list_node_line0() { return make_tree_node_tag(NODE_LIST); }
inline Any new_untagged_node() { return make_tree_node(); }
inline void node_append(const Any& node, const Any& v) {
  TreeNode* n = to_tree_node(node);
  // Setting at the current size grows the node by exactly one child.
  n->set_at(static_cast<int32_t>(n->size()), v);
}

}  // namespace kelo::source

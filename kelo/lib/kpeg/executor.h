// The state of one run of the pattern engine over one input, and the
// low-level operations on it that the matcher, the script methods and the
// compiler share.
//
// Input values are read on demand from a source (a stream's characters, an
// iterator's values) and kept in blocks of 32, so that going back is only a
// matter of setting the position and growing the input never moves a stored
// value.  Beside the input an executor holds a line counter, the captures of
// the last match, a tree stack on which matched pieces and TreeNode values
// are built, the list of recorded errors and the memo table of successful
// sub-matches.
//
// Executor is a Base object (tag 16) whose kind-specific operations are C++
// virtual functions, as with Stream: the virtual-table word sits before the
// header, so conversions between a header pointer and the object go through
// static_cast (to_executor).
#pragma once

#include <cstdint>

#include "kelo/object/memory.h"
#include "kelo/object/object.h"

namespace kelo {

class MemoryStream;
class Stream;
struct Map;
struct TreeNode;

constexpr uint32_t EXECUTOR_BLOCK_SIZE = 32;
// Most error texts one executor keeps; further errors are dropped.
constexpr uint32_t EXECUTOR_MAX_ERRORS = 10;

// A saved read state.
struct ExecutorMark {
  uint32_t line;
  uint32_t position;
  Any last_value;
};

// One record of the matcher's backtracking stack.
struct ExecutorState {
  uint32_t state;  // an automaton state index
  uint32_t tree_size;
  uint32_t line;
  uint32_t position;
  Any last_value;
};

// The span a capture name is bound to; end -1 means unset.
struct CaptureSpan : Base {
  int32_t begin = 0;
  int32_t end = -1;

  static const ClassOps ops;
  CaptureSpan() { init_base(&ops); }
};

// Successful sub-matches by (position, automaton): a chained hash table
// whose buckets grow to 2n + 1 when the load passes 0.8.
struct ExecutorMemoEntry {
  uint32_t line;
  uint32_t position;
  Any last_value;
  Any tree_values;  // an Array
};

class ExecutorMemoTable {
 public:
  ExecutorMemoTable();
  ExecutorMemoTable(const ExecutorMemoTable&) = delete;
  ExecutorMemoTable& operator=(const ExecutorMemoTable&) = delete;

  // Replaces the entry of an existing key.
  void insert(uint32_t position, const void* automaton, const ExecutorMemoEntry& entry);
  // Null when the key has no entry.
  const ExecutorMemoEntry* find(uint32_t position, const void* automaton) const;
  uint32_t count() const { return count_; }
  uint32_t bucket_count() const { return bucket_count_; }
  void visit(int32_t delta) const;
  // Frees every node and the buckets; the table is empty and unusable after.
  void destroy();

 public:
  struct Node;

 private:
  void rehash(uint32_t buckets);
  Node** buckets_ = nullptr;
  uint32_t bucket_count_ = 0;
  uint32_t count_ = 0;
};

class Executor : public Base {
 public:
  // The choice stack: a vector of ExecutorState records (the matcher owns
  // its use; it is empty between runs).
  ExecutorState* choices = nullptr;
  uint32_t choice_count = 0;
  uint32_t choice_capacity = 0;

  Any captures;      // Map: capture name -> CaptureSpan
  Any tree;          // TreeNode: the tree stack
  Any errors;        // null until the first error, then an Array of texts
  uint32_t search_start = 0;
  uint32_t match_begin = 0;
  uint32_t match_end = 0;
  ExecutorMemoTable memo;
  Any source_name;
  Any line_feed;        // "\n"
  Any carriage_return;  // "\r"
  Any text_buffer;      // MemoryStream used to build texts

  Any** blocks = nullptr;  // each block holds EXECUTOR_BLOCK_SIZE values
  uint32_t block_count = 0;
  uint32_t block_capacity = 0;
  uint32_t position = 0;  // index of the next input value
  uint32_t filled = 0;    // input values taken from the source so far
  uint32_t base = 0;      // block number of the block in table slot 0
  uint32_t line = 1;
  int32_t mark = -1;      // -1, or a position held by the parser
  Any last_value;

  static const ClassOps ops;
  explicit Executor(const Any& source_name) : Executor(&ops, source_name) {}

  // Heap objects are never destroyed by C++ destructors: the kind's destroy
  // operation calls dispose, which releases everything the executor holds
  // and leaves it safe to visit again.
  virtual void dispose();
  // Adds the delta to every counted value the executor holds (collector
  // visits); the Base part is visited by the kind's operation.
  virtual void visit(int32_t delta);
  // Stores up to n further input values and answers how many; below 1 is
  // the end of input.  The base executor has no input.
  virtual int32_t read_input(Any* values, uint32_t n);

  // ---- reading -------------------------------------------------------------
  // The value n places after the position (undefined at the end of input or
  // for a value already dropped); nothing is consumed.
  // The values already read are answered here without a call; the rest
  // (and a value already dropped) go through peek_beyond.
  const Any& peek(uint32_t n = 0) {
    uint32_t index = position + n;
    if (index < filled && index >= base * EXECUTOR_BLOCK_SIZE)
      return blocks[index / EXECUTOR_BLOCK_SIZE - base][index % EXECUTOR_BLOCK_SIZE];
    return peek_beyond(index);
  }
  const Any& peek_beyond(uint32_t index);
  // The first byte of peek(n)'s payload: the lead byte of a character, 0 at
  // the end of input.
  uint8_t peek_byte(uint32_t n = 0) { return static_cast<uint8_t>(peek(n).bits & 0xFF); }
  // Consumes one value (also at the end, where it gives undefined); a line
  // feed counts a line.
  Any read();
  // Consumes one value without handing it out.
  void advance() {
    const Any& v = peek(0);
    last_value = v;
    if (Any::raw_eq(v, line_feed)) ++line;
    ++position;
  }
  void skip(uint32_t n);
  bool eos() { return peek(0).is_undefined(); }
  bool bos() const { return position == 0; }
  bool eol();
  void skip_eol();
  bool at_line_start();
  // Compares the kept values begin..end-1 with the input at the position;
  // consumes them only when all are raw-equal.
  bool match_span(uint32_t begin, uint32_t end);
  // Consumes the next value when the first byte of its payload is ch.
  bool eat(char ch);
  ExecutorMark save_state() const;
  void restore_mark(const ExecutorMark& m);

  // ---- the kept input --------------------------------------------------------
  // The kept value at an absolute index: undefined when dropped or not read.
  const Any& value_at(uint32_t index) const;
  Any input_values(uint32_t begin, uint32_t end);
  Any text(uint32_t begin, uint32_t end);
  Any text_to_end(uint32_t from);
  Any values_to_end(uint32_t from);
  // The text from the mark to the position, clearing the mark; the empty
  // string when no mark is held.
  Any take_marked_text();
  // Recycles the blocks before the position's block when no mark is held.
  void drop_consumed_blocks();

  // ---- the tree stack ----------------------------------------------------------
  TreeNode* tree_node() const;
  uint32_t tree_size() const;
  void tree_push(const Any& v);
  Any tree_back() const;
  // Removes and answers the last value (undefined when empty).
  Any tree_pop();
  // Inserts v at index size - n; KRE1020 when that is out of range.
  void tree_insert_back(int32_t n, const Any& v);
  // Moves the last n values (padding with undefined) into a new node of the
  // tag and line, and pushes that node.
  void splice_tree(const Any& tag, uint32_t n, int32_t node_line);

  // ---- errors ------------------------------------------------------------------
  // Records "<source name>:<line>:<message>"; line 0 means the current line.
  // At most EXECUTOR_MAX_ERRORS texts are kept.
  void add_error(const Any& message, int32_t at_line = 0);
  uint32_t error_count() const;

  // ---- the choice stack ----------------------------------------------------------
  void push_choice(uint32_t state);
  // Pops the last record into out (counted value moved); false when empty.
  bool pop_choice(ExecutorState* out);

 protected:
  Executor(const ClassOps* class_ops, const Any& source_name);
  MemoryStream* buffer() const;
  // Makes sure the value position + n has been asked of the source; false
  // at the end of input.
  bool fill_to(uint32_t index);
  void add_buffer_block();
};

// The executor a value holds (null when it holds none).
Executor* to_executor(const Any& v);

// Reads the characters of a Stream, each one a String of one to eight
// bytes.  In-memory streams are read straight from their bytes, file
// streams through a byte buffer; the characters are the ones that reading
// the stream character by character would give.
class StreamExecutor : public Executor {
 public:
  Any stream;

  static const ClassOps ops;
  StreamExecutor(const Any& stream, const Any& source_name);

  void dispose() override;
  void visit(int32_t delta) override;
  int32_t read_input(Any* values, uint32_t n) override;

 private:
  // Bytes read ahead from a stream that is neither in memory nor read one
  // character at a time.
  uint8_t* pending_ = nullptr;
  uint32_t pending_begin_ = 0;
  uint32_t pending_end_ = 0;
  bool buffered_ = false;
  bool refill();
};

// Counted values holding new executors.
Any new_executor(const Any& source_name);
Any new_stream_executor(const Any& stream, const Any& source_name);
Any new_stream_executor_from_string(const Any& string, const Any& source_name);

// The operations of every executor kind: destroy runs dispose, the visit
// covers the Base part and then the executor's own values.
namespace executor_ops {
void destroy(RefCountingBase* object);
void visit_references(RefCountingBase* object, int32_t delta);
}  // namespace executor_ops

template <typename T>
constexpr ClassOps executor_kind_ops(ClassRegistration* registration) {
  return plain_kind_ops<T>(registration, 0, executor_ops::destroy,
                           executor_ops::visit_references);
}

}  // namespace kelo

// The executor's input blocks, read state, tree stack, error list, choice
// stack and memo table, and the stream executor.
#include "kelo/lib/kpeg/executor.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "kelo/compiler/tree_node.h"
#include "kelo/lib/platform.h"
#include "kelo/lib/stream.h"
#include "kelo/object/array.h"
#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/map.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/object/text_form.h"

namespace kelo {

// ---------------------------------------------------------------------------
// Kind operations
// ---------------------------------------------------------------------------

namespace executor_ops {

void destroy(RefCountingBase* object) { static_cast<Executor*>(object)->dispose(); }

void visit_references(RefCountingBase* object, int32_t delta) {
  Executor* ex = static_cast<Executor*>(object);
  ex->visit_base(delta);
  ex->visit(delta);
}

}  // namespace executor_ops

const ClassOps Executor::ops = executor_kind_ops<Executor>(&reg::Executor);
const ClassOps StreamExecutor::ops = executor_kind_ops<StreamExecutor>(&reg::StreamExecutor);

// A capture span holds no values, so its kind needs no operations of its
// own; it carries the class Any, having no script class of its own.
const ClassOps CaptureSpan::ops =
    plain_kind_ops<CaptureSpan>(&reg::Any, 0, default_ops::destroy, default_ops::visit_references);

// The destroy operation identifies the kind, not the address of one ops table, because Executor
// and StreamExecutor each have a table of their own.
Executor* to_executor(const Any& v) {
  if (v.tag() != TAG_BASE || !v.object) return nullptr;
  const ClassOps* o = v.object->ops;
  if (o->destroy != executor_ops::destroy) return nullptr;
  return static_cast<Executor*>(static_cast<Base*>(v.object));
}

// ---------------------------------------------------------------------------
// ExecutorMemoTable
// ---------------------------------------------------------------------------

struct ExecutorMemoTable::Node {
  Node* next;
  uint32_t position;
  // Half of the key together with position. It is compared and hashed as an address and is not
  // read through here.
  const void* automaton;
  ExecutorMemoEntry entry;
};

namespace {

constexpr uint32_t MEMO_INITIAL_BUCKETS = 5;

// The result depends on the bucket count, so a node's place must be worked out again when the
// table grows. Position 3 and address 4096 give 4099, which is bucket 4 of 5.
uint32_t memo_index(uint32_t position, const void* automaton, uint32_t buckets) {
  uintptr_t h = static_cast<uintptr_t>(position) ^ reinterpret_cast<uintptr_t>(automaton);
  return static_cast<uint32_t>(h % buckets);
}

ExecutorMemoTable::Node** new_buckets(uint32_t n) {
  auto** b = static_cast<ExecutorMemoTable::Node**>(engine_malloc(sizeof(void*) * n));
  if (b) std::memset(b, 0, sizeof(void*) * n);
  return b;
}

}  // namespace

// When the allocation fails the bucket count stays 0. insert and find test for that before they
// hash, so there is no division by zero and each lookup is simply a miss.
ExecutorMemoTable::ExecutorMemoTable() {
  buckets_ = new_buckets(MEMO_INITIAL_BUCKETS);
  bucket_count_ = buckets_ ? MEMO_INITIAL_BUCKETS : 0;
}

// A key occurs at most once: a second insert for the same position and automaton overwrites the
// stored entry and leaves the count alone. A new key goes to the head of its chain. Without memory
// the entry is dropped, which a caller notices only as a miss in find.
void ExecutorMemoTable::insert(uint32_t position, const void* automaton, const ExecutorMemoEntry& entry) {
  if (!bucket_count_) return;
  Node** head = &buckets_[memo_index(position, automaton, bucket_count_)];
  for (Node* n = *head; n; n = n->next) {
    if (n->position == position && n->automaton == automaton) {
      n->entry.line = entry.line;
      n->entry.position = entry.position;
      n->entry.last_value = entry.last_value;
      n->entry.tree_values = entry.tree_values;
      return;
    }
  }
  void* block = engine_malloc(sizeof(Node));
  if (!block) return;
  Node* node = new (block) Node{*head, position, automaton, entry};
  *head = node;
  ++count_;
  // With 5 buckets the fourth entry gives exactly 0.8 and changes nothing; the fifth gives 1.0 and
  // grows the table to 11. There the ninth entry (9 / 11) is the next to trigger growth, to 23.
  if (static_cast<float>(count_) / static_cast<float>(bucket_count_) > 0.8f)
    rehash(bucket_count_ * 2 + 1);
}

// The answer points into the node itself. It survives a rehash, which relinks nodes without moving
// them, but a later insert for the same key changes what it shows and destroy ends it.
const ExecutorMemoEntry* ExecutorMemoTable::find(uint32_t position, const void* automaton) const {
  if (!bucket_count_) return nullptr;
  for (Node* n = buckets_[memo_index(position, automaton, bucket_count_)]; n; n = n->next)
    if (n->position == position && n->automaton == automaton) return &n->entry;
  return nullptr;
}

void ExecutorMemoTable::rehash(uint32_t buckets) {
  Node** fresh = new_buckets(buckets);
  if (!fresh) return;  // the table keeps working at the higher load
  for (uint32_t i = 0; i < bucket_count_; ++i) {
    for (Node* n = buckets_[i]; n;) {
      // The successor is saved first because n->next is about to be redirected into the new chain.
      Node* next = n->next;
      Node** head = &fresh[memo_index(n->position, n->automaton, buckets)];
      n->next = *head;
      *head = n;
      n = next;
    }
  }
  // The old array is freed with the old count, so this has to come before bucket_count_ changes.
  engine_free(buckets_, sizeof(void*) * bucket_count_);
  buckets_ = fresh;
  bucket_count_ = buckets;
}

void ExecutorMemoTable::visit(int32_t delta) const {
  for (uint32_t i = 0; i < bucket_count_; ++i)
    for (Node* n = buckets_[i]; n; n = n->next) {
      visit_value(n->entry.last_value, delta);
      visit_value(n->entry.tree_values, delta);
    }
}

// The fields are emptied before any node goes, since destroying a node releases its values and a
// visit during that must find an empty table. Afterwards the bucket count is 0, so insert stores
// nothing and find misses.
void ExecutorMemoTable::destroy() {
  Node** old = buckets_;
  uint32_t old_count = bucket_count_;
  buckets_ = nullptr;
  bucket_count_ = 0;
  count_ = 0;
  for (uint32_t i = 0; i < old_count; ++i) {
    for (Node* n = old[i]; n;) {
      Node* next = n->next;
      n->~Node();
      engine_free(n, sizeof(Node));
      n = next;
    }
  }
  if (old) engine_free(old, sizeof(void*) * old_count);
}

// ---------------------------------------------------------------------------
// Construction and release
// ---------------------------------------------------------------------------

Executor::Executor(const ClassOps* class_ops, const Any& name) {
  init_base(class_ops);
  captures = Map::new_map();
  tree = make_tree_node();
  source_name = name;
  // The line ends are kept as ready-made Strings so that input values can be compared with them
  // directly in read, eol, skip_eol and at_line_start.
  line_feed = make_string("\n", 1);
  carriage_return = make_string("\r", 1);
  // One scratch stream serves text, text_to_end and add_error. Each clears it before writing, so
  // nothing may rely on its content from one call to the next.
  text_buffer = new_memory_stream();
  add_buffer_block();
}

Any new_executor(const Any& source_name) { return new_object<Executor>(source_name); }

void Executor::dispose() {
  // Every field is emptied before the values are released, so a visit that
  // comes while the release runs finds nothing twice.
  Any** old_blocks = blocks;
  uint32_t old_count = block_count;
  uint32_t old_capacity = block_capacity;
  blocks = nullptr;
  block_count = block_capacity = 0;
  position = filled = base = 0;
  for (uint32_t b = 0; b < old_count; ++b) {
    // add_buffer_block constructs every slot of a block, so all of them are cleared here, whether
    // input reached them or not.
    for (uint32_t i = 0; i < EXECUTOR_BLOCK_SIZE; ++i) old_blocks[b][i].clear();
    engine_free(old_blocks[b], sizeof(Any) * EXECUTOR_BLOCK_SIZE);
  }
  if (old_blocks) engine_free(old_blocks, sizeof(Any*) * old_capacity);

  ExecutorState* old_choices = choices;
  uint32_t old_choice_count = choice_count;
  uint32_t old_choice_capacity = choice_capacity;
  choices = nullptr;
  choice_count = choice_capacity = 0;
  // Only the first choice_count states are constructed; the rest of the array is raw memory, which
  // is why the count and the capacity are saved separately.
  for (uint32_t i = 0; i < old_choice_count; ++i) old_choices[i].~ExecutorState();
  if (old_choices) engine_free(old_choices, sizeof(ExecutorState) * old_choice_capacity);

  memo.destroy();
  captures.clear();
  tree.clear();
  errors.clear();
  source_name.clear();
  line_feed.clear();
  carriage_return.clear();
  text_buffer.clear();
  last_value.clear();
}

// Covers the values the executor holds directly, in its blocks, in its choice stack and in its
// memo table. A new field that holds a value has to be added both here and in dispose.
void Executor::visit(int32_t delta) {
  visit_value(captures, delta);
  visit_value(tree, delta);
  visit_value(errors, delta);
  visit_value(source_name, delta);
  visit_value(line_feed, delta);
  visit_value(carriage_return, delta);
  visit_value(text_buffer, delta);
  visit_value(last_value, delta);
  for (uint32_t b = 0; b < block_count; ++b)
    for (uint32_t i = 0; i < EXECUTOR_BLOCK_SIZE; ++i) visit_value(blocks[b][i], delta);
  for (uint32_t i = 0; i < choice_count; ++i) visit_value(choices[i].last_value, delta);
  memo.visit(delta);
}

// The plain executor has no source, so fill_to fails at once. An override stores up to the given
// number of values from the slot onwards and returns how many it stored; a result below 1 means
// there is nothing more to read.
int32_t Executor::read_input(Any*, uint32_t) { return 0; }

MemoryStream* Executor::buffer() const {
  return static_cast<MemoryStream*>(to_stream(text_buffer));
}

// ---------------------------------------------------------------------------
// Input blocks and reading
// ---------------------------------------------------------------------------

void Executor::add_buffer_block() {
  if (block_count == block_capacity) {
    // The table grows from 0 to 4, 10 and then 19 entries. Only the block pointers are copied, so
    // references to values inside the blocks stay good. If memory runs out the block count does
    // not change, and fill_to detects the failure by that.
    uint32_t capacity = block_capacity + block_capacity / 2 + 4;
    auto** table = static_cast<Any**>(engine_malloc(sizeof(Any*) * capacity));
    if (!table) return;
    if (blocks) {
      std::memcpy(table, blocks, sizeof(Any*) * block_count);
      engine_free(blocks, sizeof(Any*) * block_capacity);
    }
    blocks = table;
    block_capacity = capacity;
  }
  void* memory = engine_malloc(sizeof(Any) * EXECUTOR_BLOCK_SIZE);
  if (!memory) return;
  Any* block = static_cast<Any*>(memory);
  // Raw memory must become constructed values first, because filling, clearing and visiting all
  // treat each slot as a live value.
  for (uint32_t i = 0; i < EXECUTOR_BLOCK_SIZE; ++i) new (&block[i]) Any();
  blocks[block_count++] = block;
}

// Makes the value at index available, reading as often as needed. Indexes count from the start of
// the whole input, while base is the number of blocks already dropped. If blocks held 100 values,
// base 2 and filled 305 would lead to blocks[1], offset 5, and the source would be asked for at
// most 95 values, so one read does not cross into another block.
bool Executor::fill_to(uint32_t index) {
  while (index >= filled) {
    if (filled / EXECUTOR_BLOCK_SIZE - base >= block_count) {
      add_buffer_block();
      if (filled / EXECUTOR_BLOCK_SIZE - base >= block_count) return false;  // out of memory
    }
    uint32_t offset = filled % EXECUTOR_BLOCK_SIZE;
    Any* slot = &blocks[filled / EXECUTOR_BLOCK_SIZE - base][offset];
    int32_t got = read_input(slot, EXECUTOR_BLOCK_SIZE - offset);
    // The end is not remembered: a later request beyond filled asks the source again. Values that
    // earlier rounds of the loop obtained stay counted in filled.
    if (got < 1) return false;
    filled += static_cast<uint32_t>(got);
  }
  return true;
}

// Reads nothing from the source. An index not yet filled, or one in a dropped block, answers
// undefined; without the second test the subtraction of base would wrap around.
const Any& Executor::value_at(uint32_t index) const {
  if (index >= filled || index < base * EXECUTOR_BLOCK_SIZE) return k_undefined;
  return blocks[index / EXECUTOR_BLOCK_SIZE - base][index % EXECUTOR_BLOCK_SIZE];
}

const Any& Executor::peek_beyond(uint32_t index) {
  if (index >= filled && !fill_to(index)) return k_undefined;
  return value_at(index);
}

// Only a line feed moves the line counter; a carriage return does not. At the end of input this
// returns undefined and still steps position on, so loops that read to the end test peek(0) first.
Any Executor::read() {
  const Any& v = peek(0);
  last_value = v;
  if (Any::raw_eq(v, line_feed)) ++line;
  ++position;
  return last_value;
}

void Executor::skip(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) advance();
}

bool Executor::eol() {
  const Any& v = peek(0);
  return Any::raw_eq(v, carriage_return) || Any::raw_eq(v, line_feed);
}

void Executor::skip_eol() {
  // A carriage return followed by a line feed is consumed as one line end. At any other value
  // nothing is skipped.
  if (Any::raw_eq(peek(0), carriage_return)) {
    skip(Any::raw_eq(peek(1), line_feed) ? 2 : 1);
  } else if (Any::raw_eq(peek(0), line_feed)) {
    skip(1);
  }
}

bool Executor::at_line_start() {
  // Tested first because position - 1 would wrap around at 0.
  if (position == 0) return true;
  const Any& v = value_at(position - 1);
  return Any::raw_eq(v, line_feed) || Any::raw_eq(v, carriage_return);
}

// Compares input read earlier, from begin up to but not including end, with what lies ahead, and
// consumes it only when all of it matches. For the input abab at position 2, the span 0 to 2
// compares index 0 with 2 and 1 with 3, then moves to 4. An empty span matches and moves nothing.
bool Executor::match_span(uint32_t begin, uint32_t end) {
  for (uint32_t i = begin; i < end; ++i) {
    const Any& ahead = peek(i - begin);
    if (!Any::raw_eq(value_at(i), ahead)) return false;
  }
  if (end > begin) skip(end - begin);
  return true;
}

bool Executor::eat(char ch) {
  // The cast keeps a char above 127 from comparing as a negative number.
  if (peek_byte(0) != static_cast<uint8_t>(ch)) return false;
  advance();
  return true;
}

// The mark covers the read state alone: the tree, the captures and the choice stack are not part
// of it. Going back to it does not unread anything, since filled and the blocks stay as they are,
// so the values ahead come from the blocks again.
ExecutorMark Executor::save_state() const { return ExecutorMark{line, position, last_value}; }

void Executor::restore_mark(const ExecutorMark& m) {
  line = m.line;
  position = m.position;
  last_value = m.last_value;
}

// ---------------------------------------------------------------------------
// The kept input as values and texts
// ---------------------------------------------------------------------------

Any Executor::input_values(uint32_t begin, uint32_t end) {
  Any out = new_array();
  // Works on kept input only; an index that is not filled or was dropped adds undefined.
  for (uint32_t i = begin; i < end; ++i) array_push_back(to_array(out), value_at(i));
  return out;
}

namespace {

// Strings are written as they are, without quotes. Anything else goes through its to_s text, and
// nothing is written when that is not a String.
void write_value_text(MemoryStream* out, const Any& v) {
  if (is_string(v)) {
    out->write(string_chars(v), string_length(v));
    return;
  }
  Any s = value_to_s(v);
  if (is_string(s)) out->write(string_chars(s), string_length(s));
}

Any buffer_string(MemoryStream* out) {
  if (out->byte_size == 0) return empty_string();
  return make_string(reinterpret_cast<const char*>(out->buffer()), out->byte_size);
}

}  // namespace

Any Executor::text(uint32_t begin, uint32_t end) {
  if (begin >= end) return empty_string();
  MemoryStream* out = buffer();
  out->clear();
  for (uint32_t i = begin; i < end; ++i) write_value_text(out, value_at(i));
  return buffer_string(out);
}

// Both read the rest of the input and then put the whole read state back,
// line counter and last value included, so that asking for the rest leaves
// no trace on later reading.
Any Executor::text_to_end(uint32_t from) {
  ExecutorMark saved = save_state();
  position = from;
  MemoryStream* out = buffer();
  out->clear();
  while (!peek(0).is_undefined()) write_value_text(out, read());
  Any result = buffer_string(out);
  // The values read by the loop remain in the blocks, so reading on from the old position gets
  // them there and not from the source a second time.
  restore_mark(saved);
  return result;
}

Any Executor::values_to_end(uint32_t from) {
  ExecutorMark saved = save_state();
  position = from;
  Any out = new_array();
  while (!peek(0).is_undefined()) array_push_back(to_array(out), read());
  restore_mark(saved);
  return out;
}

Any Executor::take_marked_text() {
  // A negative mark means that none is set. The text runs from the mark up to but not including
  // position, and resetting the mark lets drop_consumed_blocks release blocks again.
  if (mark < 0) return empty_string();
  Any t = text(static_cast<uint32_t>(mark), position);
  mark = -1;
  return t;
}

// A set mark holds all blocks, since its text is still to be taken. Saved read states and choices
// are not consulted: once their block is dropped, value_at answers undefined for their positions,
// so call this only when no return to earlier input is needed.
void Executor::drop_consumed_blocks() {
  if (mark >= 0) return;
  // A position past the end of input (read steps on there) must not drop
  // the block that the next value read from the source will go to.
  uint32_t at = position < filled ? position : filled;
  uint32_t block = at / EXECUTOR_BLOCK_SIZE;
  if (block <= base) return;
  // If blocks held 100 values, position 250 with base 0 would give block 2, so d is 2 and the
  // blocks in the order 0, 1, 2 become 2, 0, 1 with base 2.
  uint32_t d = block - base;
  if (d > block_count) d = block_count;
  // The consumed blocks are emptied and go behind the kept ones for reuse.
  Any* spare[64];
  // Up to 64 pointers fit on the stack. When the larger array cannot be allocated, the blocks
  // simply stay where they are.
  Any** moved = d <= 64 ? spare : static_cast<Any**>(engine_malloc(sizeof(Any*) * d));
  if (!moved) return;
  for (uint32_t b = 0; b < d; ++b) {
    moved[b] = blocks[b];
    for (uint32_t i = 0; i < EXECUTOR_BLOCK_SIZE; ++i) moved[b][i].clear();
  }
  // Source and target overlap when the kept blocks move to the front, hence memmove; the pointers
  // in moved are a separate array.
  std::memmove(blocks, blocks + d, sizeof(Any*) * (block_count - d));
  std::memcpy(blocks + (block_count - d), moved, sizeof(Any*) * d);
  if (moved != spare) engine_free(moved, sizeof(Any*) * d);
  // Raising base by the same number keeps every index of the whole input pointing at its value
  // after the shift.
  base += d;
}

// ---------------------------------------------------------------------------
// The tree stack
// ---------------------------------------------------------------------------

TreeNode* Executor::tree_node() const { return to_tree_node(tree); }

uint32_t Executor::tree_size() const {
  TreeNode* t = tree_node();
  return t ? t->items.size : 0;
}

// The children of the tree node serve as a stack whose top is the last child.
void Executor::tree_push(const Any& v) {
  if (TreeNode* t = tree_node()) array_push_back(t, v);
}

// An empty stack also answers undefined, so a caller that must tell it from a pushed undefined
// checks tree_size.
Any Executor::tree_back() const {
  TreeNode* t = tree_node();
  if (!t || t->items.size == 0) return k_undefined;
  return t->items.data[t->items.size - 1];
}

Any Executor::tree_pop() {
  TreeNode* t = tree_node();
  if (!t || t->items.size == 0) return k_undefined;
  return array_take_back(t);
}

void Executor::tree_insert_back(int32_t n, const Any& v) {
  TreeNode* t = tree_node();
  if (!t) return;
  // n counts from the top: with 5 children and n = 2 the index is 3, which puts v below the top
  // two. With n = 0 it is the size, the place of a new top.
  array_insert(t, static_cast<int32_t>(t->items.size) - n, v);
}

// Replaces the top n values with one node that has them as children in the same order: a b c with
// n = 2 becomes a followed by a node holding b and c. With n = 0 a childless node is pushed. A
// stack shorter than n is first filled up with undefined.
void Executor::splice_tree(const Any& tag, uint32_t n, int32_t node_line) {
  TreeNode* t = tree_node();
  if (!t) return;
  Any node_value = new_tree_node_ref(tag, node_line);
  TreeNode* node = to_tree_node(node_value);
  while (t->items.size < n) array_push_back(t, k_undefined);
  // Cannot wrap below 0, because the loop above has made the stack at least n long.
  uint32_t first = t->items.size - n;
  if (n) {
    node->items.reserve_more(n);
    for (uint32_t i = first; i < t->items.size; ++i) node->items.push(std::move(t->items.data[i]));
    array_downsize(t, static_cast<int32_t>(n));
  }
  array_push_back(t, node_value);
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

void Executor::add_error(const Any& message, int32_t at_line) {
  // The list is made on the first error, so error_count answers 0 while errors is still null.
  if (errors.is_null_like()) errors = new_array();
  Array* list = to_array(errors);
  // Once the list holds EXECUTOR_MAX_ERRORS entries, further errors are dropped silently.
  if (!list || list->items.size >= EXECUTOR_MAX_ERRORS) return;
  if (at_line == 0) at_line = static_cast<int32_t>(line);
  MemoryStream* out = buffer();
  out->clear();
  write_value_text(out, source_name);
  // The longest Int has 11 characters; two colons and the zero byte make 14, which fits.
  char number[16];
  int k = std::snprintf(number, sizeof number, ":%d:", at_line);
  out->write(number, static_cast<uint32_t>(k));
  write_value_text(out, message);
  array_push_back(list, buffer_string(out));
}

uint32_t Executor::error_count() const {
  Array* list = to_array(errors);
  return list ? list->items.size : 0;
}

// ---------------------------------------------------------------------------
// The choice stack
// ---------------------------------------------------------------------------

void Executor::push_choice(uint32_t state) {
  if (choice_count == choice_capacity) {
    // The capacity grows from 0 to 3, 7 and then 13.
    uint32_t capacity = choice_capacity / 2 + choice_count + 1 + 2;
    void* memory = engine_malloc(sizeof(ExecutorState) * capacity);
    if (!memory) return;
    auto* fresh = static_cast<ExecutorState*>(memory);
    for (uint32_t i = 0; i < choice_count; ++i) {
      // Each state holds a value, so it is constructed in the new array, taking over last_value,
      // and the old one is destroyed before its memory is freed.
      new (&fresh[i]) ExecutorState{choices[i].state, choices[i].tree_size, choices[i].line,
                                    choices[i].position, choices[i].last_value.take()};
      choices[i].~ExecutorState();
    }
    if (choices) engine_free(choices, sizeof(ExecutorState) * choice_capacity);
    choices = fresh;
    choice_capacity = capacity;
  }
  // Besides the state number this records the tree size and the read state, which is what a caller
  // needs to undo the work done since.
  new (&choices[choice_count++]) ExecutorState{state, tree_size(), line, position, last_value};
}

// Only hands the saved choice over: the executor's own position, line and tree stay as they are,
// and restoring them is up to the caller. With an empty stack the result is false and out is
// untouched.
bool Executor::pop_choice(ExecutorState* out) {
  if (choice_count == 0) return false;
  ExecutorState& top = choices[--choice_count];
  out->state = top.state;
  out->tree_size = top.tree_size;
  out->line = top.line;
  out->position = top.position;
  out->last_value = top.last_value.take();
  // The slot becomes raw memory again, as push_choice constructs a new state in it.
  top.~ExecutorState();
  return true;
}

// ---------------------------------------------------------------------------
// StreamExecutor
// ---------------------------------------------------------------------------

namespace {

constexpr uint32_t STREAM_READ_AHEAD = 512;

// read_input casts the streams accepted here to PointerStream and uses its data and position
// directly, so only kinds built on PointerStream may be listed.
bool is_in_memory(const Stream* s) {
  const ClassOps* o = s->RefCountingBase::ops;
  return o == &PointerStream::ops || o == &MemoryStream::ops || o == &StringStream::ops;
}

bool is_file(const Stream* s) {
  return s->RefCountingBase::ops->registration == &reg::FileStream;
}

// Every stream kind releases through the streams' destroy operation.
bool holds_stream(const Any& v) {
  return v.tag() == TAG_BASE && v.object && v.object->ops->destroy == stream_ops::destroy;
}

}  // namespace

// A value that is not a stream reads as an empty input.
StreamExecutor::StreamExecutor(const Any& s, const Any& name)
    : Executor(&ops, name), stream(holds_stream(s) ? s : k_null) {
  // Decided once, for files only. A file's own position can then run up to 512 bytes ahead of the
  // characters handed out, because refill reads whole chunks.
  buffered_ = !stream.is_null() && is_file(to_stream(stream));
}

void StreamExecutor::dispose() {
  Executor::dispose();
  if (pending_) {
    engine_free(pending_, STREAM_READ_AHEAD);
    pending_ = nullptr;
  }
  pending_begin_ = pending_end_ = 0;
  // With the stream gone, read_input answers 0 from here on.
  stream.clear();
}

void StreamExecutor::visit(int32_t delta) {
  Executor::visit(delta);
  visit_value(stream, delta);
}

// Call this only when pending_begin_ equals pending_end_, since it overwrites the whole buffer,
// which is allocated on first use. False means the end of the file or no memory; both positions
// are then equal, so the next call tries again.
bool StreamExecutor::refill() {
  Stream* st = to_stream(stream);
  if (!pending_) {
    pending_ = static_cast<uint8_t*>(engine_malloc(STREAM_READ_AHEAD));
    if (!pending_) return false;
  }
  pending_begin_ = 0;
  pending_end_ = st->read(pending_, STREAM_READ_AHEAD);
  return pending_end_ > 0;
}

// Each value stored is a String of one character. Streams in memory and files pass their bytes
// through group_character, while other kinds supply characters through read_chars. A result of 0
// tells fill_to to stop.
int32_t StreamExecutor::read_input(Any* values, uint32_t n) {
  if (stream.is_null()) return 0;
  Stream* st = to_stream(stream);
  ChCodeLib* lib = engine().ch_code;
  uint8_t bytes[9];
  uint32_t stored = 0;
  if (is_in_memory(st)) {
    // Characters are grouped straight from the stream's bytes; the stream's
    // position moves on as reading it byte by byte would move it.
    PointerStream* ps = static_cast<PointerStream*>(st);
    while (stored < n && ps->position < ps->byte_size) {
      int32_t k = group_character(lib, bytes, [ps]() -> int {
        return ps->position < ps->byte_size ? ps->data[ps->position++] : -1;
      });
      if (k <= 0) break;
      values[stored++] = make_string(reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(k));
    }
    return static_cast<int32_t>(stored);
  }
  if (buffered_) {
    while (stored < n) {
      // Checked before grouping so that the end of the file between two characters ends the loop
      // without starting a new one.
      if (pending_begin_ == pending_end_ && !refill()) break;
      int32_t k = group_character(lib, bytes, [this]() -> int {
        // A character may begin in one chunk and end in the next, so a refill can also happen
        // between its bytes. The bytes already taken are not lost, as the String is made from the
        // separate bytes array. The answer -1 cannot be mistaken for data, which ranges from 0 to
        // 255.
        if (pending_begin_ == pending_end_ && !refill()) return -1;
        return pending_[pending_begin_++];
      });
      if (k <= 0) break;
      values[stored++] = make_string(reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(k));
    }
    return static_cast<int32_t>(stored);
  }
  return static_cast<int32_t>(st->read_chars(values, n));
}

Any new_stream_executor(const Any& stream, const Any& source_name) {
  return new_object<StreamExecutor>(stream, source_name);
}

// The text is wrapped in a stream so that it is split into characters by read_input, like input
// from any other source.
Any new_stream_executor_from_string(const Any& string, const Any& source_name) {
  return new_stream_executor(new_string_stream(string), source_name);
}

}  // namespace kelo

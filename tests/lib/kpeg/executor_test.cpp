// The executor's input blocks, line counting, kept texts, tree stack,
// error list and the stream executor's ways of reading.
#include <cstring>
#include <string>
#include <vector>

#include "tests/object/engine_fixture.h"

#include "kelo/compiler/tree_node.h"
#include "kelo/compiler/tree_print.h"
#include "kelo/lib/kpeg/executor.h"
#include "kelo/lib/stream.h"
#include "kelo/object/array.h"
#include "kelo/object/collector.h"
#include "kelo/object/error.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"

namespace kelo {
namespace {

// A stream that only knows read and eos; registered either as a plain
// stream (read one character at a time) or as a file (read through the
// executor's byte buffer).
class ByteSource : public Stream {
 public:
  static const ClassOps plain_ops;
  static const ClassOps file_ops;
  ByteSource(const ClassOps* o, std::string bytes) : Stream(o), bytes_(std::move(bytes)) {}

  void dispose() override { std::string().swap(bytes_); }
  uint32_t read(void* buffer, uint32_t n) override {
    // pos_ grows by at most left, so it cannot pass the size and this subtraction cannot wrap. At
    // the end left is 0, nothing is copied and the answer is 0.
    uint32_t left = static_cast<uint32_t>(bytes_.size()) - pos_;
    uint32_t k = left < n ? left : n;
    std::memcpy(buffer, bytes_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  bool eos() override { return pos_ >= bytes_.size(); }

 private:
  std::string bytes_;
  uint32_t pos_ = 0;
};
// Both tables serve the same class and differ only in the registration they name, which decides
// how the executor reads the same bytes.
const ClassOps ByteSource::plain_ops = stream_kind_ops<ByteSource>(&reg::Stream);
const ClassOps ByteSource::file_ops = stream_kind_ops<ByteSource>(&reg::FileStream);

std::string str(const Any& v) {
  if (!is_string(v)) return v.is_undefined() ? "<undefined>" : "<not a string>";
  return std::string(string_chars(v), string_length(v));
}

Any executor_over(const std::string& text, const char* name = "src") {
  return new_stream_executor_from_string(make_string(text.data(), static_cast<uint32_t>(text.size())),
                                         make_string_cstr(name));
}

// Collects one entry per read, so a multi-byte character fills a single entry. Asking eos before
// each read keeps the undefined value of a read at the end out of the list.
std::vector<std::string> all_characters(Executor* ex) {
  std::vector<std::string> out;
  while (!ex->eos()) out.push_back(str(ex->read()));
  return out;
}

class ExecutorTest : public test::EngineTest {};

TEST_F(ExecutorTest, LinesCountOnlyAtLineFeedAndLineStartsFollowEither) {
  Any v = executor_over("a\r\nb");
  Executor* ex = to_executor(v);
  EXPECT_EQ(str(ex->read()), "a");
  EXPECT_FALSE(ex->at_line_start());  // position 1
  EXPECT_EQ(str(ex->read()), "\r");
  // The line starts at 1 and a carriage return leaves it there, though the next position already
  // counts as a line start. The line feed raises it to 2.
  EXPECT_EQ(ex->line, 1u);
  EXPECT_TRUE(ex->at_line_start());  // position 2, after "\r"
  EXPECT_EQ(str(ex->read()), "\n");
  EXPECT_EQ(ex->line, 2u);
  EXPECT_TRUE(ex->at_line_start());
  EXPECT_EQ(str(ex->read()), "b");
  // Reading at the end gives undefined and still steps on.
  EXPECT_TRUE(ex->read().is_undefined());
  EXPECT_EQ(ex->position, 5u);
  EXPECT_TRUE(ex->read().is_undefined());
  EXPECT_EQ(ex->position, 6u);
  EXPECT_TRUE(ex->eos());

  // skip_eol takes "\r\n" as one end of line (0 to 2) and the lone "\r" as another (2 to 3), then
  // stops at x. One line feed was passed, so the line is 2, not 3.
  Any w = executor_over("\r\n\rx\n");
  Executor* e2 = to_executor(w);
  EXPECT_TRUE(e2->eol());
  e2->skip_eol();
  EXPECT_EQ(e2->position, 2u);
  e2->skip_eol();
  EXPECT_EQ(e2->position, 3u);
  e2->skip_eol();  // not at an end of line: nothing
  EXPECT_EQ(e2->position, 3u);
  EXPECT_EQ(e2->line, 2u);
}

TEST_F(ExecutorTest, EveryWayOfReadingAStreamGivesTheSameCharacters) {
  // ASCII, a two-, three- and four-byte character, a stray continuation
  // byte, a line feed, and a three-byte lead cut short by the end.
  std::string text = "ab\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80\x80z\n";
  for (int i = 0; i < 40; ++i) text += "line\n";
  text += "\xE3\x81";
  Any in_memory = executor_over(text);
  Any plain = new_stream_executor(new_object<ByteSource>(&ByteSource::plain_ops, text), k_null);
  Any file = new_stream_executor(new_object<ByteSource>(&ByteSource::file_ops, text), k_null);
  // The plain stream's result is the yardstick for the other two, so entries 2 to 4 are first
  // checked against literal bytes; a mistake shared by all three ways would otherwise pass.
  std::vector<std::string> expected = all_characters(to_executor(plain));
  EXPECT_EQ(expected[2], "\xC3\xA9");
  EXPECT_EQ(expected[3], "\xE3\x81\x82");
  EXPECT_EQ(expected[4], "\xF0\x9F\x98\x80");
  EXPECT_EQ(all_characters(to_executor(in_memory)), expected);
  EXPECT_EQ(all_characters(to_executor(file)), expected);
  EXPECT_EQ(to_executor(in_memory)->line, to_executor(plain)->line);
  // One line feed follows the z and the loop adds 40; counting from 1 gives 42.
  EXPECT_EQ(to_executor(file)->line, 42u);
}

TEST_F(ExecutorTest, WhatIsNotAReadableStreamIsAnEmptyInput) {
  for (const Any& source : {k_null, make_int(3), new_array(), new_executor(k_null)}) {
    Any v = new_stream_executor(source, k_null);
    EXPECT_TRUE(to_executor(v)->eos());
    EXPECT_TRUE(to_executor(v)->read().is_undefined());
  }
  // The string given here is not input: the executor stands at its beginning and its end at once.
  Any plain = new_executor(make_string_cstr("x"));
  EXPECT_TRUE(to_executor(plain)->eos());
  EXPECT_TRUE(to_executor(plain)->bos());
}

TEST_F(ExecutorTest, PeekReadsAheadAcrossBlocksWithoutConsuming) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + i % 26);
  Any v = executor_over(text);
  Executor* ex = to_executor(v);
  // Index 70 lies in the third block of 32 characters, so this peek has to fill blocks ahead; 70 %
  // 26 is 18, the letter s.
  EXPECT_EQ(str(ex->peek(70)), std::string(1, static_cast<char>('a' + 70 % 26)));
  EXPECT_EQ(ex->position, 0u);
  EXPECT_TRUE(ex->peek(100).is_undefined());
  EXPECT_EQ(ex->filled, 100u);
  EXPECT_EQ(ex->peek_byte(100), 0);
  EXPECT_TRUE(ex->eat('a'));
  // The refused eat leaves the position on b, which is why b can still be eaten next.
  EXPECT_FALSE(ex->eat('a'));
  EXPECT_TRUE(ex->eat('b'));
}

TEST_F(ExecutorTest, MatchSpanConsumesOnlyAWholeMatch) {
  Any v = executor_over("abcabxabc");
  Executor* ex = to_executor(v);
  ex->skip(3);
  // Two characters agree and the third does not. The position must stay at 3, or the next skip
  // would not land on 6, where the last abc begins.
  EXPECT_FALSE(ex->match_span(0, 3));  // "abx" follows
  EXPECT_EQ(ex->position, 3u);
  ex->skip(3);
  EXPECT_TRUE(ex->match_span(0, 3));
  EXPECT_EQ(ex->position, 9u);
  EXPECT_TRUE(ex->match_span(2, 2));  // an empty span always matches
}

TEST_F(ExecutorTest, MarkedTextAndTextsToTheEnd) {
  Any v = executor_over("0123456789abc\nd");
  Executor* ex = to_executor(v);
  ex->skip(5);
  ex->mark = 5;
  ex->skip(4);
  // The text runs from the mark up to but not including the position, here 5 to 9. Taking it
  // clears the mark to -1, and without a mark the text is empty.
  EXPECT_EQ(str(ex->take_marked_text()), "5678");
  EXPECT_EQ(ex->mark, -1);
  EXPECT_EQ(str(ex->take_marked_text()), "");

  EXPECT_EQ(str(ex->text(3, 3)), "");
  EXPECT_EQ(str(ex->text(8, 2)), "");
  ExecutorMark before = ex->save_state();
  EXPECT_EQ(str(ex->text_to_end(10)), "abc\nd");
  EXPECT_EQ(ex->position, before.position);
  EXPECT_EQ(ex->line, before.line);
  Any rest = ex->values_to_end(12);
  ASSERT_EQ(array_size(to_array(rest)), 3u);
  EXPECT_EQ(str(array_at(to_array(rest), 1)), "\n");
  Any none = ex->input_values(4, 4);
  EXPECT_EQ(array_size(to_array(none)), 0u);
}

TEST_F(ExecutorTest, DroppedBlocksReadAsUndefinedAndAreReused) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  Any v = executor_over(text);
  Executor* ex = to_executor(v);
  ex->skip(70);
  uint32_t blocks = ex->block_count;
  ex->mark = 3;
  ex->drop_consumed_blocks();  // a held mark keeps everything
  EXPECT_EQ(ex->base, 0u);
  ex->mark = -1;
  ex->drop_consumed_blocks();
  // base counts dropped blocks. At position 70 blocks 0 and 1, characters 0 to 63, are wholly
  // consumed; block 2 stays because the position is inside it.
  EXPECT_EQ(ex->base, 2u);
  Any gone = ex->input_values(10, 12);
  ASSERT_EQ(array_size(to_array(gone)), 2u);
  EXPECT_TRUE(array_at(to_array(gone), 0).is_undefined());
  // Each dropped character becomes the word undefined in a text, while 68 to 70 lie in the kept
  // block 2 and read as before.
  EXPECT_EQ(str(ex->text(10, 12)), "undefinedundefined");
  EXPECT_EQ(str(ex->text(68, 71)), "qrs");
  // Reading on fills the recycled blocks instead of adding new ones.
  ex->skip(60);
  // Position 130 is in block 4, so the peek needs blocks 3 and 4, exactly as many as were dropped.
  EXPECT_EQ(str(ex->peek(0)), std::string(1, static_cast<char>('a' + 130 % 26)));
  EXPECT_EQ(ex->block_count, blocks);
  ex->drop_consumed_blocks();
  EXPECT_EQ(ex->base, 4u);
  std::string tail;
  while (!ex->eos()) tail += str(ex->read());
  EXPECT_EQ(tail, text.substr(130));
  // Past the end the block that the source would fill next is kept.
  ex->skip(40);
  ex->drop_consumed_blocks();
  // The position is now 240, whose block would be 7, but the source ended at 200, in block 6, and
  // the lower of the two sets base.
  EXPECT_EQ(ex->base, 200u / 32);
  EXPECT_TRUE(ex->peek(0).is_undefined());
}

TEST_F(ExecutorTest, TreeStackSplicesPadsAndInserts) {
  Any v = new_executor(k_null);
  Executor* ex = to_executor(v);
  EXPECT_TRUE(ex->tree_back().is_undefined());
  ex->tree_push(make_int(7));
  // Three children are asked for but the stack holds one value, so 7 becomes the first child and
  // undefined fills the other two. The last argument is the node's line.
  ex->splice_tree(make_int(NODE_ADD), 3, 4);
  EXPECT_EQ(tree_to_sexpr(ex->tree), "(_ (NODE_ADD 7 undefined undefined))");
  EXPECT_EQ(to_tree_node(ex->tree_back())->line, 4);

  ex->tree_push(make_int(1));
  ex->tree_push(make_int(2));
  ex->tree_insert_back(1, make_int(9));  // below the top
  EXPECT_EQ(tree_to_sexpr(ex->tree), "(_ (NODE_ADD 7 undefined undefined) 1 9 2)");
  ex->splice_tree(make_int(NODE_LIST), 0, 1);  // an empty node on top
  EXPECT_EQ(tree_to_sexpr(ex->tree_pop()), "(NODE_LIST)");
  EXPECT_FALSE(has_pending_exception());
  // size - n is an insertion index: a negative one counts from the end as
  // Array insertion does (-1 is the end).
  ex->tree_insert_back(6, make_int(5));  // index -2: before the last value
  EXPECT_EQ(tree_to_sexpr(ex->tree), "(_ (NODE_ADD 7 undefined undefined) 1 9 5 2)");
  // With five values -1 means index 5 and -6 means index 0, so -7 has no place. The call raises
  // the error and leaves the stack as it was.
  ex->tree_insert_back(12, make_int(5));  // index -7: out of range
  EXPECT_STREQ(pending_error_code(), "KRE1020");
  take_pending_exception();
  EXPECT_EQ(ex->tree_size(), 5u);
}

TEST_F(ExecutorTest, ErrorsAreFormattedWithNameAndLineAndCappedAtTen) {
  Any v = executor_over("a\nb\nc");
  Executor* ex = to_executor(v);
  EXPECT_TRUE(ex->errors.is_null());
  ex->skip(2);
  ex->add_error(make_string_cstr("first"));
  ex->add_error(make_string_cstr("second"), 7);
  for (int i = 0; i < 12; ++i) ex->add_error(make_int(i));
  Array* list = to_array(ex->errors);
  // Fourteen errors are added and the first ten kept: two texts, then the numbers 0 to 7. Number 7
  // sits at index 9, and 8 to 11 are dropped.
  ASSERT_EQ(array_size(list), EXECUTOR_MAX_ERRORS);
  EXPECT_EQ(str(array_at(list, 0)), "src:2:first");
  EXPECT_EQ(str(array_at(list, 1)), "src:7:second");
  EXPECT_EQ(str(array_at(list, 9)), "src:2:7");
}

TEST_F(ExecutorTest, ChoiceRecordsKeepTheReadStateAndAreReleased) {
  Any v = executor_over("xyz");
  Executor* ex = to_executor(v);
  ex->read();
  for (uint32_t i = 0; i < 20; ++i) ex->push_choice(i);
  ExecutorState s{};
  // The last record pushed comes back first, with the position and last value from when it was
  // pushed; 19 records remain.
  ASSERT_TRUE(ex->pop_choice(&s));
  EXPECT_EQ(s.state, 19u);
  EXPECT_EQ(s.position, 1u);
  EXPECT_EQ(str(s.last_value), "x");
  // The records still on the stack go with the executor.
}

TEST_F(ExecutorTest, MemoTableReplacesAndGrows) {
  Any v = new_executor(k_null);
  Executor* ex = to_executor(v);
  int automaton[2];
  for (uint32_t i = 0; i < 10; ++i)
    ex->memo.insert(i, &automaton[i % 2], ExecutorMemoEntry{i, i + 1, k_null, new_array()});
  EXPECT_EQ(ex->memo.count(), 10u);
  EXPECT_EQ(ex->memo.bucket_count(), 23u);  // 5 -> 11 -> 23
  // Position 4 was stored under automaton[0], as 4 is even. The same key overwrites the entry, so
  // the count stays 10; the pair with automaton[1] was not stored.
  ex->memo.insert(4, &automaton[0], ExecutorMemoEntry{40, 41, make_int(1), k_null});
  EXPECT_EQ(ex->memo.count(), 10u);
  ASSERT_NE(ex->memo.find(4, &automaton[0]), nullptr);
  EXPECT_EQ(ex->memo.find(4, &automaton[0])->line, 40u);
  EXPECT_EQ(ex->memo.find(4, &automaton[1]), nullptr);
}

TEST_F(ExecutorTest, ACycleThroughTheTreeIsCollected) {
  {
    Any v = executor_over("abc");
    Executor* ex = to_executor(v);
    ex->read();
    ex->tree_push(v);  // the executor holds itself
  }
  // v is gone by now, so the only reference to the executor is the one in its own tree, and the
  // collector has to recognise the cycle as unreachable.
  gc_full();
}

}  // namespace
}  // namespace kelo

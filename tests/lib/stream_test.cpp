// The Stream defaults and generic readers, and the in-memory streams.
#include <cstring>
#include <string>

#include "tests/object/engine_fixture.h"

#include "kelo/lib/stream.h"
#include "kelo/object/class.h"
#include "kelo/object/collector.h"
#include "kelo/object/error.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"

namespace kelo {
namespace {

// A stream that overrides only read and eos, so every other operation runs
// the generic code of Stream (and the unsupported ones report themselves).
class ByteSource : public Stream {
 public:
  static const ClassOps ops;
  // The bytes are borrowed, not copied, so they must outlive the stream.
  ByteSource(const char* bytes, uint32_t n) : Stream(&ops), bytes_(bytes), n_(n) {}

  uint32_t read(void* buffer, uint32_t n) override {
    // The smaller of what is left and what is asked for: with 2 of 3 bytes consumed, a request for
    // 4 yields 1. pos_ stays at or below n_, so the subtraction cannot wrap.
    uint32_t k = n_ - pos_ < n ? n_ - pos_ : n;
    std::memcpy(buffer, bytes_ + pos_, k);
    pos_ += k;
    // Counts calls, not bytes, including calls that deliver nothing.
    ++reads;
    return k;
  }
  bool eos() override { return pos_ >= n_; }

  int reads = 0;

 private:
  const char* bytes_;
  uint32_t n_;
  uint32_t pos_ = 0;
};
const ClassOps ByteSource::ops = stream_kind_ops<ByteSource>(&reg::Stream);

std::string text(const Any& s) { return std::string(string_chars(s), string_length(s)); }

MemoryStream* memory(const Any& v) { return static_cast<MemoryStream*>(to_stream(v)); }

// Expects KRE1015 pending as an UnsupportedError and clears it.
void expect_unsupported() {
  // A failed ASSERT leaves just this helper; the calling test goes on.
  ASSERT_TRUE(has_pending_exception());
  EXPECT_STREQ(pending_error_code(), "KRE1015");
  EXPECT_EQ(value_class(pending_exception()), builtin_class(&reg::UnsupportedError));
  // Cleared so that the next operation can be checked for an error of its own.
  take_pending_exception();
}

using StreamMemory = test::EngineTest;

// The first write makes room for exactly its 5 bytes. The sixth byte forces growth to 16, into
// which the next four fit. Writing 3 bytes at position 0 then ends the stream at 3, dropping the
// other seven.
TEST_F(StreamMemory, WriteGrowsByTheGrowthRuleAndCutsOff) {
  Any v = new_memory_stream();
  MemoryStream* ms = memory(v);
  EXPECT_EQ(ms->capacity, 0u);
  EXPECT_EQ(ms->write("abcde", 5), 5u);
  EXPECT_EQ(ms->capacity, 5u);
  EXPECT_EQ(ms->write("f", 1), 1u);
  EXPECT_EQ(ms->capacity, 16u);
  ms->write("ghij", 4);
  EXPECT_EQ(ms->size(), 10u);
  ms->seek(0);
  ms->write("XYZ", 3);
  EXPECT_EQ(ms->size(), 3u);
  EXPECT_EQ(ms->tell(), 3u);
  EXPECT_EQ(text(ms->to_s()), "XYZ");
  // After to_s the stream's text field holds the same characters.
  EXPECT_EQ(text(ms->text), "XYZ");
}

TEST_F(StreamMemory, ResizeAndClearKeepTheBuffer) {
  Any v = new_memory_stream();
  MemoryStream* ms = memory(v);
  ms->write("hello", 5);
  ms->resize(2);
  // Shrinking to 2 leaves the position at 5, beyond the end.
  EXPECT_EQ(ms->tell(), 5u);
  EXPECT_EQ(text(ms->to_s()), "he");
  ms->resize(40);
  EXPECT_EQ(ms->size(), 40u);
  EXPECT_EQ(ms->capacity, 50u);
  // Growing from 2 to 40 bytes must keep the first two; what the added bytes hold is not checked.
  EXPECT_EQ(std::memcmp(ms->buffer(), "he", 2), 0);
  ms->clear();
  EXPECT_EQ(ms->size(), 0u);
  EXPECT_EQ(ms->tell(), 0u);
  // Clearing resets size and position but keeps the 50 bytes of capacity for later writes.
  EXPECT_EQ(ms->capacity, 50u);
  EXPECT_EQ(text(ms->to_s()), "");
}

TEST_F(StreamMemory, PourAllMovesALargeSourceInBlocks) {
  std::string big(25000, '\0');
  // The pattern repeats every 23 bytes, so a block that is lost or put in the wrong place shows up
  // in the final comparison unless its shift is a multiple of 23.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  ByteSource source(big.data(), static_cast<uint32_t>(big.size()));
  Any v = new_memory_stream();
  MemoryStream* ms = memory(v);
  // Starting at position 4 shows that pouring writes at the current position: 4 + 25000 = 25004.
  ms->write("head", 4);
  EXPECT_EQ(ms->pour_all(&source), 25000u);
  // Three calls for 25000 bytes means large blocks; copying in small pieces would fail here.
  EXPECT_EQ(source.reads, 3);
  EXPECT_EQ(ms->tell(), 25004u);
  EXPECT_EQ(ms->size(), 25004u);
  EXPECT_EQ(text(ms->to_s()), "head" + big);
  // The source is a local object, not one made by new_object, so the test calls release_base
  // itself before it goes out of scope.
  source.release_base();
}

TEST_F(StreamMemory, PourMovesWhatTheSourceHas) {
  Any src = new_pointer_stream("0123456789", 10);
  Any v = new_memory_stream();
  MemoryStream* ms = memory(v);
  EXPECT_EQ(ms->pour(to_stream(src), 0), 0u);
  EXPECT_EQ(ms->pour(to_stream(src), 4), 4u);
  // Four of the ten bytes are gone, so a request for 100 moves the remaining 6 and returns that
  // count.
  EXPECT_EQ(ms->pour(to_stream(src), 100), 6u);
  EXPECT_EQ(ms->size(), 10u);
  EXPECT_EQ(text(ms->to_s()), "0123456789");
}

TEST_F(StreamMemory, StreamsAreFreedWithTheirBuffersAndTexts) {
  // The baseline for the final count, taken before the test makes any object of its own.
  uint32_t listed = collector().count();
  {
    // Under stress every allocation collects first, so whatever the readers
    // make in between must already be referenced.
    gc_set_stress(make_bool(true));
    Any v = new_memory_stream();
    memory(v)->write("a long enough text", 18);
    Any s = memory(v)->to_s();
    ByteSource g("a\xC3\xA9 and more", 12);
    // Four characters are five bytes here, because the second one takes two.
    EXPECT_EQ(text(g.get_s(4)), "a\xC3\xA9 a");
    g.release_base();
    gc_set_stress(make_bool(false));
  }
  // Runs after the inner scope has dropped its references, so the streams and texts made there can
  // be collected.
  gc_full();
  EXPECT_EQ(collector().count(), listed);
  // The fixture checks at teardown that every block came back.
}

using StreamPointer = test::EngineTest;

TEST_F(StreamPointer, ReadSeekAvailableAndEos) {
  Any v = new_pointer_stream("abcdef", 6);
  Stream* s = to_stream(v);
  char buf[8] = {};
  EXPECT_EQ(s->read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(s->available(), 2u);
  EXPECT_FALSE(s->eos());
  EXPECT_EQ(s->read(buf, 4), 2u);
  EXPECT_TRUE(s->eos());
  // Seeking beyond the end is accepted and reported by tell. What is available must then be 0, not
  // 6 - 100 wrapped around to a huge unsigned number.
  s->seek(100);
  EXPECT_EQ(s->tell(), 100u);
  EXPECT_EQ(s->read(buf, 4), 0u);
  EXPECT_EQ(s->available(), 0u);
  EXPECT_TRUE(s->eos());
  EXPECT_EQ(text(s->get_s(3)), "");
  EXPECT_EQ(text(s->get_s_all()), "");
  EXPECT_FALSE(has_pending_exception());
}

// Reads through the PointerStream overrides and through the generic code
// of Stream must agree on every case.
TEST_F(StreamPointer, CharacterReadsAgreeWithTheGenericReaders) {
  struct Case {
    const char* bytes;
    uint32_t n;
    // Counts characters, not bytes: 2 from the first text gives three bytes. A count beyond the
    // end gives what is there, and a character cut short by the end is returned as it stands.
    uint32_t count;
    const char* expect;
  };
  const Case cases[] = {
      {"a\xC3\xA9z", 4, 0, ""},
      {"a\xC3\xA9z", 4, 1, "a"},
      {"a\xC3\xA9z", 4, 2, "a\xC3\xA9"},
      {"a\xC3\xA9z", 4, 9, "a\xC3\xA9z"},
      {"\xC3\xA9", 2, 1, "\xC3\xA9"},
      // The lead byte announces three bytes; the data ends after two.
      {"\xE3\x81", 2, 1, "\xE3\x81"},
      {"x\xE3\x81", 3, 5, "x\xE3\x81"},
  };
  for (const Case& c : cases) {
    Any p = new_pointer_stream(c.bytes, c.n);
    EXPECT_EQ(text(to_stream(p)->get_s(c.count)), c.expect) << c.count << " of " << c.bytes;
    // A second stream over the same bytes, since the first one has already moved its position.
    ByteSource g(c.bytes, c.n);
    EXPECT_EQ(text(g.get_s(c.count)), c.expect) << "generic " << c.count << " of " << c.bytes;
    g.release_base();
  }
}

TEST_F(StreamPointer, GetSAllAndReadChars) {
  const char bytes[] = "a\xC3\xA9z";
  Any p = new_pointer_stream(bytes, 4);
  // Moves past "a", so get_s_all must start at the current position and not at the beginning.
  to_stream(p)->get_s(1);
  EXPECT_EQ(text(to_stream(p)->get_s_all()), "\xC3\xA9z");
  EXPECT_EQ(text(to_stream(p)->get_s_all()), "");

  ByteSource g(bytes, 4);
  EXPECT_EQ(text(g.get_s_all()), "a\xC3\xA9z");
  g.release_base();

  Any q = new_pointer_stream(bytes, 4);
  // Filled with a marker so that a slot left alone can be recognized: the text has three
  // characters, so the fourth slot must still be an Int.
  Any values[4] = {make_int(7), make_int(7), make_int(7), make_int(7)};
  EXPECT_EQ(to_stream(q)->read_chars(values, 0), 0u);
  EXPECT_EQ(to_stream(q)->read_chars(values, 4), 3u);
  EXPECT_EQ(text(values[0]), "a");
  EXPECT_EQ(text(values[1]), "\xC3\xA9");
  EXPECT_EQ(text(values[2]), "z");
  EXPECT_TRUE(values[3].is_int());
}

TEST_F(StreamPointer, SkipBomStepsOnlyOverAWholeMark) {
  struct Case {
    const char* bytes;
    uint32_t n;
    uint32_t after;
  };
  // The literals are split before "A" because it is a hex digit and would otherwise become part of
  // the escape. Two of the three mark bytes are no mark, so the position stays at 0.
  const Case cases[] = {{"\xEF\xBB\xBF" "A", 4, 3}, {"\xEF\xBB" "A", 3, 0}, {"ab", 2, 0}};
  for (const Case& c : cases) {
    Any p = new_pointer_stream(c.bytes, c.n);
    to_stream(p)->skip_bom();
    EXPECT_EQ(to_stream(p)->tell(), c.after) << c.bytes;
  }
}

using StreamString = test::EngineTest;

TEST_F(StreamString, ReadsItsStringAndIsNotWritable) {
  Any long_text = make_string_cstr("some source text");
  Any v = new_string_stream(long_text);
  StringStream* ss = static_cast<StringStream*>(to_stream(v));
  // The very same string value comes back, not an equal copy.
  EXPECT_TRUE(Any::raw_eq(ss->to_s(), long_text));
  EXPECT_EQ(text(ss->get_s(4)), "some");
  EXPECT_EQ(ss->write("x", 1), 0u);
  expect_unsupported();
  // The refused write did not move the position, so reading goes on after "some".
  EXPECT_EQ(text(ss->get_s_all()), " source text");

  // The inline form keeps its characters in the held value itself.
  Any small = new_string_stream(make_string("ab", 2));
  EXPECT_EQ(text(to_stream(small)->get_s_all()), "ab");
}

TEST_F(StreamString, NullLikeTextsReadAsEmpty) {
  // None of these values is a string; each must act as a text of length 0 without raising.
  for (const Any& arg : {k_null, k_undefined, make_bool(false)}) {
    Any v = new_string_stream(arg);
    Stream* s = to_stream(v);
    EXPECT_TRUE(s->eos());
    EXPECT_EQ(s->size(), 0u);
    EXPECT_EQ(text(s->get_s(1)), "");
  }
}

using StreamBase = test::EngineTest;

TEST_F(StreamBase, UnsupportedOperationsReportAndAnswerZero) {
  // ByteSource overrides neither these operations nor pour, so the calls below reach the defaults
  // of Stream.
  Any v = new_object<ByteSource>("abc", 3);
  Stream* s = to_stream(v);
  EXPECT_EQ(s->write("x", 1), 0u);
  expect_unsupported();
  EXPECT_EQ(s->tell(), 0u);
  expect_unsupported();
  s->seek(1);
  expect_unsupported();
  EXPECT_EQ(s->available(), 0u);
  expect_unsupported();
  EXPECT_EQ(s->size(), 0u);
  expect_unsupported();
  // Pouring into it reads the source and then fails to write.
  Any src = new_pointer_stream("12", 2);
  // The result is the number of bytes taken from the source, 2, even though none could be written.
  EXPECT_EQ(s->pour(to_stream(src), 2), 2u);
  expect_unsupported();
  // Unlike the operations above, close and flush do nothing by default and raise no error.
  s->close();
  s->flush();
  EXPECT_FALSE(has_pending_exception());
}

}  // namespace
}  // namespace kelo

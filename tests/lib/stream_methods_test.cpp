// The script methods of the streams: fixed-width numbers in both byte
// orders, short reads and the end of the stream, unsupported operations,
// text and printing, copying, the block protocol, the serialization seam
// and receivers that only carry a stream class.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "kelo/lib/file_stream.h"
#include "kelo/lib/stream.h"
#include "kelo/lib/stream_methods.h"
#include "kelo/lib/system_libs.h"
#include "kelo/object/engine.h"
#include "kelo/object/lookup.h"
#include "kelo/vm/call.h"
#include "kelo/vm/native.h"
#include "tests/lib/temp_dir.h"
#include "tests/object/text_fixture.h"

namespace kelo::test {

// A readable stream that hands out at most one byte per read and counts
// its closes: it shows that the fixed-width readers gather their bytes
// over several reads, and when the block protocol closes.
struct TrickleStream : PointerStream {
  static const ClassOps ops;
  int closes = 0;
  TrickleStream(const void* bytes, uint32_t n) : PointerStream(&ops, bytes, n) {}
  uint32_t read(void* buffer, uint32_t n) override {
    // The smaller of n and 1 is passed on, so a request for 0 bytes stays 0 and a request for 4
    // delivers one byte; a caller that wants four must call four times.
    return PointerStream::read(buffer, n < 1 ? n : 1);
  }
  // Counts instead of closing, so a test can tell a second close from the first.
  void close() override { ++closes; }
};
// Built on the registration of PointerStream, so script calls on this stream find the methods of
// that class.
const ClassOps TrickleStream::ops = stream_kind_ops<TrickleStream>(&reg::PointerStream);

namespace {

// The length is passed explicitly because the data may hold zero bytes, at which a plain C string
// would end.
std::string bytes_of(MemoryStream* m) {
  return std::string(reinterpret_cast<const char*>(m->data), m->byte_size);
}

class StreamMethodsTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    memory_ = new_memory_stream();
  }
  void TearDown() override {
    // The member would otherwise keep its stream until the fixture object is destroyed, which
    // happens after the base teardown has run.
    memory_.clear();
    // The seam is global; resetting it keeps functions installed by one test out of the next.
    g_serialize_value = nullptr;
    g_deserialize_value = nullptr;
    TextTest::TearDown();
  }

  // The cast is unchecked and the pointer is borrowed: memory_ must hold a MemoryStream for as
  // long as the pointer is used.
  MemoryStream* memory() { return static_cast<MemoryStream*>(to_stream(memory_)); }
  // A MemoryStream holding the bytes, rewound.
  Any memory_with(const std::string& bytes) {
    Any m = new_memory_stream();
    to_stream(m)->write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Writing leaves the position behind the last byte, so without this a reader would start at
    // the end.
    to_stream(m)->seek(0);
    return m;
  }

  // Sends name to the receiver as a script call does (ordered, then named
  // arguments) wanting `wanted` results; answers the first.
  Any send(const Any& receiver, const char* name, std::initializer_list<Any> ordered = {},
           std::initializer_list<std::pair<const char*, Any>> named = {}, uint32_t wanted = 1) {
    VirtualMachine* vm = current_vm();
    // The depth returned here must go back to finish_native_call, which closes the same call; the
    // arguments are pushed between the two.
    uint32_t depth = begin_native_call(vm, wanted);
    for (const Any& a : ordered) push_ordered_arg(vm, a);
    for (const auto& [n, v] : named) push_named_arg(vm, intern_cstr(n), v);
    // Pushing an argument may already have raised; the method is then not sent, but the call is
    // still finished below.
    if (!vm->has_pending()) send_value(receiver, vm, intern_cstr(name), k_undefined, true, false);
    Any first = finish_native_call(vm, depth);
    // Results are copied out only if nothing is pending. After an error results_ is empty, so
    // check its size or the pending error before indexing it.
    results_.clear();
    for (uint32_t i = 0; i < wanted && !has_pending_exception(); ++i)
      results_.push_back(vm->registers.data[vm->register_offset() + vm->last_result_register + i]);
    return first;
  }

  // Runs the adapter of the receiver class's member directly and answers
  // what it left in the result slot: the value a reader made even when it
  // raised (the call layer delivers nothing then).
  Any adapt(const Any& receiver, const char* name) {
    int32_t access = 0;
    // Looks the member up in the receiver's class, without going through the call layer that send
    // uses.
    Any m = member(*static_cast<const RefCountingBase*>(value_class(receiver)), intern_cstr(name), k_undefined, true, &access);
    EXPECT_EQ(m.tag(), TAG_NATIVE_METHOD_IMMEDIATE) << name;
    // EXPECT_EQ records a failure but does not stop, so this return keeps descriptor_of from being
    // handed another kind of value.
    if (m.tag() != TAG_NATIVE_METHOD_IMMEDIATE) return k_undefined;
    NativeCallBlock block;
    // Starts as undefined, so a result slot the adapter did not fill can be told from a real value
    // such as 0. No arguments are set up, which suits readers that take none.
    block.result = k_undefined;
    block.functor = nullptr;
    block.vm = current_vm();
    block.this_value = receiver;
    descriptor_of(m)->adapter(&block);
    return block.result;
  }

  std::string code_and_clear() {
    // The code must be read before the exception is taken, because afterwards nothing is pending
    // to read it from.
    std::string code = pending();
    take_pending_exception();
    return code;
  }
  std::string pending() {
    // An empty answer means either that nothing is pending or that the pending value carries no
    // code.
    const char* c = has_pending_exception() ? pending_error_code() : nullptr;
    return c ? c : "";
  }
  std::string pending_message() {
    Exception* x = has_pending_exception() ? to_exception(pending_exception()) : nullptr;
    return x ? text_of(x->message) : "";
  }
  std::string pending_class() {
    if (!has_pending_exception()) return "";
    return text_of(static_cast<Base*>(pending_exception().object)->klass->name());
  }

  Any memory_;
  std::vector<Any> results_;
};

// Values too wide for the method lose their high bits: 300 is 0x12C, so put_i8 writes 0x2C, and -2
// in 16 bits is 0xFFFE, written FF FE or FE FF.
TEST_F(StreamMethodsTest, WritersPutTheLowBitsInTheirByteOrder) {
  struct Case {
    const char* method;
    Any value;
    // Expected bytes that contain a zero are built with an explicit length; from the bare literal
    // 01 00 00 7F the string would keep just the first byte.
    std::string bytes;
  } cases[] = {
      {"put_i8", make_int(300), "\x2C"},
      {"put_u8", make_int(-1), "\xFF"},
      {"put_i16be", make_int(-2), "\xFF\xFE"},
      {"put_u16be", make_int(0x1234), "\x12\x34"},
      {"put_i16le", make_int(-2), "\xFE\xFF"},
      {"put_u16le", make_int(0x1234), "\x34\x12"},
      {"put_i32be", make_int(0x01020304), "\x01\x02\x03\x04"},
      {"put_u32be", make_int(-1), "\xFF\xFF\xFF\xFF"},
      {"put_i32le", make_int(0x01020304), "\x04\x03\x02\x01"},
      {"put_u32le", make_int(0x7F000001), std::string("\x01\x00\x00\x7F", 4)},
      {"put_f32be", make_float(1.0f), std::string("\x3F\x80\x00\x00", 4)},
      {"put_f32le", make_float(1.0f), std::string("\x00\x00\x80\x3F", 4)},
      // An Int given for a Float parameter is converted first.
      {"put_f32be", make_int(-2), std::string("\xC0\x00\x00\x00", 4)},
  };
  for (const Case& c : cases) {
    // Resets size and position, so the comparison below sees the bytes of this case alone.
    memory()->clear();
    Any result = send(memory_, c.method, {c.value});
    EXPECT_FALSE(has_pending_exception()) << c.method;
    EXPECT_TRUE(result.is_undefined()) << c.method << " delivers nothing";
    EXPECT_EQ(bytes_of(memory()), c.bytes) << c.method;
  }
}

TEST_F(StreamMethodsTest, ReadersAssembleAndExtend) {
  struct Case {
    const char* method;
    std::string bytes;
    // A full unsigned 32-bit value does not fit a signed Int, so FF FF FF FF is expected as -1
    // even from get_u32be; the 8 and 16-bit unsigned readers give 255 and 65535.
    int32_t expected;
  } cases[] = {
      {"get_u8", "\xFF", 255},
      {"get_i8", "\xFF", -1},
      {"get_i8", "\x7F", 127},
      {"get_u16be", "\xFF\xFF", 65535},
      {"get_i16be", "\xFF\xFF", -1},
      {"get_i16be", std::string("\x80\x00", 2), -32768},
      {"get_i16le", "\xFE\xFF", -2},
      {"get_u16le", "\xFE\xFF", 65534},
      {"get_u32be", "\xFF\xFF\xFF\xFF", -1},
      {"get_i32be", "\x01\x02\x03\x04", 0x01020304},
      {"get_u32le", "\x04\x03\x02\x01", 0x01020304},
      {"get_i32le", "\xFE\xFF\xFF\xFF", -2},
  };
  for (const Case& c : cases) {
    Any m = memory_with(c.bytes);
    Any result = send(m, c.method);
    EXPECT_FALSE(has_pending_exception()) << c.method;
    ASSERT_TRUE(result.is_int()) << c.method;
    EXPECT_EQ(result.i, c.expected) << c.method;
    EXPECT_TRUE(to_stream(m)->eos()) << c.method << " reads exactly its width";
  }
  // 1.0f has the bit pattern 0x3F800000, so the big-endian stream starts with 3F and the
  // little-endian one ends with it.
  Any be = memory_with(std::string("\x3F\x80\x00\x00", 4));
  Any f = send(be, "get_f32be");
  ASSERT_TRUE(f.is_float());
  EXPECT_EQ(f.f, 1.0f);
  Any le = memory_with(std::string("\x00\x00\x80\x3F", 4));
  f = send(le, "get_f32le");
  ASSERT_TRUE(f.is_float());
  EXPECT_EQ(f.f, 1.0f);
}

TEST_F(StreamMethodsTest, EveryWriterRoundTripsThroughItsReader) {
  struct Pair {
    const char* put;
    const char* get;
    // The unsigned values lie beyond the signed range of their width: 200 read as signed would be
    // -56, and 54321 would be -11215. The wider values have differing bytes, so a swapped order
    // shows.
    int32_t value;
  } pairs[] = {
      {"put_i8", "get_i8", -100},          {"put_u8", "get_u8", 200},
      {"put_i16be", "get_i16be", -12345},  {"put_u16be", "get_u16be", 54321},
      {"put_i16le", "get_i16le", -12345},  {"put_u16le", "get_u16le", 54321},
      {"put_i32be", "get_i32be", -123456789}, {"put_u32be", "get_u32be", 0x7EDCBA98},
      {"put_i32le", "get_i32le", -123456789}, {"put_u32le", "get_u32le", 0x7EDCBA98},
  };
  // All values go into one stream and are read back in the same order, so a method with a wrong
  // width would also shift every value after it.
  for (const Pair& p : pairs) send(memory_, p.put, {make_int(p.value)});
  send(memory_, "put_f32be", {make_float(-0.15625f)});
  send(memory_, "put_f32le", {make_float(3.5e7f)});
  // Two 1-byte, four 2-byte and four 4-byte integers plus two 4-byte floats make 34 bytes.
  ASSERT_EQ(memory()->byte_size, 2u + 8 + 16 + 8);
  memory()->seek(0);
  for (const Pair& p : pairs) {
    Any v = send(memory_, p.get);
    ASSERT_TRUE(v.is_int()) << p.get;
    EXPECT_EQ(v.i, p.value) << p.get;
  }
  EXPECT_EQ(send(memory_, "get_f32be").f, -0.15625f);
  EXPECT_EQ(send(memory_, "get_f32le").f, 3.5e7f);
  EXPECT_FALSE(has_pending_exception());
}

TEST_F(StreamMethodsTest, ReadersGatherBytesOverShortReads) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  Any trickle = new_object<TrickleStream>(bytes, 5);
  // Takes four reads of one byte each and must leave 0x9A as the last unread byte for the next
  // step.
  Any v = send(trickle, "get_u32be");
  ASSERT_TRUE(v.is_int());
  EXPECT_EQ(v.i, 0x12345678);
  // One byte left: a 16-bit read gets it and counts the missing one as zero.
  v = adapt(trickle, "get_u16be");
  EXPECT_EQ(pending(), "KRE1033");
  EXPECT_EQ(pending_class(), "EOSError");
  take_pending_exception();
  ASSERT_TRUE(v.is_int());
  // The byte that was read keeps its place as the high byte and the missing low byte is zero,
  // giving 0x9A00.
  EXPECT_EQ(v.i, 0x9A00);
}

TEST_F(StreamMethodsTest, ReadingPastTheEndRaisesAndGivesTheBytesReadPlusZeros) {
  Any m = memory_with("\x12");
  Any v = adapt(m, "get_u16be");
  // The class is checked before code_and_clear, which removes the exception.
  EXPECT_EQ(pending_class(), "EOSError");
  EXPECT_EQ(code_and_clear(), "KRE1033");
  ASSERT_TRUE(v.is_int());
  // 0x12 in the high byte and zero in the low one is 18 x 256 = 4608.
  EXPECT_EQ(v.i, 4608);

  Any empty = new_memory_stream();
  // None of the four bytes is there, so all bits are zero, which is the float 0.0.
  Any f = adapt(empty, "get_f32le");
  EXPECT_EQ(code_and_clear(), "KRE1033");
  ASSERT_TRUE(f.is_float());
  EXPECT_EQ(f.f, 0.0f);
}

TEST_F(StreamMethodsTest, UnsupportedOperationsRaiseTheFirstError) {
  // A StringStream cannot be written: the first write's KRE1015 is the one
  // that stays pending.
  Any s = new_string_stream(str("abc"));
  send(s, "println", {make_int(1)});
  EXPECT_EQ(pending_class(), "UnsupportedError");
  EXPECT_EQ(code_and_clear(), "KRE1015");
  send(s, "put_i32le", {make_int(1)});
  EXPECT_EQ(code_and_clear(), "KRE1015");

  // Standard output cannot be read: the reader's KRE1015 wins over the
  // end-of-stream error that follows it.
  Any v = adapt(engine().std_out, "get_u8");
  EXPECT_EQ(pending_class(), "UnsupportedError");
  EXPECT_EQ(code_and_clear(), "KRE1015");
  // No byte could be read, so the reader still leaves the Int 0 in the result slot.
  EXPECT_TRUE(v.is_int() && v.i == 0);
  send(engine().std_out, "tell");
  EXPECT_EQ(code_and_clear(), "KRE1015");
}

TEST_F(StreamMethodsTest, TextReadingAndWriting) {
  // "a" then a two-byte character then "z".
  Any s = new_string_stream(str("a\xC3\xA9z"));
  Any none = send(s, "get_s", {make_int(0)});
  EXPECT_EQ(text_of(none), "");
  EXPECT_EQ(send(s, "tell").i, 0) << "get_s (0) reads nothing";
  // The count is in characters: two of them take the three bytes 61 C3 A9 and leave just "z".
  EXPECT_EQ(text_of(send(s, "get_s", {make_int(2)})), "a\xC3\xA9");
  EXPECT_EQ(text_of(send(s, "get_s_all")), "z");
  EXPECT_TRUE(Any::raw_eq(send(s, "eos"), make_bool(true)));
  // At the end this gives an empty text and, unlike the fixed-width readers, raises no error.
  EXPECT_EQ(text_of(send(s, "get_s_all")), "");
  // Size and position count bytes, so the three characters have size 4, and seeking to 1 lands on
  // the lead byte C3.
  EXPECT_EQ(send(s, "size").i, 4);
  send(s, "seek", {make_int(1)});
  EXPECT_EQ(text_of(send(s, "get_s", {make_int(1)})), "\xC3\xA9");
  EXPECT_TRUE(Any::raw_eq(send(s, "to_s"), static_cast<StringStream*>(to_stream(s))->string))
      << "a StringStream's to_s is the string it reads";

  // The calls append to one another: "x=", then "42", then "1" with the line end that println
  // adds, then the formatted text.
  send(memory_, "put_s", {str("x=")});
  send(memory_, "print", {make_int(42)});
  send(memory_, "println", {make_int(1)});
  // %d and %s take the ordered arguments in turn, while %(name)s is filled from the named one.
  send(memory_, "printf", {str("%d-%s|%(name)s"), make_int(5), str("y")}, {{"name", str("n")}});
  EXPECT_FALSE(has_pending_exception());
  EXPECT_EQ(bytes_of(memory()), "x=421\n5-y|n");
  EXPECT_EQ(text_of(send(memory_, "to_s")), "x=421\n5-y|n");
  send(memory_, "printf", {str("plain")});
  EXPECT_EQ(bytes_of(memory()), "x=421\n5-y|nplain");
}

TEST_F(StreamMethodsTest, PourAndResize) {
  Any source = memory_with("abcdef");
  // Both streams advance: four bytes are moved first, and pour_all then finds the remaining two
  // and writes them behind those four.
  EXPECT_EQ(send(memory_, "pour", {source, make_int(4)}).i, 4);
  EXPECT_EQ(send(memory_, "pour_all", {source}).i, 2);
  EXPECT_EQ(bytes_of(memory()), "abcdef");

  // Poured into itself, the stream copies the bytes after its position
  // to its new position; nothing it did not hold appears.
  send(memory_, "seek", {make_int(4)});
  // Ten bytes are asked for but only "ef" follows position 4. Reading it moves the shared position
  // to the end, so the write appends there and cuts nothing off.
  EXPECT_EQ(send(memory_, "pour", {memory_, make_int(10)}).i, 2);
  EXPECT_EQ(bytes_of(memory()), "abcdefef");
  send(memory_, "seek", {make_int(5)});
  // From position 5 of the 8 bytes, "fef" remains; appended, it makes 11 bytes and leaves the
  // position at 11.
  EXPECT_EQ(send(memory_, "pour_all", {memory_}).i, 3);
  EXPECT_EQ(bytes_of(memory()), "abcdefeffef");

  send(memory_, "resize", {make_int(3)});
  EXPECT_EQ(text_of(send(memory_, "to_s")), "abc");
  // The position now lies beyond the 3 bytes that remain, which a stream allows.
  EXPECT_EQ(send(memory_, "tell").i, 11) << "resize keeps the position";
  EXPECT_FALSE(has_pending_exception());
}

// Converted to uint32_t, -1 would become 4294967295, a huge count or position. Each call must
// raise before it changes anything, hence the checks of position and size after the errors.
TEST_F(StreamMethodsTest, NegativeCountsAndPositionsAreRefused) {
  Any m = memory_with("abc");
  send(m, "seek", {make_int(-1)});
  EXPECT_EQ(code_and_clear(), "KRE1020");
  EXPECT_EQ(to_stream(m)->tell(), 0u);
  send(m, "get_s", {make_int(-1)});
  EXPECT_EQ(code_and_clear(), "KRE1020");
  send(memory_, "pour", {m, make_int(-1)});
  EXPECT_EQ(code_and_clear(), "KRE1020");
  // The refused pour wrote nothing to the target.
  EXPECT_EQ(memory()->byte_size, 0u);
  send(m, "resize", {make_int(-5)});
  EXPECT_EQ(code_and_clear(), "KRE1020");
  EXPECT_EQ(to_stream(m)->size(), 3u);
}

TEST_F(StreamMethodsTest, BlockProtocolYieldsTheStreamOnceAndCloses) {
  const uint8_t bytes[] = {1};
  Any trickle = new_object<TrickleStream>(bytes, 1);
  TrickleStream* t = static_cast<TrickleStream*>(to_stream(trickle));
  // Two results are wanted, and both must be the stream itself; it is still open at this point.
  send(trickle, "block_first", {}, {}, 2);
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_TRUE(Any::raw_eq(results_[0], trickle));
  EXPECT_TRUE(Any::raw_eq(results_[1], trickle));
  EXPECT_EQ(t->closes, 0);
  // Two nulls end the iteration, and the stream is closed in the same step.
  send(trickle, "block_next", {}, {}, 2);
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_TRUE(results_[0].is_null());
  EXPECT_TRUE(results_[1].is_null());
  EXPECT_EQ(t->closes, 1);
  // Leaving early closes too. The count rises to 2 because the method does not look at whether the
  // stream was closed before.
  send(trickle, "block_break", {}, {}, 0);
  EXPECT_EQ(t->closes, 2);
  EXPECT_FALSE(has_pending_exception());
}

TEST_F(StreamMethodsTest, IteratingAFileStreamLeavesItClosed) {
  TempDir dir;
  dir.write("f.bin", "xy");
  WinFilesystemLib files;
  FilesystemLib* before = engine().filesystem;
  // The file below is opened through the engine's filesystem, so a real one is put in place for
  // the length of this test.
  engine().filesystem = &files;
  // Each way of ending the block gets a newly opened file, since the handle is gone after the
  // first.
  for (const char* end : {"block_next", "block_break"}) {
    Any file = new_file_stream(str(dir.file("f.bin").c_str()), str("r"));
    FileStream* fs = static_cast<FileStream*>(to_stream(file));
    ASSERT_NE(fs->handle, nullptr);
    send(file, "block_first", {}, {}, 2);
    EXPECT_TRUE(Any::raw_eq(results_[0], file));
    EXPECT_EQ(send(file, "get_u8").i, 'x');
    send(file, end, {}, {}, 2);
    EXPECT_EQ(fs->handle, nullptr) << end;
    EXPECT_FALSE(has_pending_exception()) << end;
  }
  // The local library object dies with this function, so the engine must not keep pointing at it.
  engine().filesystem = before;
}

TEST_F(StreamMethodsTest, SerializationGoesThroughItsSeam) {
  // SetUp installs no serializer, so both methods must report themselves as unsupported.
  send(memory_, "serialize", {make_int(1)});
  // The message names the receiver's class and the method. It has to be read before the next line
  // clears the exception.
  EXPECT_EQ(pending_message().find("MemoryStream::serialize") != std::string::npos, true);
  EXPECT_EQ(code_and_clear(), "KRE1015");
  send(memory_, "deserialize");
  EXPECT_EQ(code_and_clear(), "KRE1015");

  // Static because the lambdas are assigned to plain function pointers and so cannot capture
  // locals.
  static Any seen_stream, seen_value;
  g_serialize_value = [](const Any& stream, const Any& value) {
    seen_stream = stream;
    seen_value = value;
  };
  g_deserialize_value = [](const Any&) { return make_int(77); };
  send(memory_, "serialize", {make_int(5)});
  EXPECT_TRUE(Any::raw_eq(seen_stream, memory_));
  EXPECT_TRUE(Any::raw_eq(seen_value, make_int(5)));
  EXPECT_EQ(send(memory_, "deserialize").i, 77);
  // Statics outlive the fixture, so the reference to the stream must be dropped here, before the
  // engine is torn down.
  seen_stream.clear();
  seen_value.clear();
}

// The instance inherits the methods of MemoryStream, so lookup succeeds, but the object is a plain
// script instance with no stream behind it. Treating it as one would read unrelated memory, so the
// call must raise KRE1001.
TEST_F(StreamMethodsTest, ScriptSubclassInstancesAreNotReadAsStreams) {
  Any cls_value = new_script_class();
  Class* cls = static_cast<Class*>(cls_value.object);
  cls->inherit_unchecked(builtin_class(&reg::MemoryStream));
  Any fake = new_instance(cls);
  send(fake, "put_u8", {make_int(1)});
  EXPECT_EQ(code_and_clear(), "KRE1001");
  send(fake, "to_s");
  EXPECT_EQ(code_and_clear(), "KRE1001");
  // The same check applies to a stream passed as an argument, not just to the receiver.
  send(memory_, "pour", {fake, make_int(1)});
  EXPECT_EQ(code_and_clear(), "KRE1001");
  fake.clear();
  cls_value.clear();
}

}  // namespace
}  // namespace kelo::test

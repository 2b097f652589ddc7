// FileStream over the host's filesystem library: the mode rewriting, every
// C mode, changing between reading and writing in the update modes,
// positions past 2 GiB, the end of a file, closed streams, paths that
// cannot be passed to the system, and the open function's error.
#include <unistd.h>

#include <cstring>
#include <string>

#include "kelo/lib/file_stream.h"
#include "kelo/lib/system_libs.h"
#include "kelo/object/error.h"
#include "kelo/object/messages.h"
#include "kelo/object/string.h"
#include "kelo/object/exception.h"
#include "tests/lib/temp_dir.h"
#include "tests/object/engine_fixture.h"

namespace kelo {
namespace {

TEST(FileStreamMode, TextMarksAreDroppedAndBinaryIsTheDefault) {
  struct Case {
    const char* mode;
    uint32_t length;
    const char* expected;
  };
  const Case cases[] = {
      {"r", 1, "rb"},   {"w+", 2, "w+b"}, {"rt", 2, "r"},     {"", 0, "b"},
      {"wt+", 3, "w+"}, {"ab", 2, "abb"}, {"ttr", 3, "r"},    {"r\0+", 3, "rb"},
      {"w+", 1, "wb"},  // the length ends the mode too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    char out[FILE_MODE_BUFFER_SIZE];
    ASSERT_TRUE(rewrite_file_mode(c.mode, c.length, out));
    EXPECT_STREQ(out, c.expected);
  }

  // 254 kept characters, the "b" and the zero byte fill the buffer; one
  // more is refused, but dropped t's do not count.
  std::string longest(254, 'r');
  char out[FILE_MODE_BUFFER_SIZE];
  ASSERT_TRUE(rewrite_file_mode(longest.data(), 254, out));
  EXPECT_EQ(std::strlen(out), 255u);
  std::string too_long(255, 'r');
  EXPECT_FALSE(rewrite_file_mode(too_long.data(), 255, out));
  std::string with_t = std::string(255, 'r') + "t";
  EXPECT_FALSE(rewrite_file_mode(with_t.data(), 256, out));
  std::string text_only(300, 't');
  ASSERT_TRUE(rewrite_file_mode(text_only.data(), 300, out));
  EXPECT_STREQ(out, "");
}

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartupConfig config;
    config.allocator = &allocator;
    config.filesystem = &filesystem;
    initialize_engine(config);
    bind_error_messages();
    ASSERT_FALSE(dir.path().empty());
  }
  void TearDown() override {
    uninitialize_engine();
    EXPECT_EQ(allocator.live_blocks, 0) << "blocks not given back";
    EXPECT_EQ(allocator.live_bytes, 0) << "bytes not given back";
  }

  Any open(const std::string& name, const char* mode) {
    return new_file_stream(make_string_cstr(dir.file(name).c_str()), make_string_cstr(mode));
  }
  static FileStream* fs(const Any& v) { return static_cast<FileStream*>(to_stream(v)); }
  static std::string read(FileStream* f, uint32_t n) {
    std::string out(n, '\0');
    out.resize(f->read(out.data(), n));
    return out;
  }
  static uint32_t write(FileStream* f, const std::string& bytes) {
    return f->write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  test::CountingAllocator allocator;
  WinFilesystemLib filesystem;
  test::TempDir dir;
};

TEST_F(FileStreamTest, EveryModeOpensReadsAndWritesAsC) {
  struct Case {
    const char* mode;
    bool exists;         // the file holds "hello" before
    bool opens;
    const char* read;    // what reading from the start gives
    const char* after;   // the file after writing "XY" and closing (null: unchanged/absent)
  };
  const Case cases[] = {
      {"r", true, true, "hello", "hello"},
      {"r", false, false, "", nullptr},
      {"rt", true, true, "hello", "hello"},
      {"w", true, true, "", "XY"},
      {"w", false, true, "", "XY"},
      {"a", true, true, "", "helloXY"},
      {"a", false, true, "", "XY"},
      {"r+", true, true, "hello", "XYllo"},
      {"r+", false, false, "", nullptr},
      {"w+", true, true, "", "XY"},
      {"a+", true, true, "hello", "helloXY"},
      {"a+", false, true, "", "XY"},
      {"", true, false, "", nullptr},  // "b" alone is no C mode
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.exists ? " existing" : " missing"));
    std::string name = "f" + std::to_string(i++);
    if (c.exists) dir.write(name, "hello");
    Any v = open(name, c.mode);
    EXPECT_FALSE(has_pending_exception());
    FileStream* f = fs(v);
    if (!c.opens) {
      EXPECT_EQ(f->handle, nullptr);
      EXPECT_EQ(std::filesystem::exists(dir.file(name)), c.exists);
      continue;
    }
    if (!f->handle) {
      ADD_FAILURE() << "not opened";
      continue;
    }
    EXPECT_EQ(read(f, 100), c.read);
    f->seek(0);
    write(f, "XY");
    f->close();
    EXPECT_EQ(dir.read(name), c.after);
  }
}

TEST_F(FileStreamTest, UpdateModesChangeBetweenReadingAndWriting) {
  // r+: a write right after a read lands where the read stopped, and a
  // read right after a write continues behind it.
  dir.write("r", "hello world");
  Any r = open("r", "r+");
  FileStream* f = fs(r);
  EXPECT_EQ(read(f, 5), "hello");
  EXPECT_EQ(write(f, "XY"), 2u);
  EXPECT_EQ(f->tell(), 7u);
  EXPECT_EQ(read(f, 2), "or");
  EXPECT_EQ(write(f, "__"), 2u);
  EXPECT_TRUE(f->eos());  // eos reads a byte: a read right after a write
  EXPECT_EQ(write(f, "!"), 1u);
  f->seek(0);
  EXPECT_EQ(read(f, 100), "helloXYor__!");
  // eos peeks with a byte read and pushed back; a write after it still
  // lands at the peeked position.
  f->seek(1);
  EXPECT_FALSE(f->eos());
  EXPECT_EQ(write(f, "E"), 1u);
  EXPECT_EQ(read(f, 1), "l");
  f->close();
  EXPECT_EQ(dir.read("r"), "hElloXYor__!");

  // w+: what was written reads back after a seek; a read at the end, then
  // a write, then a read.
  Any w = open("w", "w+");
  f = fs(w);
  EXPECT_EQ(write(f, "abcdef"), 6u);
  EXPECT_EQ(read(f, 10), "");
  EXPECT_TRUE(f->eos());
  f->seek(0);
  EXPECT_EQ(read(f, 3), "abc");
  EXPECT_EQ(write(f, "Z"), 1u);
  EXPECT_EQ(read(f, 10), "ef");
  EXPECT_EQ(write(f, "g"), 1u);
  f->seek(0);
  EXPECT_EQ(read(f, 10), "abcZefg");
  f->close();

  // a+: reads anywhere, writes always at the end.
  dir.write("a", "hello");
  Any a = open("a", "a+");
  f = fs(a);
  f->seek(0);
  EXPECT_EQ(read(f, 2), "he");
  EXPECT_EQ(write(f, "!!"), 2u);
  EXPECT_EQ(read(f, 10), "");
  f->seek(1);
  EXPECT_EQ(read(f, 10), "ello!!");
  f->close();
  EXPECT_EQ(dir.read("a"), "hello!!");
}

TEST_F(FileStreamTest, PositionsSizeAvailableAndTheEnd) {
  dir.write("p", "abcde");
  Any v = open("p", "r");
  FileStream* f = fs(v);
  EXPECT_EQ(f->size(), 5u);
  EXPECT_EQ(f->available(), 5u);
  EXPECT_EQ(read(f, 2), "ab");
  EXPECT_EQ(f->tell(), 2u);
  EXPECT_EQ(f->size(), 5u);  // size leaves the position alone
  EXPECT_EQ(f->tell(), 2u);
  EXPECT_EQ(f->available(), 3u);

  f->seek(4);
  EXPECT_FALSE(f->eos());  // at the last byte; the peek leaves the position
  EXPECT_EQ(f->tell(), 4u);
  EXPECT_EQ(read(f, 1), "e");
  EXPECT_TRUE(f->eos());
  EXPECT_TRUE(f->eos());
  EXPECT_EQ(read(f, 1), "");

  f->seek(100);
  EXPECT_EQ(f->tell(), 100u);
  EXPECT_EQ(f->available(), 0u);
  f->seek(1);
  Any rest = f->get_s_all();
  EXPECT_EQ(std::string(string_chars(rest), string_length(rest)), "bcde");
  EXPECT_TRUE(f->eos());
}

TEST_F(FileStreamTest, PositionsBeyondTwoGigabytesAreKeptAndClamped) {
  // A sparse file of 5 GiB: its size does not fit 32 bits.
  dir.write("big", "");
  if (truncate(dir.file("big").c_str(), 5LL << 30) != 0) GTEST_SKIP() << "no sparse files";
  Any v = open("big", "r");
  FileStream* f = fs(v);
  EXPECT_EQ(f->size(), UINT32_MAX);
  f->seek(4000000000u);
  EXPECT_EQ(f->tell(), 4000000000u);
  char byte = 1;
  EXPECT_EQ(f->read(&byte, 1), 1u);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(f->tell(), 4000000001u);
  EXPECT_EQ(f->available(), UINT32_MAX - 4000000001u);
}

TEST_F(FileStreamTest, AClosedStreamIsAnEmptyStreamAtItsEnd) {
  dir.write("c", "abc");
  Any v = open("c", "r+");
  FileStream* f = fs(v);
  ASSERT_NE(f->handle, nullptr);
  f->close();
  f->close();  // the file is closed once (the fixture counts the record)
  char buffer[4];
  EXPECT_EQ(f->read(buffer, 4), 0u);
  EXPECT_EQ(f->write("x", 1), 0u);
  EXPECT_TRUE(f->eos());
  EXPECT_EQ(f->tell(), 0u);
  EXPECT_EQ(f->size(), 0u);
  EXPECT_EQ(f->available(), 0u);
  f->seek(2);
  f->flush();
  EXPECT_EQ(string_length(f->get_s_all()), 0u);
  EXPECT_EQ(string_length(f->get_s(3)), 0u);
  EXPECT_FALSE(has_pending_exception());
  EXPECT_EQ(dir.read("c"), "abc");

  // Opening again closes the first file and takes the second.
  dir.write("d", "de");
  f->open(make_string_cstr(dir.file("c").c_str()), make_string_cstr("r"));
  f->open(make_string_cstr(dir.file("d").c_str()), make_string_cstr("r"));
  EXPECT_EQ(read(f, 10), "de");
}

TEST_F(FileStreamTest, DroppingAnOpenStreamClosesAndFlushesIt) {
  {
    Any v = open("dropped", "w");
    EXPECT_EQ(write(fs(v), "unflushed"), 9u);
  }
  EXPECT_EQ(dir.read("dropped"), "unflushed");
}

TEST_F(FileStreamTest, TextReadersWorkOverFiles) {
  dir.write("t", "a\xC3\xA9z");
  Any v = open("t", "r");
  FileStream* f = fs(v);
  Any first = f->get_s(2);
  EXPECT_EQ(std::string(string_chars(first), string_length(first)), "a\xC3\xA9");
  Any rest = f->get_s_all();
  EXPECT_EQ(std::string(string_chars(rest), string_length(rest)), "z");
}

TEST_F(FileStreamTest, PathsThatCannotReachTheSystemAreRefused) {
  // A zero byte would cut the path short: "a" must not be created.
  std::string with_zero = dir.file("a") + std::string(1, '\0') + "b";
  Any v = new_file_stream(make_string(with_zero.data(), static_cast<uint32_t>(with_zero.size())),
                          make_string_cstr("w"));
  EXPECT_EQ(fs(v)->handle, nullptr);
  EXPECT_STREQ(pending_error_code(), "KRE1032");
  take_pending_exception();
  EXPECT_FALSE(std::filesystem::exists(dir.file("a")));

  struct Case {
    Any path, mode;
  };
  const Case bad[] = {
      {make_int(3), make_string_cstr("r")},
      {make_string_cstr(dir.file("x").c_str()), k_null},
  };
  for (const Case& c : bad) {
    Any s = new_file_stream(c.path, c.mode);
    EXPECT_EQ(fs(s)->handle, nullptr);
    EXPECT_STREQ(pending_error_code(), "KRE1004");
    take_pending_exception();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("x")));

  // A mode too long for the buffer opens nothing and raises nothing.
  dir.write("m", "m");
  Any m = new_file_stream(make_string_cstr(dir.file("m").c_str()),
                          make_string_cstr(std::string(255, 'r').c_str()));
  EXPECT_EQ(fs(m)->handle, nullptr);
  EXPECT_FALSE(has_pending_exception());
}

TEST_F(FileStreamTest, OpenFileReportsAFileThatCannotBeOpened) {
  dir.write("here", "x");
  Any found = open_file(make_string_cstr(dir.file("here").c_str()), make_string_cstr("r"));
  ASSERT_FALSE(found.is_null_like());
  EXPECT_NE(fs(found)->handle, nullptr);
  EXPECT_FALSE(has_pending_exception());

  Any missing = make_string_cstr(dir.file("missing").c_str());
  EXPECT_TRUE(open_file(missing, make_string_cstr("r")).is_null());
  EXPECT_STREQ(pending_error_code(), "KRE1032");
  Any first = pending_exception();
  Any message = exception_message(to_exception(first));
  EXPECT_NE(std::string(string_chars(message), string_length(message)).find(dir.file("missing")),
            std::string::npos) << std::string(string_chars(message), string_length(message));

  // A second failure keeps the first exception.
  EXPECT_TRUE(open_file(make_string_cstr(dir.file("other").c_str()), make_string_cstr("r")).is_null());
  EXPECT_EQ(pending_exception().bits, first.bits);
  take_pending_exception();
}

}  // namespace
}  // namespace kelo

namespace kelo {
namespace {

// With the default libraries no file opens and standard output discards.
using DefaultLibraries = test::EngineTest;

TEST_F(DefaultLibraries, NoFileOpensAndStandardOutputDiscards) {
  test::TempDir dir;
  dir.write("there", "x");
  Any f = new_file_stream(make_string_cstr(dir.file("there").c_str()), make_string_cstr("r"));
  EXPECT_EQ(static_cast<FileStream*>(to_stream(f))->handle, nullptr);
  EXPECT_TRUE(to_stream(f)->eos());
  EXPECT_TRUE(open_file(make_string_cstr(dir.file("there").c_str()), make_string_cstr("r")).is_null());
  EXPECT_STREQ(pending_error_code(), "KRE1032");
  take_pending_exception();
  EXPECT_EQ(to_stream(engine().std_out)->write("lost", 4), 0u);
  EXPECT_FALSE(has_pending_exception());
}

}  // namespace
}  // namespace kelo

// The platform libraries' defaults: aligned blocks through an allocator's
// own malloc and free, stepping and ordering character codes, UTF-8 lead
// bytes, grouping bytes into characters, and the harmless default objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelo/lib/platform.h"

namespace kelo {
namespace {

// ---------------------------------------------------------------------------
// AllocatorLib
// ---------------------------------------------------------------------------

// Answers blocks at a chosen offset into a 64-aligned arena and records what
// it was asked, so the placement of aligned blocks can be checked exactly.
class ArenaAllocator : public AllocatorLib {
 public:
  void* malloc(uint32_t size) override {
    asked.push_back(size);
    return fail ? nullptr : arena + offset;
  }
  void free(void* block, uint32_t size) override {
    freed_block = block;
    freed_size = size;
  }

  alignas(64) unsigned char arena[1024] = {};
  size_t offset = 0;
  bool fail = false;
  std::vector<uint32_t> asked;
  void* freed_block = nullptr;
  uint32_t freed_size = 0;
};

TEST(PlatformAllocator, AlignedBlocksComeFromTheOwnMallocAndFree) {
  struct Case {
    uint32_t size, alignment;
    size_t raw_offset;
    uint32_t asked;          // what malloc is asked for
    size_t answer_offset;    // where the aligned block starts
  };
  // Raw offsets are multiples of 8, as every C runtime answers.
  const Case cases[] = {
      {100, 2, 0, 108, 8},    // alignment raised to one pointer; raw + a
      {100, 8, 8, 108, 16},   // aligned raw: raw + a, never raw
      {50, 64, 0, 114, 64},   // aligned raw, larger alignment
      {50, 64, 8, 114, 64},   // rounded up
      {50, 64, 56, 114, 64},  // the raw pointer fills the gap exactly
      {10, 16, 24, 26, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.alignment) + " at " + std::to_string(c.raw_offset));
    ArenaAllocator lib;
    lib.offset = c.raw_offset;
    void* p = lib.malloc_align(c.size, c.alignment);
    ASSERT_EQ(lib.asked, std::vector<uint32_t>{c.asked});
    EXPECT_EQ(static_cast<unsigned char*>(p) - lib.arena, static_cast<ptrdiff_t>(c.answer_offset));
    void* stored;
    std::memcpy(&stored, static_cast<unsigned char*>(p) - sizeof(void*), sizeof(void*));
    EXPECT_EQ(stored, lib.arena + c.raw_offset);

    lib.free_align(p, c.size, c.alignment);
    EXPECT_EQ(lib.freed_block, lib.arena + c.raw_offset);
    EXPECT_EQ(lib.freed_size, c.asked);
  }
}

TEST(PlatformAllocator, NullIsPassedThrough) {
  ArenaAllocator lib;
  lib.fail = true;
  EXPECT_EQ(lib.malloc_align(100, 16), nullptr);
  lib.free_align(nullptr, 100, 16);
  EXPECT_EQ(lib.freed_block, nullptr);
  EXPECT_EQ(lib.freed_size, 0u);
}

TEST(PlatformAllocator, DefaultServesRealMemory) {
  AllocatorLib* lib = default_allocator_lib();
  auto* p = static_cast<unsigned char*>(lib->malloc_align(3000, 1024));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 1024, 0u);
  std::memset(p, 1, 3000);
  lib->free_align(p, 3000, 1024);
  void* q = lib->malloc(40);
  ASSERT_NE(q, nullptr);
  lib->free(q, 40);
  lib->out_of_memory();
}

// ---------------------------------------------------------------------------
// ChCodeLib
// ---------------------------------------------------------------------------

using Bytes = std::vector<uint8_t>;

TEST(PlatformChCode, IncrementCarriesIntoALeadingByte) {
  struct Case {
    Bytes code;
    int32_t cap;
    Bytes expected;
  };
  const Case cases[] = {
      {{0x41}, 8, {0x42}},
      {{0xFF}, 8, {0x01, 0x00}},
      {{0x12, 0xFF}, 8, {0x13, 0x00}},
      {{0xFF, 0xFF}, 8, {0x01, 0x00, 0x00}},
      {{0xC3, 0xBF}, 8, {0xC3, 0xC0}},
      {{0xFF}, 1, {0x01}},  // only as much as the capacity holds
      {{0x12, 0xFF}, 0, {}},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8, {0x01, 0, 0, 0, 0, 0, 0}},
      {{1, 2, 3, 4, 5, 6, 0xFF}, 8, {1, 2, 3, 4, 5, 6, 0xFF}},  // 7 bytes: unchanged
      {{1, 2, 3, 4, 5, 6, 0xFF}, 3, {1, 2, 3}},
      {{}, 8, {0x01}},
  };
  ChCodeLib lib;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.code));
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    int32_t n = lib.ch_inc(c.code.data(), static_cast<int32_t>(c.code.size()), out, c.cap);
    EXPECT_EQ(Bytes(out, out + n), c.expected);
    if (n < 8) {
      EXPECT_EQ(out[n], 0xEE) << "wrote past the result";
    }
  }
}

TEST(PlatformChCode, ShorterCodesOrderFirstThenUnsignedBytes) {
  struct Case {
    std::string a, b;
    int32_t expected;
  };
  const Case cases[] = {
      {"b", "aa", -1}, {"aa", "b", 1},          {"ab", "ac", -1}, {"ac", "ab", 1},
      {"\xFF", "\x01", 1}, {"abc", "abc", 0}, {"", "", 0},      {"", "a", -1},
  };
  ChCodeLib lib;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(lib.ch_cmp(reinterpret_cast<const uint8_t*>(c.a.data()),
                         static_cast<int32_t>(c.a.size()),
                         reinterpret_cast<const uint8_t*>(c.b.data()),
                         static_cast<int32_t>(c.b.size())),
              c.expected);
  }
}

TEST(PlatformChCode, Utf8LengthsComeFromTheLeadByteAlone) {
  const std::pair<uint8_t, int32_t> cases[] = {
      {0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xC3, 2},
      {0xDF, 2}, {0xE0, 3}, {0xE3, 3}, {0xEF, 3}, {0xF0, 4}, {0xF8, 4}, {0xFF, 4},
  };
  UTF8ChCodeLib utf8;
  ChCodeLib plain;
  for (auto [lead, len] : cases) {
    SCOPED_TRACE(static_cast<int>(lead));
    EXPECT_EQ(utf8.ch_len(lead), len);
    EXPECT_EQ(utf8.ch_len_of(&lead), len) << "ch_len_of asks the overridden ch_len";
    EXPECT_EQ(plain.ch_len(lead), 1);
  }
  EXPECT_EQ(default_ch_code_lib()->ch_len(0xE3), 3) << "the default is UTF-8";
}

// Lengths chosen by the test: a lead byte 'L' asks for 12 bytes, 'N' says
// "read 2, then ask again", and ch_len_of then answers the second byte's
// digit.
class ScriptedChCode : public ChCodeLib {
 public:
  int32_t ch_len(uint8_t lead) override {
    if (lead == 'L') return 12;
    if (lead == 'N') return -2;
    return 1;
  }
  int32_t ch_len_of(const uint8_t* bytes) override { return bytes[1] - '0'; }
};

int32_t group(ChCodeLib* lib, const std::string& input, std::string* got) {
  size_t pos = 0;
  uint8_t buffer[9];
  int32_t n = group_character(lib, buffer, [&]() -> int {
    return pos < input.size() ? static_cast<uint8_t>(input[pos++]) : -1;
  });
  *got = std::string(reinterpret_cast<char*>(buffer), n);
  return n;
}

TEST(PlatformChCode, GroupingReadsAtMostNineBytes) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"abc", "a"},
      {"L0123456789ABC", "L01234567"},  // a 12-byte character is cut after 9
      {"N4xyzw", "N4xy"},               // 2 bytes read, then 4 in all
      {"L01", "L01"},                   // the input ends first
  };
  ScriptedChCode lib;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string got;
    group(&lib, c.input, &got);
    EXPECT_EQ(got, c.expected);
  }
  std::string got;
  group(default_ch_code_lib(), "\xC3\xA9t", &got);
  EXPECT_EQ(got, "\xC3\xA9");
}

// ---------------------------------------------------------------------------
// The harmless defaults
// ---------------------------------------------------------------------------

TEST(PlatformDefaults, NoFilesSilentStreamsAndThreadsRunInPlace) {
  FilesystemLib* fs = default_filesystem_lib();
  EXPECT_FALSE(fs->is_directory("."));
  EXPECT_EQ(fs->open("anything", "rb"), nullptr);
  EXPECT_TRUE(fs->eos(nullptr));
  EXPECT_EQ(fs->read(nullptr, nullptr, 10), 0u);
  EXPECT_EQ(fs->entries_open("."), nullptr);
  EXPECT_EQ(fs->entries_next(nullptr), nullptr);

  StdStreamLib* streams = default_std_stream_lib();
  EXPECT_EQ(streams->write_stdout(streams->new_stdout(), "hello", 5), 0u);
  char buffer[4];
  EXPECT_EQ(streams->read_stdin(streams->new_stdin(), buffer, 4), 0u);

  ThreadLib* threads = default_thread_lib();
  int calls = 0;
  auto fn = [](void* arg) -> void* {
    ++*static_cast<int*>(arg);
    return arg;
  };
  EXPECT_EQ(threads->start_thread(threads->new_thread(), fn, &calls), &calls);
  EXPECT_EQ(calls, 1) << "ran at once in the calling thread";
  Handle m = threads->new_mutex();
  threads->lock_mutex(m);
  threads->unlock_mutex(m);
  threads->delete_mutex(m);
  threads->yield();
}

}  // namespace
}  // namespace kelo

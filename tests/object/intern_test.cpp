// The string hash and the intern table.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kelo/object/class.h"
#include "kelo/object/error.h"
#include "kelo/object/intern.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "tests/object/engine_fixture.h"

namespace kelo {
namespace {

// Standard MurmurHash2 with bytes read unsigned, to show where the table's
// hash departs from it.
uint32_t standard_murmur2(const uint8_t* s, uint32_t n, uint32_t seed) {
  // MurmurHash2's fixed multiplier. The seed is a parameter because the comparisons below pass
  // 0xdeadbeef.
  const uint32_t m = 0x5bd1e995u;
  uint32_t h = seed ^ n;
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // The top byte is cast before the shift because a uint8_t promotes to int, and 0x80 << 24
    // would not fit in a signed 32-bit value.
    uint32_t k = s[i] | s[i + 1] << 8 | s[i + 2] << 16 | static_cast<uint32_t>(s[i + 3]) << 24;
    k *= m;
    k ^= k >> 24;
    k *= m;
    h = h * m ^ k;
  }
  // The 0 to 3 leftover bytes are folded in from the highest down. The cases fall through so that
  // a tail of any size is multiplied once, in case 1; an empty tail skips the switch.
  switch (n - i) {
    case 3: h ^= s[i + 2] << 16; [[fallthrough]];
    case 2: h ^= s[i + 1] << 8; [[fallthrough]];
    case 1: h = (h ^ s[i]) * m;
  }
  h ^= h >> 13;
  h *= m;
  return h ^ (h >> 15);
}

// These stop the build if the compile-time hash changes. The third text has only bytes of 0x80 and
// above, so it also pins the sign-extended reading.
static_assert(string_hash_const("abc", 3) == 0xFBB7B030u);
static_assert(string_hash_const("", 0) == 0x5C8EFDB6u);
static_assert(string_hash_const("\xE3\x81\x82", 3) == 0xA6F968F0u);

TEST(InternHash, KnownValues) {
  struct Case {
    const char* bytes;
    uint32_t length;
    uint32_t hash;
  } cases[] = {
      {"abc", 3, 0xFBB7B030u},
      {"", 0, 0x5C8EFDB6u},
      {"\xE3\x81\x82", 3, 0xA6F968F0u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(string_hash(c.bytes, c.length), c.hash) << c.bytes;
    EXPECT_EQ(string_hash_const(c.bytes, c.length), c.hash) << c.bytes;
  }
  // Read unsigned, the same three bytes give 0x0E3C91CC instead of 0xA6F968F0, so a table hash
  // changed to unsigned reads would fail the cases above.
  EXPECT_EQ(standard_murmur2(reinterpret_cast<const uint8_t*>("\xE3\x81\x82"), 3, 0xdeadbeefu),
            0x0E3C91CCu);
}

// ASCII text hashes as standard MurmurHash2; bytes of 0x80 and above, in a
// whole group or in the tail, change the result.  The build-time hash must
// agree with the run-time one for every length and byte.
TEST(InternHash, SignExtensionAndBuildTimeAgreement) {
  const char ascii[] = "the quick brown fox";
  // sizeof counts the terminator, so n runs from 0 to 19, the full text. That covers the empty
  // input and every tail size from 0 to 3.
  for (uint32_t n = 0; n < sizeof ascii; ++n)
    EXPECT_EQ(string_hash(ascii, n),
              standard_murmur2(reinterpret_cast<const uint8_t*>(ascii), n, 0xdeadbeefu));

  char bytes[16];
  // The first byte is 0x83, so every prefix holds at least one byte with the high bit set. Later
  // ones wrap into ASCII, as i = 4 gives 0x83 + 148 = 279, stored as 0x17.
  for (uint32_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<char>(0x83 + 37 * i);
  // Length 0 is left out: with no byte to sign-extend, both hashes agree and the inequality would
  // fail.
  for (uint32_t n = 1; n <= sizeof bytes; ++n) {
    EXPECT_EQ(string_hash(bytes, n), string_hash_const(bytes, n)) << n;
    EXPECT_NE(string_hash(bytes, n),
              standard_murmur2(reinterpret_cast<const uint8_t*>(bytes), n, 0xdeadbeefu))
        << n;
  }
}

class InternTest : public test::EngineTest {
 protected:
  // Start-up interns the predefined names and the names the built-in
  // classes are defined under; the tests count from there.
  void SetUp() override {
    // The base set-up must come first, since table() reads the engine's intern table.
    test::EngineTest::SetUp();
    startup_ = table().entry_count();
  }
  InternTable& table() { return *engine().intern; }
  uint32_t startup_ = 0;
  const char* intern(const char* bytes, uint32_t n, bool is_static = false) {
    // The table takes the hash from its caller and this helper supplies the real one. Tests that
    // force a collision call table().intern directly.
    return table().intern(bytes, n, string_hash(bytes, n), is_static);
  }
  const char* intern(const std::string& s) {
    // The text goes in as non-static, so the table must copy it: a temporary string is gone once
    // the call ends.
    return intern(s.data(), static_cast<uint32_t>(s.size()));
  }
  uint32_t id_of(const char* chars) {
    return table().id_of(chars, static_cast<uint32_t>(std::strlen(chars)));
  }
};

TEST_F(InternTest, PredefinedNamesHoldTheirIds) {
  EXPECT_GE(startup_, 99u);
  // Ids start at 1 while the name array starts at 0, hence id - 1. The std::string copy has its
  // own address, so a match has to come from the characters.
  for (uint32_t id = 1; id <= PREDEFINED_COUNT; ++id) {
    std::string copy = k_predefined_names[id - 1];
    EXPECT_EQ(intern(copy), table().entry(id)->chars()) << copy;
    EXPECT_EQ(id_of(table().entry(id)->chars()), id) << copy;
  }
  // An unchanged count shows that each name was found and none was added a second time.
  EXPECT_EQ(table().entry_count(), startup_);
  EXPECT_STREQ(table().entry(ID_KEYWORD_END)->chars(), "keyword_end");
  EXPECT_STREQ(table().entry(ID_TRUE)->chars(), "true");
  EXPECT_STREQ(table().entry(ID_BLOCK_FIRST)->chars(), "block_first");
  EXPECT_STREQ(table().entry(ID_UNKNOWN)->chars(), "UNKNOWN");

  std::string init = "initialize";
  EXPECT_EQ(intern(init), table().entry(ID_INITIALIZE)->chars());
  Any v = string_from_id(ID_INITIALIZE);
  // The type word holds the length above the low 6 tag bits; "initialize" has 10 bytes, so its
  // length part is 10 << 6 = 640.
  EXPECT_EQ(v.type, (10u << 6) | TAG_INTERNED_STRING);
  EXPECT_EQ(v.chars, table().entry(ID_INITIALIZE)->chars());

  Any short_name = string_from_id(ID_IF);
  EXPECT_EQ(short_name.type, (2u << 6) | TAG_SMALL_STRING);
  EXPECT_EQ(short_name.bits, 0x6669u);  // "if", first byte lowest

  EXPECT_TRUE(Any::raw_eq(KELO_NAME("initialize"), v));
  EXPECT_TRUE(Any::raw_eq(intern_cstr("keyword_end"), string_from_id(ID_KEYWORD_END)));
  EXPECT_TRUE(Any::raw_eq(intern_literal("p", 1), string_from_id(ID_P)));
}

// Which copy an entry keeps: the first caller's text decides.
TEST_F(InternTest, EntryKinds) {
  char buffer[] = "abcdefghij";
  // The buffer lives on the stack and is not marked static, so the entry has to own a copy.
  const char* first = intern(buffer, 10);
  EXPECT_NE(first, buffer);
  static const char literal[] = "abcdefghij";
  EXPECT_EQ(intern(literal, 10, true), first);
  EXPECT_EQ(table().entry(id_of(first))->kind, 0);

  static const char kept[] = "static literal";
  // A kind 1 entry points at the caller's own characters, so text passed as static must outlive
  // the table.
  EXPECT_EQ(intern(kept, 14, true), kept);
  std::string other = kept;
  EXPECT_EQ(intern(other), kept);
  EXPECT_EQ(table().entry(id_of(kept))->kind, 1);

  // A short static literal is copied like any other text.
  static const char short_literal[] = "seven77";
  const char* seven = intern(short_literal, 7, true);
  EXPECT_NE(seven, short_literal);
  EXPECT_STREQ(seven, "seven77");

  // 47 and 48 bytes sit on either side of the switch from kind 0 to kind 2. The different letters
  // keep the two texts unrelated.
  std::string long47(47, 'x'), long48(48, 'y');
  const char* c47 = intern(long47);
  const char* c48 = intern(long48);
  EXPECT_EQ(table().entry(id_of(c47))->kind, 0);
  EXPECT_EQ(table().entry(id_of(c48))->kind, 2);
  EXPECT_EQ(std::string(c48), long48);
  EXPECT_EQ(c48[48], '\0');
  EXPECT_EQ(intern(std::string(48, 'y')), c48);
}

TEST_F(InternTest, ShortTextsStayOutOfTheTable) {
  // Three bytes fit inside the value itself, so no entry is made; four bytes are the first length
  // that needs one.
  Any three = make_interned_string("xyz", 3, string_hash("xyz", 3), false);
  EXPECT_EQ(three.type, (3u << 6) | TAG_SMALL_STRING);
  EXPECT_EQ(table().entry_count(), startup_);
  Any four = make_interned_string("wxyz", 4, string_hash("wxyz", 4), false);
  EXPECT_EQ(four.type, (4u << 6) | TAG_INTERNED_STRING);
  EXPECT_EQ(table().entry_count(), startup_ + 1);
  EXPECT_EQ(four.chars, intern("wxyz", 4));
}

TEST_F(InternTest, EmptyTextHasAnEntry) {
  const char* empty = intern("", 0);
  EXPECT_EQ(table().entry_count(), startup_ + 1);
  EXPECT_EQ(table().entry(startup_ + 1)->length, 0);
  EXPECT_EQ(empty[0], '\0');
  // A different address with length 0 must still find the one empty entry.
  char other[1] = {0};
  EXPECT_EQ(intern(other, 0), empty);
  EXPECT_EQ(table().entry_count(), startup_ + 1);
}

// Chains list their entries newest first, before and after a rehash; the
// hash is passed in, so one value puts two texts in the same chain.
TEST_F(InternTest, ChainsAreNewestFirstAndSurviveRehash) {
  const uint32_t h = 0x12345678u;
  const char* a = table().intern("first text", 10, h, false);
  const char* b = table().intern("second text", 11, h, false);
  const uint32_t ida = startup_ + 1, idb = startup_ + 2;  // ids follow insertion order
  EXPECT_EQ(table().entry(ida)->chars(), a);
  EXPECT_EQ(table().entry(idb)->chars(), b);
  EXPECT_EQ(table().entry(idb)->next, ida);

  std::vector<std::string> names;
  std::vector<const char*> stored;
  const uint32_t buckets = table().bucket_count();
  // Filling stops when entries equal buckets, which must not yet trigger a rehash. One more text
  // does, and the count becomes 2n + 1: 127 buckets would become 255.
  for (int i = 0; table().entry_count() < buckets; ++i) {
    names.push_back("name" + std::to_string(i));
    stored.push_back(intern(names.back()));
  }
  EXPECT_EQ(table().bucket_count(), buckets);
  intern(std::string("one past the buckets"));
  EXPECT_EQ(table().entry_count(), buckets + 1);
  EXPECT_EQ(table().bucket_count(), 2 * buckets + 1);

  // Rebuilding a chain in the wrong order would reverse this link and make the older entry point
  // to the newer.
  EXPECT_EQ(table().entry(idb)->next, ida);
  // The made-up hash must be passed again; the helper would compute the real one, miss this chain
  // and add a second entry.
  EXPECT_EQ(table().intern("second text", 11, h, false), b);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(intern(names[i]), stored[i]);
  for (uint32_t id = 1; id <= PREDEFINED_COUNT; ++id)
    EXPECT_EQ(intern(std::string(k_predefined_names[id - 1])), table().entry(id)->chars());
  EXPECT_EQ(table().entry_count(), buckets + 1);
}

// The same storage passed with a shorter length is a prefix, not the stored
// text, even when its hash matches.
TEST_F(InternTest, PointerShortcutRequiresEqualLength) {
  static const char text[] = "prefix and more";
  const uint32_t h = 0x0BADF00Du;
  EXPECT_EQ(table().intern(text, 15, h, true), text);
  // Address and hash both match the stored text, so only the length, 6 against 15, tells them
  // apart. The prefix needs its own copy because text[6] is a space, not a terminator.
  const char* prefix = table().intern(text, 6, h, false);
  EXPECT_NE(prefix, text);
  EXPECT_STREQ(prefix, "prefix");
  EXPECT_EQ(table().entry_count(), startup_ + 2);
}

TEST_F(InternTest, OverlongTextAnswersErrorText) {
  // 65536 is one byte over the longest accepted text. The value that comes back has length 7, that
  // of "<error>".
  std::string huge(65536, 'q');
  Any v = make_interned_string(huge.data(), 65536, string_hash(huge.data(), 65536), false);
  EXPECT_EQ(v.type, (7u << 6) | TAG_INTERNED_STRING);
  EXPECT_STREQ(v.chars, "<error>");
  // Raising the error may intern names of its own, but never the text.
  for (uint32_t id = 100; id <= table().entry_count(); ++id)
    EXPECT_NE(table().entry(id)->chars()[0], 'q');
  ASSERT_TRUE(has_pending_exception());
  EXPECT_STREQ(pending_error_code(), "KRE1020");
  EXPECT_EQ(value_class(pending_exception()), builtin_class(&reg::RuntimeError));
  // Taking the exception clears it, so the last check of this test sees only what the 65535-byte
  // text raises.
  take_pending_exception();

  // 65535 bytes is still accepted.
  EXPECT_EQ(std::string(intern(huge.data(), 65535)), std::string(65535, 'q'));
  EXPECT_FALSE(has_pending_exception());
}

TEST_F(InternTest, FullTableAnswersErrorTextAndKeepsItsEntries) {
  std::vector<std::string> names;
  std::vector<const char*> stored;
  char buffer[16];
  // Each new name adds one entry, which is what ends the loop. Five digits keep the names distinct
  // up to the limit and let them fit the buffer.
  for (uint32_t i = 0; table().entry_count() < INTERN_MAX_ENTRIES; ++i) {
    std::snprintf(buffer, sizeof buffer, "n%05u", i);
    names.emplace_back(buffer);
    stored.push_back(intern(names.back()));
  }
  EXPECT_FALSE(has_pending_exception());
  EXPECT_EQ(table().entry(65535)->chars(), stored.back());

  // A full table returns the shared error text, which is not an entry, so the count stays at its
  // maximum.
  EXPECT_EQ(intern(std::string("one too many")), k_intern_error_text);
  EXPECT_EQ(table().entry_count(), INTERN_MAX_ENTRIES);
  ASSERT_TRUE(has_pending_exception());
  EXPECT_STREQ(pending_error_code(), "KRE1020");
  EXPECT_EQ(value_class(pending_exception()), builtin_class(&reg::RuntimeError));
  take_pending_exception();

  // Texts already stored are still found, across every chunk.
  for (size_t i = 0; i < names.size(); i += 997) {
    EXPECT_EQ(intern(names[i]), stored[i]);
    EXPECT_EQ(names[i], stored[i]);
  }
  EXPECT_EQ(intern(std::string("initialize")), table().entry(ID_INITIALIZE)->chars());
  EXPECT_FALSE(has_pending_exception());
}

TEST_F(InternTest, InternedFormsOfValues) {
  static const char literal[] = "constant text";
  Any constant = make_literal_string(literal, 13);
  ASSERT_EQ(constant.tag(), TAG_CONST_STRING);
  Any interned = intern_value(constant);
  EXPECT_EQ(interned.type, (13u << 6) | TAG_INTERNED_STRING);
  // The 13 bytes are copied although they are a literal, unlike text passed to the table as
  // static.
  EXPECT_NE(interned.chars, literal);  // a constant string is copied, never kept
  EXPECT_STREQ(interned.chars, literal);
  EXPECT_TRUE(Any::raw_eq(to_interned(constant), interned));

  Any heap = make_string("heap text", 9);
  ASSERT_EQ(heap.tag(), TAG_STRING);
  Any from_heap = to_interned(heap);
  EXPECT_EQ(from_heap.type, (9u << 6) | TAG_INTERNED_STRING);
  EXPECT_EQ(from_heap.chars, intern("heap text", 9));

  Any small = make_small_string("ab", 2);
  // Small strings and strings already interned come back unchanged, and to_interned also passes
  // through values that are not strings, such as -5 and null.
  EXPECT_TRUE(Any::raw_eq(intern_value(small), small));
  EXPECT_TRUE(Any::raw_eq(intern_value(interned), interned));
  EXPECT_TRUE(Any::raw_eq(to_interned(make_int(-5)), make_int(-5)));
  EXPECT_TRUE(to_interned(k_null).is_null());
}

}  // namespace
}  // namespace kelo

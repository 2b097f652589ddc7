// String values: forms, concatenation, characters, comparison and the
// conversions to numbers.
#include <cstring>
#include <string>

#include "kelo/object/intern.h"
#include "kelo/object/string.h"
#include "tests/object/engine_fixture.h"

namespace kelo {
namespace {

// Checks how a string value gets its storage form, and that joining, counting, comparing and
// converting work the same whatever the form. Most tests walk a table of inputs with the expected
// result beside each, building values through str and reading them back through text_of. Lengths
// are byte counts, while characters are counted by the engine's character code, which one test
// replaces for a while and then puts back. Tests that look at raw type words, pointers or
// reference counts pin down the layout that other code relies on.
class StringTest : public test::EngineTest {};

// The length comes from strlen, so the text ends at its first zero byte. A string with an embedded
// zero has to go through make_string with an explicit length.
Any str(const char* s) { return make_string(s, static_cast<uint32_t>(std::strlen(s))); }
std::string text_of(const Any& v) { return std::string(string_chars(v), string_length(v)); }

const char k_smile[] = "\xF0\x9F\x98\x80";  // one 4-byte UTF-8 character

using StringForms = StringTest;

// Up to 3 bytes fit inside the value itself. Longer text goes to the heap, unless the whole of it
// is one character: the 4 bytes of k_smile are interned, while the same bytes followed by '!' make
// a 5-byte heap string.
TEST_F(StringForms, MakeStringPicksTheForm) {
  struct Case {
    const char* bytes;
    uint32_t tag;
  } cases[] = {
      {"", TAG_SMALL_STRING},       {"abc", TAG_SMALL_STRING},
      {"\xC3\xA9", TAG_SMALL_STRING}, {"abcd", TAG_STRING},
      {k_smile, TAG_INTERNED_STRING}, {"\xF0\x9F\x98\x80!", TAG_STRING},
  };
  for (const Case& c : cases) {
    uint32_t n = static_cast<uint32_t>(std::strlen(c.bytes));
    Any v = make_string(c.bytes, n);
    EXPECT_EQ(v.tag(), c.tag) << c.bytes;
    EXPECT_EQ(string_length(v), n) << c.bytes;
    EXPECT_EQ(text_of(v), c.bytes);
    EXPECT_EQ(string_chars(v)[n], '\0') << c.bytes;
    // Outside the heap form the type word carries the byte length above the 6 tag bits, so "abc"
    // has 3 << 6 = 192 combined with its tag.
    if (c.tag != TAG_STRING) {
      EXPECT_EQ(v.type, (n << 6) | c.tag) << c.bytes;
    }
  }
  Any small = make_small_string("ab", 2);
  // The first character sits in the lowest byte: 'a' is 0x61 and 'b' is 0x62, which gives 0x6261.
  // The zero bytes above them serve as the terminator.
  EXPECT_EQ(small.bits, 0x6261u);
  EXPECT_TRUE(Any::raw_eq(make_string_cstr(""), k_empty_string));

  // A single character is the table's stored copy, not a new object.
  Any one = make_string(k_smile, 4);
  EXPECT_EQ(one.chars, engine().intern->intern(k_smile, 4, string_hash(k_smile, 4), false));
}

TEST_F(StringForms, HeapStringsCopyAndGiveBackTheirCharacters) {
  // Taken before the inner scope, so that the last check sees whether v and its copy released all
  // they had allocated.
  uint32_t before = engine_memory().bytes_in_use;
  char buffer[] = "a heap string";
  {
    Any v = make_string_cstr(buffer);
    ASSERT_EQ(v.tag(), TAG_STRING);
    EXPECT_NE(string_chars(v), buffer);
    // Changing the source after the value is made shows that the characters were copied, not
    // referenced.
    buffer[0] = 'X';
    EXPECT_EQ(text_of(v), "a heap string");
    Any copy = v;
    EXPECT_EQ(v.object->count, 2u);
  }
  EXPECT_EQ(engine_memory().bytes_in_use, before);
}

TEST_F(StringForms, LiteralStringsKeepThePointer) {
  // Static because the value keeps this very pointer: the characters must outlive every value made
  // from them, and no count protects them.
  static const char key[] = "KRE1024";
  Any v = new_literal_string_cstr(key);
  EXPECT_EQ(v.type, (7u << 6) | TAG_CONST_STRING);
  EXPECT_EQ(v.chars, key);
  EXPECT_FALSE(v.is_counted());

  // Short text and single characters still take their compact forms here, so equal literals and
  // ordinary strings stay raw-equal.
  EXPECT_EQ(make_literal_string("ab", 2).type, (2u << 6) | TAG_SMALL_STRING);
  Any one = make_literal_string(k_smile, 4);
  EXPECT_EQ(one.type, (4u << 6) | TAG_INTERNED_STRING);
  EXPECT_TRUE(Any::raw_eq(one, make_string(k_smile, 4)));
}

// The form follows the joined length, not the forms of the operands: "a" and "bc" still fit in 3
// bytes. A single character is interned when one side is empty, but two halves of a character
// joined together stay a heap string.
TEST_F(StringTest, Concatenation) {
  struct Case {
    const char* a;
    const char* b;
    uint32_t tag;
  } cases[] = {
      {"ab", "cd", TAG_STRING},          {"", "abc", TAG_SMALL_STRING},
      {"a", "", TAG_SMALL_STRING},       {"a", "bc", TAG_SMALL_STRING},
      {"", "", TAG_SMALL_STRING},        {"", "abcd", TAG_STRING},
      {"abcd", "", TAG_STRING},          {"", k_smile, TAG_INTERNED_STRING},
      {"\xF0\x9F", "\x98\x80", TAG_STRING},  // one character, yet never interned
  };
  for (const Case& c : cases) {
    Any v = string_concat(str(c.a), str(c.b));
    std::string expected = std::string(c.a) + c.b;
    EXPECT_EQ(v.tag(), c.tag) << expected;
    EXPECT_EQ(text_of(v), expected);
    EXPECT_EQ(string_chars(v)[expected.size()], '\0');
  }
}

// A character code where byte 1 leads a character whose length is given
// by its second byte; every other byte is a character of its own.
class LengthInSecondByte : public ChCodeLib {
 public:
  // A negative answer says that the lead byte alone does not settle the length, which sends the
  // caller on to ch_len_of.
  int32_t ch_len(uint8_t lead) override { return lead == 1 ? -2 : 1; }
  int32_t ch_len_of(const uint8_t* bytes) override { return bytes[1]; }
};

class StringCharacters : public StringTest {
 protected:
  bool single(const std::string& s) {
    return is_single_character(s.data(), static_cast<uint32_t>(s.size()));
  }
};

// A lead byte must have all its bytes and nothing after them: "\xC3" announces 2 bytes but has 1,
// so it fails. A stray "\x80" counts as a character of its own.
TEST_F(StringCharacters, SingleCharacterTest) {
  struct Case {
    std::string bytes;
    bool single;
  } utf8[] = {
      {"", false},         {"a", true},          {"ab", false},
      {"\xC3\xA9", true},  {"\xC3", false},      {"\xE3\x81\x82", true},
      {"\xE3\x81\x82" "a", false}, {k_smile, true}, {"\x80", true},
  };
  for (const Case& c : utf8) EXPECT_EQ(single(c.bytes), c.single) << c.bytes;

  // The engine holds a bare pointer to this local object, so the saved library has to be back in
  // place before the test returns.
  LengthInSecondByte lib;
  ChCodeLib* saved = engine().ch_code;
  engine().ch_code = &lib;
  // Builds total bytes that announce a character of len bytes; total must be at least 2, since the
  // first two bytes are overwritten.
  auto code = [](uint8_t len, size_t total) {
    std::string s(total, 'z');
    s[0] = 1;
    s[1] = static_cast<char>(len);
    return s;
  };
  EXPECT_TRUE(single(code(3, 3)));
  EXPECT_FALSE(single(code(3, 2)));   // runs out
  EXPECT_FALSE(single(code(3, 4)));   // a byte left over
  EXPECT_TRUE(single(code(8, 8)));
  EXPECT_FALSE(single(code(9, 9)));   // more than 8 bytes
  EXPECT_FALSE(single(code(12, 12)));
  // The bytes 1, 3 and 'z' form one character, then 'a' and 'b' are one each, which makes 3.
  EXPECT_EQ(character_count("\x01\x03zab"), 3);
  engine().ch_code = saved;
}

// The mixed row has 1 + 2 + 3 + 1 = 7 bytes but 4 characters. The function gets no length, so the
// terminating zero is what ends the count.
TEST_F(StringCharacters, CountAndDataSize) {
  struct Case {
    const char* text;
    int32_t count;
  } cases[] = {
      {"", 0}, {"ab", 2}, {"\xC3\xA9", 1}, {"a\xC3\xA9\xE3\x81\x82z", 4}, {k_smile, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(character_count(c.text), c.count) << c.text;

  Any two = str("\xC3\xA9");
  EXPECT_EQ(string_length(two), 2u);
  EXPECT_EQ(character_count(string_chars(two)), 1);
  // Counting stops at an embedded zero byte.
  Any embedded = make_string("a\0bc", 4);
  EXPECT_EQ(string_length(embedded), 4u);
  EXPECT_EQ(character_count(string_chars(embedded)), 1);
}

// Length decides before content, so "z" sorts before "aa". Bytes compare as unsigned, which puts
// 0x80 after 0x7f.
TEST_F(StringTest, CompareOrdersByLengthThenBytes) {
  struct Case {
    const char* a;
    const char* b;
    int32_t sign;
  } cases[] = {
      {"z", "aa", -1}, {"aa", "z", 1},   {"ab", "ac", -1}, {"ac", "ab", 1},
      {"", "", 0},     {"", "a", -1},    {"abc", "abc", 0}, {"a\x80", "a\x7f", 1},
  };
  for (const Case& c : cases) {
    std::string a = c.a, b = c.b;  // distinct storage
    int32_t r = string_compare(a.data(), static_cast<uint32_t>(a.size()), b.data(),
                               static_cast<uint32_t>(b.size()));
    // Reduces the result to -1, 0 or 1, because its size varies with the bytes or lengths that
    // differ.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << a << " vs " << b;
  }
  EXPECT_EQ(string_compare("ab", 2, "ac", 2), -1);  // the byte difference
  // 0xff - 0x01 = 254; with signed bytes this would be -2 and the order would turn round.
  EXPECT_EQ(string_compare("a\xff", 2, "a\x01", 2), 254);

  // The same storage is equal only with the same length.
  const char* s = "abcdef";
  EXPECT_EQ(string_compare(s, 6, s, 6), 0);
  EXPECT_GT(string_compare(s, 6, s, 3), 0);
  EXPECT_LT(string_compare(s, 3, s, 6), 0);

  Any x = intern_cstr("same text"), y = intern_cstr("same text");
  EXPECT_EQ(string_compare(x, y), 0);
  // Both texts have 8 bytes, so the first differing byte decides: 111 - 116 = -5.
  EXPECT_EQ(string_compare(str("heap one"), str("heap two")), 'o' - 't');
}

// Characters after the sign are not checked to be digits; each adds its signed byte value minus
// '0'. So "1a" is 1 * 10 + (97 - 48) = 59 and "\xff" is -1 - 48 = -49. Large values wrap at 32
// bits: 4294967297 is 2^32 + 1 and gives 1.
TEST_F(StringTest, ToInt) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"-12", -12}, {"+7", 7},  {"", 0},       {"-", 0},      {"1a", 59},
      {"0042", 42}, {"\xff", -49}, {"4294967297", 1}, {"-2147483648", INT32_MIN},
  };
  for (const Case& c : cases)
    EXPECT_EQ(string_to_i(c.text, static_cast<uint32_t>(std::strlen(c.text))), c.value) << c.text;
}

// Non-digits count as in ToInt, so "1a" is 59 again. A second point is passed over and the digits
// after it continue the fraction: "1.2.5" reads as 1.25.
TEST_F(StringTest, ToFloat) {
  struct Case {
    const char* text;
    float value;
  } cases[] = {
      {"1.5", 1.5f}, {"-20", -20.0f}, {"", 0.0f},   {"+.25", 0.25f},
      {"1.2.5", 1.25f}, {"3.", 3.0f}, {"1a", 59.0f}, {"0.125", 0.125f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(string_to_f(c.text, static_cast<uint32_t>(std::strlen(c.text))), c.value)
        << c.text;
  EXPECT_EQ(string_to_f("1.5", 3), 1.5f);
}

// An empty string has no code and gives -1. Bytes from 0x80 up all give 255, so the result does
// not tell such characters apart.
TEST_F(StringTest, Ascii) {
  EXPECT_EQ(string_ascii("", 0), -1);
  EXPECT_EQ(string_ascii("A", 1), 65);
  EXPECT_EQ(string_ascii("\x7f", 1), 127);
  EXPECT_EQ(string_ascii("\xE3\x81\x82", 3), 255);
  EXPECT_EQ(string_ascii("\x80", 1), 255);
}

}  // namespace
}  // namespace kelo

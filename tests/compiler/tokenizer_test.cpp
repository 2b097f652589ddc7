// Tokens scanned from source texts: operators, numbers in every form,
// identifiers and keywords, quoted texts, comments, spacing flags, and the
// lexical errors recorded on the source executor.
#include <cstring>
#include <string>

#include "tests/object/engine_fixture.h"

#include "kelo/compiler/tokenizer.h"
#include "kelo/lib/kpeg/executor.h"
#include "kelo/object/array.h"
#include "kelo/object/error.h"
#include "kelo/object/messages.h"
#include "kelo/object/string.h"

namespace kelo {
namespace {

// Turns sources into a readable line of tokens and compares it, with the recorded error codes,
// against tables. TokenizerTest::scan alternates token_text, which looks at the current token
// without using it up, and consume, which steps past it, until the end token appears. Errors are
// collected afterwards from the source executor, where the tokenizer records them as it goes.
// Tests on spacing, rewinding and stray NULs drive the tokenizer directly, and QuotedTest calls
// read_quoted on text that starts just after an opening delimiter.
std::string str(const Any& v) { return std::string(string_chars(v), string_length(v)); }

// Gives the current token as text without consuming it. The styles keep kinds apart: names are
// quoted, keywords start with kw: and floats end in f, so 1 and 1f differ in a table.
std::string token_text(Tokenizer* tk) {
  Any t = tk->peek();
  uint32_t payload = token_payload(t);
  char buf[64];
  switch (token_kind(t)) {
    case TOKEN_OPERATOR: {
      if (payload == 0) return "<end>";
      // Operator characters are ASCII, so even four of them leave the top bit clear; a negative
      // payload is therefore a number and not packed text.
      if (static_cast<int32_t>(payload) < 0) {
        std::snprintf(buf, sizeof buf, "op%d", static_cast<int32_t>(payload));
        return buf;
      }
      std::string s;
      // The characters are packed with the first in the lowest byte, so ">>=" is 0x3D3E3E. A zero
      // byte ends a shorter operator. The test of i comes first because a shift by 32 would be
      // undefined.
      for (int i = 0; i < 4 && (payload >> (8 * i)) & 0xFF; ++i)
        s += static_cast<char>((payload >> (8 * i)) & 0xFF);
      return s;
    }
    case TOKEN_INT:
      // Read as signed, which is why 4294967295 appears as -1 in the tables.
      std::snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(payload));
      return buf;
    case TOKEN_FLOAT: {
      float f;
      // The payload holds the bits of the float, so they are copied rather than converted as a
      // number.
      std::memcpy(&f, &payload, 4);
      // Nine significant digits tell any two single-precision values apart, so rounding
      // differences show up.
      std::snprintf(buf, sizeof buf, "%.9gf", static_cast<double>(f));
      return buf;
    }
    case TOKEN_IDENTIFIER: {
      // An identifier fills two slots, the token and then its name. The count moves on to peek at
      // the name and must be put back, or the next peek would give the name instead of the token.
      ++tk->read_count;
      Any name = tk->peek();
      --tk->read_count;
      return "'" + str(name) + "'";
    }
    case TOKEN_KEYWORD: return std::string("kw:") + keyword_text(static_cast<int32_t>(payload));
  }
  return "?";
}

// Steps past the current token, two slots for an identifier and one for the rest. A plain
// increment after a name would leave the reader on the name's slot.
void consume(Tokenizer* tk) {
  tk->read_count += token_kind(tk->peek()) == TOKEN_IDENTIFIER ? 2 : 1;
}

struct Scan {
  std::string tokens;  // space separated, ending in <end>
  std::string errors;  // the codes of the recorded errors, space separated
};

// The error texts read "src:<line>:<code>:<message>"; only "<line>:<code>"
// or "<code>" is kept, the templates being the catalogue's.
std::string error_codes(Executor* ex, bool with_lines) {
  std::string out;
  Array* list = to_array(ex->errors);
  for (uint32_t i = 0; list && i < array_size(list); ++i) {
    std::string e = str(array_at(list, i));
    // Drops the source name up to the first colon, so the name itself must not contain one. From
    // "src:2:KCE1015:..." this leaves "2:KCE1015:...".
    std::string rest = e.substr(e.find(':') + 1);  // "<line>:<code>:..."
    std::string line = rest.substr(0, rest.find(':'));
    // A code is seven characters long, "KCE" and four digits.
    std::string code = rest.substr(rest.find(':') + 1, 7);
    if (!out.empty()) out += ' ';
    out += with_lines ? line + ":" + code : code;
  }
  return out;
}

// Fixture that gives the tests scan. It is public because check_table, a free function, calls it
// through a member pointer.
class TokenizerTest : public test::EngineTest {
 protected:
  void SetUp() override {
    test::EngineTest::SetUp();
    bind_error_messages();
  }

 public:
  Scan scan(const std::string& text, bool with_lines = false) {
    // The executor stays in a variable of its own, since its errors are read after the scan.
    Any source = new_stream_executor_from_string(
        make_string(text.data(), static_cast<uint32_t>(text.size())), make_string_cstr("src"));
    Any tv = new_tokenizer(source);
    Tokenizer* tk = to_tokenizer(tv);
    Scan out;
    // The limit keeps a tokenizer that fails to reach the end from hanging the test; the text then
    // lacks <end> and the comparison fails.
    for (int guard = 0; guard < 1000; ++guard) {
      std::string t = token_text(tk);
      out.tokens += out.tokens.empty() ? t : " " + t;
      if (t == "<end>") break;
      consume(tk);
    }
    // Tokens are scanned on demand, so the errors are complete once the end token has been read.
    out.errors = error_codes(to_executor(source), with_lines);
    return out;
  }
};

struct Case {
  const char* source;
  const char* tokens;
  const char* errors;
};

// Runs each row through the given scan function and names the source in a failure, as the rows
// share one line of code.
void check_table(TokenizerTest* t, const Case* cases, size_t n,
                 Scan (TokenizerTest::*run)(const std::string&, bool)) {
  for (size_t i = 0; i < n; ++i) {
    Scan s = (t->*run)(cases[i].source, false);
    EXPECT_EQ(s.tokens, cases[i].tokens) << "source: " << cases[i].source;
    EXPECT_EQ(s.errors, cases[i].errors) << "source: " << cases[i].source;
  }
}

// Needs a real array, because sizeof on a pointer would give a wrong count, and a fixture's test
// body, because it passes this.
#define CHECK_TABLE(cases) \
  check_table(this, cases, sizeof(cases) / sizeof(cases[0]), &TokenizerTest::scan)

TEST_F(TokenizerTest, OperatorsTakeTheLongestMatch) {
  // The longest operator is taken from the left, so "+++=" splits into "++" and "+=". The words in
  // "!is" and "!in" must end there: "!isa" is "!" and a name. An underscore before a name is a
  // token of its own.
  static const Case cases[] = {
      {"a>>=b", "'a' >>= 'b' <end>", ""},
      {"a>>>=b a<<=b", "'a' >>>= 'b' 'a' <<= 'b' <end>", ""},
      {"> >= >> >>> >>= >>>=", "> >= >> >>> >>= >>>= <end>", ""},
      {"< <= << <<= <.. <..<", "< <= << <<= <.. <..< <end>", ""},
      {"= == === ! != !==", "= == === ! != !== <end>", ""},
      {"x!isa", "'x' ! 'isa' <end>", ""},
      {"x!is y", "'x' !is 'y' <end>", ""},
      {"!in(", "!in ( <end>", ""},
      {"!i", "! 'i' <end>", ""},
      {". .. ... ..< .? : :: ::?", ". .. ... ..< .? : :: ::? <end>", ""},
      {"+ ++ += - -- -= & && &= | || |=", "+ ++ += - -- -= & && &= | || |= <end>", ""},
      {"* *= / /= % %= ^ ^= ~ ~= #", "* *= / /= % %= ^ ^= ~ ~= # <end>", ""},
      {"+++=", "++ += <end>", ""},
      {"()[]{},;?\\\"_x", "( ) [ ] { } , ; ? \\ \" _ 'x' <end>", ""},
      {"@ $ `", "@ $ ` <end>", ""},
      // "<." without its second "." is an error, read as if it were there.
      {"a<.b", "'a' <.. 'b' <end>", "KCE1001"},
      {"a<.<b", "'a' <..< 'b' <end>", "KCE1001"},
  };
  CHECK_TABLE(cases);
}

TEST_F(TokenizerTest, IntegersInEveryRadixWithSeparatorsAndWrapAround) {
  // Values wrap at 32 bits: 4294967296 becomes 0 and 0x100000001 becomes 1. A digit outside the
  // radix ends the number with an error and starts the next token, so 0b102 reads as 2 and 2. A
  // second dot keeps "1..2" from being a float.
  static const Case cases[] = {
      {"0x1F 0XfF 0b101 0B11 0o17 0 007 1_000 12__3_", "31 255 5 3 15 0 7 1000 123 <end>", ""},
      {"0O17", "0 'O17' <end>", "KCE1015"},
      {"0b102", "2 2 <end>", "KCE1015"},
      {"12a", "12 'a' <end>", "KCE1015"},
      {"0x1g", "1 'g' <end>", "KCE1015"},
      {"0o8", "0 8 <end>", "KCE1015"},
      {"0x", "0 <end>", ""},
      {"4294967296 4294967295 2147483648", "0 -1 -2147483648 <end>", ""},
      {"0xFFFFFFFF 0x100000001", "-1 1 <end>", ""},
      {"1e5", "1 'e5' <end>", "KCE1015"},
      {"1.foo 1..2", "1 . 'foo' 1 .. 2 <end>", ""},
  };
  CHECK_TABLE(cases);
}

TEST_F(TokenizerTest, FloatsInEveryForm) {
  // An exponent needs a decimal point before it, so "2e1" is the integer 2 and the name e1, with
  // an error. In "a..5" the range operator wins over a float that starts with a dot. An exponent
  // without digits leaves the value as it stood, so "1.0e" is 1f.
  static const Case cases[] = {
      {"1.5 .5 0.25 1f 1.0f 2F 1_0.5_0", "1.5f 0.5f 0.25f 1f 1f 2f 10.5f <end>", ""},
      // Each step is rounded to single precision: 2.5 x 0.01f.
      {"1.5e3 2.5E-2 1.0e+1f 2e1", "1500f 0.0249999985f 10f 2 'e1' <end>", "KCE1015"},
      {"1.5e2F 1.5e2g", "150f 150f 'g' <end>", "KCE1015 KCE1010"},
      {"x.5", "'x' 0.5f <end>", ""},
      {"a..5", "'a' .. 5 <end>", ""},
      {"1.0e ", "1f <end>", "KCE1014"},
      {"1.0e-x", "1f 'x' <end>", "KCE1014 KCE1015 KCE1010"},
      {"1.5x", "1.5f 'x' <end>", "KCE1010"},
      {"1.5_ 1f2", "1.5f 1f 2 <end>", "KCE1010"},
      {"0.1", "0.100000001f <end>", ""},
  };
  CHECK_TABLE(cases);
}

TEST_F(TokenizerTest, IdentifiersKeywordsAndQuotedNames) {
  // Keywords match whole words in lower case, so iff and If are names, and quotes make even 'if' a
  // name. Some literals are split after \x8D because the b that follows would otherwise be read as
  // part of the hex escape.
  static const Case cases[] = {
      {"if for else fun method do while continue break fiber yield return once",
       "kw:if kw:for kw:else kw:fun kw:method kw:do kw:while kw:continue kw:break kw:fiber "
       "kw:yield kw:return kw:once <end>",
       ""},
      {"null undefined false true kelo try catch finally throw class callee this dofun",
       "kw:null kw:undefined kw:false kw:true kw:kelo kw:try kw:catch kw:finally kw:throw "
       "kw:class kw:callee kw:this kw:dofun <end>",
       ""},
      {"is in assert nobreak switch case default singleton public protected private",
       "kw:is kw:in kw:assert kw:nobreak kw:switch kw:case kw:default kw:singleton kw:public "
       "kw:protected kw:private <end>",
       ""},
      {"iff If x_1 a2b", "'iff' 'If' 'x_1' 'a2b' <end>", ""},
      {"'if' 'a b' ''", "'if' 'a b' '' <end>", ""},
      {"\xE5\x90\x8D\xE5\x89\x8D=1", "'\xE5\x90\x8D\xE5\x89\x8D' = 1 <end>", ""},
      {"'abc", "'abc' <end>", "KCE1011"},
      // Long names: exactly 64 bytes, and one whose character crosses byte 64.
      {"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc "
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xE5\x90\x8D" "bbbbbbbbbbbbbbbbbbbb",
       "'cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc' "
       "'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xE5\x90\x8D" "bbbbbbbbbbbbbbbbbbbb' <end>",
       ""},
  };
  CHECK_TABLE(cases);
}

TEST_F(TokenizerTest, CommentsAndWhitespace) {
  static const Case cases[] = {
      {"a // line\nb #! also\r\nc", "'a' 'b' 'c' <end>", ""},
      {"a /* block * / */ b", "'a' 'b' <end>", ""},
      {"a /* /* */ b", "'a' 'b' <end>", ""},
      {"a // at the end", "'a' <end>", ""},
      {"a /* never closed", "'a' <end>", "KCE1021"},
      {"a/", "'a' / <end>", ""},
      {"", "<end>", ""},
      {" \t\r\n ", "<end>", ""},
  };
  CHECK_TABLE(cases);
}

TEST_F(TokenizerTest, SpacingFlags) {
  // A comment counts as space before the token that follows it, but not as space after the one in
  // front: b has no space after it, yet "+" has space before it.
  Any source = new_stream_executor_from_string(make_string_cstr("a b/*c*/+\td(x)"), k_null);
  Any tv = new_tokenizer(source);
  Tokenizer* tk = to_tokenizer(tv);
  struct Expect {
    const char* text;
    bool before, after;
  } expected[] = {{"'a'", false, true}, {"'b'", true, false}, {"+", true, true},
                  {"'d'", true, false}, {"(", false, false}, {"'x'", false, false},
                  {")", false, false},  {"<end>", false, false}};
  for (const Expect& e : expected) {
    // Stops at the first wrong token, since the flags of later ones would be compared with the
    // wrong rows.
    ASSERT_EQ(token_text(tk), e.text);
    Any t = tk->peek();
    EXPECT_EQ(token_space_before(t), e.before) << e.text;
    EXPECT_EQ(token_space_after(t), e.after) << e.text;
    consume(tk);
  }
}

TEST_F(TokenizerTest, ErrorsCarryTheLineAndTheRadix) {
  Scan s = scan("a\n0b12\n\n1.5q /*", true);
  EXPECT_EQ(s.errors, "2:KCE1015 4:KCE1010 4:KCE1021");
  Any source = new_stream_executor_from_string(make_string_cstr("0o9"), make_string_cstr("m"));
  Any tv = new_tokenizer(source);
  // One peek is enough to scan the number and record its error.
  to_tokenizer(tv)->peek();
  Array* list = to_array(to_executor(source)->errors);
  ASSERT_EQ(array_size(list), 1u);
  // The source has no 8 in it, so the digit must come from the radix named in the message.
  EXPECT_NE(str(array_at(list, 0)).find("8"), std::string::npos) << str(array_at(list, 0));
  EXPECT_EQ(str(array_at(list, 0)).rfind("m:1:KCE1015:", 0), 0u);
}

TEST_F(TokenizerTest, AStrayNulEndsTheTokensOnceReported) {
  // The length is given because a C string would stop at the NUL. The names after it must not
  // appear among the tokens.
  Scan s = scan(std::string("a b\0c d", 7), true);
  EXPECT_EQ(s.tokens, "'a' 'b' <end>");
  EXPECT_EQ(s.errors, "1:KCE1001");
  // Asking again keeps giving the end, without a second report.
  Any source = new_stream_executor_from_string(make_string("x\0y", 3), k_null);
  Any tv = new_tokenizer(source);
  Tokenizer* tk = to_tokenizer(tv);
  // Steps past x, so the next peek meets the NUL.
  consume(tk);
  // The end token is consumed each time, which makes the tokenizer produce it anew.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(token_text(tk), "<end>");
    consume(tk);
  }
  EXPECT_EQ(to_executor(source)->error_count(), 1u);
}

TEST_F(TokenizerTest, TheRingKeepsEightTokensForRewinding) {
  Any source = new_stream_executor_from_string(make_string_cstr("1 2 3 4 5 6 7 8 9"), k_null);
  Any tv = new_tokenizer(source);
  Tokenizer* tk = to_tokenizer(tv);
  // Integers take one slot each, so the read count is 6 and the next peek scans the seventh token.
  for (int i = 0; i < 6; ++i) consume(tk);
  EXPECT_EQ(token_text(tk), "7");
  tk->read_count = 2;  // rewind within the ring
  EXPECT_EQ(token_text(tk), "3");
  // Going back to the third token reads it from the ring; the write count stays at 7 because
  // nothing is scanned again.
  EXPECT_EQ(tk->write_count, 7);
}

// ---- quoted texts, read as the parser reads string literals -----------------

class QuotedTest : public TokenizerTest {
 protected:
  // The text after the opening delimiter; answers the text read, then what
  // the tokenizer gives next.
  std::string quoted(const std::string& text, char open, char close, std::string* errors,
                     std::string* next = nullptr) {
    Any source = new_stream_executor_from_string(
        make_string(text.data(), static_cast<uint32_t>(text.size())), make_string_cstr("src"));
    Any tv = new_tokenizer(source);
    Tokenizer* tk = to_tokenizer(tv);
    // Must come before any peek, which would scan the quoted text as ordinary tokens.
    std::string out = str(tk->read_quoted(open, close));
    // The next token is read before the errors are collected, so a fault found while scanning it
    // is included.
    if (next) *next = token_text(tk);
    *errors = error_codes(to_executor(source), false);
    return out;
  }
};

TEST_F(QuotedTest, EscapesDelimitersAndLineEnds) {
  // An unknown escape such as "\q" keeps its backslash. A lone carriage return becomes CR LF,
  // escaped or not, while a lone line feed stays as it is. With different delimiters inner pairs
  // are counted, so "a(b(c)d)e" ends at the unmatched ")". In the bracket row "\]" closes nothing,
  // so the one plain "]" closes the inner pair and the text stays open.
  struct Q {
    const char* source;
    char open, close;
    const char* text;
    const char* errors;
  } cases[] = {
      {"abc\" x", '"', '"', "abc", ""},
      {"a\\qb\"", '"', '"', "a\\qb", ""},
      {"\\n\\r\\t\\f\\b\\\"\\\\\"", '"', '"', "\n\r\t\f\b\"\\", ""},
      {"a\\\nb\"", '"', '"', "a\nb", ""},
      {"a\\\r\nb\"", '"', '"', "a\r\nb", ""},
      {"a\\\rb\"", '"', '"', "a\r\nb", ""},
      {"a\r\nb\rc\nd\"", '"', '"', "a\r\nb\r\nc\nd", ""},
      {"\\\xC3\xA9\"", '"', '"', "\\\xC3\xA9", ""},
      {"a(b(c)d)e) f", '(', ')', "a(b(c)d)e", ""},
      {"a\\)b)", '(', ')', "a\\)b", ""},
      {"a[\\]]", '[', ']', "a[\\]]", "KCE1011"},
      {"unterminated", '"', '"', "unterminated", "KCE1011"},
  };
  for (const Q& q : cases) {
    std::string errors;
    EXPECT_EQ(quoted(q.source, q.open, q.close, &errors), q.text) << q.source;
    EXPECT_EQ(errors, q.errors) << q.source;
  }
}

TEST_F(QuotedTest, ABackslashAtTheEndStopsTheText) {
  std::string errors, next;
  // The final backslash has nothing to escape; it is dropped and the text is reported as
  // unterminated.
  EXPECT_EQ(quoted("abc\\", '"', '"', &errors, &next), "abc");
  EXPECT_EQ(errors, "KCE1011");
  EXPECT_EQ(next, "<end>");
  // A NUL after the backslash ends the text in the same way. The following peek then meets that
  // NUL and adds the second error, so the quote and x are not read.
  EXPECT_EQ(quoted(std::string("ab\\\0\"x", 6), '"', '"', &errors, &next), "ab");
  EXPECT_EQ(errors, "KCE1011 KCE1001");
  EXPECT_EQ(next, "<end>");
}

TEST_F(QuotedTest, LinesAreCountedInsideTexts) {
  Any source = new_stream_executor_from_string(make_string_cstr("a\nb\\\nc\" x"), k_null);
  Any tv = new_tokenizer(source);
  Tokenizer* tk = to_tokenizer(tv);
  tk->read_quoted('"', '"');
  // Counting starts at 1, and both the plain and the escaped line end add one.
  EXPECT_EQ(to_executor(source)->line, 3u);
}

}  // namespace
}  // namespace kelo

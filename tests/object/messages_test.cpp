// The message catalogue: every template as the engine must ship it, its
// placeholders, its encoding, the lookup, and a few rendered through
// %-formatting as error messages are.
#include <cstring>
#include <string>
#include <vector>

#include "kelo/object/format.h"
#include "kelo/object/messages.h"
#include "kelo/object/string.h"
#include "tests/object/memory_fixture.h"
#include "tests/object/engine_fixture.h"
#include "kelo/object/engine.h"
#include "kelo/object/intern.h"
#include "kelo/object/map.h"

namespace kelo {
namespace {

// One row of the expected catalogue. Rows are paired with the engine's table by index, so a
// template added or removed there needs the same change at the same position here.
struct Expected {
  // Seven characters in each row, which the prefix test relies on when it takes the first eight
  // characters as the code plus a colon. It is also the key handed to the lookup.
  const char* code;
  // A name used twice is listed once, and the conversion letter is left out: "%(n)d" is listed as
  // "n". A literal "%%" is no placeholder.
  const char* placeholders;  // names in order of first use, ", " between
  // The raw template, before formatting, including the code prefix and any "%%".
  const char* text;
};

// Written out here on its own, so that a slip in the engine's table shows.
const Expected k_expected[] = {
    {"KCE1001", "",
     "KCE1001:構文エラーです。"},
    {"KCE1002", "required, char",
     "KCE1002:'%(required)s'を期待しましたが'%(char)s'が検出されました。"},
    {"KCE1003", "",
     "KCE1003:';' がありません。"},
    {"KCE1004", "",
     "KCE1004:不正な関数の仮引数です。"},
    {"KCE1005", "",
     "KCE1005:非名前付き引数が名前付き引数の後にあります。"},
    {"KCE1006", "",
     "KCE1006:不正なbreak文、またはcontinue文です。"},
    {"KCE1008", "",
     "KCE1008:不正な多重代入文です。"},
    {"KCE1009", "name",
     "KCE1009:定義されていない変数 '%(name)s' に代入しようとしました 。"},
    {"KCE1010", "",
     "KCE1010:不正な数字リテラルのサフィックスです。"},
    {"KCE1011", "",
     "KCE1011:文字列リテラルの途中でファイルが終わりました。"},
    {"KCE1012", "",
     "KCE1012:不正な代入文の左辺です。"},
    {"KCE1013", "",
     "KCE1013:比較演算式の結果を演算しようとしています。"},
    {"KCE1014", "",
     "KCE1014:不正な浮動小数点数リテラルです。"},
    {"KCE1015", "n",
     "KCE1015:不正な%(n)d進数値リテラルのサフィックスです。"},
    {"KCE1016", "",
     "KCE1016:assert文の引数の数が不正です。"},
    {"KCE1017", "",
     "KCE1017:不正な%%記法リテラルです。"},
    {"KCE1018", "",
     "KCE1018:default節が重複定義されました。"},
    {"KCE1019", "name",
     "KCE1019:'%(name)s'は代入不可能です。"},
    {"KCE1021", "",
     "KCE1021:コメントの途中でファイルが終わりました。"},
    {"KCE1022", "",
     "KCE1022:関数から返せる多値の最大は255個です。"},
    {"KCE1023", "name",
     "KCE1023:定義されていないインスタンス変数名 '%(name)s' を参照しています。"},
    {"KCE1024", "name",
     "KCE1024:同名のインスタンス変数名 '%(name)s' が既に定義されています。"},
    {"KCE1025", "",
     "KCE1025:比較演算式の結果を再比較しようとしています。"},
    {"KCE1026", "name",
     "KCE1026:同じスコープ内で、同じ変数名 '%(name)s' が既に定義されています。"},
    {"KCE1027", "",
     "KCE1027:コードが大きすぎて、バイトコードの生成に失敗しました。"},
    {"KCE1028", "",
     "KCE1028:演算子の前後の空白と演算子の優先順位が一致していません。想定している優先順位と異なっている可能性があります。"},
    {"KCE1029", "",
     "KCE1029:a&1というように、bitwise andを条件式とすることは安全のため禁止されています。(a&1)!=0という形で比較してください。"},
    {"KCE1030", "",
     "KCE1030:不正な定義文の左辺です。"},
    {"KRE1001", "object, no, required, type",
     "KRE1001:'%(object)s' 関数呼び出しの '%(no)s'番目の引数の型が不正です。'%(required)s'型を要求していますが、'%(type)s'型の値が渡されました。"},
    {"KRE1002", "",
     "KRE1002:ソースのコンパイル中、コンパイルエラーが発生しました。"},
    {"KRE1003", "",
     "KRE1003:不正なインスタンス変数の参照です。"},
    {"KRE1004", "required, type",
     "KRE1004:型エラーです。 '%(required)s'型を要求していますが、'%(type)s'型の値が渡されました。"},
    {"KRE1005", "object, min, value",
     "KRE1005:'%(object)s' 関数呼び出しの引数の数が不正です。'%(min)s'以上の引数を受け取る関数に、%(value)s個の引数を渡しました。"},
    {"KRE1006", "object, min, max, value",
     "KRE1006:'%(object)s' 関数呼び出しの引数の数が不正です。'%(min)s'以上、'%(max)s'以下の引数を受け取る関数に、'%(value)s'個の引数を渡しました。"},
    {"KRE1007", "object, value",
     "KRE1007:'%(object)s' 関数呼び出しの引数の数が不正です。引数を取らない関数に、'%(value)s'個の引数を渡しました。"},
    {"KRE1008", "object",
     "KRE1008:'%(object)s'はシリアライズできません。"},
    {"KRE1009", "",
     "KRE1009:不正なコンパイル済みKeloファイルです。"},
    {"KRE1010", "",
     "KRE1010:コンパイルエラーが発生しました。"},
    {"KRE1011", "object, name",
     "KRE1011:%(object)s :: '%(name)s' は既に定義されています。"},
    {"KRE1012", "",
     "KRE1012:yieldがfiberの非実行中に実行されました。"},
    {"KRE1013", "object",
     "KRE1013:%(object)s にコンストラクタが登録されていないため、インスタンスを生成できません。"},
    {"KRE1014", "name",
     "KRE1014:ファイル '%(name)s' を開けません。"},
    {"KRE1015", "object",
     "KRE1015:%(object)s は定義されていません。"},
    {"KRE1016", "name",
     "KRE1016:ファイル '%(name)s' のコンパイル中、コンパイルエラーが発生しました。"},
    {"KRE1017", "object, primary_key, secondary_key, accessibility",
     "KRE1017:%(object)s :: %(primary_key)s # %(secondary_key)sは %(accessibility)s です。"},
    {"KRE1018", "",
     "KRE1018:既に閉じられたストリームです。"},
    {"KRE1019", "",
     "KRE1019:C++で定義されたクラスの多重継承は出来ません。"},
    {"KRE1020", "",
     "KRE1020:配列の範囲外アクセスです。"},
    {"KRE1021", "object, pick",
     "KRE1021:%(object)s は定義されていません。'%(pick)s'と間違えている可能性があります。"},
    {"KRE1023", "",
     "KRE1023:1より長い文字列は範囲演算子に指定できません。"},
    {"KRE1024", "",
     "KRE1024:0除算エラーです。"},
    {"KRE1025", "",
     "KRE1025:ChRangeは閉区間である必要があります。"},
    {"KRE1026", "",
     "KRE1026:kpeg要素に変換できません。"},
    {"KRE1027", "",
     "KRE1027:cap関数の引数が不正です。cap(name: value)というように名前付き引数にするか、cap(\"name\"), value)というように呼んでください。"},
    {"KRE1028", "name",
     "KRE1028:finalマークが付けられたクラス'%(name)s'を継承しようとしました。"},
    {"KRE1029", "name",
     "KRE1029:C++で定義されたクラス'%(name)s'は、クラス生成時のみ継承が可能です。"},
    {"KRE1030", "name",
     "KRE1030:暗黙の変数参照があります。%(name)s"},
    {"KRE1031", "",
     "KRE1031:シングルトンクラスはシングルトンクラスでないと継承できません。"},
    {"KRE1032", "name",
     "KRE1032:ファイル'%(name)s'が開けません。"},
    {"KRE1033", "",
     "KRE1033:ストリームの終端以降を読み取ろうとしました。"},
    {"KRE1034", "",
     "KRE1034:無限ループが発生する可能性があるkpeg要素を実行しようとしました"},
    {"KRE1035", "",
     "KRE1035:実行中で非yield中のファイバーに対する不正な操作です"},
    {"KRE1036", "object, name",
     "KRE1036:'%(object)s' 関数呼び出しの引数の名前が不正です。関数側で必要とされていない名前付き引数'%(name)s'が渡されました"},
};

// The distinct "%(name)" placeholders of a template in order of first use.
std::string placeholders_of(const char* text) {
  // A vector rather than a set, because the result must keep the order of first use.
  std::vector<std::string> names;
  // Each round jumps to the next "%(" and ends when none is left. Each one must be closed by a
  // ")", since the name is cut out up to that character.
  for (const char* p = text; (p = std::strstr(p, "%(")) != nullptr;) {
    const char* close = std::strchr(p, ')');
    // Skips the two characters of "%(" and stops before the ")", so "%(required)s" gives
    // "required".
    std::string name(p + 2, close);
    bool seen = false;
    for (const std::string& n : names) seen = seen || n == name;
    if (!seen) names.push_back(name);
    // The search resumes at the closing bracket. Without this step strstr would find the same "%("
    // again and the loop would not end.
    p = close;
  }
  std::string joined;
  // The separator goes in front of a name once something has been joined, so one name gives "name"
  // and two give "object, name".
  for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
  return joined;
}

// Well-formed UTF-8 (no overlong forms are checked; the texts have none).
bool is_utf8(const char* text) {
  // Bytes must be read as unsigned: where char is signed, a lead byte such as 0xE3 would be
  // negative, pass the test for below 0x80 and count as ASCII.
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    // The top bits of the lead byte tell how many bytes follow. For 0xE3, a shift by 4 gives 14,
    // so two follow. A stray continuation byte (0x80 to 0xBF) or a byte from 0xF8 up matches no
    // case and gives -1.
    int follow = *p < 0x80          ? 0
                 : (*p >> 5) == 6   ? 1
                 : (*p >> 4) == 14  ? 2
                 : (*p >> 3) == 30  ? 3
                                    : -1;
    if (follow < 0) return false;
    ++p;
    // Each following byte must have 10 as its top bits. A text cut off inside a character fails
    // here too: the terminating 0 shifts to 0, not 2, so the function returns before reading past
    // the end.
    for (int i = 0; i < follow; ++i, ++p)
      if ((*p >> 6) != 2) return false;
  }
  return true;
}

TEST(MessagesCatalogue, HoldsEveryTemplateInCodeOrder) {
  // Must be an ASSERT: the loop runs to the engine's count and indexes k_expected with it, so a
  // longer engine table would be read past the end of this one.
  ASSERT_EQ(std::size(k_expected), MESSAGE_TEMPLATE_COUNT);
  for (uint32_t i = 0; i < MESSAGE_TEMPLATE_COUNT; ++i) {
    const MessageTemplate& entry = k_message_templates[i];
    const Expected& want = k_expected[i];
    EXPECT_STREQ(entry.code, want.code) << "entry " << i;
    EXPECT_STREQ(entry.text, want.text) << want.code;
    // Strictly less, so a duplicate code fails as well as a misplaced one. The KCE codes come
    // before the KRE codes because 'C' sorts below 'R'. Entry 0 has nothing before it to compare
    // with.
    if (i > 0) {
      EXPECT_LT(std::strcmp(k_message_templates[i - 1].code, entry.code), 0) << entry.code;
    }
  }
}

// Reads each text through the lookup instead of the table, so this also shows that every listed
// code can be found.
TEST(MessagesCatalogue, TemplatesBeginWithTheirCodeAndAreUtf8) {
  for (const Expected& want : k_expected) {
    std::string text = message_template(want.code);
    EXPECT_EQ(text.substr(0, 8), std::string(want.code) + ":") << want.code;
    EXPECT_TRUE(is_utf8(text.c_str())) << want.code;
    // The names are taken from the engine's text and compared with the hand-written list, so
    // renaming a placeholder in a template alone is caught here.
    EXPECT_EQ(placeholders_of(text.c_str()), want.placeholders) << want.code;
  }
}

TEST(MessagesCatalogue, LookupAnswersNullForCodesWithoutTemplate) {
  // Covers gaps inside the numbering (KRE1022, KCE1007, KCE1020), a number past the last one
  // (KRE1037), a mere prefix of valid codes (KRE102) and the wrong letter case (kre1024).
  for (const char* code : {"KRE1022", "KCE1007", "KCE1020", "KRE1037", "KRE102", "", "kre1024"})
    EXPECT_EQ(message_template(code), nullptr) << code;
  // Compares addresses, not characters: the lookup hands out the table's own text. Index 50
  // follows from the 28 KCE entries at 0 to 27 and KRE1001 at 28; KRE1022 has no entry, which puts
  // KRE1024 at 50. Adding an entry before it shifts this index.
  EXPECT_EQ(message_template("KRE1024"), k_message_templates[50].text);
}

// Messages are rendered as the engine renders them: the template formatted
// with the error's named values.
class MessagesRender : public test::MemoryTest {
 protected:
  // Builds a string value without make_string. Up to 3 bytes go through make_small_string; a
  // longer text is given by its pointer, with the length above the low 6 bits of the type word, so
  // "object" has 6 << 6 = 384 plus the tag. The callers pass literals, whose storage lasts.
  static Any str(const char* s) {
    uint32_t n = static_cast<uint32_t>(std::strlen(s));
    return n < 4 ? make_small_string(s, n) : make_ptr((n << 6) | TAG_CONST_STRING, s);
  }
  // Takes the named values as a flat list of name, value, name, value. The code must have a
  // template, because the lookup's result goes straight to strlen.
  std::string render(const char* code, std::vector<Any> pairs) {
    FormatArgs args;
    // Points into the by-value vector, which lives until render returns and so outlasts the
    // format_into call.
    args.named = pairs.data();
    // Counts pairs, not elements: {"n", 16} has two elements and gives 1.
    args.named_count = static_cast<uint32_t>(pairs.size() / 2);
    const char* tmpl = message_template(code);
    Bytes out;
    format_into(out, tmpl, static_cast<uint32_t>(std::strlen(tmpl)), args);
    return std::string(out.data(), out.size());
  }
};

// Covers a text without placeholders, a number through "%(n)d", the "%%" escape, several named
// values in one template, and a placeholder that gets no value.
TEST_F(MessagesRender, FillsPlaceholdersFromNamedValues) {
  EXPECT_EQ(render("KRE1024", {}), "KRE1024:0除算エラーです。");
  EXPECT_EQ(render("KCE1015", {str("n"), make_int(16)}),
            "KCE1015:不正な16進数値リテラルのサフィックスです。");
  // The template holds "%%", which formatting turns into one percent sign even when no values are
  // given.
  EXPECT_EQ(render("KCE1017", {}), "KCE1017:不正な%記法リテラルです。");
  for (const char* access : {"private", "protected"}) {
    EXPECT_EQ(render("KRE1017", {str("object"), str("lib::C"), str("primary_key"), str("x"),
                                 str("secondary_key"), str("Int"), str("accessibility"),
                                 str(access)}),
              std::string("KRE1017:lib::C :: x # Intは ") + access + " です。");
  }
  // No pair is given for "value", and the placeholder comes out as the word undefined instead of
  // failing. The Int given for "min" goes through an "s" conversion and prints as 2.
  EXPECT_EQ(render("KRE1005", {str("object"), str("f"), str("min"), make_int(2)}),
            "KRE1005:'f' 関数呼び出しの引数の数が不正です。'2'以上の引数を受け取る関数に、"
            "undefined個の引数を渡しました。");
}

}  // namespace
}  // namespace kelo

namespace kelo {
namespace {

using MessagesInstalled = test::EngineTest;

TEST_F(MessagesInstalled, TextMapHoldsEveryTemplateUnderItsCode) {
  // Has to run before the map is read, as the checks below look at what it put into the engine's
  // text_map.
  bind_error_messages();
  Map* map = static_cast<Map*>(engine().text_map.object);
  ASSERT_NE(map, nullptr);
  // The equal size, together with finding each code below, shows that the map holds no entries
  // beyond the templates.
  EXPECT_EQ(map->size(), static_cast<int32_t>(MESSAGE_TEMPLATE_COUNT));
  for (const MessageTemplate& t : k_message_templates) {
    // The map is keyed by interned strings, so the plain C code is interned before the lookup.
    const Any* text = map->op_at(intern_cstr(t.code));
    ASSERT_TRUE(is_string(*text)) << t.code;
    EXPECT_EQ(std::string(string_chars(*text), string_length(*text)), t.text);
  }
}

}  // namespace
}  // namespace kelo

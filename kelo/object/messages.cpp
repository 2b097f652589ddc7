// The 63 templates of the message catalogue.  The texts are the engine's
// own wording, stored as UTF-8 (the engine's character code); they are
// installed by pointer and never copied, so they must stay static.
#include "kelo/object/messages.h"

#include "kelo/object/engine.h"
#include "kelo/object/intern.h"
#include "kelo/object/map.h"
#include "kelo/object/string.h"

#include <cstring>

namespace kelo {

// Holds the error texts as one constant table and serves it in two ways. message_template searches
// the table itself by code, while bind_error_messages copies the code and text pairs into the
// engine's text map, where they become values. The two paths share only the table, so a text later
// replaced in the map does not change what message_template answers. Both hand out the raw
// template: its placeholders are still unfilled, which is why a literal percent sign is written
// twice, as in KCE1017.
const MessageTemplate k_message_templates[MESSAGE_TEMPLATE_COUNT] = {
    // Compile errors, raised by the compiler.
    {"KCE1001", "KCE1001:構文エラーです。"},
    {"KCE1002", "KCE1002:'%(required)s'を期待しましたが'%(char)s'が検出されました。"},
    {"KCE1003", "KCE1003:';' がありません。"},
    {"KCE1004", "KCE1004:不正な関数の仮引数です。"},
    {"KCE1005", "KCE1005:非名前付き引数が名前付き引数の後にあります。"},
    {"KCE1006", "KCE1006:不正なbreak文、またはcontinue文です。"},
    {"KCE1008", "KCE1008:不正な多重代入文です。"},
    {"KCE1009", "KCE1009:定義されていない変数 '%(name)s' に代入しようとしました 。"},
    {"KCE1010", "KCE1010:不正な数字リテラルのサフィックスです。"},
    {"KCE1011", "KCE1011:文字列リテラルの途中でファイルが終わりました。"},
    {"KCE1012", "KCE1012:不正な代入文の左辺です。"},
    {"KCE1013", "KCE1013:比較演算式の結果を演算しようとしています。"},
    {"KCE1014", "KCE1014:不正な浮動小数点数リテラルです。"},
    {"KCE1015", "KCE1015:不正な%(n)d進数値リテラルのサフィックスです。"},
    {"KCE1016", "KCE1016:assert文の引数の数が不正です。"},
    {"KCE1017", "KCE1017:不正な%%記法リテラルです。"},
    {"KCE1018", "KCE1018:default節が重複定義されました。"},
    {"KCE1019", "KCE1019:'%(name)s'は代入不可能です。"},
    {"KCE1021", "KCE1021:コメントの途中でファイルが終わりました。"},
    {"KCE1022", "KCE1022:関数から返せる多値の最大は255個です。"},
    {"KCE1023", "KCE1023:定義されていないインスタンス変数名 '%(name)s' を参照しています。"},
    {"KCE1024", "KCE1024:同名のインスタンス変数名 '%(name)s' が既に定義されています。"},
    {"KCE1025", "KCE1025:比較演算式の結果を再比較しようとしています。"},
    {"KCE1026", "KCE1026:同じスコープ内で、同じ変数名 '%(name)s' が既に定義されています。"},
    {"KCE1027", "KCE1027:コードが大きすぎて、バイトコードの生成に失敗しました。"},
    {"KCE1028", "KCE1028:演算子の前後の空白と演算子の優先順位が一致していません。想定している優先順位と異なっている可能性があります。"},
    {"KCE1029", "KCE1029:a&1というように、bitwise andを条件式とすることは安全のため禁止されています。(a&1)!=0という形で比較してください。"},
    {"KCE1030", "KCE1030:不正な定義文の左辺です。"},
    // Runtime errors.  There is no KRE1022.
    {"KRE1001", "KRE1001:'%(object)s' 関数呼び出しの '%(no)s'番目の引数の型が不正です。'%(required)s'型を要求していますが、'%(type)s'型の値が渡されました。"},
    {"KRE1002", "KRE1002:ソースのコンパイル中、コンパイルエラーが発生しました。"},
    {"KRE1003", "KRE1003:不正なインスタンス変数の参照です。"},
    {"KRE1004", "KRE1004:型エラーです。 '%(required)s'型を要求していますが、'%(type)s'型の値が渡されました。"},
    {"KRE1005", "KRE1005:'%(object)s' 関数呼び出しの引数の数が不正です。'%(min)s'以上の引数を受け取る関数に、%(value)s個の引数を渡しました。"},
    {"KRE1006", "KRE1006:'%(object)s' 関数呼び出しの引数の数が不正です。'%(min)s'以上、'%(max)s'以下の引数を受け取る関数に、'%(value)s'個の引数を渡しました。"},
    {"KRE1007", "KRE1007:'%(object)s' 関数呼び出しの引数の数が不正です。引数を取らない関数に、'%(value)s'個の引数を渡しました。"},
    {"KRE1008", "KRE1008:'%(object)s'はシリアライズできません。"},
    {"KRE1009", "KRE1009:不正なコンパイル済みKeloファイルです。"},
    {"KRE1010", "KRE1010:コンパイルエラーが発生しました。"},
    {"KRE1011", "KRE1011:%(object)s :: '%(name)s' は既に定義されています。"},
    {"KRE1012", "KRE1012:yieldがfiberの非実行中に実行されました。"},
    {"KRE1013", "KRE1013:%(object)s にコンストラクタが登録されていないため、インスタンスを生成できません。"},
    {"KRE1014", "KRE1014:ファイル '%(name)s' を開けません。"},
    {"KRE1015", "KRE1015:%(object)s は定義されていません。"},
    {"KRE1016", "KRE1016:ファイル '%(name)s' のコンパイル中、コンパイルエラーが発生しました。"},
    {"KRE1017", "KRE1017:%(object)s :: %(primary_key)s # %(secondary_key)sは %(accessibility)s です。"},
    {"KRE1018", "KRE1018:既に閉じられたストリームです。"},
    {"KRE1019", "KRE1019:C++で定義されたクラスの多重継承は出来ません。"},
    {"KRE1020", "KRE1020:配列の範囲外アクセスです。"},
    {"KRE1021", "KRE1021:%(object)s は定義されていません。'%(pick)s'と間違えている可能性があります。"},
    {"KRE1023", "KRE1023:1より長い文字列は範囲演算子に指定できません。"},
    {"KRE1024", "KRE1024:0除算エラーです。"},
    {"KRE1025", "KRE1025:ChRangeは閉区間である必要があります。"},
    {"KRE1026", "KRE1026:kpeg要素に変換できません。"},
    {"KRE1027", "KRE1027:cap関数の引数が不正です。cap(name: value)というように名前付き引数にするか、cap(\"name\"), value)というように呼んでください。"},
    {"KRE1028", "KRE1028:finalマークが付けられたクラス'%(name)s'を継承しようとしました。"},
    {"KRE1029", "KRE1029:C++で定義されたクラス'%(name)s'は、クラス生成時のみ継承が可能です。"},
    {"KRE1030", "KRE1030:暗黙の変数参照があります。%(name)s"},
    {"KRE1031", "KRE1031:シングルトンクラスはシングルトンクラスでないと継承できません。"},
    {"KRE1032", "KRE1032:ファイル'%(name)s'が開けません。"},
    {"KRE1033", "KRE1033:ストリームの終端以降を読み取ろうとしました。"},
    {"KRE1034", "KRE1034:無限ループが発生する可能性があるkpeg要素を実行しようとしました"},
    {"KRE1035", "KRE1035:実行中で非yield中のファイバーに対する不正な操作です"},
    {"KRE1036", "KRE1036:'%(object)s' 関数呼び出しの引数の名前が不正です。関数側で必要とされていない名前付き引数'%(name)s'が渡されました"},
};

// Errors are rare and the table is short, so a linear search is enough.
const char* message_template(const char* code) {
  // The loop runs over the declared size, not over the rows written. If the count were raised to
  // 64 without a new row, the last entry would be zero-filled and an unknown code would reach
  // strcmp with a null pointer; a count below the number of rows does not compile. The match is
  // exact and case-sensitive, and the code passed in must not be null. The answer points into the
  // static table, so the caller must not free it.
  for (const MessageTemplate& entry : k_message_templates)
    if (std::strcmp(entry.code, code) == 0) return entry.text;
  // Reached after all 63 entries differ, as for the numbers the table skips: KCE1007, KCE1020 or
  // KRE1022.
  return nullptr;
}

// Running this again adds no second entry for a code, because inserting an existing key keeps its
// place and replaces its value. Any other text stored under a catalogue code is therefore
// overwritten, while keys outside the catalogue stay as they are.
void bind_error_messages() {
  // The cast is unchecked: the text map must already hold a Map object when this runs.
  Map* map = static_cast<Map*>(engine().text_map.object);
  // A fresh map receives the pairs in table order, so iterating it yields KCE1001 first and
  // KRE1036 last.
  for (const MessageTemplate& t : k_message_templates)
    map->insert(intern_cstr(t.code), new_literal_string_cstr(t.text));
}

}  // namespace kelo

// Texts: rendering through the text map, named values, the map replaced or
// extended, and the message helpers.
#include <string>

#include "kelo/object/engine.h"
#include "kelo/object/map.h"
#include "kelo/object/text.h"
#include "tests/object/text_fixture.h"

namespace kelo {
namespace {

using test::str;
using test::text_of;

class TextRender : public test::TextTest {
 protected:
  Map* text_map() { return as_map(engine().text_map); }
  // Renders a text with named values given as (name, value, ...).
  std::string render(const Any& text, std::initializer_list<Any> named = {}) {
    FormatArgs args;
    args.named = named.begin();
    args.named_count = static_cast<uint32_t>(named.size() / 2);
    return text_of(text_call(to_text(text), args));
  }
};

TEST_F(TextRender, KeyRendersItsTemplateOrItself) {
  EXPECT_EQ(render(text_from_key("KRE1024")), "KRE1024:0除算エラーです。");
  EXPECT_EQ(render(text_from_key("KRE1014"), {str("name"), str("a.kelo")}),
            "KRE1014:ファイル 'a.kelo' を開けません。");
  // No template: the key itself is formatted, its placeholders filled from
  // the named values of the same name.
  EXPECT_EQ(render(text_from_string(str("hello %(who)s!")), {str("who"), str("world")}),
            "hello world!");
  EXPECT_EQ(render(text_from_key("KRE9999")), "KRE9999");
  // A placeholder without a value renders as a missing argument.
  EXPECT_EQ(render(text_from_key("KRE1014")), "KRE1014:ファイル 'undefined' を開けません。");
}

TEST_F(TextRender, KeysAreInterned) {
  for (const Any& key : {str("KRE1024"), make_literal_string("KRE1024", 7), KELO_NAME("KRE1024")}) {
    Any text = text_from_string(key);
    EXPECT_EQ(to_text(text)->key.tag(), static_cast<uint32_t>(TAG_INTERNED_STRING));
    EXPECT_TRUE(Any::raw_eq(to_text(text)->key, KELO_NAME("KRE1024")));
  }
  Any small = text_from_string(str("ab"));
  EXPECT_EQ(to_text(small)->key.tag(), static_cast<uint32_t>(TAG_SMALL_STRING));
  Any text = text_from_key("KRE1020");
  EXPECT_TRUE(Any::raw_eq(text_serial_save(to_text(text)), KELO_NAME("KRE1020")));
  text_serial_load(to_text(text), str("KRE1024"));
  EXPECT_TRUE(Any::raw_eq(to_text(text)->key, KELO_NAME("KRE1024")));
  EXPECT_EQ(render(text), "KRE1024:0除算エラーです。");
}

// Both kinds of KRE1017 fill all four placeholders.
TEST_F(TextRender, MessageHelpersFillNamedValues) {
  for (const char* access : {"private", "protected"}) {
    Any out;
    format_text4(&out, true, "KRE1017", "object", str("lib::C"), "primary_key", str("x"),
                 "secondary_key", str("Int"), "accessibility", str(access));
    EXPECT_EQ(text_of(out), std::string("KRE1017:lib::C :: x # Intは ") + access + " です。");
  }
  Any out;
  format_text0(&out, true, "KRE1020");
  EXPECT_EQ(text_of(out), "KRE1020:配列の範囲外アクセスです。");
  format_text2(&out, false, "%(a)s-%(b)s", "a", make_int(1), "b", make_float(2.5f));
  EXPECT_EQ(text_of(out), "1-2.5");
  format_text1(&out, false, "%d", "0", make_int(42));
  EXPECT_EQ(text_of(out), "42");
  format_text3(&out, true, "KRE1006", "object", str("f"), "min", make_int(1), "max", make_int(2));
  EXPECT_EQ(text_of(out),
            "KRE1006:'f' 関数呼び出しの引数の数が不正です。'1'以上、'2'以下の引数を受け取る関数に、"
            "'undefined'個の引数を渡しました。");
}

TEST_F(TextRender, AssignAndAppendChangeLaterRenderings) {
  Any empty = Map::new_map();
  ASSERT_TRUE(assign_text_map(empty));
  EXPECT_EQ(text_map()->size(), 0);
  EXPECT_EQ(render(text_from_key("KRE1024")), "KRE1024");
  set_runtime_error("KRE1015", {{"object", str("x")}});
  EXPECT_EQ(pending_message(), "KRE1015");
  take_pending_exception();

  bind_error_messages();
  Any pairs = Map::new_map();
  as_map(pairs)->insert(str("KRE1024"), str("KRE1024:division by zero (%(where)s)"));
  ASSERT_TRUE(append_text_map(pairs));
  EXPECT_EQ(text_map()->size(), static_cast<int32_t>(MESSAGE_TEMPLATE_COUNT));
  EXPECT_EQ(render(text_from_key("KRE1024"), {str("where"), str("f")}),
            "KRE1024:division by zero (f)");
  EXPECT_EQ(render(text_from_key("KRE1020")), "KRE1020:配列の範囲外アクセスです。");
}

TEST_F(TextRender, TemplatesThatAreNotStringsAreConverted) {
  text_map()->insert(str("K1"), make_int(5));
  EXPECT_EQ(render(text_from_key("K1")), "5");
  // A template that is another text renders that text first.
  text_map()->insert(str("K2"), text_from_key("KRE1024"));
  EXPECT_EQ(render(text_from_key("K2")), "KRE1024:0除算エラーです。");
  // A null template counts as none.
  text_map()->insert(str("K3"), k_null);
  EXPECT_EQ(render(text_from_key("K3")), "K3");
}

// A template that is the text itself would render forever: the nesting
// guard stops it with a RuntimeError.
TEST_F(TextRender, TextThatIsItsOwnTemplateRaises) {
  Any text = text_from_key("LOOP");
  text_map()->insert(str("LOOP"), text);
  std::string rendered = render(text);
  EXPECT_EQ(rendered, "");
  ASSERT_TRUE(has_pending_exception());
  EXPECT_TRUE(is_instance_of_builtin(pending_exception(), &reg::RuntimeError));
  EXPECT_EQ(pending_message(), "nesting too deep");
  take_pending_exception();
}

// Rendering an error message raises nothing of its own: constants in
// numeric directives are 0, and whatever a value's to_s makes pending while
// the message is built gives way to the error being raised.
TEST_F(TextRender, RenderingNeverDisplacesTheError) {
  Any out;
  format_text1(&out, true, "KCE1015", "n", make_bool(true));
  EXPECT_EQ(text_of(out), "KCE1015:不正な0進数値リテラルのサフィックスです。");
  format_text1(&out, true, "KCE1015", "n", k_undefined);
  EXPECT_EQ(text_of(out), "KCE1015:不正な0進数値リテラルのサフィックスです。");
  EXPECT_FALSE(has_pending_exception());

  install_sends();
  on_to_s = [](const Any&) {
    raise_error(&reg::UnsupportedError, "KRE1015", {{"object", str("to_s")}});
    return str("P");
  };
  on_other = [](const Any&, const Any&) {
    current_vm()->set_exception_if_none(make_int(7), "KRE1015");  // as a failing send would
    return k_undefined;
  };
  set_runtime_error("KRE1014", {{"name", probe()}});
  EXPECT_STREQ(pending_error_code(), "KRE1014");
  EXPECT_EQ(pending_message(), "KRE1014:ファイル 'P' を開けません。");
  take_pending_exception();
  raise_error(&reg::ArgumentError, "KCE1015", {{"n", probe()}});
  EXPECT_TRUE(is_instance_of_builtin(pending_exception(), &reg::ArgumentError));
  EXPECT_EQ(pending_message(), "KCE1015:不正な0進数値リテラルのサフィックスです。");
}

}  // namespace
}  // namespace kelo

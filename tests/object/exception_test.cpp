// Exceptions: their layout and text form, the class each error code
// raises, the first-error-wins rule, and instances that must never be
// read as exceptions.
#include <string>

#include "kelo/object/array.h"
#include "kelo/object/exception.h"
#include "kelo/object/registration.h"
#include "kelo/object/text.h"
#include "tests/object/text_fixture.h"

namespace kelo {
namespace {

using test::str;
using test::text_of;

using ExceptionTest = test::TextTest;

Class* cls(ClassRegistration* r) { return builtin_class(r); }

TEST_F(ExceptionTest, EachCodeRaisesItsClass) {
  const struct {
    const char* code;
    ClassRegistration* registration;
  } cases[] = {
      {"KRE1001", &reg::ArgumentError},   {"KRE1005", &reg::ArgumentError},
      {"KRE1006", &reg::ArgumentError},   {"KRE1007", &reg::ArgumentError},
      {"KRE1036", &reg::ArgumentError},   {"KRE1002", &reg::CompileError},
      {"KRE1016", &reg::CompileError},    {"KRE1011", &reg::RedefinedError},
      {"KRE1012", &reg::YieldError},      {"KRE1015", &reg::UnsupportedError},
      {"KRE1021", &reg::UnsupportedError}, {"KRE1017", &reg::AccessibilityError},
      {"KRE1033", &reg::EOSError},        {"KRE1024", &reg::RuntimeError},
      {"KRE1035", &reg::RuntimeError},    {"KRE1020", &reg::RuntimeError},
      {"KRE1008", &reg::RuntimeError},    {"KRE1013", &reg::RuntimeError},
      {"KRE1032", &reg::RuntimeError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_registration_for_code(c.code), c.registration) << c.code;
    raise_for_code(c.code);
    ASSERT_NE(to_exception(pending_exception()), nullptr) << c.code;
    EXPECT_EQ(static_cast<Base*>(pending_exception().object)->klass, cls(c.registration)) << c.code;
    EXPECT_STREQ(pending_error_code(), c.code);
    take_pending_exception();
  }
  EXPECT_EQ(error_registration_for_code(nullptr), &reg::RuntimeError);
}

// Every error class is an Exception through StandardError, but for
// AssertionFailed, which inherits Exception directly.
TEST_F(ExceptionTest, ErrorClassesInheritException) {
  for (ClassRegistration* r : {&reg::RuntimeError, &reg::IOError, &reg::EOSError, &reg::LogicError,
                               &reg::CastError, &reg::ArgumentError, &reg::YieldError,
                               &reg::InstanceVariableError, &reg::UnsupportedError,
                               &reg::RedefinedError, &reg::AccessibilityError,
                               &reg::CompileError}) {
    Any e = new_exception(cls(r), str("m"));
    EXPECT_TRUE(is_instance(e, cls(&reg::StandardError))) << r->name;
    EXPECT_TRUE(is_instance(e, cls(&reg::Exception))) << r->name;
  }
  Any failed = new_exception(cls(&reg::AssertionFailed), str("m"));
  EXPECT_FALSE(is_instance(failed, cls(&reg::StandardError)));
  EXPECT_TRUE(is_instance(failed, cls(&reg::Exception)));
}

TEST_F(ExceptionTest, FirstErrorStaysPending) {
  set_runtime_error("KRE1020");
  Any first = pending_exception();
  set_runtime_error("KRE1024");
  raise_error(&reg::ArgumentError, "KRE1007", {{"object", str("f")}, {"value", make_int(1)}});
  EXPECT_TRUE(Any::raw_eq(pending_exception(), first));
  EXPECT_STREQ(pending_error_code(), "KRE1020");
  EXPECT_EQ(pending_message(), "KRE1020:配列の範囲外アクセスです。");
}

// An out-of-range access leaves a RuntimeError with the KRE1020 message.
TEST_F(ExceptionTest, OutOfRangeAccessRaisesKre1020) {
  Any array = new_array();
  array_get(to_array(array), 3);
  ASSERT_TRUE(has_pending_exception());
  EXPECT_EQ(static_cast<Base*>(pending_exception().object)->klass, cls(&reg::RuntimeError));
  EXPECT_EQ(pending_message(), "KRE1020:配列の範囲外アクセスです。");
}

TEST_F(ExceptionTest, MessageIsTheTextFormOfTheArgument) {
  const struct {
    Any message;
    const char* text;
  } cases[] = {
      {empty_string(), ""},
      {make_int(3), "3"},
      {k_null, "null"},
      {text_from_key("KRE1024"), "KRE1024:0除算エラーです。"},
  };
  for (const auto& c : cases) {
    Any e = new_exception(cls(&reg::Exception), c.message);
    EXPECT_EQ(text_of(exception_message(to_exception(e))), c.text);
    EXPECT_EQ(array_length(to_array(to_exception(e)->backtrace)), 0);
  }
}

TEST_F(ExceptionTest, TextFormShowsClassMessageAndBacktrace) {
  Any plain = new_exception(cls(&reg::Exception), empty_string());
  std::string name = text_of(object_name(cls(&reg::Exception)->value()));
  EXPECT_EQ(name, "lib::builtin::Exception");
  EXPECT_EQ(text_of(exception_to_s(to_exception(plain))), name + ": \n");

  Any e = new_exception(cls(&reg::RuntimeError), str("boom"));
  Exception* x = to_exception(e);
  exception_append_backtrace(x, str("main.kelo"), make_int(12), str("f"));
  exception_append_backtrace(x, str("lib.kelo"), make_int(3), str("main.kelo(1)"));
  EXPECT_EQ(text_of(exception_to_s(x)),
            "lib::builtin::RuntimeError: boom\n"
            "\tmain.kelo:12: in f\n"
            "\tlib.kelo:3: in main.kelo(1)");
  // The backtrace iterator yields the lines oldest first.
  Any iter = exception_backtrace(x);
  Any line;
  ASSERT_TRUE(array_iter_next(static_cast<ArrayIter*>(iter.object), &line));
  EXPECT_EQ(text_of(line), "\tmain.kelo:12: in f");
  ASSERT_TRUE(array_iter_next(static_cast<ArrayIter*>(iter.object), &line));
  EXPECT_EQ(text_of(line), "\tlib.kelo:3: in main.kelo(1)");
  EXPECT_FALSE(array_iter_next(static_cast<ArrayIter*>(iter.object), &line));
  // to_s of an exception value goes through the same form.
  EXPECT_EQ(text_of(value_to_s(e)), text_of(exception_to_s(x)));
}

// A script class deriving from an error class cannot be made without the
// exception layout: s_new refuses with KRE1013 instead of handing native
// code a plain object, and a plain instance is never read as an exception.
TEST_F(ExceptionTest, ScriptSubclassesNeedTheNativeLayout) {
  Any derived = new_script_class();
  Class* d = static_cast<Class*>(derived.object);
  d->inherit_unchecked(cls(&reg::RuntimeError));
  Any made = d->s_new(current_vm());
  EXPECT_TRUE(made.is_undefined());
  EXPECT_STREQ(pending_error_code(), "KRE1013");
  take_pending_exception();
  // A class call makes its object with Exception's constructor and then
  // runs initialize, which wants the message: without one the call fails
  // on initialize's argument count, not on the layout.
  EXPECT_TRUE(class_call(d, current_vm()).is_undefined());
  EXPECT_STREQ(pending_error_code(), "KRE1006");
  take_pending_exception();

  Any plain = new_instance(cls(&reg::RuntimeError));
  EXPECT_EQ(to_exception(plain), nullptr);
  EXPECT_EQ(text_of(value_to_s(plain)), "(instance of lib::builtin::RuntimeError)");

  // Built natively, an exception of the script class is a full exception.
  Any e = new_exception(d, str("mine"));
  ASSERT_NE(to_exception(e), nullptr);
  EXPECT_TRUE(is_instance(e, cls(&reg::StandardError)));
  raise_message(&reg::IOError, make_int(9), "X");
  EXPECT_EQ(pending_message(), "9");
}

}  // namespace
}  // namespace kelo

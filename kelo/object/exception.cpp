// The Exception layout and its methods.
#include "kelo/object/exception.h"

#include <cstring>

#include "kelo/lib/stream.h"
#include "kelo/object/array.h"
#include "kelo/object/class.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/object/text.h"
#include "kelo/object/text_form.h"

namespace kelo {

namespace {

// Builds, fills and prints exception objects, and picks the error class that belongs to a runtime
// error code. A new object starts with an empty message and backtrace; initialization then stores
// the message's text form, and lines are appended to the backtrace one at a time. Printing reads
// both fields back and skips whatever is not a string or an array. The two hooks here, for
// destruction and for visiting, must each cover both value fields.
void exception_destroy(RefCountingBase* object) {
  auto* exception = static_cast<Exception*>(object);
  exception->message.clear();
  exception->backtrace.clear();
}

void exception_visit(RefCountingBase* object, int32_t delta) {
  auto* exception = static_cast<Exception*>(object);
  exception->visit_base(delta);
  visit_value(exception->message, delta);
  visit_value(exception->backtrace, delta);
}

}  // namespace

const ClassOps Exception::ops =
    plain_kind_ops<Exception>(&reg::Exception, 0, exception_destroy, exception_visit);

Exception::Exception(Class* cls) : message(k_empty_string), backtrace(new_array()) {
  // The same ops table is installed whatever cls is, and to_exception tests for that table, so
  // instances of inheriting classes are recognized too.
  init_base(&ops, cls);
}

Any new_exception(Class* cls, const Any& message) {
  Any value = new_object<Exception>(cls);
  exception_initialize(static_cast<Exception*>(value.object), message);
  return value;
}

void exception_initialize(Exception* exception, const Any& message) {
  // Converted before either field is touched, so a to_s that reads this exception still sees the
  // old message and backtrace.
  Any text = value_to_s(message);
  exception->message = text;
  exception->backtrace = new_array();
}

const Any& exception_message(const Exception* exception) { return exception->message; }

Any exception_backtrace(Exception* exception) {
  // A backtrace that is not an array is replaced by an empty one, so to_array below cannot give
  // null.
  if (!to_array(exception->backtrace)) exception->backtrace = new_array();
  return new_array_iter(to_array(exception->backtrace), false);
}

void exception_append_backtrace(Exception* exception, const Any& file, const Any& line,
                                const Any& function_name) {
  Any text = format_text(false, "\t%s:%d: in %s",
                         {{"0", file}, {"1", line}, {"2", function_name}});
  if (!to_array(exception->backtrace)) exception->backtrace = new_array();
  array_push(to_array(exception->backtrace), text);
}

Any exception_to_s(Exception* exception) {
  Any stream_value = new_memory_stream();
  // out points into the object stream_value holds, so stream_value must outlive it.
  MemoryStream* out = static_cast<MemoryStream*>(to_stream(stream_value));
  Any name = exception->klass ? object_name(exception->klass->value()) : empty_string();
  if (is_string(name)) out->write(string_chars(name), string_length(name));
  out->write(": ", 2);
  Any message = exception->message;
  if (is_string(message)) out->write(string_chars(message), string_length(message));
  out->write("\n", 1);
  Any backtrace = exception->backtrace;
  if (Array* lines = to_array(backtrace)) {
    Any joined = array_join(lines, make_string("\n", 1));
    if (is_string(joined)) out->write(string_chars(joined), string_length(joined));
  }
  return out->to_s();
}

// ---- error code -> class ------------------------------------------------------------

namespace {

struct CodeClass {
  const char* code;
  ClassRegistration* registration;
};

const CodeClass k_code_classes[] = {
    {"KRE1001", &reg::ArgumentError},      {"KRE1005", &reg::ArgumentError},
    {"KRE1006", &reg::ArgumentError},      {"KRE1007", &reg::ArgumentError},
    {"KRE1036", &reg::ArgumentError},      {"KRE1002", &reg::CompileError},
    {"KRE1016", &reg::CompileError},       {"KRE1011", &reg::RedefinedError},
    {"KRE1012", &reg::YieldError},         {"KRE1015", &reg::UnsupportedError},
    {"KRE1021", &reg::UnsupportedError},   {"KRE1017", &reg::AccessibilityError},
    {"KRE1033", &reg::EOSError},
};

}  // namespace

ClassRegistration* error_registration_for_code(const char* code) {
  // Codes match by content, not by pointer; null or an unlisted code falls through to
  // RuntimeError.
  if (code)
    for (const CodeClass& entry : k_code_classes)
      if (std::strcmp(entry.code, code) == 0) return entry.registration;
  return &reg::RuntimeError;
}

}  // namespace kelo

// Exceptions: instances of Exception or of a class inheriting it, carrying
// a message (a String) and a backtrace (an Array of String lines, oldest
// first), and the table of which error class each runtime error code
// raises.
#pragma once

#include <cstdint>

#include "kelo/object/object.h"

namespace kelo {

struct ClassRegistration;
class Class;

struct Exception : Base {
  Any message;
  Any backtrace;

  static const ClassOps ops;
  // An exception of the class (Exception or a class inheriting it) with
  // the empty message and an empty backtrace.
  explicit Exception(Class* cls);
};

// The exception layout a value holds, or null: native code reads the
// fields only through this, never from a plain instance.
inline Exception* to_exception(const Any& v) {
  return v.tag() == TAG_BASE && v.object && v.object->ops == &Exception::ops
             ? static_cast<Exception*>(v.object)
             : nullptr;
}

// A new exception of the class, initialized with the message (counted).
Any new_exception(Class* cls, const Any& message);

// initialize (message): the message's text form becomes the message, and
// the backtrace a new empty Array.
void exception_initialize(Exception* exception, const Any& message);
const Any& exception_message(const Exception* exception);
// An iterator over the backtrace lines.
Any exception_backtrace(Exception* exception);
// Appends the line "\t<file>:<line>: in <function>"; the interpreter calls
// it as an exception passes each call level.
void exception_append_backtrace(Exception* exception, const Any& file, const Any& line,
                                const Any& function_name);
// "<class name>: <message>\n" followed by the backtrace lines joined with
// "\n".
Any exception_to_s(Exception* exception);

// The error class the engine raises each runtime error code with: the
// argument-binding, compile, redefinition, yield, undefined-name,
// accessibility and end-of-stream codes their own classes, every other code
// RuntimeError.
ClassRegistration* error_registration_for_code(const char* code);

}  // namespace kelo

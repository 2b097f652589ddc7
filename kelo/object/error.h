// Raising runtime errors.  Engine code never unwinds the native stack: a
// failing operation makes an exception pending on the current machine (the
// first one wins) and returns an undefined or null result.
#pragma once

#include <initializer_list>

#include "kelo/object/value.h"

namespace kelo {

struct ClassRegistration;

// One named value of a message ("object", "name", ...).
struct NamedValue {
  const char* name;
  Any value;
};

// Makes an exception of the registration's class from the message of code
// with its named values, pending unless one is pending already.  A code
// without values passes its Text as the message, which the exception
// renders as it stores it; with values the message is rendered first.
void raise_error(ClassRegistration* error_class, const char* code,
                 std::initializer_list<NamedValue> values = {});
// The same with RuntimeError.
void set_runtime_error(const char* code, std::initializer_list<NamedValue> values = {});
// The same with the class the code is raised with (see
// error_registration_for_code in exception.h).
void raise_for_code(const char* code, std::initializer_list<NamedValue> values = {});
// Makes an exception of the class with a message value (any value; its
// text form is stored) pending unless one is pending already.  code is
// recorded with it and may be null.
void raise_message(ClassRegistration* error_class, const Any& message, const char* code = nullptr);
// The RuntimeError of a text form or comparison nested past the limit (a
// container that holds itself, a text whose template is the text itself).
void raise_nesting_too_deep();

// The pending exception of the current machine (null-like when none).
const Any& pending_exception();
bool has_pending_exception();
// Takes the pending exception out of the current machine.
Any take_pending_exception();
// The message code the pending exception was raised with (null when none).
const char* pending_error_code();

}  // namespace kelo

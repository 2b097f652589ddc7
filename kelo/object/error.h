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
// with its named values, pending unless one is pending already.
void raise_error(ClassRegistration* error_class, const char* code,
                 std::initializer_list<NamedValue> values = {});
// The same with RuntimeError.
void set_runtime_error(const char* code, std::initializer_list<NamedValue> values = {});

// The pending exception of the current machine (null-like when none).
const Any& pending_exception();
bool has_pending_exception();
// Takes the pending exception out of the current machine.
Any take_pending_exception();
// The message code the pending exception was raised with (null when none).
const char* pending_error_code();

}  // namespace kelo

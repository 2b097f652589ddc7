// Script function objects: a method object (tag 23) is a function literal of
// a Code together with the frame of the scope around it; a Fun (tag 24)
// also carries the this it was made with, and a Lambda (tag 25) is a Fun
// whose arguments are adjusted instead of checked.  All three share one
// layout, so the machine enters any of them the same way.
#pragma once

#include <cstdint>

#include "kelo/object/class.h"
#include "kelo/object/object.h"
#include "kelo/vm/code.h"

namespace kelo {

struct FunctionObject : RefCountingBase {
  Frame* outer;  // counted; null for a top level
  Code* code;    // counted
  uint32_t fun_index;
  Any this_value;  // the this of a Fun or Lambda; undefined for a method

  static const ClassOps method_ops;
  static const ClassOps fun_ops;
  static const ClassOps lambda_ops;

  FunctionObject(const ClassOps* kind_ops, Frame* outer_frame, Code* function_code,
                 uint32_t index, const Any& this_value);

  const Code::FunInfo* info() const { return code->fun_info(fun_index); }
  bool is_lambda() const { return ops == &lambda_ops; }
};

inline bool is_function_tag(uint32_t tag) {
  return tag == TAG_METHOD || tag == TAG_FUN || tag == TAG_LAMBDA;
}
inline FunctionObject* to_function(const Any& v) {
  return is_function_tag(v.tag()) ? static_cast<FunctionObject*>(v.object) : nullptr;
}

// A new method object for FunInfo index of the code (counted).
Any make_method(Frame* outer, Code* code, uint32_t fun_index);
// A new Fun or Lambda with its this (counted).
Any make_fun(Frame* outer, Code* code, uint32_t fun_index, const Any& this_value);
Any make_lambda(Frame* outer, Code* code, uint32_t fun_index, const Any& this_value);

// The function's name for messages: its FunInfo's name, or "<toplevel>"
// style empty text when the record names none.
Any function_name(const FunctionObject* function);

}  // namespace kelo

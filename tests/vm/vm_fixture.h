// Test support for the interpreter: an engine with the message templates,
// a runner that prepares an assembled Code and calls it from native code,
// and a native probe kind whose call runs test code (standing in for
// native functions until they are bound).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelo/object/class.h"
#include "kelo/object/error.h"
#include "kelo/object/exception.h"
#include "kelo/object/instance.h"
#include "kelo/object/intern.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/vm/call.h"
#include "kelo/vm/code.h"
#include "kelo/vm/function.h"
#include "kelo/vm/machine.h"
#include "tests/object/text_fixture.h"
#include "tests/vm/assembler.h"

namespace kelo::test {

// A callable heap object whose call operation runs a std::function with
// the machine; the function delivers results through the machine.
struct NativeProbe : Base {
  std::function<void(VirtualMachine*)>* body;
  static const ClassOps ops;
  explicit NativeProbe(std::function<void(VirtualMachine*)>* f) : body(f) { init_base(&ops); }
};

inline void native_probe_call(RefCountingBase* object, VirtualMachine* vm) {
  (*static_cast<NativeProbe*>(object)->body)(vm);
}

inline const ClassOps NativeProbe::ops = [] {
  ClassOps o = plain_kind_ops<NativeProbe>(
      &reg::Any, 0, [](RefCountingBase* o) { static_cast<NativeProbe*>(o)->release_base(); },
      [](RefCountingBase* o, int32_t d) {
        static_cast<NativeProbe*>(o)->visit_base(d);
      });
  o.call = native_probe_call;
  return o;
}();

class VmTest : public TextTest {
 public:
  VirtualMachine* vm() { return current_vm(); }

  // Prepares the assembled code and calls it with no arguments; answers
  // its first result.
  Any run(Assembler& a) {
    code_value_ = a.finish();
    as_code(code_value_)->prepare();
    return call0(code_value_);
  }
  Code* code() { return as_code(code_value_); }

  // The code the pending exception was raised with, "" when none.
  std::string pending() {
    if (!has_pending_exception()) return "";
    const char* c = pending_error_code();
    return c ? c : "<no code>";
  }
  // The class name of the pending exception.
  std::string pending_class() {
    if (!has_pending_exception()) return "";
    const Any& e = pending_exception();
    return text_of(static_cast<Base*>(e.object)->klass->name());
  }
  std::string pending_message() {
    Exception* x = to_exception(pending_exception());
    return x ? text_of(x->message) : "";
  }

  // A native callable running f (counted); the function stays owned by the
  // fixture.
  Any native(std::function<void(VirtualMachine*)> f) {
    bodies_.push_back(std::make_unique<std::function<void(VirtualMachine*)>>(std::move(f)));
    return new_object<NativeProbe>(bodies_.back().get());
  }

  void TearDown() override {
    take_pending_exception();
    code_value_.clear();
    TextTest::TearDown();
  }

  Any code_value_;
  std::vector<std::unique_ptr<std::function<void(VirtualMachine*)>>> bodies_;
};

inline int32_t int_of(const Any& v) { return v.tag() == TAG_INT ? v.i : -999999; }

}  // namespace kelo::test

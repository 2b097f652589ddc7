// Test support for texts, exceptions and text forms: an engine with the
// message templates installed, helpers that read values as std::string,
// and a probe class whose instances run test code when they are sent to_s
// or op_eq, standing in for script methods through the send seam.
#pragma once

#include <functional>
#include <string>

#include "kelo/object/class.h"
#include "kelo/object/error.h"
#include "kelo/object/exception.h"
#include "kelo/object/instance.h"
#include "kelo/object/intern.h"
#include "kelo/object/messages.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/object/text_form.h"
#include "kelo/vm/machine.h"
#include "tests/object/engine_fixture.h"

namespace kelo::test {

inline std::string text_of(const Any& v) {
  return is_string(v) ? std::string(string_chars(v), string_length(v)) : std::string("<not a string>");
}

inline Any str(const char* s) { return make_string_cstr(s); }

class TextTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    bind_error_messages();
    // These tests see the native text forms, or the fake sends they
    // install; the machine's sends come back at TearDown.
    saved_hooks_ = g_send_hooks;
    g_send_hooks = SendHooks{};
    probe_class_ = new_script_class();
    self() = this;
  }
  void TearDown() override {
    g_send_hooks = saved_hooks_;
    on_to_s = nullptr;
    on_op_eq = nullptr;
    on_other = nullptr;
    self() = nullptr;
    take_pending_exception();
    probe_class_.clear();
    EngineTest::TearDown();
  }

  // A new probe (counted).
  Any probe() { return new_instance(static_cast<Class*>(probe_class_.object)); }
  bool is_probe(const Any& v) const {
    return v.tag() == TAG_BASE && static_cast<Base*>(v.object)->klass == probe_class_.object;
  }

  // Routes sends through the probes' handlers; every other value answers
  // to_s and op_eq natively, as the built-in kinds' methods do.
  void install_sends() {
    g_send_hooks.send0 = [](const Any& receiver, const Any& name) -> Any {
      TextTest* t = self();
      if (Any::raw_eq(name, string_from_id(ID_TO_S))) {
        if (t->is_probe(receiver) && t->on_to_s) return t->on_to_s(receiver);
        return native_to_s(receiver);
      }
      if (t->is_probe(receiver) && t->on_other) return t->on_other(receiver, name);
      return k_undefined;
    };
    g_send_hooks.send1 = [](const Any& receiver, const Any& name, const Any& arg) -> Any {
      TextTest* t = self();
      if (t->is_probe(receiver) && t->on_op_eq) return t->on_op_eq(receiver, arg);
      (void)name;
      return make_bool(native_equal(receiver, arg));
    };
  }

  // The message of the pending exception.
  static std::string pending_message() {
    Exception* e = to_exception(pending_exception());
    return e ? text_of(e->message) : std::string("<no exception>");
  }

  std::function<Any(const Any&)> on_to_s;
  std::function<Any(const Any&, const Any&)> on_op_eq;
  std::function<Any(const Any&, const Any&)> on_other;
  Any probe_class_;
  SendHooks saved_hooks_;

 private:
  static TextTest*& self() {
    static TextTest* current = nullptr;
    return current;
  }
};

}  // namespace kelo::test

/*
 * Runs short assembled code against a class and one instance of it, and checks which member a
 * send, a property access or a call reaches. Each test first defines natives on the class, then
 * loads the receiver into register 0, runs the code and inspects the returned value and the
 * pending exception. Natives read arguments from register_base and report through locals captured
 * by reference.
 */
#include <gtest/gtest.h>

#include <string>

#include "kelo/object/array.h"
#include "tests/vm/vm_fixture.h"

namespace kelo::test {
namespace {

class SendTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    cls_ = new_script_class();
    static_cast<Class*>(cls_.object)->set_name(intern_cstr("Probe"));
    target_ = new_instance(klass());
  }
  // Both handles are cleared before the base tear-down, so the fixture holds no object once the
  // base part goes.
  void TearDown() override {
    target_.clear();
    cls_.clear();
    VmTest::TearDown();
  }
  Class* klass() { return static_cast<Class*>(cls_.object); }

  Any cls_;
  Any target_;
};

TEST_F(SendTest, SendCallsTheMemberWithTheReceiverAsThis) {
  Any seen_this;
  klass()->define_member(intern_cstr("twice"), native([&](VirtualMachine* machine) {
                           seen_this = machine->frame->this_value;
                           machine->return_result(make_int(machine->register_base[0].i * 2));
                         }));
  Assembler a;
  a.fun(0, 0);
  a.op(Op::LoadConst, 0, a.value(target_));
  a.op(Op::LoadSmallInt, 3, 21);
  // The result goes to register 1, the receiver is in register 0, and one argument starts at
  // register 3. The native sees that argument as its own register_base[0], so 21 comes back as 42.
  a.op(Op::Send, 1, 1, 0, a.ident("twice"), 0, 3, 1);
  a.op(Op::Return, 1, 1);
  EXPECT_EQ(int_of(run(a)), 42);
  EXPECT_TRUE(Any::raw_eq(seen_this, target_));
}

TEST_F(SendTest, MissingMembers) {
  klass()->define_member(intern_cstr("plain"),
                         native([](VirtualMachine* machine) { machine->return_result(make_int(1)); }));
  struct Case {
    const char* what;
    uint32_t flags;
    bool keyed;
    const char* error;
    const char* object;
  };
  // The keyed case asks for a member that does exist, but under the secondary key Int, so the
  // lookup has to fail on the key alone.
  const Case cases[] = {
      {"plain form", 0, false, "KRE1015", "Probe::missing"},
      {"quiet form", NAME_FLAG_QUIET, false, "", ""},
      {"secondary key Int", NAME_FLAG_KEY, true, "KRE1015", "Probe::plain#Int"},
  };
  for (const Case& c : cases) {
    Assembler a;
    a.fun(0, 0);
    a.op(Op::LoadConst, 0, a.value(target_));
    a.op(Op::LoadConst, 2, a.value(builtin_class(&reg::Int)->value()));
    // Register 1 starts as 5, so the undefined value expected from the quiet form must have been
    // written by the send.
    a.op(Op::LoadSmallInt, 1, 5);
    a.op(Op::SendFull, 1, 1, 0, a.ident(c.keyed ? "plain" : "missing"), 2, 3, 0, 0, c.flags);
    a.op(Op::Return, 1, 1);
    Any r = run(a);
    EXPECT_EQ(pending(), c.error) << c.what;
    if (*c.error) {
      EXPECT_EQ(pending_class(), "UnsupportedError") << c.what;
      EXPECT_NE(pending_message().find(c.object), std::string::npos) << pending_message();
    } else {
      EXPECT_EQ(r.type, TAG_UNDEFINED) << c.what;
    }
    // The cases share one machine, so the exception is taken before the next run.
    take_pending_exception();
  }
}

TEST_F(SendTest, GetMemberReadsMembersOfTheObjectItself) {
  klass()->define_member(intern_cstr("k"), make_int(7));
  Assembler a;
  a.fun(0, 0);
  a.op(Op::LoadConst, 0, a.value(cls_));
  a.op(Op::GetMember, 1, 0, a.ident("k"));
  a.op(Op::GetMemberFull, 2, 0, a.ident("nothing"), 0, NAME_FLAG_QUIET);
  // The array carries both reads out through a single return value: index 0 is the found 7, index
  // 1 the quiet miss.
  a.op(Op::NewArray, 3);
  a.op(Op::ArrayPush, 3, 1);
  a.op(Op::ArrayPush, 3, 2);
  a.op(Op::Return, 3, 1);
  Any r = run(a);
  ASSERT_EQ(pending(), "");
  Array* got = to_array(r);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(int_of(got->items.data[0]), 7);
  EXPECT_EQ(got->items.data[1].type, TAG_UNDEFINED);
}

TEST_F(SendTest, PropertiesCallGettersAndSetters) {
  Any stored;
  klass()->define_member(intern_cstr("size"),
                         native([](VirtualMachine* machine) { machine->return_result(make_int(3)); }));
  klass()->define_member(intern_cstr("size="), native([&](VirtualMachine* machine) {
                           stored = machine->register_base[0];
                           machine->return_result(make_int(999));
                         }));
  Assembler a;
  a.fun(0, 0);
  a.op(Op::LoadConst, 0, a.value(target_));
  a.op(Op::GetProperty, 1, a.ident("size"), 0, 4);
  a.op(Op::LoadSmallInt, 5, 8);
  // The getter's 3 stays in register 1 across this call; if the setter's 999 landed there, the
  // returned value would show it.
  a.op(Op::SetProperty, a.ident("size="), 0, 5);
  a.op(Op::Return, 1, 1);
  EXPECT_EQ(int_of(run(a)), 3);
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(int_of(stored), 8) << "the setter got the value; its result was discarded";
}

TEST_F(SendTest, CallingAValueWithoutACallOperationSendsOpCall) {
  klass()->define_member(string_from_id(ID_OP_CALL),
                         native([](VirtualMachine* machine) { machine->return_result(make_int(11)); }));
  EXPECT_EQ(int_of(call0(target_)), 11);
  EXPECT_EQ(pending(), "");
  // An Int has no op_call.
  call0(make_int(3));
  EXPECT_EQ(pending(), "KRE1015");
  EXPECT_NE(pending_message().find("op_call"), std::string::npos);
}

}  // namespace
}  // namespace kelo::test

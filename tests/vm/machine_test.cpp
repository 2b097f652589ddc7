/*
 * Drives the virtual machine by hand, with no bytecode run, and checks the state it keeps between
 * calls: its stacks, its register window and its exceptions. The tests change that state through
 * the machine's own members and read it back, using reference counts and raw pointers to see what
 * was released or moved.
 */
#include <gtest/gtest.h>

#include "kelo/object/array.h"
#include "tests/vm/vm_fixture.h"

namespace kelo::test {
namespace {

using MachineTest = VmTest;

TEST_F(MachineTest, ResetLeavesOnlyTheBaseFrame) {
  VirtualMachine* m = vm();
  Any held = new_array();
  m->value_stack.push(held);
  m->set_register(0, held);
  CallRequest request;
  request.return_position = &m->stop_unit;
  // A base of 3 shifts the register window, so the offset check at the end fails if reset keeps
  // the old window.
  request.argument_base = 3;
  m->push_call(request);
  m->try_stack.push(TryRecord{});
  set_runtime_error("KRE1020");
  m->reset();
  EXPECT_EQ(m->call_stack.size(), 1u);
  EXPECT_EQ(m->frame->return_position, &m->stop_unit);
  EXPECT_EQ(m->scope_stack.size(), 0u);
  EXPECT_EQ(m->try_stack.size(), 0u);
  EXPECT_EQ(m->value_stack.size(), 0u);
  EXPECT_FALSE(m->has_pending());
  EXPECT_EQ(m->register_base[0].type, TAG_NULL);
  EXPECT_EQ(m->register_offset(), REGISTER_GUARD);
}

TEST_F(MachineTest, APoppedValueStaysReferencedUntilItsSlotIsReused) {
  VirtualMachine* m = vm();
  Any a = new_array();
  m->value_stack.push(a);
  m->value_stack.pop();
  // One reference is held by a and one by the popped slot.
  EXPECT_EQ(a.object->count, 2u) << "the slot still holds it";
  m->value_stack.push(make_int(1));
  EXPECT_EQ(a.object->count, 1u);
  m->value_stack.pop();
}

TEST_F(MachineTest, TheFirstExceptionWins) {
  VirtualMachine* m = vm();
  Any first = new_exception(builtin_class(&reg::RuntimeError), make_string_cstr("first"));
  Any second = new_exception(builtin_class(&reg::RuntimeError), make_string_cstr("second"));
  m->set_exception_if_none(first);
  m->set_exception_if_none(second);
  EXPECT_TRUE(Any::raw_eq(m->pending, first));
  Any taken = m->take_exception();
  EXPECT_TRUE(Any::raw_eq(taken, first));
  EXPECT_FALSE(m->has_pending());
  EXPECT_TRUE(Any::raw_eq(m->caught, first));
  // take_exception also leaves the exception in caught, which would otherwise keep it referenced.
  m->caught.clear();
}

TEST_F(MachineTest, GrowingKeepsTheWindowAndRepointsScopeViews) {
  VirtualMachine* m = vm();
  Code::ScopeInfo info{0, SCOPE_KIND_BLOCK, 0, 0, 2, 2};
  Any code = new_code();
  // The scope's two variables lie just below the register base, at -2 and -1.
  m->register_base[-2] = make_int(5);
  m->enter_scope(&info, as_code(code));
  Frame* f = m->scope_stack.top().frame;
  uint32_t before = m->registers.size;
  m->ensure_registers(before);  // forces the storage to move
  EXPECT_GE(m->registers.size, m->register_offset() + before + REGISTER_WINDOW);
  // The view is a raw pointer into the registers, so it must follow them when they move.
  EXPECT_EQ(f->members.data, m->register_base - 2);
  EXPECT_EQ(int_of(f->members.data[0]), 5);
  m->leave_scope();
  EXPECT_EQ(f->members.data, nullptr) << "a scope that was not captured drops its view";
}

TEST_F(MachineTest, PooledMachinesComeBackReset) {
  VirtualMachine* m = take_vm_from_pool();
  m->value_stack.push(make_int(1));
  return_vm_to_pool(m);
  VirtualMachine* again = take_vm_from_pool();
  // Getting the same machine back proves that the checks below look at the one that was used.
  EXPECT_EQ(again, m);
  EXPECT_EQ(again->value_stack.size(), 0u);
  EXPECT_EQ(again->call_stack.size(), 1u);
  return_vm_to_pool(again);
}

}  // namespace
}  // namespace kelo::test

// Calls: the call operation by value type, argument-count checks, named
// and variadic binding, sends by name, and the helpers native code uses to
// call script values on the current machine.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "kelo/object/value.h"
#include "kelo/vm/machine.h"

namespace kelo {

struct FunctionObject;

// The call operation of any value.  The caller has pushed the call's frame;
// a script callee only fills it (call state 1), a native one runs to its end
// and delivers its results.  A call that delivers nothing and raises
// nothing raises KRE1015 for the value's op_call.
void call_value(const Any& callee, VirtualMachine* vm);
// KRE1015 for the op_call of a callee that delivered nothing.
void call_value_failed(const Any& callee);

// The call of immediate native methods (tag 8, payload the descriptor):
// the native-function layer installs its adapter call here (native.cpp).
// While it is null such a value delivers nothing.
extern void (*g_call_immediate_native)(const Any& callee, VirtualMachine* vm);

// n ordered arguments against the FunInfo's minimum and maximum.
bool check_argument_count(FunctionObject* function, VirtualMachine* vm);
void raise_argument_count_error(const Any& object, uint32_t given, uint32_t min, uint32_t max);
// Binds the named arguments of the current frame to the function's
// parameters after its ordered ones; KRE1036 for a name no parameter takes.
bool bind_named_args(VirtualMachine* vm, FunctionObject* function);

// The send native callers use once they have pushed a frame: the member of
// the receiver's class (no cache, no accessibility check) called with the
// receiver as this.
void send_value(const Any& receiver, VirtualMachine* vm, const Any& name, const Any& key,
                bool inherited, bool quiet);

// Defines on the class Any one forwarder for each operator name.
void define_operator_forwarders(Class* any);

// KRE1015 naming "Class::name" or "Class::name#Key".
Any make_undefined_member_error(const Any& object, const Any& name, const Any& key);
void raise_undefined_member_error(const Any& object, const Any& name, const Any& key);

// ---- calls from native code ---------------------------------------------------

// Pushes a frame for a call from native code wanting n results; its
// arguments go into the native call area (register 128 of a script frame,
// else after the current native call's own arguments).
// Answers the call-stack size before the push, for finish_native_call.
uint32_t begin_native_call(VirtualMachine* vm, uint32_t wanted = 1);
// The same on the current machine.
inline uint32_t begin_native_call_n(uint32_t wanted) {
  return begin_native_call(current_vm(), wanted);
}
// Stores an ordered or a named argument of the pushed frame.
void push_ordered_arg(VirtualMachine* vm, const Any& value);
void push_named_arg(VirtualMachine* vm, const Any& name, const Any& value);
// Runs what the pushed frame entered, drops the frame if the call failed
// before delivering, clears the call state and answers a copy of the first
// result (null when an exception is pending).
Any finish_native_call(VirtualMachine* vm, uint32_t depth);

Any call0(const Any& callee);
Any call1(const Any& callee, const Any& a);
Any call2(const Any& callee, const Any& a, const Any& b);
// The ordered and named arguments of an Arguments, as a spread would pass
// them.
Any call_arguments(const Any& callee, const Any& arguments);
Any send0_value(const Any& receiver, const Any& name);
Any send1_value(const Any& receiver, const Any& name, const Any& a);

// Named (name, value) arguments only; the names are interned.
Any call_named(const Any& callee, std::initializer_list<std::pair<Any, Any>> named);
// One, three or four named (name, value) arguments.
Any call_named1(const Any& callee, const Any& n1, const Any& v1);
Any call_named3(const Any& callee, const Any& n1, const Any& v1, const Any& n2, const Any& v2,
                const Any& n3, const Any& v3);
Any call_named4(const Any& callee, const Any& n1, const Any& v1, const Any& n2, const Any& v2,
                const Any& n3, const Any& v3, const Any& n4, const Any& v4);
// "split" sent to the receiver with one ordered argument.
Any send_split(const Any& receiver, const Any& a);
// block_break sent quietly to a truthy value; a receiver without the
// member is no error, and a script method runs to its end.
void send_block_break(const Any& v);

// Points the object model's sends (text forms, comparisons, block
// iteration) at sends on the current machine.  A to_s or op_eq that the
// receiver's class lacks answers the native form.
void install_native_send_hooks();

// Fills the seams of the code objects that wait for the machine (the call
// of a Code, the maker of method objects).  Runs at static initialisation.
void install_machine_seams();

}  // namespace kelo

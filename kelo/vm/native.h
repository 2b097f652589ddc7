// Native functions: functions written in C++ bound into script classes.
// Every bound function is described by a static NativeDescriptor.  Binding
// defines it as a class member: as an immediate native method (tag 8, the
// descriptor itself as payload, no allocation), as a NativeMethod object
// (tag 21) when it needs functor data or named parameters with defaults,
// or as a NativeFun (tag 22), a NativeMethod bound to a fixed receiver.
// Calling any of them checks the arguments against the descriptor,
// converts Int and Float parameters, fills a NativeCallBlock and runs the
// descriptor's adapter.
#pragma once

#include <cstdint>

#include "kelo/object/class.h"
#include "kelo/object/object.h"

namespace kelo {

struct ClassRegistration;
class VirtualMachine;

// The most values a native call checks and passes: this and 15 parameters.
constexpr uint32_t NATIVE_MAX_VALUES = 16;

// What an adapter receives for one call, built on the native stack.
struct NativeCallBlock {
  Any result;           // undefined on entry; delivered when the adapter delivers nothing
  void* functor;        // the NativeMethod's parameter block (its functor data first), or null
  VirtualMachine* vm;
  Any this_value;
  Any args[NATIVE_MAX_VALUES];

  // Delivers one value as the call's result (no value when undefined).
  void return_result(const Any& value);
};

using NativeAdapter = void (*)(NativeCallBlock* block);

struct NativeDescriptor {
  NativeAdapter adapter;
  // The required class of this, then of each parameter; the registration
  // of Any means unchecked.  Int and Float parameters are converted.
  ClassRegistration* const* classes;
  uint8_t functor_size;   // bytes of functor data in each NativeMethod; 1 means none
  uint8_t param_count;    // parameters without this
  uint8_t variadic;       // the arguments past param_count arrive as one Arguments
  uint8_t takes_machine;  // the adapter reads the frame itself; only this is checked
};

// One named parameter of a NativeMethod: its name (null when unnamed) and
// its default (undefined when it has none).
struct NativeParam {
  Any name;
  Any default_value;
};

struct NativeMethod : RefCountingBase {
  const NativeDescriptor* descriptor;
  // The functor data (functor_size bytes, padded to 8), then param_count
  // NativeParam records.
  uint8_t* params;
  uint8_t min_args;
  uint8_t max_args;
  uint8_t functor_size;

  static const ClassOps ops;
  NativeMethod(const NativeDescriptor* descriptor, const void* functor, uint32_t size);

  NativeParam* param_records() const;
  void destroy_method();
  void visit_method(int32_t delta);
};

struct NativeFun : NativeMethod {
  Any bound_this;

  static const ClassOps ops;
  NativeFun(const NativeDescriptor* descriptor, const void* functor, uint32_t size,
            const Any& bound);
};

// The immediate value of a descriptor (tag 8; never counted).
inline Any immediate_native(const NativeDescriptor* descriptor) {
  return make_ptr(TAG_NATIVE_METHOD_IMMEDIATE, descriptor);
}
inline const NativeDescriptor* descriptor_of(const Any& v) {
  return static_cast<const NativeDescriptor*>(v.p);
}
inline bool is_native_method(const Any& v) {
  return (v.tag() == TAG_NATIVE_METHOD || v.tag() == TAG_NATIVE_FUN) && v.object;
}

// A new NativeMethod (counted) for the descriptor with a copy of the
// functor data: minimum param_count (0 when it takes the machine), maximum
// 255 when it takes the machine or is variadic, else param_count.
Any new_native_method(const NativeDescriptor* descriptor, const void* functor = nullptr,
                      uint32_t size = 0);
Any new_native_fun(const NativeDescriptor* descriptor, const Any& bound_this,
                   const void* functor = nullptr, uint32_t size = 0);

// Binding.  def_native_method defines the immediate native method under the
// interned name with no secondary key and the class's default
// accessibility; the keyed form takes a secondary key.
void def_native_method(Class* cls, const Any& name, const NativeDescriptor* descriptor);
void def_native_method_keyed(Class* cls, const Any& name, const Any& key,
                             const NativeDescriptor* descriptor);
// On a singleton class a NativeFun bound to the class, else a NativeMethod,
// defined with the secondary key; accessibility -1 means the class's
// default, any other value public.  Answers the stored value (null when
// the definition failed).
const Any* def_native_fun(Class* cls, const Any& name, const Any& key, int32_t accessibility,
                          const NativeDescriptor* descriptor, const void* functor = nullptr,
                          uint32_t size = 0);
// Names the next trailing parameter of the class's most recent native (its
// constructor after set_ctor, its serialization constructor, else its last
// member), with a default value: the minimum drops by one and the named
// parameters move down one place.  Calls for p1, p2, ... name the trailing
// parameters in that order.
void native_param(Class* cls, const Any& name, const Any& default_value);

// The machine's calls of natives.  The caller has pushed the call's frame
// (its ordered then named arguments from register 0, its this); the native
// runs to its end and delivers its results, or leaves an exception pending
// and delivers nothing.  call_immediate_native is what the machine's
// g_call_immediate_native points at; NativeMethod and NativeFun are
// reached through their kinds' call operations.
void call_immediate_native(const Any& callee, VirtualMachine* vm);
void call_native_method(NativeMethod* method, VirtualMachine* vm);

}  // namespace kelo

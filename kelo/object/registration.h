// Registrations of the built-in classes and the class map.  Each built-in
// class has one static record with its name and up to three stages; setup
// runs at engine start-up, bind_methods and prelude at the class's first
// member-lookup miss.  All registrations are filled in one place, in a
// fixed order, by an explicit call (no static-initialisation order).
#pragma once

#include <cstdint>

#include "kelo/object/object.h"

namespace kelo {

class Class;

using StageFn = void (*)(Class*);

enum RegistrationFlag : uint32_t {
  REG_SETUP = 1,
  REG_BIND = 2,
  REG_PRELUDE = 4,
  REG_NAME = 8,
};

struct ClassRegistration {
  uint32_t flags;
  StageFn setup;
  StageFn bind_methods;
  StageFn prelude;
  const char* name;
  ClassRegistration* next;
  uint32_t key;  // dense class-map key, handed out at registration
};

// One record for every built-in kind; REG(name) names them.
#define KELO_REGISTRATIONS(X)                                                             \
  X(ChRangeIter) X(ChRange) X(Values) X(String) X(Any) X(Undefined) X(Bool) X(Null)         \
  X(ImmediateValue) X(Int) X(Float) X(IntRangeIter) X(Range) X(IntRange) X(FloatRange)      \
  X(ArrayIter) X(Array) X(MapIter) X(Map) X(Set) X(Fun) X(Fiber) X(Lambda) X(Arguments)     \
  X(ArgumentsIter) X(Code) X(MembersIter) X(MembersIter2) X(InheritedClassesIter) X(Class)  \
  X(ZipIter) X(Text) X(NativeMethod) X(NativeFun) X(Stream) X(PointerStream)                \
  X(MemoryStream) X(StringStream) X(FileStream) X(CompressEncoder) X(CompressDecoder)       \
  X(StdinStream) X(StdoutStream) X(StderrStream) X(HookInfo) X(Debug) X(Iterable)           \
  X(Iterator) X(Exception) X(StandardError) X(RuntimeError) X(IOError) X(EOSError)          \
  X(LogicError) X(CastError) X(ArgumentError) X(YieldError) X(InstanceVariableError)        \
  X(UnsupportedError) X(RedefinedError) X(AccessibilityError) X(AssertionFailed)            \
  X(CompileError) X(Filesystem) X(Entries) X(Math) X(TreeNode) X(Kpeg) X(KpegOperator)      \
  X(Element) X(Executor) X(StreamExecutor) X(IteratorExecutor) X(AutoLoader) X(Builtin)     \
  X(Frame)                                                                                  \
  X(NativeMethodImmediate) X(InstanceVariableGetter) X(InstanceVariableSetter) X(Method)    \
  X(Lib) X(Global)

namespace reg {
#define KELO_DECLARE_REGISTRATION(name) extern ClassRegistration name;
KELO_REGISTRATIONS(KELO_DECLARE_REGISTRATION)
#undef KELO_DECLARE_REGISTRATION
}  // namespace reg

// The head of the list of registrations with a setup stage (newest first).
ClassRegistration* registration_list();

// Fills every registration, in their fixed order; later kinds add their
// stages through the tables in registration.cpp.  Idempotent.
void register_builtin_classes();

// The class recorded for a registration, made on first use.
Class* builtin_class(ClassRegistration* registration);
void set_builtin_class(ClassRegistration* registration, RefCountingBase* object);

// Singletons: objects recorded under the key of a static creator record.
struct SingletonRecord {
  Any (*create)();
  uint32_t key;
};
RefCountingBase* singleton(SingletonRecord* record);

// The object recorded under a class-map key (null when absent).
RefCountingBase* engine_class_map_get(uint32_t key);

// While the core classes are built by hand, builtin_class answers null for
// a registration without a class instead of making one.
extern bool g_bootstrapping;

// The fixed table from value tag to registration.
ClassRegistration* tag_registration(uint32_t tag);

// The key of a registration in the class map and the key range of singletons.
constexpr uint32_t SINGLETON_KEY_BASE = 0x800000;

}  // namespace kelo

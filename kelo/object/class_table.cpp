// The set-up stages of the built-in classes: under which name and in which
// object each class is defined, which classes it inherits, and whether it
// is final, ordinary (inheritable by scripts at any time) or a singleton.
#include "kelo/object/class.h"
#include "kelo/object/intern.h"
#include "kelo/object/registration.h"
#include "kelo/object/stages.h"
#include "kelo/vm/bind.h"

namespace kelo::stages {

namespace {

// Defines the class in its container through the container's define
// operation, with undefined key and the container's default accessibility.
void define_in(Class* container, const char* name, Class* cls) {
  Any value = cls->value();
  RefCountingBase* object = container;
  object->ops->define_member(object, intern_cstr(name), value, k_undefined,
                                static_cast<int32_t>(container->default_accessibility));
}

Class* builtin() { return builtin_class(&reg::Builtin); }
Class* of(ClassRegistration* registration) { return builtin_class(registration); }

void make_final(Class* cls) { cls->flags |= CLASS_FINAL; }
// An ordinary class is not native, so a script may inherit it later.
void make_ordinary(Class* cls) { cls->flags &= static_cast<uint16_t>(~CLASS_NATIVE); }

// A native constructor is a NativeMethod made from the class's static
// descriptor, installed as the class's constructor (flags 0x1 and 0x80)
// with its trailing parameters named (kelo/vm/bind.h).  The classes whose
// constructors are not built yet (the compression streams and the grammar
// classes) note them only.

}  // namespace

// ---- roots --------------------------------------------------------------------

void setup_Any(Class* cls) { define_in(builtin(), "Any", cls); }
void setup_Undefined(Class* cls) {
  define_in(builtin(), "Undefined", cls);
  make_final(cls);
}
void setup_ImmediateValue(Class* cls) {
  define_in(builtin(), "ImmediateValue", cls);
  make_final(cls);
}
void setup_Float(Class* cls) {
  define_in(builtin(), "Float", cls);
  make_final(cls);
}
void setup_NativeMethod(Class* cls) { define_in(builtin(), "NativeMethod", cls); }
void setup_Stream(Class* cls) { define_in(builtin(), "Stream", cls); }
void setup_Iterable(Class* cls) {
  define_in(builtin(), "Iterable", cls);
  make_ordinary(cls);
}
void setup_Text(Class* cls) {
  define_in(builtin(), "Text", cls);
  install_ctor_Text(cls);
}
void setup_Exception(Class* cls) {
  define_in(builtin(), "Exception", cls);
  install_ctor_Exception(cls);
}
void setup_Debug(Class* cls) { define_in(builtin(), "debug", cls); }
void setup_Filesystem(Class* cls) { define_in(builtin(), "filesystem", cls); }
void setup_Math(Class* cls) { define_in(builtin(), "math", cls); }
void setup_Kpeg(Class* cls) {
  define_in(builtin(), "kpeg", cls);
  make_ordinary(cls);
}
void setup_HookInfo(Class* cls) { define_in(of(&reg::Debug), "HookInfo", cls); }
void setup_KpegOperator(Class* cls) {
  define_in(of(&reg::Kpeg), "KpegOperator", cls);
  make_ordinary(cls);
}
void setup_Element(Class* cls) {
  define_in(of(&reg::Kpeg), "Element", cls);
  // Constructor (seam): param1 = null, param2 = null, param3 = 0.
}
void setup_Executor(Class* cls) {
  define_in(of(&reg::Kpeg), "Executor", cls);
  // Constructor (seam): source = the empty string.
}

// ---- children of Iterable ---------------------------------------------------------

void setup_String(Class* cls) {
  define_in(builtin(), "String", cls);
  make_final(cls);
  cls->inherit_unchecked(of(&reg::Iterable));
}
void setup_Range(Class* cls) {
  define_in(builtin(), "Range", cls);
  cls->inherit_unchecked(of(&reg::Iterable));
  install_ctor_Range(cls);
}
void setup_Array(Class* cls) {
  define_in(builtin(), "Array", cls);
  make_final(cls);
  cls->inherit_unchecked(of(&reg::Iterable));
  install_ctor_Array(cls);
}
void setup_Map(Class* cls) {
  define_in(builtin(), "Map", cls);
  cls->inherit_unchecked(of(&reg::Iterable));
  install_ctor_Map(cls);
}
void setup_Set(Class* cls) {
  define_in(builtin(), "Set", cls);
  cls->inherit_unchecked(of(&reg::Map));
  install_ctor_Set(cls);
}
void setup_Arguments(Class* cls) {
  define_in(builtin(), "Arguments", cls);
  cls->inherit_unchecked(of(&reg::Iterable));
  install_ctor_Arguments(cls);
}
void setup_Iterator(Class* cls) {
  define_in(builtin(), "Iterator", cls);
  make_ordinary(cls);
  cls->inherit_unchecked(of(&reg::Iterable));
}

// ---- children of Iterator ---------------------------------------------------------

namespace {

// An iterator class that scripts cannot name: reached only through its
// values, which still answer their class.
void hidden_iterator(Class* cls) { cls->inherit_unchecked(of(&reg::Iterator)); }

void named_iterator(Class* cls, const char* name, bool final) {
  define_in(builtin(), name, cls);
  if (final) make_final(cls);
  cls->inherit_unchecked(of(&reg::Iterator));
}

}  // namespace

void setup_ChRangeIter(Class* cls) { named_iterator(cls, "ChRangeIter", false); }
void setup_Values(Class* cls) { named_iterator(cls, "Values", true); }
void setup_Bool(Class* cls) { named_iterator(cls, "Bool", true); }
void setup_Null(Class* cls) { named_iterator(cls, "Null", true); }
void setup_ZipIter(Class* cls) {
  named_iterator(cls, "zip", false);
  install_ctor_ZipIter(cls);
}
void setup_Entries(Class* cls) {
  define_in(of(&reg::Filesystem), "Entries", cls);
  cls->inherit_unchecked(of(&reg::Iterator));
}
void setup_IntRangeIter(Class* cls) { hidden_iterator(cls); }
void setup_ArrayIter(Class* cls) { hidden_iterator(cls); }
void setup_MapIter(Class* cls) { hidden_iterator(cls); }
void setup_ArgumentsIter(Class* cls) { hidden_iterator(cls); }
void setup_MembersIter(Class* cls) { hidden_iterator(cls); }
void setup_MembersIter2(Class* cls) { hidden_iterator(cls); }
void setup_InheritedClassesIter(Class* cls) { hidden_iterator(cls); }

// ---- children of Range ------------------------------------------------------------

void setup_ChRange(Class* cls) {
  define_in(builtin(), "ChRange", cls);
  cls->inherit_unchecked(of(&reg::Range));
  install_ctor_ChRange(cls);
}
void setup_IntRange(Class* cls) {
  define_in(builtin(), "IntRange", cls);
  cls->inherit_unchecked(of(&reg::Range));
  install_ctor_IntRange(cls);
}
void setup_FloatRange(Class* cls) {
  define_in(builtin(), "FloatRange", cls);
  cls->inherit_unchecked(of(&reg::Range));
  install_ctor_FloatRange(cls);
}

// ---- other single parents and Fiber ------------------------------------------------

void setup_Int(Class* cls) {
  define_in(builtin(), "Int", cls);
  make_final(cls);
  cls->inherit_unchecked(of(&reg::Float));
}
void setup_TreeNode(Class* cls) {
  define_in(builtin(), "TreeNode", cls);
  make_final(cls);
  cls->inherit_unchecked(of(&reg::Array));
}
// Fun is the class of method objects.
void setup_Fun(Class* cls) {
  define_in(builtin(), "Fun", cls);
  cls->inherit_unchecked(of(&reg::Method));
}
void setup_Lambda(Class* cls) {
  define_in(builtin(), "Lambda", cls);
  cls->inherit_unchecked(of(&reg::Fun));
}
void setup_Fiber(Class* cls) {
  define_in(builtin(), "Fiber", cls);
  cls->inherit_unchecked(of(&reg::Fun));
  cls->inherit_unchecked(of(&reg::Iterator));
}
void setup_NativeFun(Class* cls) {
  define_in(builtin(), "NativeFun", cls);
  cls->inherit_unchecked(of(&reg::NativeMethod));
}
void setup_Class(Class* cls) {
  define_in(builtin(), "Class", cls);
  cls->inherit_unchecked(of(&reg::Frame));
}
void setup_Code(Class* cls) {
  define_in(builtin(), "Code", cls);
  cls->inherit_unchecked(of(&reg::Class));
}
void setup_AutoLoader(Class* cls) {
  define_in(builtin(), "AutoLoader", cls);
  cls->inherit_unchecked(of(&reg::Class));
  install_ctor_AutoLoader(cls);
}

// ---- streams ----------------------------------------------------------------------

namespace {

void stream(Class* cls, const char* name) {
  define_in(builtin(), name, cls);
  cls->inherit_unchecked(of(&reg::Stream));
}

}  // namespace

// The common base of the streams over memory is not named anywhere.
void setup_PointerStream(Class* cls) { cls->inherit_unchecked(of(&reg::Stream)); }
void setup_MemoryStream(Class* cls) {
  define_in(builtin(), "MemoryStream", cls);
  cls->inherit_unchecked(of(&reg::PointerStream));
  install_ctor_MemoryStream(cls);
}
void setup_StringStream(Class* cls) {
  stream(cls, "StringStream");
  install_ctor_StringStream(cls);
}
void setup_FileStream(Class* cls) {
  stream(cls, "FileStream");
  install_ctor_FileStream(cls);
}
void setup_CompressEncoder(Class* cls) {
  stream(cls, "CompressEncoder");
  // Constructor (seam).
}
void setup_CompressDecoder(Class* cls) {
  stream(cls, "CompressDecoder");
  // Constructor (seam).
}
void setup_StdinStream(Class* cls) { stream(cls, "StdinStream"); }
void setup_StdoutStream(Class* cls) { stream(cls, "StdoutStream"); }
void setup_StderrStream(Class* cls) { stream(cls, "StderrStream"); }

// ---- grammar executors ------------------------------------------------------------

void setup_StreamExecutor(Class* cls) {
  define_in(of(&reg::Kpeg), "StreamExecutor", cls);
  cls->inherit_unchecked(of(&reg::Executor));
  // Constructor (seam): source_name = the empty string.
}
void setup_IteratorExecutor(Class* cls) {
  define_in(of(&reg::Kpeg), "IteratorExecutor", cls);
  cls->inherit_unchecked(of(&reg::Executor));
  // Constructor (seam): source_name = the empty string.
}

// ---- exceptions -------------------------------------------------------------------

namespace {

// Every engine error class is ordinary: scripts may derive their own errors
// from any of them at any time.
void error_class(Class* cls, const char* name, ClassRegistration* parent) {
  define_in(builtin(), name, cls);
  make_ordinary(cls);
  cls->inherit_unchecked(of(parent));
}

}  // namespace

void setup_StandardError(Class* cls) { error_class(cls, "StandardError", &reg::Exception); }
void setup_AssertionFailed(Class* cls) { error_class(cls, "AssertionFailed", &reg::Exception); }
void setup_RuntimeError(Class* cls) { error_class(cls, "RuntimeError", &reg::StandardError); }
void setup_IOError(Class* cls) { error_class(cls, "IOError", &reg::StandardError); }
void setup_EOSError(Class* cls) { error_class(cls, "EOSError", &reg::StandardError); }
void setup_LogicError(Class* cls) { error_class(cls, "LogicError", &reg::StandardError); }
void setup_CastError(Class* cls) { error_class(cls, "CastError", &reg::StandardError); }
void setup_ArgumentError(Class* cls) { error_class(cls, "ArgumentError", &reg::StandardError); }
void setup_YieldError(Class* cls) { error_class(cls, "YieldError", &reg::StandardError); }
void setup_InstanceVariableError(Class* cls) {
  error_class(cls, "InstanceVariableError", &reg::StandardError);
}
void setup_UnsupportedError(Class* cls) {
  error_class(cls, "UnsupportedError", &reg::StandardError);
}
void setup_RedefinedError(Class* cls) { error_class(cls, "RedefinedError", &reg::StandardError); }
void setup_AccessibilityError(Class* cls) {
  error_class(cls, "AccessibilityError", &reg::StandardError);
}
void setup_CompileError(Class* cls) { error_class(cls, "CompileError", &reg::StandardError); }

// ---- Builtin ----------------------------------------------------------------------

// Builtin is set up first of all.  It is named builtin in lib and in
// itself, inherits the global object, and becomes a singleton: it inherits
// its former class and is its own class from then on, keeping its place in
// the class map, so every later stage defines its class on it.
void setup_Builtin(Class* cls) {
  define_in(of(&reg::Lib), "builtin", cls);
  define_in(cls, "builtin", cls);
  make_ordinary(cls);
  cls->inherit_unchecked(of(&reg::Global));
  cls->make_singleton();
}

}  // namespace kelo::stages

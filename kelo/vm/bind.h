// The native constructors of the built-in classes.  Each class's set-up
// stage installs its own: a NativeMethod made from the class's static
// descriptor becomes the class's constructor, and its trailing parameters
// are named with their defaults.
#pragma once

#include "kelo/object/value.h"

namespace kelo {

class Class;
struct NativeDescriptor;

void install_ctor_Array(Class* cls);
void install_ctor_Map(Class* cls);
void install_ctor_Set(Class* cls);
void install_ctor_Arguments(Class* cls);
void install_ctor_ZipIter(Class* cls);
void install_ctor_Range(Class* cls);
void install_ctor_IntRange(Class* cls);
void install_ctor_FloatRange(Class* cls);
void install_ctor_ChRange(Class* cls);
void install_ctor_Exception(Class* cls);
void install_ctor_MemoryStream(Class* cls);
void install_ctor_StringStream(Class* cls);
void install_ctor_FileStream(Class* cls);
void install_ctor_AutoLoader(Class* cls);
// Text has a serialization constructor only: s_new makes a Text, a class
// call of Text finds no constructor.
void install_ctor_Text(Class* cls);

// Array's op_at and op_set_at: TreeNode binds the same descriptors, a
// TreeNode being an Array.
const NativeDescriptor* array_op_at_native();
const NativeDescriptor* array_op_set_at_native();

// A new operator forwarder (counted) for the operator name: called with an
// argument, it sends the name again to the same receiver with the
// argument's class as secondary key.  Arguments' unkeyed op_at is one.
Any new_operator_forwarder(const Any& name);

}  // namespace kelo

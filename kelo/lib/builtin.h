// The native functions of the Builtin module: the functions every script
// sees without qualification (texts, collection, printing on stdout, files
// and the ways into the compiler).
#pragma once

namespace kelo {

class Class;

// Binds the module's native functions into cls (the Builtin singleton) in
// their fixed order; `open` names its second parameter "mode" with the
// default "r".
void bind_builtin_module(Class* cls);

}  // namespace kelo

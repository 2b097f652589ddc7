// The ways into the compiler: compiling a source text, a file or a module
// into a Code, running what was compiled (load, require, eval), the
// built-in prelude texts, and the auto-loader behind `lib`.
//
// Every compilation of text except eval's ends by invalidating the member
// and inheritance caches and running one collection, since the compiled
// top level will define classes and members that earlier lookups missed.
#pragma once

#include <cstdint>

#include "kelo/object/value.h"

namespace kelo {

class AutoLoader;
class Code;
class Stream;
class VirtualMachine;

// ---- the stream wrappers -----------------------------------------------------
// A fresh generator compiles the whole stream; then the caches are
// invalidated and one collection runs, whatever the result.  A Code, or null
// with a CompileError pending.
Any compile_stream(const Any& stream, const Any& source_name);
// One statement of the stream compiled for eval; no cache invalidation.
Any eval_compile_stream(const Any& stream);

// ---- entry points ------------------------------------------------------------
// A Stream or a String: compiled code (the magic "kelo" at its start) is
// read back, source text is compiled from its beginning.  A Code or null.
Any compile(const Any& source, const Any& source_name);
// The file opened for reading and compiled; null with KRE1032 pending when
// it does not open.
Any compile_file(const Any& file_name);
// compile_file, then the Code called with the arguments (an Arguments, or
// null for none); the first result, or undefined when nothing ran.
Any load(const Any& file_name, const Any& arguments);
Any load_file(const Any& file_name);
// The module "<name>.keloc" (compiled) or else "<name>.kelo" (source), read
// anew on each call; a missing module gives null with nothing pending, a
// module that does not compile keeps its CompileError pending.
Any require_source(const Any& name);
// require_source, then the module's top level run; its first result.
Any require(const Any& name);
Any eval_compile(const Any& source);
// Runs the source (a Code, or a text compiled as by eval_compile) in the
// frame `level` calls up from the caller of eval; its first result.
Any eval(const Any& source, int32_t level);

// A built-in text given by its characters.
Any compile_cstring(const char* text, uint32_t length);
// Compiles a built-in text and runs it; a failure is printed on stderr.
void exec_source(const char* text, uint32_t length);

// The auto-loader's search for a name its members lack: each load-path
// entry's module is tried in order and the first top level that returns a
// value other than undefined defines the member.  Answers the member's
// value, or undefined (with *no_cache set when nothing was found, so that
// the miss is not cached).
Any autoload_member(AutoLoader* loader, const Any& name, const Any& key, int32_t accessibility,
                    bool* no_cache);

// ---- seams for parts built elsewhere ---------------------------------------------
// Reads one value from a stream of compiled code.  The serialization
// library fills it; until then compiled code is refused with KRE1009.
using DeserializeFn = Any (*)(const Any& stream);
extern DeserializeFn g_deserialize;
// Runs a Code in the frame `level + 1` calls up from the current native
// call and answers its first result.  The machine fills it; until then
// eval calls the Code as an ordinary call.
using EvalRunFn = Any (*)(VirtualMachine* vm, Code* code, int32_t level);
extern EvalRunFn g_eval_run;

}  // namespace kelo

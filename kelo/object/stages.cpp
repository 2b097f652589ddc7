// Stages of built-in classes whose own files do not exist yet.  Each one
// leaves the class as start-up made it; the file that builds the class
// takes its stage functions out of this list.
#include "kelo/object/stages.h"

namespace kelo::stages {

#define KELO_PENDING_STAGE(fn) \
  void fn(Class*) {}

KELO_PENDING_STAGE(bind_Fiber)
KELO_PENDING_STAGE(bind_HookInfo)
KELO_PENDING_STAGE(bind_Entries)
KELO_PENDING_STAGE(bind_Kpeg)
KELO_PENDING_STAGE(bind_Element)
KELO_PENDING_STAGE(bind_Executor)
KELO_PENDING_STAGE(prelude_Bool)
KELO_PENDING_STAGE(prelude_Null)
KELO_PENDING_STAGE(prelude_String)
KELO_PENDING_STAGE(prelude_Int)
KELO_PENDING_STAGE(prelude_Float)
KELO_PENDING_STAGE(prelude_Class)
KELO_PENDING_STAGE(prelude_Stream)
KELO_PENDING_STAGE(prelude_Debug)
KELO_PENDING_STAGE(prelude_Iterator)
KELO_PENDING_STAGE(prelude_CompileError)
KELO_PENDING_STAGE(prelude_Builtin)
KELO_PENDING_STAGE(prelude_KpegOperator)
KELO_PENDING_STAGE(prelude_Element)
KELO_PENDING_STAGE(prelude_Kpeg)

}  // namespace kelo::stages

// The engine's two named singleton objects: `lib`, an auto-loading class
// with a load path, and `global`, a class whose definitions overwrite.
#pragma once

#include "kelo/object/class.h"

namespace kelo {

class AutoLoader : public Class {
 public:
  // The directories searched for a missing name, in order.
  Any load_path;
  static const ClassOps lib_ops;
};

// Loading the module of a name an AutoLoader lacks: answers the member's
// new value, or undefined (with *no_cache set when the miss must not be
// cached).  The compiler fills it; until then a missing name stays missing.
using AutoloadFn = Any (*)(AutoLoader* loader, const Any& name, const Any& key, bool* no_cache);
extern AutoloadFn g_autoload;

class GlobalObject : public Class {
 public:
  static const ClassOps ops;
};

// Builds `lib` (force 1000, name lib, load path "" then ".") and `global`,
// each made its own class under its registration.
void make_lib_object();
void make_global_object();

}  // namespace kelo

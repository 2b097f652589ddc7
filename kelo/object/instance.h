// Plain instances of script classes: the header, the instance-variable
// table and the class, nothing else.
#pragma once

#include "kelo/object/object.h"

namespace kelo {

struct Instance : Base {
  static const ClassOps ops;
  explicit Instance(Class* cls) { init_base(&ops, cls); }
};

// A new plain instance of the class, counted.
Any new_instance(Class* cls);

}  // namespace kelo

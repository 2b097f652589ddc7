// A text form of trees for tests and debugging: a node prints as
// "(NAME child child ...)", NAME the node tag's name (or the tag's text for
// a tag outside the compiler's, "_" for a null tag); an Int or Float as its
// number, a String in double quotes, null as "null", undefined as
// "undefined", anything else as its to_s text.  Lines are not printed.
#pragma once

#include <string>

#include "kelo/object/value.h"

namespace kelo {

std::string tree_to_sexpr(const Any& node);

}  // namespace kelo

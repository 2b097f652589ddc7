// The check of a Code that did not come from our own compiler (a
// compiled-code file): its bytecode and tables must hold together before
// it may run, since the interpreter trusts every index and target.
#pragma once

#include <cstdint>

namespace kelo {

class Code;

// Why a Code was refused: the position of the offending instruction (or
// record index) and a short reason ("jump target 12 is not an
// instruction start").
struct VerifyReport {
  bool ok = true;
  uint32_t position = 0;
  char reason[160] = {};
};

// Walks the instructions and the records of a filled Code that prepare has
// not yet run on: opcodes 0 to 84 on instruction boundaries, the last
// instruction ending at the end of the code and not continuing past it
// (a Return, Stop, Throw, PopJump or jump), every fused comparison
// followed by a Branch; jump, try and entry targets on instruction starts
// inside the code; every table index, variable range, instance-variable
// slot and register inside its bounds; FunInfo 0 present; identifiers
// interned.  A Code that fails is refused with a pending RuntimeError
// (KRE1009) and false; the report, when given, says why.
bool verify_code(const Code* code, VerifyReport* report = nullptr);

}  // namespace kelo

// The instruction encoders.  Each writes one instruction into units the
// caller has already reserved at the end of a Code's unit array, the
// operands in the order of the opcode list.
//
// The misfit rule: every operand is stored into its field and read back
// with the field's width and signedness; when any read-back differs from
// the operand passed in, unit 0 becomes 0x00FF (opcode 255, A = 0).  The
// other operands are still stored.  The compiler looks at the first byte of
// each instruction it appends and reports 255 as KCE1027; code holding 255
// is never run.
#pragma once

#include <cstdint>

#include "kelo/vm/opcode.h"

namespace kelo {

// Writes the instruction of op with count operands into the
// instruction_length(op) units at `at` (bytes no operand covers become 0).
// True when every operand fit.
bool encode_instruction(CodeUnit* at, Op op, const int32_t* operands, uint32_t count);

// True when the first unit holds a real opcode (0 to 84), false for 255 and
// the bytes that are no opcode.
inline bool is_valid_opcode(uint32_t opcode) { return opcode < OPCODE_COUNT; }
inline bool is_misfit(const CodeUnit* at) { return opcode_of(at) == OPCODE_MISFIT; }

// One encoder per opcode, named after it: encode_load_const(at, reg,
// index), encode_send_full(at, ...), encode_define_in_class(at, ...).  The
// operand count is checked at compile time.
#define KELO_OP_ENCODER(name, snake, units, ...)                                       \
  template <typename... T>                                                             \
  inline bool encode_##snake(CodeUnit* at, T... operands) {                            \
    static_assert(sizeof...(T) == k_opcode_layout[static_cast<uint32_t>(Op::name)].count, \
                  "operand count of " #name);                                          \
    const int32_t list[] = {static_cast<int32_t>(operands)..., 0};                     \
    return encode_instruction(at, Op::name, list, sizeof...(T));                       \
  }
KELO_OPCODES(KELO_OP_ENCODER)
#undef KELO_OP_ENCODER

}  // namespace kelo

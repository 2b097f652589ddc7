/*
 * Packs an opcode and its operands into code units by a per-opcode layout table, and turns opcode
 * numbers into names.
 */
#include "kelo/vm/instruction.h"

namespace kelo {

namespace {

const char* const k_opcode_names[OPCODE_COUNT] = {
#define KELO_OP_NAME(name, snake, units, ...) #name,
    KELO_OPCODES(KELO_OP_NAME)
#undef KELO_OP_NAME
};

}  // namespace

const char* opcode_name(uint32_t opcode) {
  return opcode < OPCODE_COUNT ? k_opcode_names[opcode] : "?";
}

bool encode_instruction(CodeUnit* at, Op op, const int32_t* operands, uint32_t count) {
  const OpcodeLayout& layout = k_opcode_layout[static_cast<uint32_t>(op)];
  for (uint32_t i = 0; i < layout.units; ++i) at[i] = 0;
  at[0] = static_cast<CodeUnit>(op);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(at);
  // A wrong operand count is a misfit too; the loop then stores just the operands that both sides
  // have.
  bool fits = count == layout.count;
  for (uint32_t i = 0; i < layout.count && i < count; ++i) {
    const OperandSlot slot = layout.operands[i];
    int32_t v = operands[i];
    uint32_t raw = static_cast<uint32_t>(v);
    bytes[slot.offset] = static_cast<uint8_t>(raw);
    if (operand_width(slot.kind) == 2) bytes[slot.offset + 1] = static_cast<uint8_t>(raw >> 8);
    // Reading back catches range and sign at once: 200 in a signed byte returns as -56.
    if (read_operand(at, slot) != v) fits = false;
  }
  if (!fits) at[0] = OPCODE_MISFIT;
  return fits;
}

}  // namespace kelo

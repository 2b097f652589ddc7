/*
 * Pins down the binary form of instructions without running them: the length table, the place of
 * the operands, the encoders and the arithmetic of jump targets. An encoder writes into the
 * caller's units and returns whether its operands fit; on a misfit the first unit becomes 0x00FF,
 * an opcode outside the table. Operands are read back at byte offsets with the accessor for their
 * width and sign, since the stored bits alone do not tell which is meant.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "kelo/vm/instruction.h"

namespace kelo {
namespace {

// The length of every opcode, 0 to 84, as the bytecode format fixes it.
constexpr uint8_t k_expected_lengths[OPCODE_COUNT] = {
    1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2,
    3, 2, 2, 2, 2, 2, 3, 2, 1, 1, 2, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 3, 4, 3, 5, 5, 6, 3, 3,
    2, 1, 2, 3, 1, 3, 3, 2, 1, 2, 1, 2, 2, 2, 1, 5, 4, 3, 3, 2, 1, 2, 1, 1, 1, 1, 1};

TEST(InstructionLayoutTest, LengthTableAndOperandFields) {
  for (uint32_t op = 0; op < OPCODE_COUNT; ++op) {
    SCOPED_TRACE(opcode_name(op));
    // Compared with a separate copy, so a changed length shows up even when table and layout agree
    // with each other.
    EXPECT_EQ(k_instruction_length[op], k_expected_lengths[op]);
    const OpcodeLayout& layout = k_opcode_layout[op];
    // Every field lies inside the instruction, 16-bit fields at even
    // offsets, and no two fields overlap.
    uint32_t used = 0;
    for (uint32_t i = 0; i < layout.count; ++i) {
      OperandSlot slot = layout.operands[i];
      uint32_t width = operand_width(slot.kind);
      // Offsets count bytes, and byte 0 is the opcode; a unit has two bytes, hence twice the units
      // as the upper limit.
      EXPECT_GE(slot.offset, 1u);
      EXPECT_LE(slot.offset + width, 2u * layout.units);
      if (width == 2) {
        EXPECT_EQ(slot.offset % 2, 0u);
      }
      // One bit stands for one byte of the instruction: a 16-bit field at offset 4 gives 3 << 4 =
      // 0x30. The longest instruction has 12 bytes, so 32 bits are enough.
      uint32_t bits = ((1u << width) - 1) << slot.offset;
      EXPECT_EQ(used & bits, 0u);
      used |= bits;
    }
  }
  // Looking lengths up by name ties the names to their numbers, which the loop over plain numbers
  // cannot do.
  EXPECT_EQ(k_instruction_length[static_cast<uint32_t>(Op::Breakpoint)], 1);
  EXPECT_EQ(k_instruction_length[static_cast<uint32_t>(Op::Nop)], 1);
  EXPECT_EQ(k_instruction_length[static_cast<uint32_t>(Op::SendFull)], 6);
  EXPECT_EQ(k_instruction_length[static_cast<uint32_t>(Op::CallFull)], 5);
  EXPECT_EQ(k_instruction_length[static_cast<uint32_t>(Op::Send)], 5);
  EXPECT_EQ(k_instruction_length[static_cast<uint32_t>(Op::DefineInClass)], 5);
  EXPECT_STREQ(opcode_name(2), "LoadConst");
  EXPECT_STREQ(opcode_name(OPCODE_MISFIT), "?");
  EXPECT_EQ(instruction_length(OPCODE_MISFIT), 0u);
}

// The misfit rule at the edges of each field kind.
TEST(InstructionEncodeTest, MisfitRuleEdges) {
  struct Case {
    const char* what;
    bool (*encode)(CodeUnit*);
    bool fits;
  };
  // The range follows the field's kind, not just its width: Move's registers are signed bytes and
  // end at 127, while AdjustCount's is unsigned, taking 200 and refusing -1. Likewise an index
  // runs to 65535 but a name refuses 40000, and Yield takes -1 as its count but not as its base.
  const Case cases[] = {
      {"register -128", [](CodeUnit* u) { return encode_move(u, -128, 0); }, true},
      {"register 127", [](CodeUnit* u) { return encode_move(u, 127, 0); }, true},
      {"register 128", [](CodeUnit* u) { return encode_move(u, 128, 0); }, false},
      {"register -129", [](CodeUnit* u) { return encode_move(u, 0, -129); }, false},
      {"small int 127", [](CodeUnit* u) { return encode_load_small_int(u, 0, 127); }, true},
      {"small int -128", [](CodeUnit* u) { return encode_load_small_int(u, 0, -128); }, true},
      {"small int 200", [](CodeUnit* u) { return encode_load_small_int(u, 0, 200); }, false},
      {"jump -32768", [](CodeUnit* u) { return encode_jump(u, -32768); }, true},
      {"jump 32767", [](CodeUnit* u) { return encode_jump(u, 32767); }, true},
      {"jump 32768", [](CodeUnit* u) { return encode_jump(u, 32768); }, false},
      {"AdjustCount register -1", [](CodeUnit* u) { return encode_adjust_count(u, -1, 1, 1); },
       false},
      {"AdjustCount register 200", [](CodeUnit* u) { return encode_adjust_count(u, 200, 1, 1); },
       true},
      {"count 255", [](CodeUnit* u) { return encode_return(u, 0, 255); }, true},
      {"count 256", [](CodeUnit* u) { return encode_return(u, 0, 256); }, false},
      {"count -1", [](CodeUnit* u) { return encode_return(u, 0, -1); }, false},
      {"index 65535", [](CodeUnit* u) { return encode_load_const(u, 0, 65535); }, true},
      {"index 65536", [](CodeUnit* u) { return encode_load_const(u, 0, 65536); }, false},
      {"index -1", [](CodeUnit* u) { return encode_load_const(u, 0, -1); }, false},
      {"Yield base -1", [](CodeUnit* u) { return encode_yield(u, 0, 1, -1, 1); }, false},
      {"Yield count -1", [](CodeUnit* u) { return encode_yield(u, 0, 1, 0, -1); }, true},
      {"name -32768", [](CodeUnit* u) { return encode_get_member(u, 0, 0, -32768); }, true},
      {"name 40000", [](CodeUnit* u) { return encode_get_member(u, 0, 0, 40000); }, false},
      {"no A: SetProperty value 130",
       [](CodeUnit* u) { return encode_set_property(u, 1, 2, 130); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Six units hold the longest instruction. The fill differs from 0x00FF, so that value can only
    // come from the encoder.
    CodeUnit units[6] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    EXPECT_EQ(c.encode(units), c.fits);
    if (c.fits) {
      EXPECT_NE(opcode_of(units), OPCODE_MISFIT);
    } else {
      EXPECT_EQ(units[0], 0x00FF) << "opcode 255 with A = 0";
    }
  }
}

TEST(InstructionEncodeTest, OperandsLandAtTheirOffsets) {
  // Filled with ones so that byte 11 reading 0 shows it was written.
  CodeUnit u[6] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  ASSERT_TRUE(encode_send_full(u, -3, 2, 5, -300, 7, 8, 9, 10, 0x1C));
  EXPECT_EQ(op_of(u), Op::SendFull);
  EXPECT_EQ(operand_a(u), -3);
  EXPECT_EQ(u8_at(u, 2), 2u);
  EXPECT_EQ(s8_at(u, 3), 5);
  EXPECT_EQ(s16_at(u, 4), -300);
  EXPECT_EQ(s8_at(u, 6), 7);
  EXPECT_EQ(s8_at(u, 7), 8);
  EXPECT_EQ(u8_at(u, 8), 9u);
  EXPECT_EQ(u8_at(u, 9), 10u);
  EXPECT_EQ(u8_at(u, 10), 0x1Cu);
  EXPECT_EQ(u8_at(u, 11), 0u) << "a byte no operand covers is written 0";
  // Little-endian units: the 16-bit field is low byte first.
  EXPECT_EQ(u[2], static_cast<CodeUnit>(-300));

  // A 16-bit field with its high bit set reads back unsigned or signed by
  // its kind.
  CodeUnit c[2];
  ASSERT_TRUE(encode_load_const(c, -1, 0xFFFE));
  EXPECT_EQ(u16_at(c, 2), 0xFFFEu);
  EXPECT_EQ(operand_a(c), -1);
  // 0xF0 is 240; read as a signed byte it would be -16.
  ASSERT_TRUE(encode_adjust_count(c, 0xF0, 3, 4));
  EXPECT_EQ(operand_a_unsigned(c), 0xF0u) << "AdjustCount's A is zero-extended";

  // A later operand that fits does not undo a misfit; the operands after
  // the misfit are still stored.
  CodeUnit d[3];
  // 300 fails as the register in byte 1, yet 2 and 3 reach bytes 3 and 4.
  EXPECT_FALSE(encode_add(d, 300, 1, 2, 3, 0));
  EXPECT_EQ(d[0], 0x00FF);
  EXPECT_EQ(s8_at(d, 3), 2);
  EXPECT_EQ(s8_at(d, 4), 3);
}

TEST(InstructionEncodeTest, FusedComparisonAndItsBranch) {
  // BranchLt then Branch: 2 + 3 units; the Branch's jumps count from the
  // Branch's own first unit.
  CodeUnit u[5];
  ASSERT_TRUE(encode_branch_lt(u, 1, 2, 3));
  ASSERT_TRUE(encode_branch(u + 2, 0, 3, -2));
  EXPECT_EQ(k_instruction_length[opcode_of(u)] + k_instruction_length[opcode_of(u + 2)], 5u);
  // The pair starts at 0 and the Branch at 2, with its jumps at bytes 2 and 4: 2 + 3 = 5 is just
  // behind the pair, and 2 - 2 = 0 leads back to the comparison.
  EXPECT_EQ(jump_target(2, u + 2, 2), 5);
  EXPECT_EQ(jump_target(2, u + 2, 4), 0);
}

}  // namespace
}  // namespace kelo

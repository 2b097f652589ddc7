// The bytecode: one list of the 85 opcodes with their lengths and operand
// layouts, from which the opcode enum, the length table, the encoders, the
// verifier and the interpreter's decoding all come, so they cannot disagree.
//
// An instruction is 1 to 6 little-endian 16-bit units.  Byte 0 is the
// opcode, byte 1 operand A; further operands sit at fixed byte offsets 2 to
// 10.  A 16-bit operand always sits at an even offset.  Positions (jump
// targets, entry points, handler and line-table positions) count units from
// the first unit of the code's instruction array; a jump displacement is
// counted from the first unit of the instruction that holds it.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace kelo {

using CodeUnit = uint16_t;

// What one operand field holds.  The width and signedness of the field
// follow from the kind (operand_width, operand_signed).
enum class Operand : uint8_t {
  Reg,        // s8: a register, read
  URegister,  // u8: a register that is unsigned (AdjustCount A, Yield's first yielded)
  KeyReg,     // s8: a secondary-key register, read only when the flags byte has 8
  Unread,     // s8: a register byte written but never read (CallFull 4, Send 6)
  U8,         // u8: a count, flag, kind or slot
  Special,    // u8: which constant LoadSpecial loads, 0 to 3
  SmallInt,   // s8: an immediate number (LoadSmallInt, LoadSmallFloat)
  SCount,     // s8: a signed count (Yield's yielded count)
  Jump,       // s16: a displacement in units from the instruction's first unit
  Name,       // s16: an identifier index, or a register when the flags byte has 4
  IdentS16,   // s16: an identifier index
  Ident,      // u16: identifier-table index
  Value,      // u16: value-table index
  Once,       // u16: once-table index
  Filelocal,  // u16: filelocal-variable index
  Scope,      // u16: ScopeInfo index
  Fun,        // u16: FunInfo index
  ClassRec,   // u16: ClassInfo index
  Try,        // u16: TryInfo index
  Index,      // u16: an index checked by the machine (outer variable, class member)
};

constexpr int operand_width(Operand k) {
  return k >= Operand::Jump ? 2 : 1;
}
constexpr bool operand_signed(Operand k) {
  return k == Operand::Reg || k == Operand::KeyReg || k == Operand::Unread ||
         k == Operand::SmallInt || k == Operand::SCount || k == Operand::Jump ||
         k == Operand::Name || k == Operand::IdentS16;
}

struct OperandSlot {
  uint8_t offset;  // byte offset inside the instruction
  Operand kind;
};

// Short names the list uses for the two commonest operand kinds; a file
// that expands the list brings them in with `using namespace opcode_list`.
namespace opcode_list {
constexpr Operand R = Operand::Reg;
constexpr Operand U = Operand::U8;
}  // namespace opcode_list

// The list.  X(Name, snake_name, units, operands...) with each operand as
// {byte offset, kind}, in the order the encoders take them.
#define KELO_OPCODES(X)                                                                        \
  X(LineMark, line_mark, 1)                                                                     \
  X(LoadSpecial, load_special, 2, {1, R}, {2, Operand::Special})                                \
  X(LoadConst, load_const, 2, {1, R}, {2, Operand::Value})                                      \
  X(LoadSmallInt, load_small_int, 2, {1, R}, {2, Operand::SmallInt})                            \
  X(LoadSmallFloat, load_small_float, 2, {1, R}, {2, Operand::SmallInt})                        \
  X(LoadCallee, load_callee, 1, {1, R})                                                         \
  X(LoadThis, load_this, 1, {1, R})                                                             \
  X(Move, move, 2, {1, R}, {2, R})                                                              \
  X(Inc, inc, 2, {1, R}, {2, R}, {3, R})                                                        \
  X(Dec, dec, 2, {1, R}, {2, R}, {3, R})                                                        \
  X(Pos, pos, 2, {1, R}, {2, R}, {3, R})                                                        \
  X(Neg, neg, 2, {1, R}, {2, R}, {3, R})                                                        \
  X(Com, com, 2, {1, R}, {2, R}, {3, R})                                                        \
  X(Add, add, 3, {1, R}, {2, R}, {3, R}, {4, R}, {5, U})                                        \
  X(Sub, sub, 3, {1, R}, {2, R}, {3, R}, {4, R}, {5, U})                                        \
  X(Cat, cat, 3, {1, R}, {2, R}, {3, R}, {4, R}, {5, U})                                        \
  X(Mul, mul, 3, {1, R}, {2, R}, {3, R}, {4, R}, {5, U})                                        \
  X(Div, div, 3, {1, R}, {2, R}, {3, R}, {4, R}, {5, U})                                        \
  X(Mod, mod, 3, {1, R}, {2, R}, {3, R}, {4, R}, {5, U})                                        \
  X(And, and, 3, {1, R}, {2, R}, {3, R}, {4, R}, {5, U})                                        \
  X(Or, or, 3, {1, R}, {2, R}, {3, R}, {4, R}, {5, U})                                          \
  X(Xor, xor, 3, {1, R}, {2, R}, {3, R}, {4, R}, {5, U})                                        \
  X(Shl, shl, 3, {1, R}, {2, R}, {3, R}, {4, R}, {5, U})                                        \
  X(Shr, shr, 3, {1, R}, {2, R}, {3, R}, {4, R}, {5, U})                                        \
  X(Ushr, ushr, 3, {1, R}, {2, R}, {3, R}, {4, R}, {5, U})                                      \
  X(At, at, 3, {1, R}, {2, R}, {3, R}, {4, R})                                                  \
  X(SetAt, set_at, 3, {1, R}, {2, R}, {3, R}, {4, R})                                           \
  X(Jump, jump, 2, {2, Operand::Jump})                                                          \
  X(Not, not, 2, {1, R}, {2, R})                                                                \
  X(Branch, branch, 3, {1, R}, {2, Operand::Jump}, {4, Operand::Jump})                          \
  X(BranchEq, branch_eq, 2, {1, R}, {2, R}, {3, R})                                             \
  X(BranchLt, branch_lt, 2, {1, R}, {2, R}, {3, R})                                             \
  X(BranchSame, branch_same, 2, {1, R}, {2, R}, {3, R})                                         \
  X(BranchIs, branch_is, 2, {1, R}, {2, R}, {3, R})                                             \
  X(BranchIn, branch_in, 2, {1, R}, {2, R}, {3, R})                                             \
  X(BranchUndefined, branch_undefined, 3, {1, R}, {2, Operand::Jump}, {4, Operand::Jump})       \
  X(SkipUnlessDebug, skip_unless_debug, 2, {2, Operand::Jump})                                  \
  X(Push, push, 1, {1, R})                                                                      \
  X(Pop, pop, 1, {1, R})                                                                        \
  X(AdjustCount, adjust_count, 2, {1, Operand::URegister}, {2, U}, {3, U})                      \
  X(LoadOuter, load_outer, 3, {1, R}, {2, Operand::Index}, {4, U})                              \
  X(StoreOuter, store_outer, 3, {1, R}, {2, Operand::Index}, {4, U})                            \
  X(LoadIvar, load_ivar, 3, {1, R}, {2, Operand::ClassRec}, {4, U})                             \
  X(StoreIvar, store_ivar, 3, {1, R}, {2, Operand::ClassRec}, {4, U})                           \
  X(LoadIvarByName, load_ivar_by_name, 2, {1, R}, {2, Operand::Ident})                          \
  X(StoreIvarByName, store_ivar_by_name, 2, {1, R}, {2, Operand::Ident})                        \
  X(LoadFilelocal, load_filelocal, 2, {1, R}, {2, Operand::Filelocal})                          \
  X(StoreFilelocal, store_filelocal, 2, {1, R}, {2, Operand::Filelocal})                        \
  X(LoadName, load_name, 2, {1, R}, {2, Operand::Ident})                                        \
  X(StoreName, store_name, 2, {1, R}, {2, Operand::Ident})                                      \
  X(GetMember, get_member, 3, {1, R}, {2, R}, {4, Operand::IdentS16})                           \
  X(GetMemberFull, get_member_full, 4, {1, R}, {2, R}, {4, Operand::Name},                      \
    {6, Operand::KeyReg}, {7, U})                                                               \
  X(Call, call, 3, {1, R}, {2, U}, {3, R}, {4, R}, {5, U})                                      \
  X(CallFull, call_full, 5, {1, R}, {2, U}, {3, R}, {4, Operand::Unread}, {5, R}, {6, U},       \
    {7, U}, {8, U})                                                                             \
  X(Send, send, 5, {1, R}, {2, U}, {3, R}, {4, Operand::IdentS16}, {6, Operand::Unread},        \
    {7, R}, {8, U})                                                                             \
  X(SendFull, send_full, 6, {1, R}, {2, U}, {3, R}, {4, Operand::Name}, {6, Operand::KeyReg},   \
    {7, R}, {8, U}, {9, U}, {10, U})                                                            \
  X(GetProperty, get_property, 3, {1, R}, {2, Operand::IdentS16}, {4, R}, {5, R})               \
  X(SetProperty, set_property, 3, {2, Operand::IdentS16}, {4, R}, {5, R})                       \
  X(EnterScope, enter_scope, 2, {2, Operand::Scope})                                            \
  X(LeaveScope, leave_scope, 1)                                                                 \
  X(Return, return, 2, {1, R}, {2, U})                                                          \
  X(Yield, yield, 3, {1, R}, {2, U}, {3, Operand::URegister}, {4, Operand::SCount})             \
  X(Stop, stop, 1)                                                                              \
  X(NewRange, new_range, 3, {1, R}, {2, U}, {3, R}, {4, R}, {5, R})                             \
  X(Once, once, 3, {1, R}, {2, Operand::Jump}, {4, Operand::Once})                              \
  X(StoreOnce, store_once, 2, {1, R}, {2, Operand::Once})                                       \
  X(NewArray, new_array, 1, {1, R})                                                             \
  X(ArrayPush, array_push, 2, {1, R}, {2, R})                                                   \
  X(NewMap, new_map, 1, {1, R})                                                                 \
  X(MapPut, map_put, 2, {1, R}, {2, R}, {3, R})                                                 \
  X(MapDefault, map_default, 2, {1, R}, {2, R})                                                 \
  X(BeginClass, begin_class, 2, {1, R}, {2, Operand::ClassRec})                                 \
  X(EndClass, end_class, 1, {1, R})                                                             \
  X(DefineInClass, define_in_class, 5, {2, Operand::Index}, {4, Operand::Ident}, {6, R},        \
    {7, U}, {8, R})                                                                             \
  X(DefineMember, define_member, 4, {1, R}, {2, Operand::Name}, {4, Operand::KeyReg}, {5, U},   \
    {6, R})                                                                                     \
  X(NewFunction, new_function, 3, {1, R}, {2, Operand::Fun}, {4, Operand::Jump})                \
  X(NewIvarAccessor, new_ivar_accessor, 3, {1, R}, {2, U}, {3, U}, {4, Operand::ClassRec})      \
  X(EnterTry, enter_try, 2, {2, Operand::Try})                                                  \
  X(LeaveTry, leave_try, 1)                                                                     \
  X(PushTarget, push_target, 2, {2, Operand::Jump})                                             \
  X(PopJump, pop_jump, 1)                                                                       \
  X(Throw, throw, 1)                                                                            \
  X(AssertFail, assert_fail, 1, {1, R})                                                         \
  X(Breakpoint, breakpoint, 1)                                                                  \
  X(Nop, nop, 1)

enum class Op : uint8_t {
#define KELO_OP_ENUM(name, snake, units, ...) name,
  KELO_OPCODES(KELO_OP_ENUM)
#undef KELO_OP_ENUM
};

constexpr uint32_t OPCODE_COUNT = 85;
// The opcode of an instruction whose operands did not fit their fields.
// It is no instruction: code that holds it is never run.
constexpr uint8_t OPCODE_MISFIT = 255;
static_assert(static_cast<uint32_t>(Op::Nop) + 1 == OPCODE_COUNT, "85 opcodes, 0 to 84");

// The operand layout of one opcode: its length in units and up to 9
// operands in encoder order.
struct OpcodeLayout {
  uint8_t units;
  uint8_t count;
  OperandSlot operands[9];
};

constexpr OpcodeLayout make_opcode_layout(uint8_t units, std::initializer_list<OperandSlot> ops) {
  OpcodeLayout layout{units, static_cast<uint8_t>(ops.size()), {}};
  uint32_t i = 0;
  for (const OperandSlot& slot : ops) layout.operands[i++] = slot;
  return layout;
}

namespace opcode_list {
inline constexpr OpcodeLayout layouts[OPCODE_COUNT] = {
#define KELO_OP_LAYOUT(name, snake, units, ...) make_opcode_layout(units, {__VA_ARGS__}),
    KELO_OPCODES(KELO_OP_LAYOUT)
#undef KELO_OP_LAYOUT
};
}  // namespace opcode_list
inline constexpr const OpcodeLayout (&k_opcode_layout)[OPCODE_COUNT] = opcode_list::layouts;

// Length in code units of each opcode's instruction, indexed by opcode.
struct InstructionLengths {
  uint8_t units[OPCODE_COUNT];
  constexpr InstructionLengths() : units() {
    for (uint32_t i = 0; i < OPCODE_COUNT; ++i) units[i] = k_opcode_layout[i].units;
  }
  constexpr uint8_t operator[](uint32_t op) const { return units[op]; }
};
inline constexpr InstructionLengths k_instruction_length{};

// The opcode's name as written in the list ("LoadConst"); "?" for a byte
// that is no opcode.
const char* opcode_name(uint32_t opcode);

inline uint32_t instruction_length(uint32_t opcode) {
  return opcode < OPCODE_COUNT ? k_instruction_length[opcode] : 0;
}

// The flags bytes of the instructions whose name may be a register.
constexpr uint8_t NAME_FLAG_SPREAD = 0x1;     // a spread argument follows the named pairs
constexpr uint8_t NAME_FLAG_REGISTER = 0x4;   // the name operand is a register
constexpr uint8_t NAME_FLAG_KEY = 0x8;        // the secondary-key register is read
constexpr uint8_t NAME_FLAG_QUIET = 0x10;     // a missing member gives undefined, no error

// Decoding.  `at` points at the first unit of an instruction; offsets are
// byte offsets inside it.  The bytes are read one by one, so no alignment
// or host order is assumed beyond the little-endian layout of the units.
inline uint32_t opcode_of(const CodeUnit* at) { return at[0] & 0xFF; }
inline Op op_of(const CodeUnit* at) { return static_cast<Op>(at[0] & 0xFF); }
inline const uint8_t* instruction_bytes(const CodeUnit* at) {
  return reinterpret_cast<const uint8_t*>(at);
}
inline uint32_t u8_at(const CodeUnit* at, uint32_t offset) {
  return instruction_bytes(at)[offset];
}
inline int32_t s8_at(const CodeUnit* at, uint32_t offset) {
  return static_cast<int8_t>(instruction_bytes(at)[offset]);
}
inline uint32_t u16_at(const CodeUnit* at, uint32_t offset) {
  const uint8_t* b = instruction_bytes(at);
  return static_cast<uint32_t>(b[offset]) | (static_cast<uint32_t>(b[offset + 1]) << 8);
}
inline int32_t s16_at(const CodeUnit* at, uint32_t offset) {
  return static_cast<int16_t>(u16_at(at, offset));
}
// Operand A, sign-extended (every opcode but AdjustCount).
inline int32_t operand_a(const CodeUnit* at) { return s8_at(at, 1); }
// Operand A, zero-extended (AdjustCount).
inline uint32_t operand_a_unsigned(const CodeUnit* at) { return u8_at(at, 1); }

// The operand at the byte offset, read with the width and signedness of
// its kind.
inline int32_t read_operand(const CodeUnit* at, OperandSlot slot) {
  if (operand_width(slot.kind) == 2)
    return operand_signed(slot.kind) ? s16_at(at, slot.offset)
                                     : static_cast<int32_t>(u16_at(at, slot.offset));
  return operand_signed(slot.kind) ? s8_at(at, slot.offset)
                                   : static_cast<int32_t>(u8_at(at, slot.offset));
}

// The target of a jump operand: the instruction's position plus the
// displacement.
inline int64_t jump_target(uint32_t position, const CodeUnit* at, uint32_t offset) {
  return static_cast<int64_t>(position) + s16_at(at, offset);
}

}  // namespace kelo

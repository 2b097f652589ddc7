// The interpreter loop.  It dispatches through a table of label addresses
// indexed by the opcode byte (all 256 values: those that are no opcode land
// on one error handler), keeps the position, the register base and the
// current frame in locals, and reloads the last two only after what can move
// the registers or change the frame: calls, sends, natives and throws.
// Script-to-script calls only fill a frame, so the loop never recurses for
// them; native code that calls script code starts a nested run (execute).
#include <cmath>
#include <cstring>

#include "kelo/object/array.h"
#include "kelo/object/class.h"
#include "kelo/object/engine.h"
#include "kelo/object/error.h"
#include "kelo/object/exception.h"
#include "kelo/object/instance.h"
#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/map.h"
#include "kelo/object/registration.h"
#include "kelo/vm/call.h"
#include "kelo/vm/call_path.h"
#include "kelo/vm/debug_state.h"
#include "kelo/vm/function.h"
#include "kelo/vm/machine.h"
#include "kelo/vm/operators.h"

namespace kelo {

namespace {

// LoadSpecial indexes this table with its operand byte, so the order null, undefined, false, true
// is part of the bytecode format.
const Any k_specials[4] = {Any(TAG_NULL, 0), Any(TAG_UNDEFINED, 0), Any(TAG_FALSE, 0),
                           Any(TAG_TRUE, 0)};

// An instance of a Map subclass fails the klass test, so At and SetAt go through a send for it and
// an overriding method can be found.
inline bool is_exact_map(const Any& v, Class* map_class) {
  return v.tag() == TAG_BASE && v.object->ops == &Map::ops &&
         static_cast<Base*>(v.object)->klass == map_class;
}

// Float results are computed in double precision and rounded once.
inline Any float_result(double d) { return make_float(static_cast<float>(d)); }
// The caller must have checked is_number first: whatever is not an int is read as a float.
inline double as_double(const Any& v) {
  return v.tag() == TAG_INT ? static_cast<double>(v.i) : static_cast<double>(v.f);
}
inline bool is_number(const Any& v) { return v.type == TAG_INT || v.type == TAG_FLOAT; }

// Storing a number releases what the register held; a number holds nothing.
inline void set_int(Any& r, int32_t v) {
  // Writing over a counted value without clear would lose its reference. The new number arrives by
  // value, so Inc with one register as source and target has read its operand before this point.
  if (r.type & COUNTED_BIT) r.clear();
  r.type = TAG_INT;
  r.bits = static_cast<uint32_t>(v);
}
inline void set_float(Any& r, float v) {
  if (r.type & COUNTED_BIT) r.clear();
  r.type = TAG_FLOAT;
  uint32_t raw;
  // The payload is the float's bit pattern, not a converted number: 1.0 is stored as 0x3F800000.
  std::memcpy(&raw, &v, 4);
  r.bits = raw;
}
// A register that already holds the very value (same type word and payload)
// is left alone: loops load the same array or object into the same
// register over and over, and the copy would only count up and down.
inline void set_same(Any& r, const Any& v) {
  if (r.type == v.type && r.bits == v.bits) return;
  r = v;
}
inline void set_bool(Any& r, bool v) {
  if (r.type & COUNTED_BIT) r.clear();
  r.type = v ? TAG_TRUE : TAG_FALSE;
  r.bits = 0;
}

}  // namespace

// Starts a nested run of the loop for the frame on top. The stack heights at entry go into base,
// which op_Throw hands to throw_top as the limit of this run.
void VirtualMachine::execute(const CodeUnit* start, uint32_t eval_level) {
  // The test comes before the increment, so exactly MAX_EXECUTE_DEPTH runs can nest and a refused
  // one leaves the counter as it was.
  if (execute_depth >= MAX_EXECUTE_DEPTH) {
    // Native code recursing through script code: stop before the native
    // stack runs out.  The frame that was to run is dropped by the caller.
    if (!has_pending()) {
      Any e = new_instance(builtin_class(&reg::RuntimeError));
      set_exception_if_none(e, nullptr);
    }
    drop_frames_to(call_stack.size() - 1);
    return;
  }
  // The value stack's real size: the figure the arguments would give can
  // fall below it (or below zero) for a lambda's frame.
  TryRecord base{nullptr, value_stack.size(), call_stack.size(), scope_stack.size(),
                 register_offset()};
  // The loop reads the mask through this pointer at each hook point, so hooks switched on in the
  // middle of a run take effect at the next one.
  hook_mask = &debug_state().hook_mask;
  ++execute_depth;
  // interpret overwrites run_eval_level with its own level. The outer run still tests the field in
  // its name instructions, so it must get its value back.
  uint32_t outer_eval_level = run_eval_level;
  interpret(start, eval_level, &base);
  run_eval_level = outer_eval_level;
  --execute_depth;
}

// Entering a script function only fills a frame and leaves it CALL_ENTERED; native code that made
// the call uses this to run it. In other call states, or with an error pending, there is nothing
// to run.
void VirtualMachine::run_pending_frame() {
  if (frame->call_state == CALL_ENTERED && !has_pending()) execute(frame->position, 0);
}

// Resetting call_state keeps a second request for a result from running the frame again.
// register_base is read after the run because the run may have moved the registers. The reference
// points at a register, so it holds only until that register is moved or overwritten.
const Any& VirtualMachine::result_of_call(uint32_t i) {
  run_pending_frame();
  frame->call_state = CALL_NOTHING;
  return register_base[last_result_register + static_cast<int32_t>(i)];
}

// Parks the value on the value stack and sends the loop to throw_unit. That unit lies outside the
// running code, so the place of the throw is kept in throw_position, one unit past the start of
// the instruction. The push precedes the clear because value may refer to pending itself.
const CodeUnit* VirtualMachine::throw_at(const CodeUnit* position, const Any& value) {
  value_stack.push(value);
  pending.clear();
  pending_code = nullptr;
  thrown_code = nullptr;
  throw_position = position + 1;
  return &throw_unit;
}

// Turns the pending error into a throw. The code is saved first because throw_at resets both code
// fields; it is put into thrown_code afterwards.
const CodeUnit* VirtualMachine::raise_at(const CodeUnit* position) {
  Any e = std::move(pending);
  const char* code = pending_code;
  const CodeUnit* at = throw_at(position, e);
  thrown_code = code;
  return at;
}

// An error that is already pending wins over KRE1009, so the first cause is the one thrown.
const CodeUnit* VirtualMachine::bad_instruction(const CodeUnit* position) {
  if (!has_pending()) set_runtime_error("KRE1009");
  return raise_at(position);
}

// Runs from start until a Stop, a Yield inside a fiber, or a throw for which throw_top returns
// null. Each handler ends by dispatching the next instruction itself, so there is no central loop
// statement.
void VirtualMachine::interpret(const CodeUnit* start, uint32_t eval_level, TryRecord* base) {
  run_eval_level = eval_level;
  // Every byte that is no opcode dispatches to the error handler.
  static void* dispatch[256];
  // Label addresses can be taken only inside this function, so the table is filled on the first
  // run. All entries get the error handler, then the opcode list overwrites them from 0 up; its
  // order must therefore match the opcode numbers.
  static bool dispatch_filled = false;
  if (!dispatch_filled) [[unlikely]] {
    for (void*& entry : dispatch) entry = &&op_invalid;
    uint32_t k = 0;
#define KELO_OP_LABEL(name, snake, units, ...) dispatch[k++] = &&op_##name;
    KELO_OPCODES(KELO_OP_LABEL)
#undef KELO_OP_LABEL
    dispatch_filled = true;
  }

  const CodeUnit* pc = start;
  Any* R = register_base;
  CallFrame* F = frame;
  // A frame without code gets size 0, which makes every jump check fail.
  const CodeUnit* code_begin = F->code ? F->code->units() : nullptr;
  uint32_t code_size = F->code ? F->code->unit_count() : 0;
  Class* map_class = builtin_class(&reg::Map);

#define DISPATCH() goto* dispatch[*pc & 0xFF]
// NEXT counts 16-bit units while operand offsets count bytes: NEXT(2) passes bytes 0 to 3, of
// which byte 0 is the opcode and byte 1 the A operand.
#define NEXT(n)  \
  do {           \
    pc += (n);   \
    DISPATCH();  \
  } while (0)
// Register numbers are signed bytes, so an instruction reaches from 128 registers below R to 127
// above it.
#define A_REG R[s8_at(pc, 1)]
#define REG(off) R[s8_at(pc, (off))]
// After anything that can move the registers or change the frame.
#define RELOAD()                                              \
  do {                                                        \
    R = register_base;                                        \
    F = frame;                                                \
    code_begin = F->code ? F->code->units() : nullptr;        \
    code_size = F->code ? F->code->unit_count() : 0;          \
  } while (0)
// The argument is evaluated before the reload, because it is usually a helper call that changes
// the frame or moves the registers. Reloading first would leave R and F stale.
#define CONTINUE_AT(p) \
  do {                 \
    pc = (p);          \
    RELOAD();          \
    DISPATCH();        \
  } while (0)
// RAISE needs an error in pending, since raise_at moves it out to throw it. BAD makes its own when
// there is none.
#define RAISE() CONTINUE_AT(raise_at(pc))
#define BAD() CONTINUE_AT(bad_instruction(pc))
// A jump target must be an instruction inside the running code.
#define JUMP_BY(off)                                                           \
  do {                                                                         \
    const CodeUnit* target_ = pc + s16_at(pc, (off));                          \
    if (static_cast<size_t>(target_ - code_begin) >= code_size) [[unlikely]]   \
      BAD();                                                                   \
    pc = target_;                                                              \
    DISPATCH();                                                                \
  } while (0)
// The jumps of the Branch that follows a fused comparison.
#define BRANCH_ON(cond)                                                          \
  do {                                                                           \
    bool taken_ = (cond);                                                        \
    pc += 2;                                                                     \
    if (static_cast<size_t>(pc + 3 - code_begin) > code_size ||                  \
        (*pc & 0xFF) != static_cast<uint32_t>(Op::Branch)) [[unlikely]]          \
      BAD();                                                                     \
    if (taken_) JUMP_BY(2);                                                      \
    JUMP_BY(4);                                                                  \
  } while (0)

  DISPATCH();

op_LineMark:
  if (*hook_mask) fire_line_hooks(pc);
  NEXT(1);

// The operand selects one of four fixed values, so anything above 3 is a malformed instruction.
op_LoadSpecial: {
  uint32_t which = u8_at(pc, 2);
  if (which > 3) [[unlikely]] BAD();
  A_REG = k_specials[which];
  NEXT(2);
}

op_LoadConst: {
  uint32_t i = u16_at(pc, 2);
  // The bound comes from the code but the value is read through the frame, so F->values must
  // belong to F->code.
  if (i >= F->code->values.size) [[unlikely]] BAD();
  set_same(A_REG, F->values[i]);
  NEXT(2);
}

op_LoadSmallInt:
  set_int(A_REG, s8_at(pc, 2));
  NEXT(2);

// Only whole floats from -128 to 127 fit this form, because the operand is a signed byte.
op_LoadSmallFloat:
  set_float(A_REG, static_cast<float>(s8_at(pc, 2)));
  NEXT(2);

op_LoadCallee:
  if (F->callee)
    A_REG = F->callee->value();
  else
    A_REG = k_null;
  NEXT(1);

op_LoadThis:
  A_REG = F->this_value;
  NEXT(1);

op_Move:
  set_same(A_REG, REG(2));
  NEXT(2);

// ---- unary operators ---------------------------------------------------------------
op_Inc: {
  Any& b = REG(2);
  if (b.type == TAG_INT) {
    // The addition is done unsigned so that it wraps instead of being undefined: 2147483647
    // becomes -2147483648.
    set_int(A_REG, static_cast<int32_t>(static_cast<uint32_t>(b.i) + 1u));
    NEXT(2);
  }
  if (b.type == TAG_FLOAT) {
    set_float(A_REG, static_cast<float>(static_cast<double>(b.f) + 1.0));
    NEXT(2);
  }
  // For other types the operator is a method send. The position that comes back may be the start
  // of a script method or the throw unit, so the loop continues there rather than at the next
  // instruction.
  CONTINUE_AT(unary_send(pc, ID_OP_INC));
}
op_Dec: {
  Any& b = REG(2);
  if (b.type == TAG_INT) {
    set_int(A_REG, static_cast<int32_t>(static_cast<uint32_t>(b.i) - 1u));
    NEXT(2);
  }
  if (b.type == TAG_FLOAT) {
    set_float(A_REG, static_cast<float>(static_cast<double>(b.f) - 1.0));
    NEXT(2);
  }
  CONTINUE_AT(unary_send(pc, ID_OP_DEC));
}
op_Pos: {
  Any& b = REG(2);
  if (is_number(b)) {
    A_REG = b;
    NEXT(2);
  }
  CONTINUE_AT(unary_send(pc, ID_OP_POS));
}
op_Neg: {
  Any& b = REG(2);
  if (b.type == TAG_INT) {
    // Negating -2147483648 gives the same number again, since the unsigned subtraction wraps.
    set_int(A_REG, static_cast<int32_t>(0u - static_cast<uint32_t>(b.i)));
    NEXT(2);
  }
  if (b.type == TAG_FLOAT) {
    set_float(A_REG, -b.f);
    NEXT(2);
  }
  CONTINUE_AT(unary_send(pc, ID_OP_NEG));
}
op_Com: {
  Any& b = REG(2);
  if (b.type == TAG_INT) {
    set_int(A_REG, ~b.i);
    NEXT(2);
  }
  // Floats have no fast path here; they take the send like any other type.
  CONTINUE_AT(unary_send(pc, ID_OP_COM));
}

// ---- binary operators --------------------------------------------------------------
#define INT_FLOAT_OP(name, id, int_expr, float_expr)              \
  op_##name : {                                                   \
    Any& l = REG(2);                                              \
    Any& r = REG(3);                                              \
    if (l.type == TAG_INT && r.type == TAG_INT) {                 \
      uint32_t x = static_cast<uint32_t>(l.i);                    \
      uint32_t y = static_cast<uint32_t>(r.i);                    \
      set_int(A_REG, static_cast<int32_t>(int_expr));             \
      NEXT(3);                                                    \
    }                                                             \
    if (l.type == TAG_FLOAT && r.type == TAG_FLOAT) {             \
      double x = static_cast<double>(l.f);                        \
      double y = static_cast<double>(r.f);                        \
      set_float(A_REG, static_cast<float>(float_expr));           \
      NEXT(3);                                                    \
    }                                                             \
    if (is_number(l) && is_number(r)) {                           \
      double x = as_double(l);                                    \
      double y = as_double(r);                                    \
      set_float(A_REG, static_cast<float>(float_expr));           \
      NEXT(3);                                                    \
    }                                                             \
    CONTINUE_AT(binary_send(pc, id));                             \
  }
  // Two ints stay int and keep the low 32 bits, so 65536 * 65536 gives 0. One float operand is
  // enough to make the result a float: 1 + 0.5 is 1.5. The first expression works on unsigned
  // values, the second on doubles.
  INT_FLOAT_OP(Add, ID_OP_ADD, x + y, x + y)
  INT_FLOAT_OP(Sub, ID_OP_SUB, x - y, x - y)
  INT_FLOAT_OP(Mul, ID_OP_MUL, x * y, x * y)
#undef INT_FLOAT_OP

op_Div: {
  Any& l = REG(2);
  Any& r = REG(3);
  if (l.type == TAG_INT && r.type == TAG_INT) {
    // Zero has to be caught before int_div, because integer division by zero is undefined in C++.
    if (r.i == 0) CONTINUE_AT(divide_by_zero(pc));
    set_int(A_REG, int_div(l.i, r.i));
    NEXT(3);
  }
  if (l.type == TAG_FLOAT && r.type == TAG_FLOAT) {
    double y = static_cast<double>(r.f);
    // Float division by zero raises as well instead of giving infinity. The comparison also
    // matches -0.0.
    if (y == 0.0) CONTINUE_AT(divide_by_zero(pc));
    set_float(A_REG, static_cast<float>(static_cast<double>(l.f) / y));
    NEXT(3);
  }
  if (is_number(l) && is_number(r)) {
    double y = as_double(r);
    if (y == 0.0) CONTINUE_AT(divide_by_zero(pc));
    set_float(A_REG, static_cast<float>(as_double(l) / y));
    NEXT(3);
  }
  CONTINUE_AT(binary_send(pc, ID_OP_DIV));
}
op_Mod: {
  Any& l = REG(2);
  Any& r = REG(3);
  if (l.type == TAG_INT && r.type == TAG_INT) {
    if (r.i == 0) CONTINUE_AT(divide_by_zero(pc));
    set_int(A_REG, int_mod(l.i, r.i));
    NEXT(3);
  }
  if (is_number(l) && is_number(r)) {
    double y = as_double(r);
    if (y == 0.0) CONTINUE_AT(divide_by_zero(pc));
    // fmod takes its sign from the dividend: -7.5 mod 2 is -1.5. This branch covers two floats as
    // well as the mixed pairs.
    set_float(A_REG, static_cast<float>(std::fmod(as_double(l), y)));
    NEXT(3);
  }
  CONTINUE_AT(binary_send(pc, ID_OP_MOD));
}

#define INT_OP(name, id, expr)                                    \
  op_##name : {                                                   \
    Any& l = REG(2);                                              \
    Any& r = REG(3);                                              \
    if (l.type == TAG_INT && r.type == TAG_INT) {                 \
      uint32_t x = static_cast<uint32_t>(l.i);                    \
      uint32_t y = static_cast<uint32_t>(r.i);                    \
      set_int(A_REG, static_cast<int32_t>(expr));                 \
      NEXT(3);                                                    \
    }                                                             \
    CONTINUE_AT(binary_send(pc, id));                             \
  }
  // Shift counts use their low five bits, so a shift by 33 shifts by 1. Shr goes through a signed
  // value and keeps the sign, -8 by 1 giving -4; Ushr fills with zeros and gives 2147483644.
  INT_OP(And, ID_OP_AND, x & y)
  INT_OP(Or, ID_OP_OR, x | y)
  INT_OP(Xor, ID_OP_XOR, x ^ y)
  INT_OP(Shl, ID_OP_SHL, x << (y & 31))
  INT_OP(Shr, ID_OP_SHR, static_cast<uint32_t>(static_cast<int32_t>(x) >> (y & 31)))
  INT_OP(Ushr, ID_OP_USHR, x >> (y & 31))
#undef INT_OP

op_Cat:
  CONTINUE_AT(binary_send(pc, ID_OP_CAT));

// ---- indexing ------------------------------------------------------------------------
op_At: {
  Any& c = REG(2);
  Any& i = REG(3);
  if (c.type == TAG_ARRAY && i.type == TAG_INT) {
    Array* array = static_cast<Array*>(c.object);
    // The cast makes one comparison cover both ends: -1 becomes 4294967295 and fails the test.
    // Negative and too large indexes are then left to array_get.
    if (static_cast<uint32_t>(i.i) < array->items.size) {
      A_REG = array->items.data[i.i];
      NEXT(3);
    }
    // The result waits in a local until the error check, so a failed lookup leaves the target
    // register untouched.
    Any v = array_get(array, i.i);
    if (has_pending()) RAISE();
    A_REG = std::move(v);
    NEXT(3);
  }
  if (is_exact_map(c, map_class)) {
    Any v = *as_map(c)->op_at(i);
    if (has_pending()) RAISE();
    A_REG = std::move(v);
    NEXT(3);
  }
  {
    int32_t d = s8_at(pc, 4);
    if (d < 0) [[unlikely]] BAD();
    // The container is copied before the index goes into R[d], since d may be the container's own
    // register. The send has one argument at d and puts one result into A.
    Any target = c;
    R[d] = i;
    CONTINUE_AT(send_named(pc, pc + 3, string_from_id(ID_OP_AT), k_undefined, target,
                           s8_at(pc, 1), 1, d, 1, 0, 0));
  }
}
op_SetAt: {
  Any& c = A_REG;
  Any& i = REG(2);
  if (c.type == TAG_ARRAY && i.type == TAG_INT) {
    Array* array = static_cast<Array*>(c.object);
    if (static_cast<uint32_t>(i.i) < array->items.size) {
      array->items.data[i.i] = REG(3);
      NEXT(3);
    }
    // An index outside the array is array_set's decision; the check below passes on any error it
    // leaves.
    array_set(array, i.i, REG(3));
    if (has_pending()) RAISE();
    NEXT(3);
  }
  if (is_exact_map(c, map_class)) {
    as_map(c)->insert(i, REG(3));
    if (has_pending()) RAISE();
    NEXT(3);
  }
  {
    int32_t d = s8_at(pc, 4);
    // Index and value occupy d and d + 1, so d may be at most 126 for both to stay within signed
    // register numbers. The send asks for no results.
    if (d < 0 || d > 126) [[unlikely]] BAD();
    Any target = c;
    R[d] = i;
    R[d + 1] = REG(3);
    CONTINUE_AT(send_named(pc, pc + 3, string_from_id(ID_OP_SET_AT), k_undefined, target, d, 0,
                           d, 2, 0, 0));
  }
}

// ---- control flow ----------------------------------------------------------------------
op_Jump:
  // Offsets count units from the start of the jumping instruction, so 0 would jump to itself. A
  // target before the code turns into a huge unsigned number and fails the same check as one past
  // the end.
  JUMP_BY(2);

op_Not:
  // Truth is decided by the type word alone: whatever is at or below TAG_FALSE counts as false.
  // The order of the tag values therefore matters, and a number 0 tests the same as a number 1.
  set_bool(A_REG, REG(2).type <= TAG_FALSE);
  NEXT(2);

op_Branch:
  // Both outcomes carry their own offset, at byte 2 for true and byte 4 for false; there is no
  // falling through.
  if (A_REG.type > TAG_FALSE) JUMP_BY(2);
  JUMP_BY(4);

op_BranchEq: {
  Any& l = A_REG;
  Any& r = REG(2);
  // A fused comparison is two units long and must be followed by a Branch. BRANCH_ON steps onto
  // that Branch and takes one of its offsets, which count from the Branch; the Branch's own
  // register is not read.
  if (l.type == TAG_INT && r.type == TAG_INT) BRANCH_ON(l.i == r.i);
  // Double holds every 32-bit int and every float exactly. Int 16777217 thus differs from float
  // 16777216.0, while converting the int to float would make them equal.
  if (is_number(l) && is_number(r)) BRANCH_ON(as_double(l) == as_double(r));
  // An identical value is equal without a send, so an object's own equality method is not asked
  // about itself. Numbers were settled above, which keeps a NaN unequal to itself.
  if (Any::raw_eq(l, r)) BRANCH_ON(true);
  CONTINUE_AT(compare_send(pc, ID_OP_EQ));
}
op_BranchLt: {
  Any& l = A_REG;
  Any& r = REG(2);
  if (l.type == TAG_INT && r.type == TAG_INT) BRANCH_ON(l.i < r.i);
  if (l.type == TAG_FLOAT && r.type == TAG_FLOAT) BRANCH_ON(l.f < r.f);
  if (is_number(l) && is_number(r)) BRANCH_ON(as_double(l) < as_double(r));
  CONTINUE_AT(compare_send(pc, ID_OP_LT));
}
op_BranchSame:
  BRANCH_ON(Any::raw_eq(A_REG, REG(2)));
op_BranchIs: {
  Any& cls = REG(2);
  // A right operand that is no class gives false, not an error, and the short circuit keeps the
  // cast from being applied to it.
  bool result = is_class_object(cls) && is_instance(A_REG, static_cast<Class*>(cls.object));
  if (has_pending()) RAISE();
  BRANCH_ON(result);
}
op_BranchIn:
  CONTINUE_AT(compare_send(pc, ID_OP_IN));

op_BranchUndefined:
  if (A_REG.type == TAG_UNDEFINED) JUMP_BY(2);
  JUMP_BY(4);

op_SkipUnlessDebug:
  // With debugging enabled the instructions that follow are run; otherwise the offset jumps over
  // them.
  if (debug_state().enable_counter > 0) NEXT(2);
  JUMP_BY(2);

// ---- the value stack ---------------------------------------------------------------------
op_Push:
  value_stack.push(A_REG);
  NEXT(1);

op_Pop:
  if (value_stack.empty()) [[unlikely]] BAD();
  A_REG = value_stack.top();
  value_stack.pop();
  NEXT(1);

op_AdjustCount: {
  uint32_t first = u8_at(pc, 1);
  uint32_t have = u8_at(pc, 2);
  uint32_t want = u8_at(pc, 3);
  // The larger count is checked because adjusting touches that many registers: first 10, have 2
  // and want 5 reach up to register 15.
  if (first + (have > want ? have : want) > REGISTER_WINDOW) [[unlikely]] BAD();
  adjust_values(R + first, have, want);
  NEXT(2);
}

op_PushTarget: {
  const CodeUnit* target = pc + s16_at(pc, 2);
  if (static_cast<size_t>(target - code_begin) >= code_size) [[unlikely]] BAD();
  // The target is saved as an offset from the start of the code, not as an address. PopJump adds
  // it to code_begin again, so both must run in the same code.
  value_stack.push(make_int(static_cast<int32_t>(target - code_begin)));
  NEXT(2);
}

op_PopJump: {
  if (value_stack.empty()) [[unlikely]] BAD();
  const Any& top = value_stack.top();
  if (top.type != TAG_INT || static_cast<uint32_t>(top.i) >= code_size) [[unlikely]] BAD();
  // top is a reference into the value stack, so the jump position has to be taken before the pop.
  pc = code_begin + top.i;
  value_stack.pop();
  DISPATCH();
}

// ---- scopes ---------------------------------------------------------------------------------
op_EnterScope: {
  uint32_t i = u16_at(pc, 2);
  if (i >= F->code->scope_count()) [[unlikely]] BAD();
  const Code::ScopeInfo* info = F->code->scope_info(i);
  if (info->register_offset > register_offset()) [[unlikely]] BAD();
  enter_scope_fast(info, F->code, F->code->scope_record(i));
  NEXT(2);
}

op_LeaveScope:
  // Scopes at or below scope_depth belong to callers. A LeaveScope with none of this frame's own
  // scopes open does nothing.
  if (scope_stack.size() > F->scope_depth) leave_scope_fast();
  NEXT(1);

// ---- variables ---------------------------------------------------------------------------------
op_LoadOuter:
op_StoreOuter: {
  uint32_t d = u8_at(pc, 4);
  uint32_t i = u16_at(pc, 2);
  // Depth d counts outward, first through the scopes this call has opened, then along the chain
  // from F->outer. With two owned scopes, 0 is the innermost, 1 the next, 2 is F->outer and 3 is
  // the outer of that.
  uint32_t owned = scope_stack.size() - F->scope_depth;
  Frame* fr;
  if (d < owned) {
    fr = scope_stack[scope_stack.size() - 1 - d].frame;
  } else {
    fr = F->outer;
    for (uint32_t k = d - owned; k > 0 && fr; --k) fr = fr->outer;
  }
  bool store = (*pc & 0xFF) == static_cast<uint32_t>(Op::StoreOuter);
  // A missing frame or member is no error: a load gives null and a store is dropped.
  if (!fr || i >= fr->members.size) {
    if (!store) A_REG = k_null;
    NEXT(3);
  }
  if (store)
    fr->members.data[i] = A_REG;
  else
    A_REG = fr->members.data[i];
  NEXT(3);
}

op_LoadIvar:
op_StoreIvar: {
  uint32_t ci = u16_at(pc, 2);
  if (ci >= F->code->class_info_count()) [[unlikely]] BAD();
  const ClassRecord* record = class_record_of(F->code, ci);
  // Without a slot for this object a load gives undefined and a store does nothing.
  Any* slot = instance_variable_slot(F->this_value, u8_at(pc, 4), record);
  if ((*pc & 0xFF) == static_cast<uint32_t>(Op::LoadIvar)) {
    if (slot)
      set_same(A_REG, *slot);
    else
      A_REG = k_undefined;
  } else if (slot) {
    *slot = A_REG;
  }
  NEXT(3);
}

op_LoadIvarByName:
op_StoreIvarByName:
  // Only code compiled by eval names instance variables; elsewhere the
  // instructions do nothing.
  if (run_eval_level == 0) NEXT(2);
  CONTINUE_AT(ivar_by_name(pc, (*pc & 0xFF) == static_cast<uint32_t>(Op::StoreIvarByName)));

op_LoadFilelocal: {
  uint32_t i = u16_at(pc, 2);
  Code* code = F->code;
  if (i >= code->members.size) [[unlikely]] BAD();
  set_same(A_REG, code->members.data[i]);
  NEXT(2);
}
op_StoreFilelocal: {
  uint32_t i = u16_at(pc, 2);
  Code* code = F->code;
  if (i >= code->members.size) [[unlikely]] BAD();
  code->members.data[i] = A_REG;
  NEXT(2);
}

op_LoadName: {
  if (run_eval_level != 0) [[unlikely]]
    CONTINUE_AT(load_name_eval(pc, run_eval_level, base->call_depth));
  uint32_t i = u16_at(pc, 2);
  Code* code = F->code;
  if (i >= code->identifier_count()) [[unlikely]] BAD();
  const Any& name = F->identifiers[i];
  // Outside eval a name is looked up as a member of the Code object. A member whose value is
  // undefined cannot be told from a missing one, and both raise.
  Any v = member(self_any(code), name, k_undefined, true);
  if (has_pending()) RAISE();
  if (v.is_undefined()) {
    make_undefined_error(code, name);
    RAISE();
  }
  A_REG = std::move(v);
  NEXT(2);
}
op_StoreName: {
  if (run_eval_level != 0) CONTINUE_AT(store_name_eval(pc, run_eval_level, base->call_depth));
  uint32_t i = u16_at(pc, 2);
  Code* code = F->code;
  if (i >= code->identifier_count()) [[unlikely]] BAD();
  // Outside eval a name is stored only through a declared variable.
  make_undefined_error(code, F->identifiers[i]);
  RAISE();
}

// ---- once ---------------------------------------------------------------------------------------
op_Once: {
  uint32_t i = u16_at(pc, 4);
  Code* code = F->code;
  if (i >= code->once_values.size) [[unlikely]] BAD();
  const Any& v = code->once_values.data[i];
  // Undefined marks a value not computed yet. The first pass falls through to the code that ends
  // in StoreOnce, later ones load the value and jump. If that code stores undefined, it runs again
  // next time.
  if (!v.is_undefined()) {
    A_REG = v;
    JUMP_BY(2);
  }
  NEXT(3);
}
op_StoreOnce: {
  uint32_t i = u16_at(pc, 2);
  Code* code = F->code;
  if (i >= code->once_values.size) [[unlikely]] BAD();
  code->once_values.data[i] = A_REG;
  NEXT(2);
}

// ---- literals -------------------------------------------------------------------------------------
op_NewArray:
  A_REG = new_array();
  NEXT(1);
op_ArrayPush: {
  Any& a = A_REG;
  if (a.type != TAG_ARRAY) [[unlikely]] BAD();
  array_push(static_cast<Array*>(a.object), REG(2));
  NEXT(2);
}
op_NewMap:
  A_REG = Map::new_map();
  NEXT(1);
op_MapPut: {
  Any& m = A_REG;
  if (!is_map(m)) [[unlikely]] BAD();
  as_map(m)->insert(REG(2), REG(3));
  if (has_pending()) RAISE();
  NEXT(2);
}
op_MapDefault: {
  Any& m = A_REG;
  if (!is_map(m)) [[unlikely]] BAD();
  as_map(m)->set_default_value(REG(2));
  NEXT(2);
}

op_NewRange: {
  int32_t d = s8_at(pc, 5);
  if (d < 0 || d > 126) [[unlikely]] BAD();
  // The left operand is copied first, because R[d] may be its register. The range is made by a
  // send to it with two arguments, so d + 1 must also be a valid register number.
  Any left = REG(3);
  R[d] = REG(4);
  R[d + 1] = make_int(static_cast<int32_t>(u8_at(pc, 2)));
  CONTINUE_AT(send_named(pc, pc + 3, string_from_id(ID_OP_RANGE), k_undefined, left,
                         s8_at(pc, 1), 1, d, 2, 0, 0));
}

// ---- calls and members ---------------------------------------------------------------------------
op_Call: {
  int32_t arg_base = s8_at(pc, 4);
  if (arg_base < 0) [[unlikely]] BAD();
  const Any& in_register = REG(3);
  if (is_function_tag(in_register.tag())) {
    // A script function: the register keeps the function alive while the
    // frame is set up, so no copy is counted.
    FunctionObject* fn = static_cast<FunctionObject*>(in_register.object);
    // The caller's this goes into the new frame; a method keeps it, while a Fun or Lambda replaces
    // it with its own.
    push_call_fast(pc + 3, s8_at(pc, 1), u8_at(pc, 2), arg_base, u8_at(pc, 5), 0, F->this_value);
    if (call_stack.size() > MAX_CALL_DEPTH) [[unlikely]] {
      // The generic path is taken here to report the depth error; RAISE relies on it leaving one
      // pending.
      call_value(self_any(fn), this);
      RAISE();
    }
    enter_function_fast(fn);
    // Any state but CALL_ENTERED means the function was not entered, for instance after a wrong
    // argument count. An error is made if none is pending, because RAISE needs one.
    if (frame->call_state != CALL_ENTERED || has_pending()) [[unlikely]] {
      if (!has_pending()) call_value_failed(self_any(fn));
      RAISE();
    }
    CONTINUE_AT(frame->position);
  }
  // The copy keeps the callee alive even if its register is overwritten during the call.
  Any callee = in_register;
  push_call_raw(pc + 3, s8_at(pc, 1), u8_at(pc, 2), arg_base, u8_at(pc, 5), 0, F->this_value);
  call_value(callee, this);
  if (has_pending()) RAISE();
  // Whether call_value entered a script frame or finished in native code, frame->position says
  // where to go on.
  CONTINUE_AT(frame->position);
}

op_CallFull: {
  int32_t arg_base = s8_at(pc, 5);
  if (arg_base < 0) [[unlikely]] BAD();
  CallRequest request;
  request.callee = REG(3);
  request.this_value = F->this_value;
  request.position = pc;
  // The operands end at byte 8, so the instruction takes five units and the call returns behind
  // them.
  request.return_position = pc + 5;
  request.result_register = s8_at(pc, 1);
  request.wanted = u8_at(pc, 2);
  request.argument_base = arg_base;
  request.ordered = u8_at(pc, 6);
  request.named = u8_at(pc, 7);
  request.flags = u8_at(pc, 8);
  CONTINUE_AT(call_full(pc, request));
}

op_Send: {
  int32_t arg_base = s8_at(pc, 7);
  if (arg_base < 0) [[unlikely]] BAD();
  // A negative index becomes a huge unsigned number, so the single bound check refuses it too.
  uint32_t id = static_cast<uint32_t>(s16_at(pc, 4));
  if (id >= F->code->identifier_count()) [[unlikely]] BAD();
  Any target = REG(3);
  CONTINUE_AT(send_named(pc, pc + 5, F->identifiers[id], k_undefined, target, s8_at(pc, 1),
                         u8_at(pc, 2), arg_base, u8_at(pc, 8), 0, 0));
}

op_SendFull: {
  int32_t arg_base = s8_at(pc, 7);
  if (arg_base < 0) [[unlikely]] BAD();
  uint32_t flags = u8_at(pc, 10);
  Any name;
  // With this flag bytes 4 and 5 hold a register number instead of an identifier index. The field
  // is wider than a register number, hence the range check, and the name is interned before the
  // send.
  if (flags & NAME_FLAG_REGISTER) {
    int32_t r = s16_at(pc, 4);
    if (r < -128 || r > 127) [[unlikely]] BAD();
    name = to_interned(R[r]);
  } else {
    uint32_t id = static_cast<uint32_t>(s16_at(pc, 4));
    if (id >= F->code->identifier_count()) [[unlikely]] BAD();
    name = F->identifiers[id];
  }
  Any key = (flags & NAME_FLAG_KEY) ? REG(6) : Any(k_undefined);
  Any target = REG(3);
  CONTINUE_AT(send_named(pc, pc + 6, name, key, target, s8_at(pc, 1), u8_at(pc, 2), arg_base,
                         u8_at(pc, 8), u8_at(pc, 9), flags));
}

op_GetMember:
op_GetMemberFull:
  CONTINUE_AT(get_member_instruction(pc));

op_GetProperty:
  CONTINUE_AT(get_property(pc));

op_SetProperty:
  CONTINUE_AT(set_property(pc));

// ---- returns, yields and stops ------------------------------------------------------------------------
op_Return: {
  int32_t first = s8_at(pc, 1);
  uint32_t count = u8_at(pc, 2);
  if (first + static_cast<int32_t>(count) > static_cast<int32_t>(REGISTER_WINDOW)) [[unlikely]]
    BAD();
  // The base frame has no caller to return to.
  if (call_stack.size() <= 1) [[unlikely]] BAD();
  // The call's scopes are closed before its values are handed over. The hooks run last and so need
  // both positions, the Return itself and the place execution goes back to.
  close_call_scopes_fast();
  const CodeUnit* back = return_values_fast(first, count);
  if (*hook_mask) fire_return_hooks(pc, back);
  CONTINUE_AT(back);
}

op_Yield: {
  // The yield is recorded before the fiber test. In a fiber the run ends with resume_position
  // behind this instruction, so that it can be continued there; elsewhere it is an error.
  yield_base = u8_at(pc, 3);
  yield_count = s8_at(pc, 4);
  yield_target = s8_at(pc, 1);
  yield_wanted = u8_at(pc, 2);
  if (F->in_fiber) {
    resume_position = pc + 3;
    return;
  }
  raise_error(&reg::YieldError, "KRE1012");
  RAISE();
}

op_Stop:
  // A null resume_position tells a finished run from one that stopped at a yield.
  resume_position = nullptr;
  return;

// ---- class bodies and function objects ---------------------------------------------------------------
op_BeginClass:
  CONTINUE_AT(begin_class(pc));
op_EndClass:
  CONTINUE_AT(end_class(pc));
op_DefineInClass:
  CONTINUE_AT(define_in_class(pc));
op_DefineMember:
  CONTINUE_AT(define_member_instruction(pc));
op_NewFunction:
  CONTINUE_AT(new_function(pc));
op_NewIvarAccessor:
  CONTINUE_AT(new_ivar_accessor(pc));

// ---- exceptions ----------------------------------------------------------------------------------------
op_EnterTry: {
  uint32_t i = u16_at(pc, 2);
  if (i >= F->code->try_count()) [[unlikely]] BAD();
  // The record keeps the height of each stack at this point, which is what a throw needs to cut
  // them back.
  try_stack.push(TryRecord{F->code->try_info(i), value_stack.size(), call_stack.size(),
                           scope_stack.size(), register_offset()});
  NEXT(2);
}
op_LeaveTry: {
  // The top record must belong to this call and must have an info; a null info is what execute
  // puts in its base record.
  if (try_stack.empty() || try_stack.top().call_depth != call_stack.size() || !try_stack.top().info)
    [[unlikely]] BAD();
  // Read before the pop, which removes the record it comes from.
  uint32_t finally_position = try_stack.top().info->finally_position;
  try_stack.pop();
  if (finally_position >= code_size) [[unlikely]] BAD();
  pc = code_begin + finally_position;
  DISPATCH();
}
op_Throw: {
  // Null means that no handler was found within this run, so control returns to execute. Otherwise
  // the position belongs to whichever frame is now current.
  const CodeUnit* next = throw_top(pc, base);
  if (!next) return;
  CONTINUE_AT(next);
}

// ---- debugging ---------------------------------------------------------------------------------------------
op_AssertFail:
  CONTINUE_AT(assert_fail(pc));
op_Breakpoint:
  if (*hook_mask) fire_breakpoint_hooks(pc);
  NEXT(1);
op_Nop:
  NEXT(1);

op_invalid:
  // No opcode (85 to 255): the bytecode cannot be run.
  BAD();

#undef DISPATCH
#undef NEXT
#undef A_REG
#undef REG
#undef RELOAD
#undef CONTINUE_AT
#undef RAISE
#undef BAD
#undef JUMP_BY
#undef BRANCH_ON
}

}  // namespace kelo

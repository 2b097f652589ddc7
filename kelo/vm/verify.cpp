/*
 * Decides whether a compiled Code may run, in three passes that stop at the first failure. The
 * first walks the units, tests each opcode and marks every instruction start in a byte map; the
 * second tests the tables against that map and the identifier table; the third tests each
 * instruction's operands against the map, the tables and the registers of the body around it. The
 * order is needed because later passes index tables by opcode and read records that earlier ones
 * have tested. All three share one report, which the failing check fills.
 */
#include "kelo/vm/verify.h"

#include <cstdarg>
#include <cstdio>

#include "kelo/object/error.h"
#include "kelo/object/memory.h"
#include "kelo/vm/code.h"
#include "kelo/vm/instruction.h"

namespace kelo {

namespace {

// Registers 0 to 127 are what bytecode can name above a frame's base; the
// frame keeps one more (128) for calls made from native code.
constexpr int32_t REGISTERS_ABOVE_BASE = 128;

class Verifier {
 public:
  Verifier(const Code* code, VerifyReport* report) : code_(code), report_(report) {}
  ~Verifier() {
    if (starts_) engine_free(starts_, starts_size_);
  }

  bool run() {
    return mark_starts() && check_records() && check_instructions();
  }

 private:
  const Code* code_;
  VerifyReport* report_;
  uint8_t* starts_ = nullptr;  // 1 at every instruction start
  size_t starts_size_ = 0;
  uint32_t last_ = 0;  // the position of the last instruction

  // Answers false so that a check can record its reason and leave in one return statement. The
  // format attribute counts the hidden this as argument 1, which makes the format argument 3.
  bool fail(uint32_t position, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    report_->ok = false;
    report_->position = position;
    va_list args;
    va_start(args, format);
    std::vsnprintf(report_->reason, sizeof report_->reason, format, args);
    va_end(args);
    return false;
  }

  uint32_t units() const { return code_->unit_count(); }
  // The position is signed and 64 bits wide so that a jump to before the first unit arrives as a
  // negative number. Both range tests must precede the map read.
  bool is_start(int64_t position) const {
    return position >= 0 && position < units() && starts_[position];
  }
  bool ident_ok(int64_t index) const { return index >= 0 && index < code_->identifier_count(); }
  // The sum is taken in 64 bits because it could wrap in 32: first 4294967295 with count 2 would
  // give 1 and pass. A count of 0 passes even with first equal to the table size, since it names
  // nothing.
  bool range_ok(uint32_t first, uint32_t count) const {
    return static_cast<uint64_t>(first) + count <= code_->identifier_count();
  }
  // The filelocal variables: those of the top-level scope (ScopeInfo 1),
  // or the Code's variables once prepare has sized them.
  uint32_t filelocal_count() const {
    uint32_t n = code_->scope_count() > 1 ? code_->scope_info(1)->variable_count : 0;
    return n > code_->members.size ? n : code_->members.size;
  }

  // Pass 1: instruction boundaries and opcodes.
  bool mark_starts() {
    // Each step adds the instruction's length, so units inside an instruction stay 0 in the map:
    // lengths 2, 3 and 1 give starts 0, 2 and 5. check_instructions steps by its layout table
    // instead, so both tables must agree on lengths.
    const CodeUnit* u = code_->units();
    uint32_t n = units();
    // Empty code still gets one byte, so a null result means that memory ran out. Such code passes
    // here but not check_records, which needs an entry at an instruction start.
    starts_size_ = n ? n : 1;
    starts_ = static_cast<uint8_t*>(engine_malloc(starts_size_));
    if (!starts_) return fail(0, "out of memory");
    for (uint32_t i = 0; i < n; ++i) starts_[i] = 0;
    uint32_t p = 0;
    while (p < n) {
      uint32_t op = opcode_of(u + p);
      if (op == OPCODE_MISFIT) return fail(p, "opcode 255: an operand did not fit its field");
      if (op >= OPCODE_COUNT) return fail(p, "unknown opcode %u", op);
      uint32_t len = k_instruction_length[op];
      if (p + len > n) return fail(p, "%s runs past the end of the code", opcode_name(op));
      starts_[p] = 1;
      last_ = p;
      p += len;
    }
    // Execution must not run off the end of the unit array.
    if (n > 0 && falls_through(static_cast<Op>(opcode_of(u + last_))))
      return fail(last_, "the code ends in %s, which continues past the end",
                  opcode_name(opcode_of(u + last_)));
    return true;
  }

  // Instructions after which execution may continue at the next unit.
  static bool falls_through(Op op) {
    // An opcode not listed counts as continuing, so a new one that never goes on to the next unit
    // has to be added here, or code ending in it is refused.
    switch (op) {
      case Op::Jump:
      case Op::Branch:
      case Op::BranchUndefined:
      case Op::Return:
      case Op::Stop:
      case Op::PopJump:
      case Op::Throw:
        return false;
      default:
        return true;
    }
  }

  bool check_scope_names(const Code::ScopeInfo& s, const char* what, uint32_t index) {
    if (!range_ok(s.first_name, s.variable_count))
      return fail(index, "%s %u: variable names outside the identifier table", what, index);
    return true;
  }

  // Pass 2: the tables and records.
  bool check_records() {
    for (uint32_t i = 0; i < code_->identifier_count(); ++i) {
      uint32_t tag = code_->identifier(i).tag();
      if (tag != TAG_SMALL_STRING && tag != TAG_INTERNED_STRING)
        return fail(i, "identifier %u is not an interned string", i);
    }
    if (code_->fun_count() == 0) return fail(0, "no FunInfo 0 (the top level)");
    for (uint32_t i = 0; i < code_->fun_count(); ++i) {
      const Code::FunInfo& f = *code_->fun_info(i);
      if (!is_start(f.scope.position))
        return fail(i, "FunInfo %u: entry %u is not an instruction start", i, f.scope.position);
      if (!check_scope_names(f.scope, "FunInfo", i)) return false;
      if (!ident_ok(f.name) && !(f.name == 0 && code_->identifier_count() == 0))
        return fail(i, "FunInfo %u: name %u outside the identifier table", i, f.name);
      // The variables must fit between the offset and the base, and the offset within the
      // function's registers: with 10 registers and offset 6, up to 6 variables pass, while offset
      // 11 fails.
      if (f.scope.variable_count > f.scope.register_offset ||
          f.scope.register_offset > f.register_count)
        return fail(i, "FunInfo %u: variables outside the function's registers", i);
      // check_instructions and check_extra negate this count to get a body's lowest register; the
      // cap keeps both the conversion to int32_t and the negation in range.
      if (f.register_count > 0x7FFF)
        return fail(i, "FunInfo %u: register count %u too large", i, f.register_count);
    }
    for (uint32_t i = 0; i < code_->scope_count(); ++i) {
      const Code::ScopeInfo& s = *code_->scope_info(i);
      if (s.position > units())
        return fail(i, "ScopeInfo %u: position %u outside the code", i, s.position);
      if (!check_scope_names(s, "ScopeInfo", i)) return false;
    }
    for (uint32_t i = 0; i < code_->class_info_count(); ++i) {
      const Code::ClassInfo& c = *code_->class_info(i);
      if (!check_scope_names(c.scope, "ClassInfo", i)) return false;
      if (!range_ok(c.first_ivar_name, c.ivar_count))
        return fail(i, "ClassInfo %u: instance-variable names outside the identifier table", i);
      if (!ident_ok(c.name) && !(c.name == 0 && code_->identifier_count() == 0))
        return fail(i, "ClassInfo %u: name %u outside the identifier table", i, c.name);
      if (c.parent_count > REGISTERS_ABOVE_BASE)
        return fail(i, "ClassInfo %u: %u parents", i, c.parent_count);
    }
    for (uint32_t i = 0; i < code_->try_count(); ++i) {
      const Code::TryInfo& t = *code_->try_info(i);
      // A catch position of 0 means the statement has no catch part.
      if (t.catch_position != 0 && !is_start(t.catch_position))
        return fail(i, "TryInfo %u: catch %u is not an instruction start", i, t.catch_position);
      // Unlike the catch position, this one and the end have no value for absent: 0 passes just as
      // the first instruction's start.
      if (!is_start(t.finally_position))
        return fail(i, "TryInfo %u: finally %u is not an instruction start", i,
                    t.finally_position);
      if (!is_start(t.end_position))
        return fail(i, "TryInfo %u: end %u is not an instruction start", i, t.end_position);
    }
    // Positions may repeat but not go back: 0, 4, 4, 9 passes, while 0, 4, 3 fails at entry 2.
    uint32_t previous = 0;
    for (uint32_t i = 0; i < code_->lines.count; ++i) {
      const Code::LineEntry& e = *code_->line_entry(i);
      if (e.position > units() || (i > 0 && e.position < previous))
        return fail(i, "line entry %u: position %u out of order or outside the code", i,
                    e.position);
      previous = e.position;
    }
    for (uint32_t i = 0; i < code_->implicit_lookups.count; ++i)
      if (!ident_ok(code_->implicit_lookup(i)->name))
        return fail(i, "implicit lookup %u: name outside the identifier table", i);
    return true;
  }

  // Registers from low (negative: variables of the running function) to
  // 127 (temporaries and argument areas).
  bool check_register(uint32_t p, uint32_t op, int32_t r, int32_t low) {
    if (r < low || r >= REGISTERS_ABOVE_BASE)
      return fail(p, "%s: register %d outside %d to %d", opcode_name(op), r, low,
                  REGISTERS_ABOVE_BASE - 1);
    return true;
  }
  // The last register used is first + count - 1, so a sum of 128 is the most allowed: 2 registers
  // from 126 pass, 3 do not. A count of 0 or less covers no register and passes.
  bool check_area(uint32_t p, uint32_t op, int32_t first, int32_t count, int32_t low) {
    if (count > 0 && first >= low && first + count > REGISTERS_ABOVE_BASE)
      return fail(p, "%s: %d registers from %d pass register 127", opcode_name(op), count, first);
    return true;
  }
  bool check_index(uint32_t p, uint32_t op, const char* table, int64_t index, uint32_t size) {
    if (index < 0 || index >= size)
      return fail(p, "%s: %s index %lld outside the table of %u", opcode_name(op), table,
                  static_cast<long long>(index), size);
    return true;
  }

  // A KeyReg is tested when the key flag is set and passed over otherwise; a Name is a register or
  // an identifier index by its own flag. Opcodes without a flags byte arrive with flags 0, so
  // their Names are indexes.
  bool check_operand(uint32_t p, uint32_t op, const CodeUnit* at, OperandSlot slot,
                     uint32_t flags, int32_t low) {
    int32_t v = read_operand(at, slot);
    switch (slot.kind) {
      case Operand::Reg:
        return check_register(p, op, v, low);
      case Operand::URegister:
        return check_register(p, op, v, 0);
      case Operand::KeyReg:
        return !(flags & NAME_FLAG_KEY) || check_register(p, op, v, low);
      case Operand::Name:
        if (flags & NAME_FLAG_REGISTER) return check_register(p, op, v, low);
        return check_index(p, op, "identifier", v, code_->identifier_count());
      case Operand::IdentS16:
      case Operand::Ident:
        return check_index(p, op, "identifier", v, code_->identifier_count());
      case Operand::Special:
        if (v > 3) return fail(p, "%s: constant %d is none of 0 to 3", opcode_name(op), v);
        return true;
      case Operand::Jump: {
        // Jump distances count from the start of the jumping instruction, not from its operand or
        // its end: at position 20 a distance of -8 gives target 12.
        int64_t target = static_cast<int64_t>(p) + v;
        if (!is_start(target))
          return fail(p, "%s: jump target %lld is not an instruction start", opcode_name(op),
                      static_cast<long long>(target));
        return true;
      }
      case Operand::Value:
        return check_index(p, op, "value", v, code_->values.size);
      case Operand::Once:
        return check_index(p, op, "once", v, code_->once_values.size);
      case Operand::Filelocal:
        return check_index(p, op, "filelocal", v, filelocal_count());
      case Operand::Scope:
        return check_index(p, op, "ScopeInfo", v, code_->scope_count());
      case Operand::Fun:
        return check_index(p, op, "FunInfo", v, code_->fun_count());
      case Operand::ClassRec:
        return check_index(p, op, "ClassInfo", v, code_->class_info_count());
      case Operand::Try:
        return check_index(p, op, "TryInfo", v, code_->try_count());
      case Operand::Unread:
      case Operand::U8:
      case Operand::SmallInt:
      case Operand::SCount:
      case Operand::Index:
        return true;
    }
    return true;
  }

  // The byte offset of the flags byte that says how a Name and a KeyReg
  // are read, 0 when the opcode has none.
  static uint32_t flags_offset(Op op) {
    switch (op) {
      case Op::GetMemberFull: return 7;
      case Op::SendFull: return 10;
      case Op::DefineMember: return 5;
      default: return 0;
    }
  }

  // What an instruction needs beyond its single operands: argument areas,
  // instance-variable slots, scope windows, parent registers, function
  // bodies.
  bool check_extra(uint32_t p, Op op, const CodeUnit* at, int32_t low,
                   uint32_t* fun_end, int32_t* fun_low) {
    // The caller runs check_operand first because the lookups below index the record tables with
    // fields of the instruction. fun_end comes in as the enclosing body's end; NewFunction
    // replaces it and fun_low with the new body's values, and other opcodes leave both alone.
    uint32_t o = static_cast<uint32_t>(op);
    switch (op) {
      case Op::Call:
        return check_area(p, o, s8_at(at, 4), u8_at(at, 5), low);
      case Op::CallFull:
        // Byte 6 counts single registers and byte 7 counts pairs, with the spread bit added on
        // top. With 3 and 2 and no spread the area has 7 registers, so it can start at 121 at the
        // latest. SendFull uses the same sum.
        return check_area(p, o, s8_at(at, 5),
                          u8_at(at, 6) + 2 * u8_at(at, 7) + (u8_at(at, 8) & NAME_FLAG_SPREAD),
                          low);
      case Op::Send:
        return check_area(p, o, s8_at(at, 7), u8_at(at, 8), low);
      case Op::SendFull:
        return check_area(p, o, s8_at(at, 7),
                          u8_at(at, 8) + 2 * u8_at(at, 9) + (u8_at(at, 10) & NAME_FLAG_SPREAD),
                          low);
      case Op::AdjustCount: {
        uint32_t most = u8_at(at, 2) > u8_at(at, 3) ? u8_at(at, 2) : u8_at(at, 3);
        return check_area(p, o, static_cast<int32_t>(operand_a_unsigned(at)),
                          static_cast<int32_t>(most), 0);
      }
      case Op::Return:
        return check_area(p, o, operand_a(at), u8_at(at, 2), low);
      case Op::Yield:
        return check_area(p, o, u8_at(at, 3), s8_at(at, 4), 0);
      case Op::LoadIvar:
      case Op::StoreIvar:
      case Op::NewIvarAccessor: {
        uint32_t info = op == Op::NewIvarAccessor ? u16_at(at, 4) : u16_at(at, 2);
        uint32_t slot = op == Op::NewIvarAccessor ? u8_at(at, 3) : u8_at(at, 4);
        uint32_t n = code_->class_info(info)->ivar_count;
        if (slot >= n)
          return fail(p, "%s: slot %u of a class with %u instance variables", opcode_name(o),
                      slot, n);
        return true;
      }
      case Op::EnterScope: {
        const Code::ScopeInfo& s = *code_->scope_info(u16_at(at, 2));
        if (s.variable_count > s.register_offset || -static_cast<int32_t>(s.register_offset) < low)
          return fail(p, "EnterScope: scope %u lies outside the function's registers",
                      u16_at(at, 2));
        return true;
      }
      case Op::BeginClass: {
        const Code::ClassInfo& c = *code_->class_info(u16_at(at, 2));
        return check_area(p, o, operand_a(at), c.parent_count, low);
      }
      case Op::NewFunction: {
        // The end may coincide with the enclosing body's end but not pass it. At position 40 a
        // distance of 25 gives end 65: that fails within a body ending at 60, and within one
        // ending at 100 the entry must lie from 41 to 64.
        int64_t end = static_cast<int64_t>(p) + s16_at(at, 4);
        const Code::FunInfo& f = *code_->fun_info(u16_at(at, 2));
        if (end <= p || end > *fun_end)
          return fail(p, "NewFunction: body end %lld outside the enclosing body",
                      static_cast<long long>(end));
        if (f.scope.position <= p || f.scope.position >= end)
          return fail(p, "NewFunction: entry %u outside the body", f.scope.position);
        *fun_end = static_cast<uint32_t>(end);
        *fun_low = -static_cast<int32_t>(f.register_count);
        return true;
      }
      default:
        return true;
    }
  }

  // Pass 3: the operands of every instruction, with the registers of the
  // innermost function body that holds it.
  bool check_instructions() {
    struct Body {
      uint32_t end;
      int32_t low;
    };
    Body stack[256];
    uint32_t depth = 0;
    stack[0] = {units(), -static_cast<int32_t>(code_->fun_info(0)->register_count)};
    const CodeUnit* u = code_->units();
    uint32_t p = 0;
    // Bodies that end at or before p are popped before the instruction is checked, in a loop
    // because several may end together: with bodies ending at 30 and 30, position 30 belongs to
    // the code around both.
    while (p < units()) {
      while (depth > 0 && p >= stack[depth].end) --depth;
      const CodeUnit* at = u + p;
      uint32_t o = opcode_of(at);
      Op op = static_cast<Op>(o);
      const OpcodeLayout& layout = k_opcode_layout[o];
      uint32_t fo = flags_offset(op);
      uint32_t flags = fo ? u8_at(at, fo) : 0;
      int32_t low = stack[depth].low;
      for (uint32_t i = 0; i < layout.count; ++i)
        if (!check_operand(p, o, at, layout.operands[i], flags, low)) return false;
      // Relies on the fused comparisons being one unbroken run in Op from BranchEq to BranchIn; a
      // new one placed elsewhere would not get this check.
      if (o >= static_cast<uint32_t>(Op::BranchEq) && o <= static_cast<uint32_t>(Op::BranchIn)) {
        uint32_t next = p + layout.units;
        if (next >= units() || opcode_of(u + next) != static_cast<uint32_t>(Op::Branch))
          return fail(p, "%s is not followed by a Branch", opcode_name(o));
      }
      uint32_t end = stack[depth].end;
      int32_t inner_low = low;
      if (!check_extra(p, op, at, low, &end, &inner_low)) return false;
      if (op == Op::NewFunction) {
        // The new body is pushed after its NewFunction has been checked, so that instruction's own
        // registers are judged by the enclosing body. Depth can reach 255, the last index of the
        // stack.
        if (depth + 1 >= 256) return fail(p, "function literals nested too deep");
        stack[++depth] = {end, inner_low};
      }
      p += layout.units;
    }
    return true;
  }
};

}  // namespace

bool verify_code(const Code* code, VerifyReport* report) {
  VerifyReport local;
  // The local report gives fail a place to write when the caller passes none.
  VerifyReport* r = report ? report : &local;
  *r = VerifyReport();
  Verifier verifier(code, r);
  if (verifier.run()) return true;
  set_runtime_error("KRE1009");
  return false;
}

}  // namespace kelo

// A small bytecode assembler for tests: builds a Code from instructions
// with labels, its tables and its records, so the machine and the verifier
// can be tested before the compiler exists.
//
//   Assembler a;
//   auto done = a.label();
//   a.fun(a.here(), /*registers=*/4);         // FunInfo 0: the top level
//   a.op(Op::LoadSmallInt, 0, 7);
//   a.op(Op::Branch, 0, done, done);          // a label stands for a jump
//   a.bind(done);
//   a.op(Op::Return, 0, 1);
//   Any code = a.finish();
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kelo/object/intern.h"
#include "kelo/vm/code.h"
#include "kelo/vm/instruction.h"

namespace kelo::test {

struct Label {
  int id = -1;
};

// An operand: a number, or a label (for jump operands, made a displacement
// from the instruction; elsewhere, such as a record position, the label's
// absolute position).
struct Arg {
  int32_t value = 0;
  int label = -1;
  Arg(int32_t v) : value(v) {}  // NOLINT: plain numbers are the common case
  Arg(Label l) : label(l.id) {}  // NOLINT
};

class Assembler {
 public:
  Assembler() : code_value_(new_code()), code_(as_code(code_value_)) {}

  Code* code() const { return code_; }
  uint32_t here() const { return code_->unit_count(); }

  Label label() {
    labels_.push_back(-1);
    return Label{static_cast<int>(labels_.size() - 1)};
  }
  void bind(Label l) { labels_[l.id] = static_cast<int64_t>(here()); }
  Label bound_here() {
    Label l = label();
    bind(l);
    return l;
  }

  // NewFunction into reg for FunInfo f; its jump goes to the next
  // instruction, since the function's body is assembled behind a label of
  // its own.
  void function_literal(int32_t reg, uint32_t f) {
    Label after = label();
    op(Op::NewFunction, reg, f, after);
    bind(after);
  }

  // Appends one instruction; jump operands may be labels.  Returns its
  // position.
  template <typename... T>
  uint32_t op(Op opcode, T... operands) {
    return emit(opcode, {Arg(operands)...});
  }
  uint32_t emit(Op opcode, std::initializer_list<Arg> operands) {
    uint32_t position = here();
    code_->reserve_units(k_instruction_length[static_cast<uint32_t>(opcode)]);
    pending_.push_back({position, opcode, std::vector<Arg>(operands)});
    return position;
  }
  // Raw units, for code no encoder would write.
  uint32_t raw(std::initializer_list<CodeUnit> units) {
    uint32_t position = here();
    CodeUnit* at = code_->reserve_units(static_cast<uint32_t>(units.size()));
    for (CodeUnit u : units) *at++ = u;
    return position;
  }

  // Tables.  ident interns and reuses an index for the same name.
  uint32_t ident(const char* name) {
    Any interned = intern_cstr(name);
    for (uint32_t i = 0; i < code_->identifier_count(); ++i)
      if (Any::raw_eq(code_->identifier(i), interned)) return i;
    return code_->add_identifier(interned);
  }
  // Appends the names in order (no reuse) and returns the first index.
  uint32_t names(std::initializer_list<const char*> list) {
    uint32_t first = code_->identifier_count();
    for (const char* n : list) code_->add_identifier(intern_cstr(n));
    return first;
  }
  uint32_t value(const Any& v) { return code_->add_value(v); }
  uint32_t once() { return code_->add_once_slot(); }
  void line(uint32_t number) { code_->add_line_entry(number); }

  // Records; positions may be labels, resolved by finish.
  uint32_t fun(Arg entry, uint16_t register_count, uint8_t kind = SCOPE_KIND_FUN,
               uint16_t first_name = 0, uint16_t variables = 0, uint16_t register_offset = 0,
               uint8_t min_args = 0, uint8_t max_args = 0, uint16_t name = 0, uint8_t flags = 0) {
    Code::FunInfo* f = code_->add_fun_info();
    f->scope = {0, kind, flags, first_name, variables, register_offset};
    f->register_count = register_count;
    f->name = name;
    f->min_args = min_args;
    f->max_args = max_args;
    uint32_t index = code_->fun_count() - 1;
    positions_.push_back({Table::Fun, index, 0, entry});
    return index;
  }
  uint32_t scope(uint32_t position, uint16_t first_name, uint16_t variables,
                 uint16_t register_offset, uint8_t kind = SCOPE_KIND_BLOCK, uint8_t flags = 0) {
    Code::ScopeInfo* s = code_->add_scope_info();
    *s = {position, kind, flags, first_name, variables, register_offset};
    return code_->scope_count() - 1;
  }
  uint32_t class_info(uint16_t ivars, uint16_t first_ivar_name, uint16_t name,
                      uint8_t parents = 0) {
    Code::ClassInfo* c = code_->add_class_info();
    c->scope.kind = SCOPE_KIND_CLASS;
    c->ivar_count = ivars;
    c->first_ivar_name = first_ivar_name;
    c->name = name;
    c->parent_count = parents;
    return code_->class_info_count() - 1;
  }
  uint32_t try_info(Arg catch_part, Arg finally_part, Arg end) {
    code_->add_try_info();
    uint32_t index = code_->try_count() - 1;
    positions_.push_back({Table::Try, index, 0, catch_part});
    positions_.push_back({Table::Try, index, 1, finally_part});
    positions_.push_back({Table::Try, index, 2, end});
    return index;
  }

  // Encodes every instruction with its labels resolved and fills the
  // record positions.  Returns the Code (counted); prepare is left to the
  // test.
  Any finish() {
    for (const Pending& p : pending_) {
      std::vector<int32_t> values;
      const OpcodeLayout& layout = k_opcode_layout[static_cast<uint32_t>(p.opcode)];
      for (size_t i = 0; i < p.args.size(); ++i) {
        const Arg& a = p.args[i];
        int64_t v = a.value;
        if (a.label >= 0) {
          v = labels_[a.label];
          if (i < layout.count && layout.operands[i].kind == Operand::Jump) v -= p.position;
        }
        values.push_back(static_cast<int32_t>(v));
      }
      encode_instruction(code_->units() + p.position, p.opcode, values.data(),
                         static_cast<uint32_t>(values.size()));
    }
    for (const Position& p : positions_) {
      uint32_t v = static_cast<uint32_t>(
          p.arg.label >= 0 ? labels_[p.arg.label] : static_cast<int64_t>(p.arg.value));
      if (p.table == Table::Fun)
        code_->fun_info(p.index)->scope.position = v;
      else if (p.field == 0)
        code_->try_info(p.index)->catch_position = v;
      else if (p.field == 1)
        code_->try_info(p.index)->finally_position = v;
      else
        code_->try_info(p.index)->end_position = v;
    }
    pending_.clear();
    positions_.clear();
    return code_value_;
  }

 private:
  enum class Table { Fun, Try };
  struct Pending {
    uint32_t position;
    Op opcode;
    std::vector<Arg> args;
  };
  struct Position {
    Table table;
    uint32_t index;
    int field;
    Arg arg;
  };

  Any code_value_;
  Code* code_;
  std::vector<int64_t> labels_;
  std::vector<Pending> pending_;
  std::vector<Position> positions_;
};

}  // namespace kelo::test

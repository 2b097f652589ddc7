/*
 * Checks that verify_code accepts a well-formed code object and refuses it once a single thing in
 * it is broken. make_sample assembles code that touches each kind of table and notes where its
 * instructions start. The defect cases use those positions to overwrite operands, opcodes or table
 * records in a fresh sample, then compare the reported reason and the pending error. The bytes are
 * patched after assembly, so the label and index handling of the assembler cannot hide a defect.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kelo/object/string.h"
#include "kelo/vm/code.h"
#include "kelo/vm/verify.h"
#include "tests/object/text_fixture.h"
#include "tests/vm/assembler.h"

namespace kelo::test {
namespace {

// Where the instructions of the sample code sit.
struct Sample {
  // Keeps the code object referenced while the raw pointer beside it is in use, so the two must
  // stay together.
  Any value;
  Code* code;
  // Positions count code units from the start of the code, as returned by the assembler's op.
  uint32_t load_const, load_filelocal, branch_lt, branch, enter_try, get_member, new_function,
      inner_return, once, store_once, load_ivar, call, get_member_full, last;
};

// A small code that uses every kind of table and record: the top level
// with 4 registers and one filelocal, a try statement, a function literal
// with 2 registers, a once site, a class record with one instance
// variable, a call, a member read with its name in a register, lines and
// an implicit lookup.
Sample make_sample() {
  Assembler a;
  Sample s;
  // The tables are filled before the instructions, which refer to their entries by index. They are
  // kept tiny, so that the first index past the end is easy to name in a defect case.
  uint32_t member_name = a.ident("member_name");
  uint32_t filelocals = a.names({"x"});
  uint32_t class_name = a.ident("Klass");
  uint32_t ivar = a.names({"iv"});
  // Together with the scope added next there are two scope records, 0 and 1, which makes 2 the
  // first bad index.
  a.code()->add_scope_info();
  a.scope(0, static_cast<uint16_t>(filelocals), 1, 0);
  a.class_info(1, static_cast<uint16_t>(ivar), static_cast<uint16_t>(class_name));
  a.value(make_int(42));
  a.once();
  a.code()->add_implicit_lookup(static_cast<uint16_t>(member_name), 3);

  Label after_branch = a.label(), finally_part = a.label(), end = a.label(),
        entry = a.label(), after_fun = a.label(), known = a.label();
  // Four registers give the top level the numbers -4 to -1, so -5 is the first one outside.
  a.fun(0, 4);
  a.line(1);
  s.load_const = a.op(Op::LoadConst, 0, 0);
  s.load_filelocal = a.op(Op::LoadFilelocal, -1, 0);
  // A fused comparison is valid only with a Branch directly behind it; one case replaces that
  // Branch to break the pair.
  s.branch_lt = a.op(Op::BranchLt, 0, -1, 2);
  s.branch = a.op(Op::Branch, 0, after_branch, after_branch);
  a.bind(after_branch);
  s.enter_try = a.op(Op::EnterTry, 0);
  s.get_member = a.op(Op::GetMember, 1, 0, member_name);
  a.op(Op::LeaveTry);
  a.bind(finally_part);
  a.op(Op::Nop);
  a.line(2);
  // The function's body sits inline between entry and after_fun, and the last operand marks where
  // it ends. FunInfo 1 must have its entry inside that range.
  s.new_function = a.op(Op::NewFunction, 2, 1, after_fun);
  a.bind(entry);
  // Uses the lowest register that a function with 2 registers has, so lowering it by one to -3 is
  // already an error.
  s.inner_return = a.op(Op::Return, -2, 1);
  a.bind(after_fun);
  s.once = a.op(Op::Once, 3, known, 0);
  s.store_once = a.op(Op::StoreOnce, 3, 0);
  a.bind(known);
  s.load_ivar = a.op(Op::LoadIvar, 4, 0, 0);
  // Two arguments start at register 5 and occupy 5 and 6. When a case moves the start to 127, they
  // would need 127 and 128, which is past the last register.
  s.call = a.op(Op::Call, 0, 1, 4, 5, 2);
  // With the register flag, the name operand -1 is a register. Without that flag the same bits are
  // read as an identifier index, and -1 is then refused.
  s.get_member_full = a.op(Op::GetMemberFull, 1, 0, -1, 2, NAME_FLAG_REGISTER | NAME_FLAG_KEY);
  a.bind(end);
  // Nothing follows this Return, so changing its opcode to one that does not end the code, or to a
  // longer instruction, breaks the end of the code.
  s.last = a.op(Op::Return, 0, 1);
  // FunInfo 1 and TryInfo 0 are added only now, although NewFunction and EnterTry already name
  // them by index, so the order of these records must match the numbers used above.
  a.fun(entry, 2, SCOPE_KIND_FUN, 0, 0, 0);
  a.try_info(0, finally_part, end);
  s.value = a.finish();
  s.code = as_code(s.value);
  return s;
}

// The position counts code units but the offset counts bytes from there. Offset 0 is the opcode
// and offset 1 the first register operand.
void set_byte(Code* code, uint32_t position, uint32_t offset, uint8_t v) {
  reinterpret_cast<uint8_t*>(code->units() + position)[offset] = v;
}
// Stores the low byte first, so 300, which is 0x012C, becomes 2C and then 01. Negative operands
// are passed as their two's complement bits.
void set_u16(Code* code, uint32_t position, uint32_t offset, uint16_t v) {
  set_byte(code, position, offset, static_cast<uint8_t>(v));
  set_byte(code, position, offset + 1, static_cast<uint8_t>(v >> 8));
}
void set_opcode(Code* code, uint32_t position, Op op) {
  set_byte(code, position, 0, static_cast<uint8_t>(op));
}

using VerifyTest = TextTest;

TEST_F(VerifyTest, SampleIsAccepted) {
  Sample s = make_sample();
  VerifyReport report;
  EXPECT_TRUE(verify_code(s.code, &report)) << report.reason;
  EXPECT_FALSE(has_pending_exception());
  // prepare appends the filelocal record and sizes the variables; the
  // code still holds together afterwards.
  s.code->prepare();
  EXPECT_TRUE(verify_code(s.code, &report)) << report.reason;
}

// Every kind of defect is refused, with KRE1009 pending and a reason that
// names it.
TEST_F(VerifyTest, EveryDefectIsRefused) {
  struct Case {
    const char* what;
    std::function<void(Sample&)> corrupt;
    const char* reason;
  };
  // Jump operands are relative to the start of the Branch itself, so enter_try + 1 - branch lands
  // one unit inside EnterTry. Index cases use a value just past a small table or far beyond it,
  // and register cases step just outside the range of the enclosing function.
  const Case cases[] = {
      {"unknown opcode", [](Sample& s) { set_byte(s.code, s.get_member, 0, 85); },
       "unknown opcode 85"},
      {"opcode 200", [](Sample& s) { set_byte(s.code, s.get_member, 0, 200); },
       "unknown opcode 200"},
      {"misfit", [](Sample& s) { s.code->units()[s.load_const] = 0x00FF; }, "opcode 255"},
      {"code that continues past its end",
       [](Sample& s) { set_opcode(s.code, s.last, Op::Move); }, "continues past the end"},
      {"last instruction runs past the end",
       [](Sample& s) { set_opcode(s.code, s.last, Op::SendFull); }, "past the end"},
      {"jump into an instruction",
       [](Sample& s) { set_u16(s.code, s.branch, 2, static_cast<uint16_t>(s.enter_try + 1 - s.branch)); },
       "not an instruction start"},
      {"jump past the code", [](Sample& s) { set_u16(s.code, s.branch, 4, 1000); },
       "not an instruction start"},
      {"jump before the code",
       [](Sample& s) { set_u16(s.code, s.branch, 4, static_cast<uint16_t>(-100)); },
       "not an instruction start"},
      {"fused comparison without its Branch",
       [](Sample& s) { set_opcode(s.code, s.branch, Op::BranchUndefined); },
       "not followed by a Branch"},
      {"value index", [](Sample& s) { set_u16(s.code, s.load_const, 2, 1); }, "value index 1"},
      {"identifier index", [](Sample& s) { set_u16(s.code, s.get_member, 4, 300); },
       "identifier index 300"},
      {"name without the register flag",
       [](Sample& s) { set_byte(s.code, s.get_member_full, 7, NAME_FLAG_KEY); },
       "identifier index -1"},
      {"filelocal index", [](Sample& s) { set_u16(s.code, s.load_filelocal, 2, 1); },
       "filelocal index 1"},
      {"once index", [](Sample& s) { set_u16(s.code, s.once, 4, 1); }, "once index 1"},
      {"TryInfo index", [](Sample& s) { set_u16(s.code, s.enter_try, 2, 1); }, "TryInfo index 1"},
      {"FunInfo index", [](Sample& s) { set_u16(s.code, s.new_function, 2, 2); },
       "FunInfo index 2"},
      {"ClassInfo index", [](Sample& s) { set_u16(s.code, s.load_ivar, 2, 1); },
       "ClassInfo index 1"},
      {"ScopeInfo index",
       [](Sample& s) {
         // The sample has no EnterScope, so StoreOnce is turned into one and its index operand is
         // set to the first missing record.
         set_opcode(s.code, s.store_once, Op::EnterScope);
         set_u16(s.code, s.store_once, 2, 2);
       },
       "ScopeInfo index 2"},
      {"instance-variable slot", [](Sample& s) { set_byte(s.code, s.load_ivar, 4, 1); },
       "slot 1 of a class with 1"},
      {"register below the top level's registers",
       [](Sample& s) { set_byte(s.code, s.load_filelocal, 1, static_cast<uint8_t>(-5)); },
       "register -5 outside -4"},
      {"register below the function's registers",
       [](Sample& s) { set_byte(s.code, s.inner_return, 1, static_cast<uint8_t>(-3)); },
       "register -3 outside -2"},
      {"name register out of bounds",
       [](Sample& s) { set_u16(s.code, s.get_member_full, 4, static_cast<uint16_t>(-9)); },
       "register -9"},
      {"unsigned register past 127",
       [](Sample& s) {
         // The operand of this opcode is unsigned: byte 200 is reported as 200, not as -56, and
         // exceeds the limit of 127.
         set_opcode(s.code, s.store_once, Op::AdjustCount);
         set_byte(s.code, s.store_once, 1, 200);
       },
       "register 200 outside 0"},
      {"argument area past register 127", [](Sample& s) { set_byte(s.code, s.call, 4, 127); },
       "pass register 127"},
      {"constant of LoadSpecial",
       [](Sample& s) {
         // LoadFilelocal gives its place to LoadSpecial, whose constant then sits in the byte at
         // offset 2.
         set_opcode(s.code, s.load_filelocal, Op::LoadSpecial);
         set_byte(s.code, s.load_filelocal, 2, 4);
       },
       "constant 4"},
      {"scope below the function's registers",
       [](Sample& s) {
         // The record is damaged as well as the opcode, since the scope's registers are checked
         // against the function that enters it, here the top level with 4 registers.
         s.code->scope_info(0)->register_offset = 9;
         set_opcode(s.code, s.store_once, Op::EnterScope);
         set_u16(s.code, s.store_once, 2, 0);
       },
       "outside the function's registers"},
      {"no FunInfo 0", [](Sample& s) { s.code->fun_infos.count = 0; }, "no FunInfo 0"},
      {"function entry inside an instruction",
       [](Sample& s) { s.code->fun_info(1)->scope.position = s.inner_return + 1; },
       "is not an instruction start"},
      {"function entry outside its body",
       [](Sample& s) { s.code->fun_info(1)->scope.position = s.last; }, "outside the body"},
      {"function variables outside its registers",
       [](Sample& s) {
         // Three variables cannot fit in a function that has 2 registers, wherever they begin.
         s.code->fun_info(1)->scope.variable_count = 3;
         s.code->fun_info(1)->scope.register_offset = 3;
       },
       "outside the function's registers"},
      {"function name", [](Sample& s) { s.code->fun_info(0)->name = 77; }, "name 77"},
      {"finally inside an instruction",
       [](Sample& s) { s.code->try_info(0)->finally_position = s.get_member + 1; },
       "finally"},
      {"catch outside the code",
       [](Sample& s) { s.code->try_info(0)->catch_position = 5000; }, "catch 5000"},
      {"end of a try statement",
       [](Sample& s) { s.code->try_info(0)->end_position = s.code->unit_count(); }, "end"},
      {"identifier not interned",
       [](Sample& s) { s.code->identifiers.data[0] = make_string_cstr("a heap string"); },
       "not an interned string"},
      {"scope names outside the identifier table",
       [](Sample& s) { s.code->scope_info(1)->variable_count = 10; },
       "variable names outside the identifier table"},
      {"instance-variable names outside the identifier table",
       [](Sample& s) { s.code->class_info(0)->ivar_count = 9; },
       "instance-variable names outside"},
      {"line entries out of order",
       [](Sample& s) { s.code->line_entry(1)->position = 50000; }, "line entry 1"},
      {"implicit lookup name", [](Sample& s) { s.code->implicit_lookup(0)->name = 99; },
       "implicit lookup 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sample for each case keeps one defect from covering up another.
    Sample s = make_sample();
    c.corrupt(s);
    VerifyReport report;
    EXPECT_FALSE(verify_code(s.code, &report));
    EXPECT_FALSE(report.ok);
    // Only a part of the reason is compared, so the text around it may change without breaking the
    // case.
    EXPECT_NE(std::string(report.reason).find(c.reason), std::string::npos) << report.reason;
    EXPECT_STREQ(pending_error_code(), "KRE1009");
    // Verification leaves its error pending, so it is taken before the next case.
    take_pending_exception();
  }
}

TEST_F(VerifyTest, EmptyCodeIsRefused) {
  Assembler a;
  // The record for the top level exists, but no instruction is assembled, so its entry has no
  // instruction to point to. That is why the reason is expected to name FunInfo 0.
  a.fun(0, 0);
  Any value = a.finish();
  VerifyReport report;
  EXPECT_FALSE(verify_code(as_code(value), &report));
  EXPECT_NE(std::string(report.reason).find("FunInfo 0"), std::string::npos) << report.reason;
  take_pending_exception();
}

}  // namespace
}  // namespace kelo::test

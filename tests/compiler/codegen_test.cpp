// The generator's emission layer: tables, the misfit check, labels, jump
// threading and the dispatch helpers.
#include "tests/compiler/codegen_test_support.h"

namespace kelo::test {
namespace {

// An equal value or name must get its existing index back. Two distinct values are asked for twice
// each here, so the table grows by exactly 2.
TEST_F(CodegenTest, TablesShareEqualEntries) {
  GeneratorHarness h;
  h.begin("");
  CodeGenerator& g = h.gen;
  uint32_t values = g.code_object()->values.size;
  int32_t a = g.value_index(make_int(1000));
  EXPECT_EQ(g.value_index(make_int(1000)), a);
  int32_t s = g.value_index(make_string("text", 4));
  EXPECT_EQ(g.value_index(KELO_NAME("text")), s);
  EXPECT_NE(a, s);
  EXPECT_EQ(g.code_object()->values.size, values + 2);

  uint32_t names = g.code_object()->identifier_count();
  // A null name maps to entry 0, where begin() put the empty name, so the table doesn't grow.
  EXPECT_EQ(g.identifier_index(Any()), 0);
  EXPECT_EQ(g.code_object()->identifier_count(), names);
  int32_t n = g.identifier_index(KELO_NAME("alpha"));
  EXPECT_EQ(g.identifier_index(make_string("alpha", 5)), n);
  EXPECT_EQ(g.code_object()->identifier_count(), names + 1);
  h.finish();
}

TEST_F(CodegenTest, OperandMisfitIsKce1027) {
  GeneratorHarness h;
  h.begin("");
  // 200 and, further down, register -129 both lie outside the signed byte range of -128 to 127.
  h.gen.put_load_small_int(0, 200);
  EXPECT_EQ(h.gen.last_opcode, OPCODE_MISFIT);
  EXPECT_EQ(h.errors(), "KCE1027");
  // A misfit doesn't stop emission: the next operand that fits sets last_opcode to a real opcode
  // again and records no further error.
  h.gen.put_load_small_int(0, 100);
  EXPECT_EQ(h.gen.last_opcode, static_cast<int32_t>(Op::LoadSmallInt));
  h.gen.put_move(-129, 0);
  EXPECT_EQ(h.errors(), "KCE1027 KCE1027");
  h.finish();
}

TEST_F(CodegenTest, CompileExprOfRegisterIsOneMove) {
  GeneratorHarness h;
  h.begin("");
  // A bare integer given as the expression stands for a register that already holds the value, so
  // compiling it into register 2 takes one Move from 4.
  EXPECT_EQ(h.gen.compile_expr(make_int(4), 5, 2, 3), 1u);
  h.finish();
  EXPECT_EQ(h.listing_text(), "Move 2 4");
}

// Negated forms reuse the positive opcode with the two targets swapped. Ordering needs only
// BranchLt: a > b is tested as b < a, and a <= b as the failure of b < a, which swaps both the
// operands and the targets.
TEST_F(CodegenTest, CompareBranchTable) {
  struct Case {
    int32_t tag;
    const char* listing;
  };
  // The true label is placed at 5, the false one at 6.
  const Case cases[] = {
      {NODE_EQ, "BranchEq 1 2 9; Branch 0 @5 @6"},
      {NODE_NE, "BranchEq 1 2 9; Branch 0 @6 @5"},
      {NODE_LT, "BranchLt 1 2 9; Branch 0 @5 @6"},
      {NODE_LE, "BranchLt 2 1 9; Branch 0 @6 @5"},
      {NODE_GT, "BranchLt 2 1 9; Branch 0 @5 @6"},
      {NODE_GE, "BranchLt 1 2 9; Branch 0 @6 @5"},
      {NODE_RAWEQ, "BranchSame 1 2 9; Branch 0 @5 @6"},
      {NODE_RAWNE, "BranchSame 1 2 9; Branch 0 @6 @5"},
      {NODE_IN, "BranchIn 1 2 9; Branch 0 @5 @6"},
      {NODE_NIN, "BranchIn 1 2 9; Branch 0 @6 @5"},
      {NODE_IS, "BranchIs 1 2 9; Branch 0 @5 @6"},
      {NODE_NIS, "BranchIs 1 2 9; Branch 0 @6 @5"},
  };
  for (const Case& c : cases) {
    GeneratorHarness h;
    h.begin("");
    CodeGenerator& g = h.gen;
    int32_t t = g.new_label();
    int32_t f = g.new_label();
    g.put_compare_branch(c.tag, 0, 1, 2, t, f, 9);
    g.place_label(t);
    // This one-unit filler keeps the labels apart at 5 and 6; at the same position, swapped
    // targets would look alike.
    g.put_line_mark();
    g.place_label(f);
    g.put_leave_scope();
    h.finish();
    EXPECT_EQ(h.listing_text(), std::string(c.listing) + "; LineMark; LeaveScope")
        << node_tag_name(c.tag);
  }
}

TEST_F(CodegenTest, JumpThreading) {
  GeneratorHarness h;
  h.begin("");
  CodeGenerator& g = h.gen;
  int32_t x = g.new_label();
  int32_t j2 = g.new_label();
  int32_t j3 = g.new_label();
  g.put_jump_to(j2);                     // 0: Jump -> Jump -> x
  g.bind_branch_labels(0, x, j3);        // 2: Branch whose second target is a Jump
  // The references are added before the instruction they belong to is emitted.
  g.add_jump_ref(2, j3);                 // 5: BranchUndefined landing on a Jump
  g.add_jump_ref(4, j3);
  g.put_branch_undefined(0, 0, 0);
  g.place_label(j2);
  g.put_jump_to(x);                      // 8
  g.place_label(j3);
  g.put_jump_to(x);                      // 10
  g.put_line_mark();                     // 12
  g.place_label(x);
  g.put_leave_scope();                   // 13
  h.finish();
  // The first Jump goes 0 to 8 to 13 and ends as @13, and the Branch's second target moves from 10
  // to 13. BranchUndefined keeps @10, although a Jump to 13 stands there.
  EXPECT_EQ(h.listing_text(),
            "Jump @13; Branch 0 @13 @13; BranchUndefined 0 @10 @10; Jump @13; Jump @13; "
            "LineMark; LeaveScope");
}

TEST_F(CodegenTest, JumpThreadingStaysInsideTheCode) {
  GeneratorHarness h;
  h.begin("");
  CodeGenerator& g = h.gen;
  // A Jump into the middle of nowhere, and a Jump whose target Jump leaves
  // the code: both are left as they are.
  g.put_jump(100);     // 0
  // Offsets count from the jump's own start, so 2 + 2 gives 4. Following the Jump found there
  // would lead to 4 - 50 = -46, before the code, so the target stays 4.
  g.put_jump(2);       // 2 -> 4
  g.put_jump(-50);     // 4 -> outside
  h.finish();
  EXPECT_EQ(h.listing_text(), "Jump @100; Jump @4; Jump @-46");
}

TEST_F(CodegenTest, JumpTooFarIsKce1027AtItsLine) {
  GeneratorHarness h;
  h.begin("");
  CodeGenerator& g = h.gen;
  int32_t far = g.new_label();
  g.push_line(7);
  g.put_jump_to(far);
  g.pop_line();
  // The filler puts the label at least 33002 units from the jump, past 32767, the signed 16-bit
  // maximum.
  for (int i = 0; i < 33000; ++i) g.put_leave_scope();
  g.place_label(far);
  h.finish();
  std::string text = h.errors();
  EXPECT_EQ(text, "KCE1027");
  Array* errors = static_cast<Array*>(to_executor(g.source)->errors.object);
  std::string message(string_chars(errors->items.data[0]), string_length(errors->items.data[0]));
  EXPECT_NE(message.find(":7:"), std::string::npos) << message;
}

TEST_F(CodegenTest, LiteralValues) {
  GeneratorHarness h;
  h.begin("null; true; false; 12; \"s\"; undefined; this; %t\"t\"; x");
  CodeGenerator& g = h.gen;
  EXPECT_TRUE(g.literal_value(Any()).is_null());
  EXPECT_TRUE(g.literal_value(h.statement(0)).is_null());
  EXPECT_EQ(g.literal_value(h.statement(1)).tag(), TAG_TRUE);
  EXPECT_EQ(g.literal_value(h.statement(2)).tag(), TAG_FALSE);
  EXPECT_EQ(g.literal_value(h.statement(3)).i, 12);
  EXPECT_TRUE(is_string(g.literal_value(h.statement(4))));
  // Undefined is the answer for "not a literal", and the source word undefined gets it too, so a
  // caller can't fold that as a constant.
  for (uint32_t i = 5; i <= 8; ++i)
    EXPECT_TRUE(g.literal_value(h.statement(i)).is_undefined()) << i;
  // A bare integer is a register number here, not the constant 3.
  EXPECT_TRUE(g.literal_value(make_int(3)).is_undefined());
  h.finish();
}

}  // namespace
}  // namespace kelo::test

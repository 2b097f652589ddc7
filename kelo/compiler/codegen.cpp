// The generator's state and its emission layer: puts with the misfit check,
// the identifier and value tables, labels, jump threading, compile frames,
// error recording and the small dispatch helpers of the expression compiler.
#include "kelo/compiler/codegen.h"

#include "kelo/lib/kpeg/executor.h"
#include "kelo/object/intern.h"
#include "kelo/object/map.h"
#include "kelo/object/string.h"
#include "kelo/object/text.h"

namespace kelo {

namespace {

void free_frame(CompileFrame* frame) {
  // The frame was built by placement new in engine memory, so its destructor is called by hand to
  // release the label, loop and finally arrays. The block then goes back with the size it was
  // allocated with.
  frame->~CompileFrame();
  engine_free(frame, sizeof(CompileFrame));
}

void free_class_record(ClassCompileRecord* record) {
  record->~ClassCompileRecord();
  engine_free(record, sizeof(ClassCompileRecord));
}

bool fits_s16(int64_t v) { return v >= -32768 && v <= 32767; }

}  // namespace

Any node_name(const Any& v, uint32_t k) {
  TreeNode* n = to_tree_node(v);
  return n && k < n->size() ? n->child_name(k) : Any();
}

// A name node is tested first, since its name sits in child 0. A text is interned, so both
// spellings of one name give the same kind of value.
Any plain_name(const Any& v) {
  if (to_tree_node(v)) return node_name(v, 0);
  return is_string(v) ? to_interned(v) : v;
}

Any make_node_with(int32_t tag, int32_t line, std::initializer_list<Any> children) {
  Any node = new_tree_node_ref(make_int(tag), line);
  TreeNode* n = to_tree_node(node);
  int32_t i = 0;
  for (const Any& child : children) n->set_at(i++, child);
  return node;
}

// Only implicit_refs gets its map here. identifier_index and value_index use identifier_map,
// value_map and code as they find them, so these must be set before the first call.
CodeGenerator::CodeGenerator() { implicit_refs = Map::new_map(); }

// frames and classes hold raw pointers, and destroying those vectors would free just the pointer
// arrays. The records are therefore freed one by one first.
CodeGenerator::~CodeGenerator() {
  while (!frames.empty()) pop_compile_frame();
  while (!classes.empty()) {
    free_class_record(classes.back());
    classes.pop();
  }
  source.clear();
  code.clear();
  value_map.clear();
  identifier_map.clear();
  implicit_refs.clear();
}

// ---- emission ---------------------------------------------------------------

void CodeGenerator::emit(Op op, const int32_t* operands, uint32_t count) {
  uint32_t length = instruction_length(static_cast<uint32_t>(op));
  // Reserving moves the end of the code forward at once, which is why check_last_inst finds the
  // instruction by going back length units from the end.
  CodeUnit* at = code_object()->reserve_units(length);
  encode_instruction(at, op, operands, count);
  check_last_inst(length);
}

void CodeGenerator::check_last_inst(uint32_t length) {
  Code* c = code_object();
  const CodeUnit* first = c->units() + (c->unit_count() - length);
  uint32_t opcode = opcode_of(first);
  // A misfit is recorded as an error but the units stay in place, so later positions and label
  // offsets remain consistent while compilation goes on.
  if (opcode == OPCODE_MISFIT) error_code("KCE1027");
  last_opcode = static_cast<int32_t>(opcode);
}

// ---- tables -----------------------------------------------------------------

int32_t CodeGenerator::identifier_index(const Any& name) {
  // A null name answers 0 without touching the map or the identifier table.
  if (name.is_null_like()) return 0;
  Map* map = as_map(identifier_map);
  // The map mirrors the Code's table: a name is added on its first use, and later uses get the
  // same index back.
  if (const Any* found = map->op_at(name); found && found->is_int()) return found->i;
  int32_t index = static_cast<int32_t>(code_object()->add_identifier(name));
  map->insert(name, make_int(index));
  return index;
}

// Works like identifier_index but has no shortcut for null, which is looked up like another
// constant.
int32_t CodeGenerator::value_index(const Any& value) {
  Map* map = as_map(value_map);
  if (const Any* found = map->op_at(value); found && found->is_int()) return found->i;
  int32_t index = static_cast<int32_t>(code_object()->add_value(value));
  map->insert(value, make_int(index));
  return index;
}

// ---- labels -----------------------------------------------------------------

int32_t CodeGenerator::new_label() {
  CompileFrame* frame = current_frame();
  frame->labels.push(LabelEntry());
  // A label is an index into the current frame's list. It means nothing in another frame or after
  // resolve_labels has emptied the list.
  return static_cast<int32_t>(frame->labels.size - 1);
}

void CodeGenerator::add_jump_ref(uint32_t operand_byte_offset, int32_t label) {
  // This must be the start of the coming instruction, because jump offsets are measured from
  // there. At position 10, a byte offset of 4 gives operand unit 12.
  uint32_t at = position();
  current_frame()->labels[static_cast<uint32_t>(label)].refs.push(
      JumpRef{current_line(), at, at + operand_byte_offset / 2});
}

void CodeGenerator::place_label(int32_t label) {
  current_frame()->labels[static_cast<uint32_t>(label)].position =
      static_cast<int32_t>(position());
  // A jump may arrive here, so the instruction emitted before the label can no longer be taken as
  // the one that ran last.
  last_opcode = -1;
}

void CodeGenerator::bind_branch_labels(int32_t reg, int32_t true_label, int32_t false_label) {
  // Both references are recorded before the Branch is put, while position() is still its start.
  // The two zeros are placeholders that resolve_labels overwrites.
  add_jump_ref(2, true_label);
  add_jump_ref(4, false_label);
  put_branch(reg, 0, 0);
}

void CodeGenerator::put_jump_to(int32_t label) {
  add_jump_ref(2, label);
  put_jump(0);
}

void CodeGenerator::resolve_labels() {
  CompileFrame* frame = current_frame();
  Code* c = code_object();
  for (LabelEntry& label : frame->labels) {
    for (const JumpRef& ref : label.refs) {
      // A reference whose operand lies past the end of the code is skipped, so the patch below
      // never writes outside the units.
      if (ref.operand >= c->unit_count()) continue;
      // A jump at unit 20 to a label at unit 12 gives -8, stored as 0xFFF8 and read back as
      // signed.
      int64_t offset = static_cast<int64_t>(label.position) - static_cast<int64_t>(ref.position);
      // A label that was never placed or a jump over more than a 16-bit
      // distance cannot be encoded: the code is refused rather than run
      // with a truncated jump.
      if (label.position < 0 || !fits_s16(offset)) {
        error_at(format_text(true, "KCE1027", {}), ref.line);
        continue;
      }
      c->units()[ref.operand] = static_cast<CodeUnit>(static_cast<uint16_t>(offset));
    }
  }
  frame->labels.clear();
}

// Works on patched offsets, so resolve_labels must have run before. Each operand skips one
// intermediate Jump: if unit 0 jumps to 10 and unit 10 jumps to 30, unit 0 then jumps straight to
// 30. A longer forward chain keeps its remaining hops, and a cycle of jumps cannot trap the walk.
void CodeGenerator::thread_jumps() {
  Code* c = code_object();
  CodeUnit* units = c->units();
  uint32_t count = c->unit_count();
  // The Jump at position t, if any; t must lie inside the code.
  auto jump_at = [&](int64_t t) -> bool {
    return t >= 0 && t < count &&
           t + instruction_length(static_cast<uint32_t>(Op::Jump)) <= count &&
           op_of(units + t) == Op::Jump;
  };
  auto redirect = [&](uint32_t pos, uint32_t byte_offset) {
    CodeUnit* at = units + pos;
    int64_t t = pos + static_cast<int64_t>(s16_at(at, byte_offset));
    if (!jump_at(t)) return;
    // The second offset counts from the intermediate Jump at t, not from pos, so the new distance
    // has to be worked out again below.
    int64_t final_target = t + s16_at(units + t, 2);
    if (final_target < 0 || final_target >= count) return;
    int64_t offset = final_target - pos;
    // Two short hops can add up to one too long: from 0 to 30000 and on to 40000 exceeds 32767, so
    // the original jump is kept.
    if (!fits_s16(offset)) return;
    at[byte_offset / 2] = static_cast<CodeUnit>(static_cast<uint16_t>(offset));
  };
  uint32_t pos = 0;
  while (pos < count) {
    uint32_t opcode = opcode_of(units + pos);
    if (opcode >= static_cast<uint32_t>(Op::Nop)) break;
    uint32_t length = instruction_length(opcode);
    // A zero length would leave pos standing still forever, and an instruction cut off by the end
    // would let redirect read beyond the units.
    if (length == 0 || pos + length > count) break;
    if (opcode == static_cast<uint32_t>(Op::Jump)) {
      redirect(pos, 2);
    } else if (opcode == static_cast<uint32_t>(Op::Branch)) {
      redirect(pos, 2);
      redirect(pos, 4);
    }
    pos += length;
  }
}

// ---- compile frames and classes ---------------------------------------------

CompileFrame* CodeGenerator::push_compile_frame() {
  // Each frame has its own block and the vector stores its address, so the returned pointer
  // survives growth of frames and is valid until pop_compile_frame.
  CompileFrame* frame = new (engine_malloc(sizeof(CompileFrame))) CompileFrame();
  frame->scope_depth = scopes.size;
  frame->return_count = -1;
  frames.push(frame);
  return frame;
}

void CodeGenerator::pop_compile_frame() {
  free_frame(frames.back());
  frames.pop();
}

void CodeGenerator::push_loop_record(const LoopRecord& record) {
  // Needs an open frame. Loops of an enclosing function stay in that function's frame and are
  // absent from this list.
  current_frame()->loops.push(record);
}

void CodeGenerator::push_finally_record(const FinallyRecord& record) {
  current_frame()->finallies.push(record);
}

uint32_t CodeGenerator::current_class_info() const {
  return classes.empty() ? 0 : classes.data[classes.size - 1]->class_info;
}

// ---- errors -----------------------------------------------------------------

void CodeGenerator::error(const Any& message) { error_at(message, current_line()); }

void CodeGenerator::error_at(const Any& message, uint32_t line) {
  // When source is no Executor the message is dropped, and error_count() reports 0.
  if (Executor* ex = to_executor(source)) ex->add_error(message, static_cast<int32_t>(line));
}

void CodeGenerator::error_code(const char* code_key) { error(format_text(true, code_key, {})); }

void CodeGenerator::error_name(const char* code_key, const Any& name) {
  error(format_text(true, code_key, {{"name", name}}));
}

Any CodeGenerator::errors() const {
  Executor* ex = to_executor(source);
  if (!ex || ex->error_count() == 0) return Any();
  return ex->errors;
}

uint32_t CodeGenerator::error_count() const {
  Executor* ex = to_executor(source);
  return ex ? ex->error_count() : 0;
}

// ---- dispatch helpers -------------------------------------------------------

uint32_t CodeGenerator::compile_expr(const Any& expression, int32_t stack_top, int32_t target,
                                     int32_t wanted) {
  if (expression.is_int()) {
    put_move(target, expression.i);
    return 1;
  }
  uint32_t produced = compile_node(as_tree_node(expression), stack_top, target, wanted);
  if (wanted != 0 && produced != static_cast<uint32_t>(wanted))
    put_adjust_count(target, produced, wanted);
  // This is the count before adjustment: a node producing 1 value with 3 wanted gets an
  // AdjustCount from 1 to 3, yet 1 is returned.
  return produced;
}

void CodeGenerator::put_binary_op(int32_t result, const Any& node, int32_t left, int32_t right,
                                  int32_t stack_base) {
  int32_t tag = node_tag(node);
  int32_t assign = 0;
  if (tag >= NODE_ADD_ASSIGN && tag <= NODE_USHR_ASSIGN) {
    // The assigning tags run parallel to the plain ones, so a shift finds the operator:
    // NODE_ADD_ASSIGN + 3 becomes NODE_ADD + 3, which selects Op::Mul with assign set to 1. The
    // tag order and the ops table must change together.
    tag = tag - NODE_ADD_ASSIGN + NODE_ADD;
    assign = 1;
  }
  static constexpr Op ops[] = {Op::Add, Op::Sub, Op::Cat, Op::Mul, Op::Div, Op::Mod,
                               Op::And, Op::Or,  Op::Xor, Op::Shl, Op::Shr, Op::Ushr};
  // Guards the table index; a tag that is no binary operator emits nothing.
  if (tag < NODE_ADD || tag > NODE_USHR) return;
  const int32_t list[] = {result, left, right, stack_base, assign};
  emit(ops[tag - NODE_ADD], list, 5);
}

void CodeGenerator::put_inc_or_dec(const Any& node, int32_t result, int32_t operand,
                                   int32_t stack_base) {
  if (node_tag(node) == NODE_INC) {
    put_inc(result, operand, stack_base);
  } else {
    // Every tag other than NODE_INC ends up here, so the caller must have checked the node.
    put_dec(result, operand, stack_base);
  }
}

void CodeGenerator::put_compare_branch(int32_t tag, int32_t reg, int32_t left, int32_t right,
                                       int32_t true_label, int32_t false_label,
                                       int32_t stack_base) {
  // Five compare instructions serve all twelve tags. A negated comparison emits its positive form
  // and exchanges the two labels.
  bool swap_labels = false;
  switch (tag) {
    case NODE_EQ: put_branch_eq(left, right, stack_base); break;
    case NODE_NE: put_branch_eq(left, right, stack_base); swap_labels = true; break;
    case NODE_LT: put_branch_lt(left, right, stack_base); break;
    // a <= b is compiled as not (b < a). For 3 <= 3, 3 < 3 is false, and the exchanged labels send
    // that outcome to true_label.
    case NODE_LE: put_branch_lt(right, left, stack_base); swap_labels = true; break;
    case NODE_GT: put_branch_lt(right, left, stack_base); break;
    case NODE_GE: put_branch_lt(left, right, stack_base); swap_labels = true; break;
    case NODE_RAWEQ: put_branch_same(left, right, stack_base); break;
    case NODE_RAWNE: put_branch_same(left, right, stack_base); swap_labels = true; break;
    case NODE_IN: put_branch_in(left, right, stack_base); break;
    case NODE_NIN: put_branch_in(left, right, stack_base); swap_labels = true; break;
    case NODE_IS: put_branch_is(left, right, stack_base); break;
    case NODE_NIS: put_branch_is(left, right, stack_base); swap_labels = true; break;
    // Leaves without a Branch or label references, so nothing is emitted for a tag that is no
    // comparison.
    default: return;
  }
  if (swap_labels) {
    bind_branch_labels(reg, false_label, true_label);
  } else {
    bind_branch_labels(reg, true_label, false_label);
  }
}

Any CodeGenerator::literal_value(const Any& node) const {
  if (node.is_null_like()) return Any();
  TreeNode* n = to_tree_node(node);
  // k_undefined means "not a constant", which keeps it apart from null, the value of a null
  // literal or an absent node.
  if (!n) return k_undefined;
  switch (n->tag_number()) {
    case NODE_NULL: return Any();
    case NODE_TRUE: return make_bool(true);
    case NODE_FALSE: return make_bool(false);
    case NODE_NUMBER: return node_child(node, 0);
    case NODE_STRING: {
      Any kind = node_child(node, 0);
      // Only a string node with kind 0 yields its text from child 1; other kinds count as not
      // constant.
      if (kind.is_int() && kind.i == 0) return node_child(node, 1);
      return k_undefined;
    }
    default: return k_undefined;
  }
}

}  // namespace kelo

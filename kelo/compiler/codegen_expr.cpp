// The compile switch: statements with their line bookkeeping, the literals,
// variable reads, containers, unary and binary operators, ranges, once,
// indexing and blocks, and the dispatch of every other node kind.
#include "kelo/compiler/codegen.h"

#include <cmath>

#include "kelo/lib/kpeg/executor.h"
#include "kelo/lib/stream.h"
#include "kelo/object/class.h"
#include "kelo/object/map.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/object/text.h"
#include "kelo/vm/debug_state.h"

namespace kelo {

// Wraps one statement in its line bookkeeping. A line of 0 stands for "no line known": it is still
// pushed, so push_line and pop_line stay balanced, but it adds no entry to the line table.
void CodeGenerator::compile_stmt(const Any& node) {
  if (node.is_null_like()) return;
  uint32_t line = 0;
  if (TreeNode* n = to_tree_node(node)) line = n->line > 0 ? static_cast<uint32_t>(n->line) : 0;
  push_line(line);
  if (line != 0) {
    // Without debugging no LineMark is put: the line table alone maps
    // positions back to lines.  When the previous statement left an entry
    // here and emitted nothing after it (a definition folded into the
    // code's variables, the end of a class), this statement takes it over,
    // so its instructions report its own line.
    Code* c = code_object();
    bool marked = c->add_line_entry(line) || c->retarget_last_line_entry(line);
    if (marked && debug_state().enabled()) put_line_mark();
  }
  // Statements start with their temporaries at register 0 and want no value, so whatever count
  // compile_node returns is ignored.
  compile_node(as_tree_node(node), 0, 0, 0);
  // This closing entry sits just behind the statement's last instruction. A following statement
  // that starts at the same position takes it over through retarget_last_line_entry above.
  if (line != 0) code_object()->add_line_entry(line);
  pop_line();
}

// Returns a register holding the node's value, and moves stack_top up only when a temporary was
// taken. With stack_top 3, a register variable comes back as its own register and stack_top stays
// 3, while a product is computed into 3 and stack_top becomes 4. Callers must treat the result as
// read-only, since it may be a live variable.
int32_t CodeGenerator::compile_to_register(const Any& node, int32_t& stack_top) {
  // A plain integer in place of a node is already a register number, so a caller can pass in a
  // value it has computed earlier.
  if (node.is_int()) return node.i;
  if (node_is(node, NODE_LVAR)) {
    VariableRef r = find_variable(to_tree_node(node)->child_name(0), false);
    if (r.in_register()) return r.reg;
  }
  int32_t reg = stack_top;
  // The inner temporaries begin one above the result's register, so evaluating the expression
  // cannot overwrite the place its value goes to.
  compile_expr(node, stack_top + 1, stack_top, 1);
  ++stack_top;
  return reg;
}

// Evaluates left before right. If both need temporaries and s is 5, they land in 5 and 6 and the
// operator gets 7 as its scratch register. The target is not written before both operands are
// ready.
uint32_t CodeGenerator::compile_binary_op(const Any& node, int32_t s, int32_t target) {
  int32_t l = compile_to_register(node_child(node, 0), s);
  int32_t r = compile_to_register(node_child(node, 1), s);
  put_binary_op(target, node, l, r, s);
  return 1;
}

// Tells whether an expression may be compiled straight into a register it also reads. For x = x +
// 1 that works, because x is read before the sum is stored. An array literal does not qualify: for
// x = [x] the new array would be in x before the element was read.
bool CodeGenerator::writes_target_last(const Any& node) const {
  switch (node_tag(node)) {
    case NODE_NULL:
    case NODE_UNDEFINED:
    case NODE_TRUE:
    case NODE_FALSE:
    case NODE_CALLEE:
    case NODE_THIS:
    case NODE_NUMBER:
    case NODE_STRING:
    case NODE_VALUES:
    case NODE_RANGE:
    case NODE_IVAR:
    case NODE_LVAR:
    case NODE_AT:
    case NODE_FUN:
    case NODE_MEMBER:
    case NODE_MEMBER_Q:
    case NODE_SEND:
    case NODE_SEND_Q:
    case NODE_CALL:
      return true;
    case NODE_POS:
    case NODE_NEG:
    case NODE_COM:
    case NODE_NOT:
    case NODE_BRACKET:
      // The operand goes to the target first; that is safe when the operand
      // itself is.
      return writes_target_last(node_child(node, 0));
    default:
      // Binary operators and comparisons read their operands from
      // temporaries or registers and write the target last.
      return (node_tag(node) >= NODE_ADD && node_tag(node) <= NODE_NIS);
  }
}

namespace {

bool fits_s8(int64_t v) { return v >= -128 && v <= 127; }

}  // namespace

// Compiles one node. Registers from s upward are free for temporaries, target receives the value,
// and wanted says how many values the caller asks for, with 0 meaning evaluation for effects
// alone. The return value is the number of values produced, so statement-like kinds such as an
// increment or a block return 0 and leave no result in target.
uint32_t CodeGenerator::compile_node(const Any& node, int32_t s, int32_t target, int32_t wanted) {
  TreeNode* n = to_tree_node(node);
  if (!n) {
    error_code("KCE1001");
    return 0;
  }
  int32_t tag = n->tag_number();
  // A tag outside the known range emits nothing and reports nothing, the same as the default case
  // at the end.
  if (tag < 0 || tag > NODE_TOPLEVEL) return 0;
  switch (tag) {
    case NODE_LIST: return 0;
    case NODE_NULL: put_load_special(target, 0); return 1;
    case NODE_UNDEFINED: put_load_special(target, 1); return 1;
    case NODE_TRUE: put_load_special(target, 3); return 1;
    case NODE_FALSE: put_load_special(target, 2); return 1;
    case NODE_CALLEE: put_load_callee(target); return 1;
    case NODE_THIS: put_load_this(target); return 1;
    case NODE_NUMBER: {
      Any v = node_child(node, 0);
      if (v.is_int()) {
        // The value travels inside the instruction if it fits a signed byte: 127 is loaded
        // directly, 128 goes through the value table.
        if (fits_s8(v.i)) {
          put_load_small_int(target, v.i);
        } else {
          put_load_const(target, value_index(v));
        }
      } else if (v.is_float()) {
        float f = v.f;
        // Whole numbers from -128 to 127 load as a small float; -0.0 keeps
        // its sign through the value table.
        if (std::isfinite(f) && f >= -128.0f && f <= 127.0f && std::trunc(f) == f &&
            !(f == 0.0f && std::signbit(f))) {
          put_load_small_float(target, static_cast<int32_t>(f));
        } else {
          put_load_const(target, value_index(v));
        }
      } else {
        put_load_const(target, value_index(v));
      }
      return 1;
    }
    case NODE_STRING: {
      Any kind = node_child(node, 0);
      Any string = node_child(node, 1);
      if (kind.is_int() && kind.i == 1) {
        // Each text literal is a Text of its own.
        put_load_const(target, static_cast<int32_t>(code_object()->add_value(text_from_string(string))));
      } else {
        put_load_const(target, value_index(string));
      }
      return 1;
    }
    case NODE_ARRAY: {
      Any elements = node_child(node, 0);
      // When the array is not wanted it is never made, but its elements are still evaluated for
      // their effects.
      if (wanted != 0) put_new_array(target);
      for (uint32_t i = 0; i < node_size(elements); ++i) {
        // The elements share the one temporary s, since each is pushed before the next is
        // computed. A long literal therefore needs no more registers than a short one.
        compile_expr(node_child(elements, i), s + 1, s, 1);
        if (wanted != 0) put_array_push(target, s);
      }
      return wanted != 0 ? 1 : 0;
    }
    case NODE_MAP: {
      Any entries = node_child(node, 0);
      if (wanted != 0) put_new_map(target);
      for (uint32_t i = 0; i < node_size(entries); ++i) {
        Any entry = node_child(entries, i);
        // An entry that is not a key and value pair is passed over without an error.
        if (!to_tree_node(entry) || node_size(entry) != 2) continue;
        compile_expr(node_child(entry, 0), s + 1, s, 1);
        // The key waits in s while the value is computed, so the value goes to s + 1 and its
        // temporaries start at s + 2.
        compile_expr(node_child(entry, 1), s + 2, s + 1, 1);
        if (wanted != 0) put_map_put(target, s, s + 1);
      }
      return wanted != 0 ? 1 : 0;
    }
    case NODE_VALUES: {
      Any list = node_child(node, 0);
      // No list at all gives undefined, with no registers used.
      if (list.is_null_like()) {
        put_load_special(target, 1);
        return 1;
      }
      uint32_t count = node_size(list);
      for (uint32_t i = 0; i < count; ++i) {
        // The values are laid out in consecutive registers because put_adjust_count works on a run
        // that begins at s. With s at 4, three values occupy 4, 5 and 6, the count is cut to 1,
        // and register 4 moves to the target.
        int32_t r = s + static_cast<int32_t>(i);
        compile_expr(node_child(list, i), r + 1, r, 1);
      }
      // An empty list passes through here too: the move below reads s whatever the count was, so
      // the run must first be brought to one value.
      if (count != 1) put_adjust_count(s, count, 1);
      put_move(target, s);
      return 1;
    }
    case NODE_ADD:
    case NODE_SUB:
    case NODE_CAT:
    case NODE_MUL:
    case NODE_DIV:
    case NODE_MOD:
    case NODE_AND:
    case NODE_OR:
    case NODE_XOR:
    case NODE_SHL:
    case NODE_SHR:
    case NODE_USHR:
      return compile_binary_op(node, s, target);
    case NODE_EQ:
    case NODE_NE:
    case NODE_LT:
    case NODE_LE:
    case NODE_GT:
    case NODE_GE:
    case NODE_RAWEQ:
    case NODE_RAWNE:
    case NODE_IN:
    case NODE_NIN:
    case NODE_IS:
    case NODE_NIS:
      return compile_compare_value(node, s, target);
    case NODE_ANDAND:
    case NODE_OROR:
      return compile_andand_oror(node, s, target);
    case NODE_CATCH: return compile_catch_operator(node, s, target);
    case NODE_POS:
    case NODE_NEG:
    case NODE_COM:
      // The operand is computed into the target and then changed in place, which is why
      // writes_target_last has to ask about the operand for these kinds.
      compile_expr(node_child(node, 0), s, target, 1);
      if (tag == NODE_POS) {
        put_pos(target, target, s);
      } else if (tag == NODE_NEG) {
        put_neg(target, target, s);
      } else {
        put_com(target, target, s);
      }
      return 1;
    case NODE_NOT:
      compile_expr(node_child(node, 0), s, target, 1);
      put_not(target, target);
      return 1;
    case NODE_RANGE: {
      Any kind = node_child(node, 0);
      compile_expr(node_child(node, 1), s + 1, s, 1);
      compile_expr(node_child(node, 2), s + 2, s + 1, 1);
      // The two ends are in s and s + 1, which leaves s + 2 as the first free scratch register. A
      // kind that is not an integer counts as 0.
      put_new_range(target, kind.is_int() ? kind.i : 0, s, s + 1, s + 2);
      return 1;
    }
    case NODE_FUN: return compile_fun(node, s, target);
    case NODE_CLASS: return compile_class(node, s, target);
    case NODE_ONCE: {
      int32_t end = new_label();
      // The reference is recorded before the instruction is put: the offset 2 counts from the
      // instruction about to be emitted, whose 0 is filled in when the label is resolved.
      add_jump_ref(2, end);
      uint32_t slot = code_object()->add_once_slot();
      put_once(target, 0, slot);
      compile_expr(node_child(node, 0), s, target, 1);
      // The store must come before the label, so that the jump taken when the slot is already
      // filled skips both the expression and the store.
      put_store_once(target, slot);
      place_label(end);
      return 1;
    }
    case NODE_IVAR:
      compile_instance_variable(target, n->child_name(0));
      return 1;
    case NODE_LVAR: {
      Any name = n->child_name(0);
      VariableRef r = find_variable(name, false);
      // The order of these tests matters: a register variable is also marked found, so testing
      // found first would send it through the slower outer load.
      if (r.in_register()) {
        put_move(target, r.reg);
      } else if (r.found) {
        put_load_outer(target, r.index, r.depth);
      } else if (r.filelocal) {
        put_load_filelocal(target, r.index);
      } else {
        int32_t i = identifier_index(name);
        put_load_name(target, i);
        // A name that no scope declares is looked up by name at run time. It is noted here with
        // its line, keyed by identifier index, so unresolved names can be traced back to the
        // source.
        as_map(implicit_refs)->insert(make_int(i), make_int(static_cast<int32_t>(current_line())));
      }
      return 1;
    }
    case NODE_AT: {
      int32_t o = compile_to_register(node_child(node, 0), s);
      int32_t i = compile_to_register(node_child(node, 1), s);
      put_at(target, o, i, s);
      return 1;
    }
    case NODE_Q: return compile_conditional(node, s, target);
    case NODE_MEMBER:
    case NODE_MEMBER_Q:
      return compile_member(node_child(node, 0), node_child(node, 1), node_child(node, 2),
                            tag == NODE_MEMBER_Q ? NAME_FLAG_QUIET : 0, s, target);
    case NODE_SEND:
    case NODE_SEND_Q:
      return compile_property(node_child(node, 0), node_child(node, 1), node_child(node, 2),
                              tag == NODE_SEND_Q ? NAME_FLAG_QUIET : 0, s, target, wanted);
    case NODE_CALL: return compile_call_node(node, s, target, wanted);
    case NODE_YIELD: return compile_yield(node, s, target, wanted);
    case NODE_INC:
    case NODE_DEC:
      compile_inc_dec(node, s);
      return 0;
    case NODE_ADD_ASSIGN:
    case NODE_SUB_ASSIGN:
    case NODE_CAT_ASSIGN:
    case NODE_MUL_ASSIGN:
    case NODE_DIV_ASSIGN:
    case NODE_MOD_ASSIGN:
    case NODE_AND_ASSIGN:
    case NODE_OR_ASSIGN:
    case NODE_XOR_ASSIGN:
    case NODE_SHL_ASSIGN:
    case NODE_SHR_ASSIGN:
    case NODE_USHR_ASSIGN:
      compile_op_assign(node, s);
      return 0;
    case NODE_RETURN: return compile_return(node, s, target, wanted);
    case NODE_ASSERT: return compile_assert(node, s, target, wanted);
    case NODE_THROW: return compile_throw(node, s, target, wanted);
    case NODE_TRY: return compile_try(node, s, target, wanted);
    case NODE_IF: return compile_if(node, s, target, wanted);
    case NODE_FOR: return compile_for(node, s, target, wanted);
    case NODE_MASSIGN: return compile_massign(node, s);
    case NODE_MDEFINE: return compile_mdefine(node, s);
    case NODE_ASSIGN: return compile_assign(node, s, target, wanted);
    case NODE_DEFINE: return compile_define(node, s);
    case NODE_CLASS_MEMBER:
    case NODE_CLASS_IVAR:
      return 0;
    case NODE_BREAK:
    case NODE_CONTINUE:
      compile_break_continue(node);
      return 0;
    case NODE_BRACKET: return compile_expr(as_tree_node(node_child(node, 0)), s, target, wanted);
    case NODE_SCOPE:
    case NODE_TOPLEVEL: {
      // Entering and leaving must pair up around the statements, because lookups and register
      // numbers depend on the scope stack. The statements go through compile_stmt, which starts
      // their temporaries at 0 and not at s.
      enter_block_scope(node);
      Any statements = node_child(node, 0);
      for (uint32_t i = 0; i < node_size(statements); ++i) compile_stmt(node_child(statements, i));
      leave_block_scope(node);
      return 0;
    }
    case NODE_SWITCH: return compile_switch(node, s, target, wanted);
    default: return 0;
  }
}

// Turns a source value into an executor over a stream. A string is wrapped in a string stream
// first, a stream is used directly, and for other values the result is null.
Any make_source_executor(const Any& source, const Any& source_name) {
  if (is_string(source)) return new_stream_executor(new_string_stream(source), source_name);
  if (!is_instance_of_builtin(source, &reg::Stream)) return Any();
  Stream* stream = to_stream(source);
  if (!stream) return Any();
  // The stream need not be at its beginning, so the position is kept for going back to.
  uint32_t start = stream->tell();
  uint8_t mark[3] = {0, 0, 0};
  uint32_t got = stream->read(mark, 3);
  // Skips a UTF-8 byte order mark, leaving the stream at start + 3. Anything else goes back to
  // start, including a source shorter than three bytes, where got is below 3 and the bytes read
  // belong to the program.
  if (!(got == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)) stream->seek(start);
  return new_stream_executor(source, source_name);
}

}  // namespace kelo

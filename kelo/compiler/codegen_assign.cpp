// The forms that store a value: assignment, definition, their multiple
// forms, the compound assignments and increment and decrement, on names,
// instance variables, properties, indexes and (for definitions) members.
#include "kelo/compiler/codegen.h"

#include "kelo/object/intern.h"
#include "kelo/object/string.h"

namespace kelo {

namespace {

// Compiles a store by finding where the target lives, then choosing a register write, a variable
// or instance variable store, an indexed set, a setter send or a member definition. Registers from
// s up are temporaries, and compile_to_register moves s past what it takes, so later operands land
// above earlier ones. Property stores go through compile_property_assign into compile_send. The
// multiple forms place target operands first, then values, then do the stores, while compound
// updates of properties and indexes share compile_update_place.
bool is_send_target(int32_t tag) { return tag == NODE_SEND || tag == NODE_SEND_Q; }

uint32_t send_flags(int32_t tag) { return tag == NODE_SEND_Q ? NAME_FLAG_QUIET : 0; }

}  // namespace

// Evaluates the expression into n, then sends to_s and intern to that same register, so the
// interned name ends up in n. The caller reserves n below s first, as compile_define does with
// s++, to keep temporaries clear of it.
void CodeGenerator::compile_runtime_name(const Any& expression, int32_t& s, int32_t n) {
  compile_expr(expression, s, n, 1);
  compile_send(make_int(n), KELO_NAME("to_s"), Any(), Any(), Any(), 0, s, n, 1);
  compile_send(make_int(n), KELO_NAME("intern"), Any(), Any(), Any(), 0, s, n, 1);
}

// Hands compile_send one unnamed argument and the property name prefixed with set_. With a
// constant name, no key, no flags and wanted 0, this ends in put_set_property; otherwise a send
// instruction is used. A value given as a nonnegative integer is a register number and is passed
// where it lies.
uint32_t CodeGenerator::compile_property_assign(const Any& object, const Any& name,
                                                const Any& key, const Any& value, uint32_t flags,
                                                int32_t s, int32_t target, int32_t wanted) {
  int32_t line = static_cast<int32_t>(current_line());
  Any argument = make_node_with(NODE_LIST, line, {Any(), value});
  Any arguments = make_node_with(NODE_LIST, line, {argument});
  Any setter;
  if (is_string(name)) {
    uint32_t length = string_length(name);
    char buffer[64];
    // The prefix counts towards the size, so names of up to 60 characters fit the buffer: x gives
    // set_x with length 5. No terminator is written, because the length is passed along.
    if (length + 4 <= sizeof buffer) {
      std::memcpy(buffer, "set_", 4);
      std::memcpy(buffer + 4, string_chars(name), length);
      setter = intern_literal(buffer, length + 4);
    } else {
      char* chars = static_cast<char*>(engine_malloc(length + 4));
      std::memcpy(chars, "set_", 4);
      std::memcpy(chars + 4, string_chars(name), length);
      setter = intern_literal(chars, length + 4);
      engine_free(chars, length + 4);
    }
  } else {
    // A computed name is not known yet, so the concatenation becomes a node, which compile_send
    // has evaluated into a register through compile_runtime_name.
    Any prefix = make_node_with(NODE_STRING, line, {make_int(0), KELO_NAME("set_")});
    setter = make_node_with(NODE_CAT, line, {prefix, name});
  }
  return compile_send(object, setter, key, arguments, Any(), flags, s, target, wanted);
}

uint32_t CodeGenerator::compile_assign(const Any& node, int32_t s, int32_t target,
                                       int32_t wanted) {
  Any lhs = node_child(node, 0);
  Any value = node_child(node, 1);
  int32_t tag = node_tag(lhs);
  switch (tag) {
    case NODE_LVAR: {
      Any name = node_name(lhs, 0);
      VariableRef r = find_variable(name, false);
      if (r.in_register()) {
        if (writes_target_last(value)) {
          compile_expr(value, s, r.reg, 1);
        } else {
          // Forms that write their target before they are done reading
          // (x = [x, 2], i = c ? i + 1 : 0, a = b && a) are built in a
          // temporary so the variable keeps its old value until then.
          compile_expr(value, s + 1, s, 1);
          put_move(r.reg, s);
        }
      } else {
        int32_t v = compile_to_register(value, s);
        compile_assign_variable(v, name);
      }
      return 0;
    }
    case NODE_IVAR: {
      int32_t v = compile_to_register(value, s);
      compile_set_instance_variable(v, node_name(lhs, 0));
      return 0;
    }
    case NODE_SEND:
    case NODE_SEND_Q:
      // The value is passed on as a node, so compile_send compiles it after the object, any
      // computed name and the key.
      compile_property_assign(node_child(lhs, 0), node_name(lhs, 1), node_child(lhs, 2), value,
                              send_flags(tag), s, target, wanted);
      return 0;
    case NODE_AT: {
      int32_t o = compile_to_register(node_child(lhs, 0), s);
      int32_t i = compile_to_register(node_child(lhs, 1), s);
      int32_t v = compile_to_register(value, s);
      put_set_at(o, i, v, s);
      return 0;
    }
    default: error_code("KCE1012"); return 0;
  }
}

uint32_t CodeGenerator::compile_define(const Any& node, int32_t s) {
  Any lhs = node_child(node, 0);
  Any value = node_child(node, 1);
  if (node_is(lhs, NODE_LVAR)) {
    Any name = node_name(lhs, 0);
    // The literal must have its name before it is compiled, since compile_class reads child 3 for
    // the name of the class.
    if (node_is(value, NODE_CLASS)) to_tree_node(value)->set_at(3, name);
    if (node_is(value, NODE_FUN)) to_tree_node(value)->set_at(4, name);
    // The variable a definition makes lives in the scope it stands in.  When
    // the resolution pass erased it (nothing uses it), the value is computed
    // for its effects only; looking further out would store into an outer
    // variable of the same name.
    CodeGenerator::ScopeRecord* scope = current_scope();
    bool declared_here = scope && scope->has_variable(name);
    VariableRef r;
    if (declared_here) r = find_variable(name, true);
    if (r.in_register()) {
      compile_expr(value, s, r.reg, 1);
      mark_variable(name, 1);
    } else if (r.filelocal) {
      compile_expr(value, s + 1, s, 1);
      put_store_filelocal(s, r.index);
      mark_variable(name, 1);
    } else {
      compile_expr(value, s + 1, s, 1);
    }
    return 0;
  }
  if (node_is(lhs, NODE_MEMBER)) {
    // The object is evaluated first, then the value, then a computed name and last the key.
    // compile_mdefine differs: it evaluates names and keys ahead of the values.
    int32_t o = compile_to_register(node_child(lhs, 0), s);
    int32_t v = compile_to_register(value, s);
    Any member = node_name(lhs, 1);
    int32_t name_operand;
    uint32_t flags = 0;
    if (is_string(member)) {
      name_operand = identifier_index(member);
    } else {
      name_operand = s++;
      compile_runtime_name(member, s, name_operand);
      flags = NAME_FLAG_REGISTER;
    }
    int32_t k = 0;
    if (to_tree_node(node_child(lhs, 2))) {
      k = compile_to_register(node_child(lhs, 2), s);
      flags |= NAME_FLAG_KEY;
    }
    put_define_member(o, name_operand, k, flags, v);
    return 0;
  }
  error_code("KCE1030");
  return 0;
}

namespace {

// The values of a multiple assignment or definition: n targets, m values,
// placed from register first on, the last target taking what remains.
void compile_value_list(CodeGenerator& gen, const Any& values, uint32_t n, int32_t first) {
  uint32_t m = node_size(values);
  int32_t end = first + static_cast<int32_t>(n);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t r = first + static_cast<int32_t>(i);
    // The last value is asked for n - i results, so one expression can fill the targets left over.
    // With three targets, two values and first 10, the second value fills 11 and 12, and its
    // temporaries start at end, 13.
    if (i + 1 == m) {
      gen.compile_expr(node_child(values, i), end, r, static_cast<int32_t>(n - i));
      return;
    }
    if (i + 1 == n) {
      // Surplus values are still evaluated in order, for their effects, and then cut to one
      // result. With two targets, four values and first 10, the values land in 10 to 13 and
      // put_adjust_count reduces the three from 11 on to one.
      for (uint32_t k = i; k < m; ++k) {
        int32_t rk = first + static_cast<int32_t>(k);
        gen.compile_expr(node_child(values, k), rk + 1, rk, 1);
      }
      if (m != n) gen.put_adjust_count(r, m - n + 1, 1);
      return;
    }
    gen.compile_expr(node_child(values, i), r + 1, r, 1);
  }
}

}  // namespace

// Because no store happens before the values are in temporaries, a, b = b, a swaps: with s at 5,
// register 5 receives b and 6 receives a before either variable is written.
uint32_t CodeGenerator::compile_massign(const Any& node, int32_t s) {
  Any targets = node_child(node, 0);
  Any values = node_child(node, 1);
  uint32_t n = node_size(targets);
  int32_t p0 = s;
  for (uint32_t j = 0; j < n; ++j) {
    Any t = node_child(targets, j);
    int32_t tag = node_tag(t);
    if (is_send_target(tag)) {
      compile_expr(node_child(t, 0), s + 1, s, 1);
      ++s;
      if (to_tree_node(node_child(t, 2))) {
        compile_expr(node_child(t, 2), s + 1, s, 1);
      } else {
        // A property target without a key still fills a register, so it takes two operands like an
        // index target. The store loop relies on this when it advances operand by 2.
        put_load_special(s, 1);
      }
      ++s;
    } else if (tag == NODE_AT) {
      compile_expr(node_child(t, 0), s + 1, s, 1);
      ++s;
      compile_expr(node_child(t, 1), s + 1, s, 1);
      ++s;
    }
  }
  int32_t first = s;
  compile_value_list(*this, values, n, first);
  // The stores' own temporaries (a setter's arguments) start above every
  // value, so no store overwrites a value still to be stored.
  s = first + static_cast<int32_t>(n);
  // This retraces the registers filled by the first loop, so both loops must agree on the order of
  // targets and the registers a target takes. For a.x, b[i], c with s at 5, a and its key slot
  // take 5 and 6, b and i take 7 and 8, and the values start at 9.
  int32_t operand = p0;
  for (uint32_t j = 0; j < n; ++j) {
    Any t = node_child(targets, j);
    int32_t tag = node_tag(t);
    int32_t v = first + static_cast<int32_t>(j);
    switch (tag) {
      case NODE_LVAR: compile_assign_variable(v, node_name(t, 0)); break;
      case NODE_IVAR: compile_set_instance_variable(v, node_name(t, 0)); break;
      case NODE_SEND:
      case NODE_SEND_Q: {
        // A send passes a value that lies in a temporary where it lies, and
        // the callee's registers start there: values still to be stored lie
        // above it, so the value is first copied above them all.
        int32_t argument = v;
        // With values in 9 to 11 and s at 12, a property store for the first target copies 9 to 12
        // and passes 12. The last target needs no copy, as no pending value lies above it.
        if (j + 1 < n) {
          argument = s;
          put_move(argument, v);
        }
        // Receiver, key and argument go in as register numbers, so they are not compiled again. A
        // computed name is first compiled here, after the values. The result may overwrite v,
        // whose value has already been passed.
        compile_property_assign(make_int(operand), node_name(t, 1), make_int(operand + 1),
                                make_int(argument), send_flags(tag), argument + 1, v, 1);
        operand += 2;
        break;
      }
      case NODE_AT:
        put_set_at(operand, operand + 1, v, s);
        operand += 2;
        break;
      default: error_code("KCE1012"); break;
    }
  }
  return 0;
}

// Follows the passes of compile_massign, but a member takes two operand registers with a constant
// name (object, key) and three with a computed one (object, name, key). The store loop must step
// over the same number, even when the key is absent.
uint32_t CodeGenerator::compile_mdefine(const Any& node, int32_t s) {
  Any targets = node_child(node, 0);
  Any values = node_child(node, 1);
  uint32_t n = node_size(targets);
  int32_t p0 = s;
  for (uint32_t j = 0; j < n; ++j) {
    Any t = node_child(targets, j);
    if (!node_is(t, NODE_MEMBER)) continue;
    compile_expr(node_child(t, 0), s + 1, s, 1);
    ++s;
    Any member = node_name(t, 1);
    if (!is_string(member)) {
      int32_t reg = s++;
      compile_runtime_name(member, s, reg);
    }
    if (to_tree_node(node_child(t, 2))) {
      compile_expr(node_child(t, 2), s + 1, s, 1);
    } else {
      put_load_special(s, 1);
    }
    ++s;
  }
  int32_t first = s;
  compile_value_list(*this, values, n, first);
  s = first + static_cast<int32_t>(n);
  int32_t operand = p0;
  CodeGenerator::ScopeRecord* scope = current_scope();
  for (uint32_t j = 0; j < n; ++j) {
    Any t = node_child(targets, j);
    int32_t v = first + static_cast<int32_t>(j);
    if (node_is(t, NODE_LVAR)) {
      Any name = node_name(t, 0);
      // As for a single definition: an erased variable stores nothing.
      bool declared_here = scope && scope->has_variable(name);
      if (!declared_here) continue;
      VariableRef r = find_variable(name, true);
      mark_variable(name, 1);
      if (r.in_register()) {
        put_move(r.reg, v);
      } else if (r.filelocal) {
        put_store_filelocal(v, r.index);
      }
    } else if (node_is(t, NODE_MEMBER)) {
      int32_t object = operand++;
      int32_t name_operand;
      uint32_t flags = 0;
      Any member = node_name(t, 1);
      if (is_string(member)) {
        name_operand = identifier_index(member);
      } else {
        name_operand = operand++;
        flags = NAME_FLAG_REGISTER;
      }
      int32_t key = operand++;
      if (to_tree_node(node_child(t, 2))) flags |= NAME_FLAG_KEY;
      put_define_member(object, name_operand, key, flags, v);
    } else {
      error_code("KCE1012");
    }
  }
  return 0;
}

// A local is updated in the register compile_to_register yields and then handed to
// compile_assign_variable, which matters when that register is a temporary copy. An instance
// variable gets a fresh temporary for its result, above both operands.
void CodeGenerator::compile_op_assign(const Any& node, int32_t s) {
  Any lhs = node_child(node, 0);
  Any value = node_child(node, 1);
  int32_t tag = node_tag(lhs);
  switch (tag) {
    case NODE_LVAR: {
      int32_t r = compile_to_register(lhs, s);
      int32_t v = compile_to_register(value, s);
      put_binary_op(r, node, r, v, s);
      if (r >= 0) compile_assign_variable(r, node_name(lhs, 0));
      return;
    }
    case NODE_IVAR: {
      int32_t r = compile_to_register(lhs, s);
      int32_t v = compile_to_register(value, s);
      int32_t t = s;
      put_binary_op(t, node, r, v, t + 1);
      compile_set_instance_variable(t, node_name(lhs, 0));
      return;
    }
    case NODE_SEND:
    case NODE_SEND_Q:
    case NODE_AT: compile_update_place(node, lhs, tag, true, value, s); return;
    default: return;
  }
}

void CodeGenerator::compile_inc_dec(const Any& node, int32_t s) {
  Any lhs = node_child(node, 0);
  int32_t tag = node_tag(lhs);
  switch (tag) {
    case NODE_LVAR: {
      int32_t r = compile_to_register(lhs, s);
      put_inc_or_dec(node, r, r, s);
      if (r >= 0) compile_assign_variable(r, node_name(lhs, 0));
      return;
    }
    case NODE_IVAR: {
      int32_t r = compile_to_register(lhs, s);
      put_inc_or_dec(node, r, r, s);
      compile_set_instance_variable(r, node_name(lhs, 0));
      return;
    }
    case NODE_SEND:
    case NODE_SEND_Q:
    case NODE_AT: compile_update_place(node, lhs, tag, false, Any(), s); return;
    default: return;
  }
}

// The object and the index or key are compiled once and reused for the read and the write, so
// their side effects are not repeated. For a[i] += 2 with s at 4 and operands that need
// temporaries, a, i and 2 take 4, 5 and 6; the element is read into 7, updated there and written
// back, with scratch from 8.
void CodeGenerator::compile_update_place(const Any& node, const Any& lhs, int32_t tag,
                                         bool with_value, const Any& value, int32_t s) {
  // The place's operands first, then the operand of the update, then the
  // read into t, the update in t and the write back from t.
  auto update = [&](int32_t v, int32_t t) {
    if (with_value)
      put_binary_op(t, node, t, v, t + 1);
    else
      put_inc_or_dec(node, t, t, t + 1);
  };
  if (tag == NODE_AT) {
    int32_t o = compile_to_register(node_child(lhs, 0), s);
    int32_t i = compile_to_register(node_child(lhs, 1), s);
    int32_t v = with_value ? compile_to_register(value, s) : 0;
    int32_t t = s;
    put_at(t, o, i, t + 1);
    update(v, t);
    put_set_at(o, i, t, t + 1);
    return;
  }
  int32_t object = compile_to_register(node_child(lhs, 0), s);
  Any key;
  // The register number is wrapped as an integer so that compile_send takes it as already
  // compiled. Without a key it stays null, and no key flag is set.
  if (to_tree_node(node_child(lhs, 2))) key = make_int(compile_to_register(node_child(lhs, 2), s));
  int32_t v = with_value ? compile_to_register(value, s) : 0;
  int32_t t = s;
  Any name = node_name(lhs, 1);
  compile_send(make_int(object), name, key, Any(), Any(), send_flags(tag), t + 1, t, 1);
  update(v, t);
  compile_property_assign(make_int(object), name, key, make_int(t), send_flags(tag), t + 1, t,
                          0);
}

}  // namespace kelo

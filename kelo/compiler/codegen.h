// The code generator: turns the parser's expression tree into a new Code.
//
// One CodeGenerator lives for one compilation.  Its state is the emission
// layer (one put per opcode, with the operand-misfit check), the identifier
// and value tables, jump labels with their patching, the per-function
// compile frames, the compile-time scopes with their variables, and the
// compile switch over the node tags.  Every member is public: the parts of
// the generator live in several files (codegen_*.cpp) that share this state.
//
// Registers: a function's variables that the scope layout keeps in
// registers have negative numbers; temporaries count up from 0.  Every
// compile operation takes a stack top (the first free register), a target
// (the first register receiving the node's values) and a wanted count (0:
// as many as the node produces).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "kelo/compiler/parser.h"
#include "kelo/compiler/tree_node.h"
#include "kelo/object/memory.h"
#include "kelo/object/value.h"
#include "kelo/vm/code.h"
#include "kelo/vm/instruction.h"
#include "kelo/vm/opcode.h"

namespace kelo {

class Executor;

// A growable array in engine memory for the generator's own records.  It
// grows by the rule of the engine's stacks; elements are constructed in
// place and destroyed when removed.
template <typename T>
struct GenVector {
  T* data = nullptr;
  uint32_t size = 0;
  uint32_t capacity = 0;

  GenVector() = default;
  GenVector(const GenVector&) = delete;
  GenVector& operator=(const GenVector&) = delete;
  GenVector(GenVector&& other) noexcept
      : data(other.data), size(other.size), capacity(other.capacity) {
    other.data = nullptr;
    other.size = other.capacity = 0;
  }
  GenVector& operator=(GenVector&& other) noexcept {
    if (this != &other) {
      destroy();
      data = other.data;
      size = other.size;
      capacity = other.capacity;
      other.data = nullptr;
      other.size = other.capacity = 0;
    }
    return *this;
  }
  ~GenVector() { destroy(); }

  bool empty() const { return size == 0; }
  T& operator[](uint32_t i) { return data[i]; }
  const T& operator[](uint32_t i) const { return data[i]; }
  T& back() { return data[size - 1]; }
  T* begin() { return data; }
  T* end() { return data + size; }

  void reserve_more(uint32_t n) {
    if (size + n <= capacity) return;
    uint32_t wanted = grown_capacity(capacity, size, n);
    T* fresh = static_cast<T*>(engine_malloc(sizeof(T) * wanted));
    for (uint32_t i = 0; i < size; ++i) {
      new (&fresh[i]) T(std::move(data[i]));
      data[i].~T();
    }
    if (data) engine_free(data, sizeof(T) * capacity);
    data = fresh;
    capacity = wanted;
  }
  T& push(const T& v) {
    reserve_more(1);
    new (&data[size]) T(v);
    return data[size++];
  }
  T& push(T&& v) {
    reserve_more(1);
    new (&data[size]) T(std::move(v));
    return data[size++];
  }
  void pop() { data[--size].~T(); }
  // Removes element i, keeping the order of the rest.
  void erase(uint32_t i) {
    for (uint32_t k = i; k + 1 < size; ++k) data[k] = std::move(data[k + 1]);
    pop();
  }
  void clear() {
    while (size) pop();
  }
  void destroy() {
    clear();
    if (data) engine_free(data, sizeof(T) * capacity);
    data = nullptr;
    capacity = 0;
  }
};

// ---- scopes and variables ---------------------------------------------------

// (SCOPE_CLASS_BODY: the machine's scope entries already use SCOPE_CLASS.)
enum ScopeRecordKind : uint32_t {
  SCOPE_CLASS_BODY = 0,  // a class body
  SCOPE_BLOCK = 1,     // if, switch, scope blocks, for loops, catch clauses
  SCOPE_FUNCTION = 2,  // fun, method, fiber and lambda bodies; the hidden top-level function
  SCOPE_TOPLEVEL = 3,  // the statements of a source; its variables are filelocal
};

struct VariableEntry {
  Any name;                    // an interned string
  uint8_t read_only = 0;       // class members: assigning the name is KCE1019
  uint8_t visible = 0;         // can be found yet in its own function
  uint8_t saved_visible = 0;   // the visible flag saved on entry by the resolution pass
  uint8_t used = 0;            // some use or assignment resolved to this entry
  uint32_t member_flags = 0;   // the flags word of declare_variable_ex
  int32_t next_same = -1;      // the next entry of the same name (while the scope is indexed)
};



struct VariableRef {
  uint32_t depth = 0;      // frame levels between the current scope and the declaring one
  uint32_t index = 0;      // the entry's index in its scope
  int32_t reg = 0;         // the register of a variable held in a register
  uint8_t found = 0;       // found in a class, block or function scope
  uint8_t outer = 0;       // reached through frames
  uint8_t filelocal = 0;   // found in the top-level scope (then found stays 0)
  uint8_t read_only = 0;
  VariableEntry* entry = nullptr;

  bool in_register() const { return found && !outer; }
};

// ---- compile frames ----------------------------------------------------------

struct JumpRef {
  uint32_t line;
  uint32_t position;  // the jumping instruction, in units
  uint32_t operand;   // the 16-bit operand unit to patch, in units
};

struct LabelEntry {
  int32_t position = -1;  // in units; -1 until placed
  GenVector<JumpRef> refs;
};

struct LoopRecord {
  Any label;               // the loop's label name, or null
  uint32_t scope_depth;    // scope-stack entries inside the loop's own scope
  uint32_t break_label;
  uint32_t continue_label;
  uint32_t flags;          // 0 as the loop compilation pushes it
  uint32_t spare;
};

struct FinallyRecord {
  uint32_t scope_depth;    // scope-stack entries where the try statement stands
  uint32_t finally_label;
};

struct CompileFrame {
  uint32_t scope_depth = 0;  // scope-stack entries when the frame was pushed
  int32_t return_count = -1; // the value count of the function's first return
  GenVector<LabelEntry> labels;
  GenVector<LoopRecord> loops;
  GenVector<FinallyRecord> finallies;
};

struct ClassCompileRecord {
  GenVector<Any> ivar_names;  // interned strings, in declaration order
  uint32_t class_info = 0;    // the class's ClassInfo index in the Code
};

// ---- the generator -------------------------------------------------------------

class CodeGenerator {
 public:
  // A compile-time scope.  It is nested here because the object model has
  // a record of the same name for the scopes of a finished Code: outside
  // the generator's members write CodeGenerator::ScopeRecord.
  struct ScopeRecord {
    uint32_t kind = SCOPE_BLOCK;
    GenVector<VariableEntry> variables;
    int32_t scope_info = -1;       // index of its ScopeInfo in the Code; -1 until written
    int32_t register_end = 0;      // set by the layout pass
    int32_t register_max = 0;      // set by the layout pass
    ScopeRecord* owner = nullptr;  // the function scope whose registers it uses
    uint8_t uses_outer = 0;        // code in or below it reaches variables through frames
    uint8_t needs_frame = 1;       // recomputed by the frame pass
    GenVector<ScopeRecord*> children;  // in creation order
    uint32_t child_cursor = 0;     // next child to enter when no node picks one
    Any node;                      // the TreeNode the scope belongs to

    // The scope's names hashed to their first entry; the entries of one
    // name chain through next_same in declaration order.  Empty while the
    // scope has few variables: those are searched in order.
    GenVector<int32_t> name_slots;

    uint32_t count() const { return variables.size; }
    // Appends a variable of that name and keeps the name index current.
    VariableEntry& add_variable(const Any& name);
    // The first entry of that name, or -1; then the entry after j of the
    // same name, or -1.
    int32_t first_named(const Any& name) const;
    int32_t next_named(int32_t j) const;
    bool has_variable(const Any& name) const { return first_named(name) >= 0; }
    // Rebuilds the name index after entries were removed.
    void reindex();
    // Register of variable j while the scope is laid out.
    int32_t register_of(uint32_t j) const {
      return register_end - register_max - static_cast<int32_t>(variables.size) +
             static_cast<int32_t>(j);
    }
  };

  CodeGenerator();
  ~CodeGenerator();
  CodeGenerator(const CodeGenerator&) = delete;
  CodeGenerator& operator=(const CodeGenerator&) = delete;

  // ---- state ----
  GenVector<ScopeRecord*> scopes;       // outermost first
  Any value_map;                        // constant -> Int index into the value table
  Any identifier_map;                   // name -> Int index into the identifier table
  Any implicit_refs;                    // Int identifier index -> Int line of last use
  Parser parser;
  Any code;                             // the Code being built
  GenVector<CompileFrame*> frames;      // innermost last
  GenVector<ClassCompileRecord*> classes;
  GenVector<uint32_t> lines;            // line of the statement being compiled on top
  Any source;                           // the source Executor (error sink)
  int32_t last_opcode = -1;             // -1 after a label is placed
  uint8_t eval_mode = 0;
  // The root of the scope tree (the first scope pushed by the collection
  // pass); the driver frees the tree through it.
  ScopeRecord* scope_root = nullptr;

  Code* code_object() const { return as_code(code); }
  uint32_t position() const { return code_object()->unit_count(); }
  uint32_t current_line() const { return lines.empty() ? 0 : lines.data[lines.size - 1]; }
  ScopeRecord* current_scope() const {
    return scopes.empty() ? nullptr : scopes.data[scopes.size - 1];
  }
  CompileFrame* current_frame() const {
    return frames.empty() ? nullptr : frames.data[frames.size - 1];
  }
  void push_line(uint32_t line) { lines.push(line); }
  void pop_line() { lines.pop(); }

  // ---- emission (codegen.cpp) ----
  // Appends one instruction of op with its operands in field order, then
  // runs the misfit check.
  void emit(Op op, const int32_t* operands, uint32_t count);
  // One put per opcode: put_load_const(reg, index), put_branch(reg, t, f)...
  // (EnterScope is written only by enter_block_scope; Stop, Breakpoint and
  // Nop are never emitted.)
#define KELO_GEN_PUT(name, snake, units, ...)                                            \
  template <typename... T>                                                             \
  void put_##snake(T... operands) {                                                    \
    static_assert(sizeof...(T) == k_opcode_layout[static_cast<uint32_t>(Op::name)].count, \
                  "operand count of " #name);                                          \
    const int32_t list[] = {static_cast<int32_t>(operands)..., 0};                     \
    emit(Op::name, list, sizeof...(T));                                                \
  }
  KELO_OPCODES(KELO_GEN_PUT)
#undef KELO_GEN_PUT
  // KCE1027 at the current line when the instruction of `length` units just
  // appended did not fit; its opcode byte becomes the last opcode.
  void check_last_inst(uint32_t length);

  // ---- tables (codegen.cpp) ----
  int32_t identifier_index(const Any& name);
  int32_t value_index(const Any& value);

  // ---- labels (codegen.cpp) ----
  int32_t new_label();
  // Called before the jumping instruction is put; operand_byte_offset is 2
  // for an operand in unit 1, 4 for one in unit 2.
  void add_jump_ref(uint32_t operand_byte_offset, int32_t label);
  void place_label(int32_t label);
  void bind_branch_labels(int32_t reg, int32_t true_label, int32_t false_label);
  // Puts a Jump to the label.
  void put_jump_to(int32_t label);
  // Patches every reference of the current frame's labels and empties them.
  // An offset that does not fit 16 bits is KCE1027 at the reference's line.
  void resolve_labels();
  // Redirects jumps and branches that land on a Jump; run once on the
  // finished Code.
  void thread_jumps();

  // ---- compile frames and classes (codegen.cpp) ----
  CompileFrame* push_compile_frame();
  void pop_compile_frame();
  void push_loop_record(const LoopRecord& record);
  void push_finally_record(const FinallyRecord& record);
  uint32_t current_class_info() const;

  // ---- errors (codegen.cpp) ----
  // Records a compile error (a Text) at the current line.
  void error(const Any& message);
  void error_at(const Any& message, uint32_t line);
  // Records the catalogue message of code with no named values, or with
  // one value under "name".
  void error_code(const char* code);
  void error_name(const char* code, const Any& name);
  // The recorded error texts (an Array), or null when none was recorded.
  Any errors() const;
  uint32_t error_count() const;

  // ---- dispatch helpers (codegen.cpp) ----
  // An Int expression names a register holding the value (one Move, result
  // 1); anything else is compiled by compile_node, followed by AdjustCount
  // when wanted is not 0 and differs from the count produced.  Returns the
  // count produced.
  uint32_t compile_expr(const Any& expression, int32_t stack_top, int32_t target,
                        int32_t wanted);
  void put_binary_op(int32_t result, const Any& node, int32_t left, int32_t right,
                     int32_t stack_base);
  void put_inc_or_dec(const Any& node, int32_t result, int32_t operand, int32_t stack_base);
  void put_compare_branch(int32_t tag, int32_t reg, int32_t left, int32_t right,
                          int32_t true_label, int32_t false_label, int32_t stack_base);
  Any literal_value(const Any& node) const;

  // ---- scopes (codegen_scope.cpp) ----
  ScopeRecord* push_scope_record(const Any& node, uint32_t kind);
  void pop_scope_record() { scopes.pop(); }
  void declare_variable(const Any& name, uint8_t visible);
  void declare_variable_ex(const Any& name, uint32_t member_flags, uint8_t flag_byte);
  void mark_variable(const Any& name, uint8_t visible);
  VariableRef find_variable(const Any& name, bool force);
  // Enters the child scope of the current scope that belongs to node (the
  // root when no scope is open).  The scope is chosen by its node, so code
  // that compiles a subtree twice, skips one or reorders them still enters
  // the right scope; a node that owns no child scope takes the next child.
  void enter_block_scope(const Any& node);
  void leave_block_scope(const Any& node);
  // Enters and leaves the next child scope (or the one of node) without
  // generating code.
  void skip_child_scope(const Any& node = Any());
  // Stores a register into a named variable (KCE1009, KCE1019).
  void compile_assign_variable(int32_t value_register, const Any& name);
  void resolve_variables(const Any& node);
  void mark_frame_scopes(ScopeRecord* scope);
  void layout_scopes(ScopeRecord* scope, ScopeRecord* owner, int32_t offset);
  void free_scope_tree(ScopeRecord* scope);
  // The child of the current scope (or the root) that belongs to node.
  ScopeRecord* child_scope_for(const Any& node);

  // ---- collection pass (codegen_collect.cpp) ----
  void collect_variables(const Any& node);
  void collect_defined(const Any& target);

  // ---- expressions (codegen_expr.cpp) ----
  void compile_stmt(const Any& node);
  uint32_t compile_node(const Any& node, int32_t stack_top, int32_t target, int32_t wanted);
  int32_t compile_to_register(const Any& node, int32_t& stack_top);
  uint32_t compile_binary_op(const Any& node, int32_t stack_top, int32_t target);
  // Whether a node, compiled straight into a register, writes that
  // register only as its last step (so its operands may still read it).
  bool writes_target_last(const Any& node) const;

  // ---- assignment forms (codegen_assign.cpp) ----
  uint32_t compile_assign(const Any& node, int32_t stack_top, int32_t target, int32_t wanted);
  uint32_t compile_define(const Any& node, int32_t stack_top);
  uint32_t compile_massign(const Any& node, int32_t stack_top);
  uint32_t compile_mdefine(const Any& node, int32_t stack_top);
  uint32_t compile_property_assign(const Any& object, const Any& name, const Any& key,
                                   const Any& value, uint32_t flags, int32_t stack_top,
                                   int32_t target, int32_t wanted);
  void compile_op_assign(const Any& node, int32_t stack_top);
  void compile_inc_dec(const Any& node, int32_t stack_top);
  // The read, update and write back of a property or an element place (lhs
  // of tag NODE_SEND, NODE_SEND_Q or NODE_AT): the node's operator with
  // `value` when with_value is set, else its increment or decrement.
  void compile_update_place(const Any& node, const Any& lhs, int32_t tag, bool with_value,
                            const Any& value, int32_t stack_top);
  // A name computed at run time into register n: n = (expr).to_s.intern.
  void compile_runtime_name(const Any& expression, int32_t& stack_top, int32_t n);

  // ---- conditions (codegen_cond.cpp) ----
  void compile_condition(const Any& node, int32_t true_label, int32_t false_label,
                         int32_t stack_top);
  void compile_condition_to_label(const Any& node, int32_t false_label, int32_t stack_top);
  uint32_t compile_compare_value(const Any& node, int32_t stack_top, int32_t target);
  uint32_t compile_andand_oror(const Any& node, int32_t stack_top, int32_t target);
  uint32_t compile_conditional(const Any& node, int32_t stack_top, int32_t target);
  uint32_t compile_catch_operator(const Any& node, int32_t stack_top, int32_t target);

  // ---- calls and sends: defined in codegen_call.cpp ----
  uint32_t compile_send(const Any& object, const Any& name, const Any& key,
                        const Any& arguments, const Any& spread, uint32_t flags,
                        int32_t stack_top, int32_t target, int32_t wanted);
  uint32_t compile_property(const Any& object, const Any& name, const Any& key, uint32_t flags,
                            int32_t stack_top, int32_t target, int32_t wanted);
  uint32_t compile_call(int32_t callee_register, int32_t this_register, const Any& arguments,
                        const Any& spread, uint32_t flags, int32_t stack_top, int32_t target,
                        int32_t wanted);
  uint32_t compile_member(const Any& object, const Any& name, const Any& key, uint32_t flags,
                          int32_t stack_top, int32_t target);
  // Tag 55 (a call or a send with arguments), dispatched from compile_node.
  uint32_t compile_call_node(const Any& node, int32_t stack_top, int32_t target,
                             int32_t wanted);

  // ---- control flow: defined in codegen_control.cpp ----
  // Each takes the node and the compile_node operands and returns the count
  // of values produced (0 for statements; wanted for yield).
  uint32_t compile_yield(const Any& node, int32_t stack_top, int32_t target, int32_t wanted);
  uint32_t compile_return(const Any& node, int32_t stack_top, int32_t target, int32_t wanted);
  uint32_t compile_assert(const Any& node, int32_t stack_top, int32_t target, int32_t wanted);
  uint32_t compile_throw(const Any& node, int32_t stack_top, int32_t target, int32_t wanted);
  uint32_t compile_try(const Any& node, int32_t stack_top, int32_t target, int32_t wanted);
  uint32_t compile_if(const Any& node, int32_t stack_top, int32_t target, int32_t wanted);
  uint32_t compile_for(const Any& node, int32_t stack_top, int32_t target, int32_t wanted);
  uint32_t compile_switch(const Any& node, int32_t stack_top, int32_t target, int32_t wanted);
  void compile_break_continue(const Any& node);
  void unwind_to(uint32_t scope_depth);
  void compile_assert_compare(const Any& format, const Any& condition, const Any& source_text,
                              const Any& message, int32_t end_label, int32_t stack_top);

  // ---- function literals: defined in codegen_fun.cpp ----
  uint32_t compile_fun(const Any& node, int32_t stack_top, int32_t target);

  // ---- classes: defined in codegen_class.cpp ----
  uint32_t compile_class(const Any& node, int32_t base_register, int32_t target_register);
  void compile_instance_variable(int32_t target_register, const Any& name);
  void compile_set_instance_variable(int32_t value_register, const Any& name);
  int32_t find_instance_variable(const Any& name, bool report);
  // With check_lists, the same walk also makes the statement-list check of
  // check_statement_lists, each class seen as written, before its rewrite.
  void expand_class_properties(const Any& node, bool check_lists = false);

  // ---- the driver: defined in codegen_driver.cpp ----
  // Every element of a statement list must be a node: the parser leaves
  // null only where it recorded an error itself, so anything else that is
  // no node is a syntax error (KCE1001).  The first checks node's subtree,
  // the second the node's own list alone.
  void check_statement_lists(const Any& node);
  void check_own_statement_list(const TreeNode* node);
  Any compile(const Any& source, const Any& source_name);
  Any eval_compile(const Any& source);
  void compile_toplevel(const Any& tree, const Any& source_name);
};

// The source Executor for a compile input: a Stream (a leading UTF-8 byte
// order mark skipped) or a String, wrapped in a kpeg stream executor; null
// for any other value.
Any make_source_executor(const Any& source, const Any& source_name);

// True for the comparison tags (== to !is).
inline bool is_comparison_tag(int32_t tag) { return tag >= NODE_EQ && tag <= NODE_NIS; }
// The node's tag, -1 for a value that is no compiler node.
inline int32_t node_tag(const Any& v) {
  TreeNode* n = to_tree_node(v);
  return n ? n->tag_number() : -1;
}
// Child k of a node, or null for a value that is no node or a child beyond
// its end.
inline Any node_child(const Any& v, uint32_t k) {
  TreeNode* n = to_tree_node(v);
  return n && k < n->size() ? n->items.data[k] : Any();
}
// The node's child count; 0 for a value that is no node.
inline uint32_t node_size(const Any& v) {
  TreeNode* n = to_tree_node(v);
  return n ? n->size() : 0;
}
// Child k of a node as a name (a text child interned), or null for a value
// that is no node or a child beyond its end.
Any node_name(const Any& v, uint32_t k);
// A name written as a plain text (interned) or as a name node (its first
// child); any other value as it is.
Any plain_name(const Any& v);
// A new node of the tag with the children, at the line; the rewrites use it
// to build the nodes they insert.
Any make_node_with(int32_t tag, int32_t line, std::initializer_list<Any> children);

}  // namespace kelo

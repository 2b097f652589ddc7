// The virtual machine object.  Each running fiber has one; idle ones wait in
// the engine's pool (at most 8); one is the current machine.
//
// A machine holds everything one thread of script execution needs: the
// registers of all active calls in one storage vector, the value stack, the
// call, scope and try stacks, the pending exception and the yield state.
// Script-to-script calls never recurse on the native stack: a call fills a
// CallFrame and the interpreter loop carries on in it.
#pragma once

#include "kelo/object/class.h"
#include "kelo/object/containers.h"
#include "kelo/object/object.h"
#include "kelo/vm/code.h"
#include "kelo/vm/opcode.h"

namespace kelo {

struct FunctionObject;

// The record of one active call.  A slot's frame is allocated the first
// time the call stack grows into the slot and is reused by every later push
// there; its counted fields are released when the machine is destroyed.
struct CallFrame {
  const CodeUnit* position;         // where this call continues
  const CodeUnit* return_position;  // where the caller continues
  uint32_t wanted;
  uint32_t ordered;
  uint32_t named;
  uint32_t in_fiber;
  uint32_t caller_in_fiber;  // the caller's in_fiber when the frame was pushed
  uint32_t scope_depth;
  uint32_t call_state;  // CALL_NOTHING, CALL_ENTERED, CALL_DELIVERED
  int32_t result_register;
  uint32_t caller_register_offset;
  FunctionObject* callee;  // counted; null for native calls and the base frame
  const Any* identifiers;  // the running Code's identifier table
  const Any* values;       // the running Code's value table
  Code* code;              // the running Code (held through the callee)
  Frame* outer;            // counted: the frame enclosing the function
  Any this_value;
};

enum CallState : uint32_t { CALL_NOTHING = 0, CALL_ENTERED = 1, CALL_DELIVERED = 2 };

// One open scope: its Frame, where its variables lie in the register
// storage, how many there are, and its kind.
struct ScopeEntry {
  Frame* frame;  // counted
  uint32_t register_offset;
  uint32_t count;
  uint32_t kind;
};

enum ScopeEntryKind : uint32_t {
  SCOPE_ENTRY_VIEW = 0,      // a block scope whose Frame views the registers
  SCOPE_ENTRY_CAPTURED = 1,  // the same, captured by a closure
  SCOPE_ENTRY_CLASS = 2,     // a class body; its Frame is the class
};

// One active try block; the base record of an execution has no TryInfo.
struct TryRecord {
  const Code::TryInfo* info;
  uint32_t value_depth;
  uint32_t call_depth;
  uint32_t scope_depth;
  uint32_t register_offset;
};

// The description of a call or send built before its frame is pushed.
struct CallRequest {
  Any callee;
  Class* klass = nullptr;
  Any target;
  Any name;
  Any key;
  Any this_value;
  const CodeUnit* position = nullptr;
  const CodeUnit* return_position = nullptr;
  int32_t result_register = 0;
  uint32_t wanted = 0;
  int32_t argument_base = 0;
  uint32_t ordered = 0;
  uint32_t named = 0;
  uint32_t flags = 0;
};

enum RequestFlag : uint32_t {
  REQUEST_SPREAD = 0x1,
  REQUEST_NAME_REGISTER = 0x4,
  REQUEST_KEY = 0x8,
  REQUEST_QUIET = 0x10,
};

struct CallFrameSlotTraits {
  static void assign(CallFrame*& slot, CallFrame* const& v) { slot = v; }
  static void release(CallFrame*& slot);
  static void visit(CallFrame* const& slot, int32_t delta);
};
struct ScopeEntryTraits {
  static void assign(ScopeEntry& slot, const ScopeEntry& v);
  static void release(ScopeEntry& slot);
  static void visit(const ScopeEntry& slot, int32_t delta);
};

// Registers a frame keeps above its base: 0 to 127 for bytecode, 128 for the
// calls native code makes.
constexpr uint32_t REGISTER_WINDOW = 129;
// Slots below the first frame's base that no frame owns.  Negative register
// numbers of faulty bytecode land there instead of outside the storage.
constexpr uint32_t REGISTER_GUARD = 128;
// Calls deeper than this raise a RuntimeError instead of exhausting memory
// or the native stack.
constexpr uint32_t MAX_CALL_DEPTH = 8000;
// Nested runs of the loop (native code calling script code calling native
// code ...) deeper than this raise the same error.
constexpr uint32_t MAX_EXECUTE_DEPTH = 200;
// Native callees nested inside one another (each runs on the native stack).
constexpr uint32_t MAX_NATIVE_DEPTH = 200;

class VirtualMachine : public Base {
 public:
  CodeUnit stop_unit;
  CodeUnit throw_unit;
  int32_t last_result_register = 0;
  const CodeUnit* resume_position = nullptr;
  uint32_t yield_base = 0;
  int32_t yield_target = 0;
  uint32_t yield_wanted = 0;
  int32_t yield_count = 0;
  const CodeUnit* throw_position = nullptr;
  uint8_t throwing = 0;
  Stack<Any> value_stack;
  Stack<CallFrame*, CallFrameSlotTraits> call_stack;
  CallFrame* frame = nullptr;
  Stack<ScopeEntry, ScopeEntryTraits> scope_stack;
  Any* register_base = nullptr;
  ValueVector registers;
  Stack<TryRecord> try_stack;
  // The pending exception: pending when its tag is above 2.
  Any pending;
  // The code of the message the pending exception was made from; it
  // travels with the exception while it is thrown and unwound.
  const char* pending_code = nullptr;
  const char* thrown_code = nullptr;
  Any caught;
  Any hook_info;
  const uint32_t* hook_mask;
  VirtualMachine* caller_machine = nullptr;
  // Nested runs of the loop and nested native callees on this machine.
  uint32_t execute_depth = 0;
  uint32_t native_depth = 0;
  // Set while a quiet send calls the member it found.
  bool quiet_send = false;
  // The eval level of the innermost run of the loop (0 outside eval); kept
  // here rather than in the loop so the loop's registers stay free.
  uint32_t run_eval_level = 0;

  static const ClassOps ops;
  VirtualMachine();

  bool has_pending() const { return pending.type > TAG_FALSE; }
  // Stores the exception unless one is pending already.
  void set_exception_if_none(const Any& exception, const char* code = nullptr);
  Any take_exception();
  // Brings the machine back to its idle state before it returns to the pool.
  void reset();

  // ---- frames and registers ----------------------------------------------
  void push_base_frame();
  CallFrame* push_frame();
  // Pops the current frame, releasing callee, outer and this.
  void pop_frame_released();
  // The current frame runs no script function: no callee, outer or code.
  void clear_native_callee();
  // Pops frames (closing their scopes, restoring the register base) until
  // the call stack holds depth frames.
  void drop_frames_to(uint32_t depth);
  void push_call(const CallRequest& request);
  // The same from its parts (the interpreter's calls build no request).
  void push_call_raw(const CodeUnit* return_position, int32_t result_register, uint32_t wanted,
                     int32_t argument_base, uint32_t ordered, uint32_t named,
                     const Any& this_value);
  // The inline forms of the call path (call_path.h): the interpreter and
  // the sends use them, the out-of-line members above call them.
  inline void push_call_fast(const CodeUnit* return_position, int32_t result_register,
                             uint32_t wanted, int32_t argument_base, uint32_t ordered,
                             uint32_t named, const Any& this_value);
  inline void enter_scope_fast(const Code::ScopeInfo* info, Code* code,
                               const ScopeRecord* record);
  inline void leave_scope_fast();
  inline void close_call_scopes_fast();
  inline void push_function_frame_fast(FunctionObject* function, bool lambda);
  inline void enter_function_fast(FunctionObject* function);
  inline const CodeUnit* return_values_fast(int32_t first, uint32_t count);
  // Their slow steps: a call-stack or scope-stack slot used for the first
  // time, a reused Frame entering another scope, and the binding of
  // arguments that do not simply match the parameters (a false answer:
  // refused, the function is not entered).
  CallFrame* fill_frame_slot(CallFrame** slot);
  Frame* fill_scope_slot(ScopeEntry* entry);
  static void forget_scope_names(Frame* frame, const ScopeRecord* record);
  bool bind_arguments(FunctionObject* function, bool lambda);
  uint32_t register_offset() const {
    return static_cast<uint32_t>(register_base - registers.data);
  }
  // Makes sure n registers from the base plus the window are in the storage.
  void ensure_registers(uint32_t n) {
    if (register_offset() + n + REGISTER_WINDOW > registers.size) grow_registers(n);
  }
  void grow_registers(uint32_t n);
  void set_register(int32_t i, const Any& value) { register_base[i] = value; }
  void copy_registers_from(VirtualMachine* other, uint32_t n);
  uint32_t call_stack_depth() const;

  // ---- scopes ---------------------------------------------------------------
  void enter_scope(const Code::ScopeInfo* info, Code* code);
  // The same with the scope's record already known (the hot paths).
  void enter_scope(const Code::ScopeInfo* info, Code* code, const ScopeRecord* record);
  void leave_scope();
  // Closes the scopes the current call owns.
  void close_call_scopes();
  Frame* capture_scope(uint32_t level, uint32_t frames_up, bool force);

  // ---- running ---------------------------------------------------------------
  void execute(const CodeUnit* start, uint32_t eval_level);
  void interpret(const CodeUnit* start, uint32_t eval_level, TryRecord* base);
  void run_pending_frame();
  const Any& result_of_call(uint32_t i);

  // ---- throwing ----------------------------------------------------------------
  const CodeUnit* throw_at(const CodeUnit* position, const Any& value);
  const CodeUnit* raise_at(const CodeUnit* position);
  Any add_backtrace_line(const CodeUnit* position, const Any& exception);
  const CodeUnit* unwind(const CodeUnit* position, TryRecord* base);

  // ---- calls and results --------------------------------------------------------
  void push_function_frame(FunctionObject* function, bool lambda);
  const CodeUnit* return_values(int32_t first, uint32_t count);
  void return_result(const Any& value);
  void return_result2();
  void return_result3();
  void return_result4();
  void return_result_copy(const Any& value) { return_result(Any(value)); }
  static void adjust_values(Any* registers, uint32_t have, uint32_t want);
  const CodeUnit* call_full(const CodeUnit* position, CallRequest& request);
  const CodeUnit* send(const CodeUnit* position, CallRequest& request);
  const CodeUnit* send_id(const CodeUnit* position, const Any& name, CallRequest& request);
  const CodeUnit* send_full(const CodeUnit* position, CallRequest& request);
  const CodeUnit* member_missing(const CodeUnit* position, CallRequest& request);
  // A send by name from the interpreter: class of the target through the
  // member cache, accessibility, frame, call, pending test.  Answers where
  // the loop continues.
  const CodeUnit* send_named(const CodeUnit* position, const CodeUnit* next, const Any& name,
                             const Any& key, const Any& target, int32_t result, uint32_t wanted,
                             int32_t argument_base, uint32_t ordered, uint32_t named,
                             uint32_t flags);
  // The Throw instruction (also reached through the throw unit).
  const CodeUnit* throw_top(const CodeUnit* position, TryRecord* base);
  // Bytecode the loop cannot run: a RuntimeError thrown at the position.
  const CodeUnit* bad_instruction(const CodeUnit* position);

  // Slow paths of the interpreter's instructions.  Each answers where the
  // loop continues (the throw unit when it raised).
  const CodeUnit* unary_send(const CodeUnit* pc, uint32_t id);
  const CodeUnit* binary_send(const CodeUnit* pc, uint32_t id);
  const CodeUnit* compare_send(const CodeUnit* pc, uint32_t id);
  const CodeUnit* divide_by_zero(const CodeUnit* pc);
  const CodeUnit* get_member_instruction(const CodeUnit* pc);
  const CodeUnit* get_property(const CodeUnit* pc);
  const CodeUnit* set_property(const CodeUnit* pc);
  const CodeUnit* begin_class(const CodeUnit* pc);
  const CodeUnit* end_class(const CodeUnit* pc);
  const CodeUnit* define_in_class(const CodeUnit* pc);
  const CodeUnit* define_member_instruction(const CodeUnit* pc);
  const CodeUnit* new_function(const CodeUnit* pc);
  const CodeUnit* new_ivar_accessor(const CodeUnit* pc);
  const CodeUnit* assert_fail(const CodeUnit* pc);
  // LoadName and StoreName in code run by eval (eval level above 0): the
  // name is first looked for in the call eval_level calls below the run's
  // first frame (run_depth is the call-stack size when the run began).
  const CodeUnit* load_name_eval(const CodeUnit* pc, uint32_t eval_level, uint32_t run_depth);
  const CodeUnit* store_name_eval(const CodeUnit* pc, uint32_t eval_level, uint32_t run_depth);
  // LoadIvarByName / StoreIvarByName in code run by eval.
  const CodeUnit* ivar_by_name(const CodeUnit* pc, bool store);

  // ---- eval ----------------------------------------------------------------------
  // The call level calls below the current one; null beyond the bottom.
  CallFrame* call_below(uint32_t level);
  // Runs the Code's top level in the context of the call level calls below
  // the current one (its scopes and names, its this) and answers the first
  // result; undefined for no Code, no such call or a call without a Code.
  Any eval(Code* code, uint32_t level);
  // Debug hooks of line marks, returns and breakpoints (the mask is set).
  void fire_line_hooks(const CodeUnit* pc);
  void fire_return_hooks(const CodeUnit* pc, const CodeUnit* back);
  void fire_breakpoint_hooks(const CodeUnit* pc);
};

// The record that keys the instance-variable block of the class described
// by ClassInfo index of the code (built by Code::prepare); null for an
// index out of range or an unprepared code (loads then give undefined and
// stores do nothing).
const ClassRecord* class_record_of(Code* code, uint32_t class_index);

extern VirtualMachine* g_current_vm;
inline VirtualMachine* current_vm() { return g_current_vm; }
// Makes the machine current (counted) and answers the previous one, whose
// reference passes to the caller.
VirtualMachine* swap_current_vm(VirtualMachine* vm);

constexpr uint32_t VM_POOL_MAX = 8;

// A machine from the pool (a new one when the pool is empty), counted.
VirtualMachine* take_vm_from_pool();
// Resets the machine and keeps it when the pool holds fewer than 8; drops
// the reference either way.
void return_vm_to_pool(VirtualMachine* vm);
// Takes the current machine out of the current slot and returns it.
void release_current_vm();

}  // namespace kelo

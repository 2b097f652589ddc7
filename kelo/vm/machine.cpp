// The virtual machine object: its stacks, the register storage and its
// window, scopes and their Frames, and the pool of idle machines.
#include "kelo/vm/machine.h"

#include <new>

#include "kelo/object/array.h"
#include "kelo/object/engine.h"
#include "kelo/object/registration.h"
#include "kelo/vm/call_path.h"
#include "kelo/vm/function.h"

namespace kelo {

// Keeps the state of one script execution: frames, registers and scopes, from the base frame at
// construction to reset and reuse. Call and scope stacks reuse their slots, so a popped slot may
// still hold its CallFrame or Frame for the next push. Block scopes do not store variables; their
// Frames point into the shared register storage until a capture makes them take copies on leaving.
// Because that storage can move, positions are kept as offsets and pointers are rebuilt after
// growth. Scopes must be closed before their call's frame is popped and before the registers are
// cleared or destroyed.
VirtualMachine* g_current_vm = nullptr;

namespace {

// The hook mask of a machine that no execution has pointed at the
// debugger's mask yet.
const uint32_t k_zero_mask = 0;

// A block scope's Frame: the Frame layout with the Frame kind's operations.
struct ScopeFrame : Frame {
  ScopeFrame() { init_frame(&Frame::ops, nullptr, 0); }
};

// Both pointers are taken out of the frame before anything is released, so code that runs during a
// release finds no stale callee or outer in it.
void release_frame_fields(CallFrame* f) {
  RefCountingBase* callee = f->callee;
  f->callee = nullptr;
  Frame* outer = f->outer;
  f->outer = nullptr;
  f->this_value.clear();
  release(callee);
  release(outer);
}

void vm_destroy(RefCountingBase* object) {
  VirtualMachine* vm = static_cast<VirtualMachine*>(object);
  // Open scopes first: their Frames view the register storage, and a
  // captured one must take its variables along before the storage goes.
  while (!vm->scope_stack.empty()) vm->leave_scope();
  vm->scope_stack.destroy();
  vm->call_stack.destroy();
  vm->frame = nullptr;
  vm->value_stack.destroy();
  vm->try_stack.destroy();
  vm->registers.destroy();
  vm->register_base = nullptr;
  vm->pending.clear();
  vm->caught.clear();
  vm->hook_info.clear();
}

// frame is left out because it repeats the top slot of call_stack, which would count the same
// references twice. caller_machine is left out too; reset drops it without a release.
void vm_visit(RefCountingBase* object, int32_t delta) {
  VirtualMachine* vm = static_cast<VirtualMachine*>(object);
  vm->visit_base(delta);
  vm->value_stack.visit(delta);
  vm->call_stack.visit(delta);
  vm->scope_stack.visit(delta);
  vm->registers.visit(delta);
  visit_value(vm->pending, delta);
  visit_value(vm->caught, delta);
  visit_value(vm->hook_info, delta);
}

}  // namespace

// Frees the block that fill_frame_slot allocated, so the size given here must match the one used
// there. Popping a frame does not come here, since the block stays for reuse.
void CallFrameSlotTraits::release(CallFrame*& slot) {
  CallFrame* f = slot;  // NOLINT
  slot = nullptr;
  if (!f) return;
  release_frame_fields(f);
  f->~CallFrame();
  engine_free(f, sizeof(CallFrame));
}

void CallFrameSlotTraits::visit(CallFrame* const& slot, int32_t delta) {
  if (!slot) return;
  visit_ptr(slot->callee, delta);
  visit_ptr(slot->outer, delta);
  visit_value(slot->this_value, delta);
}

// The new Frame is retained before the old one is released; assigning an entry to itself would
// otherwise drop the last reference too early.
void ScopeEntryTraits::assign(ScopeEntry& slot, const ScopeEntry& v) {
  retain(v.frame);
  Frame* old = slot.frame;
  slot = v;
  kelo::release(old);
}

void ScopeEntryTraits::release(ScopeEntry& slot) {
  Frame* old = slot.frame;
  slot = ScopeEntry{};
  kelo::release(old);
}

void ScopeEntryTraits::visit(const ScopeEntry& slot, int32_t delta) { visit_ptr(slot.frame, delta); }

const ClassOps VirtualMachine::ops =
    plain_kind_ops<VirtualMachine>(&reg::Any, 0, vm_destroy, vm_visit);

// Storage starts with at least 128 + 129 + 1 = 258 slots and the base at slot 128, so register
// -128 is slot 0 and register 128 is slot 256. Size is set to the capacity, an invariant that
// grow_registers keeps.
VirtualMachine::VirtualMachine() : hook_mask(&k_zero_mask) {
  init_base(&ops);
  stop_unit = static_cast<CodeUnit>(Op::Stop);
  throw_unit = static_cast<CodeUnit>(Op::Throw);
  registers.reserve_more(REGISTER_GUARD + REGISTER_WINDOW + 1);
  for (uint32_t i = 0; i < registers.capacity; ++i) registers.data[i].type = TAG_NULL;
  registers.size = registers.capacity;
  register_base = registers.data + REGISTER_GUARD;
  push_base_frame();
}

// The first exception wins: a later one is dropped together with its code until the pending one is
// taken.
void VirtualMachine::set_exception_if_none(const Any& exception, const char* code) {
  if (has_pending()) return;
  pending = exception;
  pending_code = code;
}

Any VirtualMachine::take_exception() {
  caught = std::move(pending);
  pending_code = nullptr;
  return caught;
}

// ---- frames -------------------------------------------------------------------

CallFrame* VirtualMachine::fill_frame_slot(CallFrame** slot) {
  void* block = engine_malloc(sizeof(CallFrame));
  *slot = new (block) CallFrame{};
  return *slot;
}

// A reused slot brings its old field values along, so the caller must set what it needs. Growing
// call_stack moves only the pointers, not the CallFrames, so frame stays valid.
CallFrame* VirtualMachine::push_frame() {
  CallFrame** slot = call_stack.push_n(1);
  if (!*slot) fill_frame_slot(slot);
  frame = *slot;
  return frame;
}

void VirtualMachine::push_base_frame() {
  CallFrame* f = push_frame();
  f->position = nullptr;
  // Returning from the base frame continues at the machine's own Stop unit, which ends the run.
  f->return_position = &stop_unit;
  f->wanted = f->ordered = f->named = 0;
  f->in_fiber = f->caller_in_fiber = 0;
  f->call_state = CALL_NOTHING;
  f->result_register = 0;
  f->caller_register_offset = 0;
  // After a reset the slot holds a used CallFrame, so counted fields are released here rather than
  // overwritten.
  release_frame_fields(f);
  f->this_value = k_undefined;
  f->identifiers = nullptr;
  f->values = nullptr;
  f->code = nullptr;
  // Scopes at this index and above belong to this call; capture_scope relies on it to tell one
  // call's scopes from the next.
  f->scope_depth = scope_stack.size();
  last_result_register = 0;
}

// Only the references go; the CallFrame block stays in its slot. Popping the last frame leaves
// frame null.
void VirtualMachine::pop_frame_released() {
  release_frame_fields(frame);
  call_stack.pop();
  frame = call_stack.empty() ? nullptr : call_stack.top();
}

void VirtualMachine::clear_native_callee() {
  CallFrame* f = frame;
  if (f->callee) {
    RefCountingBase* callee = f->callee;
    f->callee = nullptr;
    release(callee);
  }
  if (f->outer) clear_ptr(f->outer);
  f->identifiers = nullptr;
  f->values = nullptr;
  f->code = nullptr;
}

// The base frame always stays: with 5 frames, depth 2 pops three, and depth 0 pops four.
void VirtualMachine::drop_frames_to(uint32_t depth) {
  while (call_stack.size() > depth && call_stack.size() > 1) {
    // The scopes to close and the caller's register offset are both found through the current
    // frame, so these two steps must come before the pop.
    close_call_scopes();
    register_base = registers.data + frame->caller_register_offset;
    pop_frame_released();
  }
}

void VirtualMachine::push_call(const CallRequest& request) {
  push_call_raw(request.return_position, request.result_register, request.wanted,
                request.argument_base, request.ordered, request.named, request.this_value);
}

void VirtualMachine::push_call_raw(const CodeUnit* return_position, int32_t result_register,
                                   uint32_t wanted, int32_t argument_base, uint32_t ordered,
                                   uint32_t named, const Any& this_value) {
  push_call_fast(return_position, result_register, wanted, argument_base, ordered, named,
                 this_value);
}

// ---- registers -----------------------------------------------------------------

void VirtualMachine::grow_registers(uint32_t n) {
  // The base is saved as an offset because reserving may move the storage and leave register_base
  // dangling.
  uint32_t base = register_offset();
  // With base 128 and n = 10 this asks for 128 + 10 + 129 + 1 = 268 slots; from a size of 258,
  // reserve_more is then asked for 10 more.
  uint32_t wanted = base + n + REGISTER_WINDOW + 1;
  if (wanted > registers.capacity) registers.reserve_more(wanted - registers.size);
  // Every slot up to the capacity is a register: new ones are null.
  for (uint32_t i = registers.size; i < registers.capacity; ++i) registers.data[i].type = TAG_NULL;
  registers.size = registers.capacity;
  register_base = registers.data + base;
  // Block scopes view their variables in the storage; they follow it.
  for (uint32_t i = 0; i < scope_stack.size(); ++i) {
    ScopeEntry& e = scope_stack[i];
    // A class entry's Frame has members of its own, and so does a Frame flagged as owner. Captured
    // scopes that are still open do view the registers and must be moved along.
    if (e.kind != SCOPE_ENTRY_CLASS && e.frame && !(e.frame->flags & CLASS_OWNS_MEMBERS))
      e.frame->members.data = registers.data + e.register_offset;
  }
}

void VirtualMachine::copy_registers_from(VirtualMachine* other, uint32_t n) {
  // Growth may move register_base, so it has to happen before the copying.
  ensure_registers(n);
  for (uint32_t i = 0; i < n; ++i) register_base[i] = other->register_base[i];
}

uint32_t VirtualMachine::call_stack_depth() const {
  // The base frame and one more frame are not counted: 4 frames give 2. Under a caller machine
  // whose own depth is 3, the answer becomes 2 + 3 - 1 = 4.
  uint32_t depth = call_stack.size() >= 2 ? call_stack.size() - 2 : 0;
  if (caller_machine) depth += caller_machine->call_stack_depth() - 1;
  return depth;
}

// ---- scopes ---------------------------------------------------------------------

void VirtualMachine::enter_scope(const Code::ScopeInfo* info, Code* code) {
  enter_scope(info, code, code ? code->scope_record_of(info) : &k_empty_scope_record);
}

void VirtualMachine::enter_scope(const Code::ScopeInfo* info, Code* code,
                                 const ScopeRecord* record) {
  enter_scope_fast(info, code, record);
}

Frame* VirtualMachine::fill_scope_slot(ScopeEntry* entry) {
  // The count of 1 is the slot's own reference, which lets later scopes opened in this slot reuse
  // the Frame.
  Frame* f = construct_object<ScopeFrame>();
  f->count = 1;
  entry->frame = f;
  return f;
}

// The name table describes the scope that used this Frame before. The table and the flag go
// together, or names of the old scope would be found in the new one.
void VirtualMachine::forget_scope_names(Frame* f, const ScopeRecord* record) {
  f->table.destroy();
  f->flags = static_cast<uint16_t>(f->flags & ~CLASS_NAMES_MAPPED);
  f->scope = record;
}

void VirtualMachine::leave_scope() {
  if (scope_stack.empty()) return;
  ScopeEntry& e = scope_stack.top();
  Frame* f = e.frame;
  // The entry is still read after the pop, because popping leaves the slot's contents in place.
  scope_stack.pop();
  if (!f) return;
  if (e.kind == SCOPE_ENTRY_VIEW) {
    // The Frame stays in the slot for the next scope opened there.
    f->members = ValueVector();
    // An idle Frame waiting in its slot must not keep the enclosing Frame alive.
    clear_ptr(f->outer);
    return;
  }
  if (e.kind == SCOPE_ENTRY_CAPTURED) {
    // A closure holds the Frame: it takes its variables along.
    ValueVector own;
    // With offset 140 and count 3, registers 140 to 142 become members 0 to 2. A scope without
    // variables gets an empty vector.
    if (e.count) {
      own.reserve_more(e.count);
      for (uint32_t i = 0; i < e.count; ++i) own.data[i] = registers.data[e.register_offset + i];
      own.size = e.count;
    }
    f->members = own;
  }
  f->flags |= CLASS_OWNS_MEMBERS;
  // The slot gives its Frame up, so the next scope opened there gets a fresh one instead of
  // sharing the closure's. The release drops just the stack's reference.
  e.frame = nullptr;
  release(f);
}

void VirtualMachine::close_call_scopes() { close_call_scopes_fast(); }

// Finds the Frame level scopes outward in the call frames_up below the current one, and links the
// chain of Frames outward by recursion on the way.
Frame* VirtualMachine::capture_scope(uint32_t level, uint32_t frames_up, bool force) {
  uint32_t depth = call_stack.size();
  // The base frame cannot be captured: with 3 frames, frames_up may be 0 or 1, and 2 gives null.
  if (frames_up + 1 >= depth) return nullptr;
  CallFrame* f = call_stack[depth - 1 - frames_up];
  // A lower call's scopes end where the call above it began. If f starts at depth 2 and top is 5,
  // it owns three: level 0 is entry 4, level 2 is entry 2, and level 3 falls through to f->outer.
  uint32_t top = frames_up == 0 ? scope_stack.size() : call_stack[depth - frames_up]->scope_depth;
  uint32_t owned = top > f->scope_depth ? top - f->scope_depth : 0;
  if (level >= owned) return f->callee ? f->outer : nullptr;
  ScopeEntry& e = scope_stack[top - 1 - level];
  // A captured scope was linked outward when it was first captured, and a class body is its own
  // Frame, so the recursion stops here.
  if (e.kind != SCOPE_ENTRY_VIEW) return e.frame;
  e.kind = SCOPE_ENTRY_CAPTURED;
  // Whether the scope links outward is recorded in its ScopeInfo; the
  // Frame does not keep it, so a capture always links (the same Frame
  // either way, with one more reference held).
  (void)force;
  Frame* outer = capture_scope(level + 1, frames_up, force);
  // A Frame must not become its own outer, which would make the chain endless.
  if (outer != e.frame) assign_ptr(e.frame->outer, outer);
  return e.frame;
}

// ---- reset and the pool ---------------------------------------------------------

void VirtualMachine::reset() {
  throwing = 0;
  value_stack.pop_n(value_stack.size());
  try_stack.pop_n(try_stack.size());
  while (!scope_stack.empty()) leave_scope();
  // Unlike drop_frames_to, this pops the base frame too; push_base_frame then sets up a new one in
  // the first slot.
  while (!call_stack.empty()) {
    frame = call_stack.top();
    pop_frame_released();
  }
  register_base = registers.data + REGISTER_GUARD;
  push_base_frame();
  pending.clear();
  pending_code = nullptr;
  caught.clear();
  hook_info.clear();
  caller_machine = nullptr;
  resume_position = nullptr;
  execute_depth = 0;
  native_depth = 0;
  // Nulling every register keeps an idle machine from holding script objects alive. It comes after
  // the scopes are closed, because captured ones copy their variables out of these registers.
  for (uint32_t i = 0; i < registers.size; ++i) registers.data[i] = k_null;
}

VirtualMachine* swap_current_vm(VirtualMachine* vm) {
  VirtualMachine* previous = g_current_vm;
  // Swapping in the machine that is already current adds a reference too, and the returned pointer
  // carries the older one.
  retain(vm);
  g_current_vm = vm;
  return previous;
}

VirtualMachine* take_vm_from_pool() {
  Array* pool = engine().vm_pool.is_object(TAG_ARRAY) ? static_cast<Array*>(engine().vm_pool.object)
                                                       : nullptr;
  if (pool && pool->items.size > 0) {
    // The pool's reference passes to the caller.
    Any& last = pool->items.data[--pool->items.size];
    VirtualMachine* vm = static_cast<VirtualMachine*>(last.object);
    // The slot lets go without a release, so the count is unchanged and the caller owns one
    // reference, just as with the new machine below.
    last.forget();
    return vm;
  }
  VirtualMachine* vm = construct_object<VirtualMachine>();
  vm->count = 1;
  return vm;
}

void return_vm_to_pool(VirtualMachine* vm) {
  if (!vm) return;
  // Resetting before pooling means take_vm_from_pool can hand a machine out as it is, with its
  // base frame in place.
  vm->reset();
  Any& pool_value = engine().vm_pool;
  // At teardown the pool is released before the last machine comes back;
  // the machine is then simply dropped.
  if (pool_value.is_object(TAG_ARRAY)) {
    Array* pool = static_cast<Array*>(pool_value.object);
    if (pool->items.size < VM_POOL_MAX) array_push(pool, vm->value());
  }
  release(vm);
}

void release_current_vm() {
  VirtualMachine* vm = g_current_vm;
  // The current slot is emptied first, so anything that runs while the machine is reset finds no
  // current machine.
  g_current_vm = nullptr;
  return_vm_to_pool(vm);
}

}  // namespace kelo

// Calls: dispatch by value type, function entry with argument binding,
// delivery and adjustment of results, and calls made from native code.
#include "kelo/vm/call.h"

#include <initializer_list>

#include "kelo/object/array.h"
#include "kelo/object/class.h"
#include "kelo/object/error.h"
#include "kelo/object/instance.h"
#include "kelo/object/intern.h"
#include "kelo/object/map.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/object/text_form.h"
#include "kelo/object/values.h"
#include "kelo/vm/call_path.h"
#include "kelo/vm/function.h"

namespace kelo {

void (*g_call_immediate_native)(const Any& callee, VirtualMachine* vm) = nullptr;

namespace {

// The header of an object names it without a count.
inline const Any& self_value(const RefCountingBase* object) { return *object; }

inline Any op_call_name() { return string_from_id(ID_OP_CALL); }

// A RuntimeError without a message, for faults no catalogue entry names.
void raise_plain_runtime_error(VirtualMachine* vm) {
  if (vm->has_pending()) return;
  Any exception = new_instance(builtin_class(&reg::RuntimeError));
  vm->set_exception_if_none(exception, nullptr);
}

}  // namespace

// ---- dispatch -------------------------------------------------------------------

namespace {

// Native callees run on the native stack; their nesting is counted so that
// native code recursing through calls stops with an error.
struct NativeNesting {
  VirtualMachine* vm;
  explicit NativeNesting(VirtualMachine* machine) : vm(machine) { ++vm->native_depth; }
  ~NativeNesting() { --vm->native_depth; }
};

}  // namespace

void call_value(const Any& callee, VirtualMachine* vm) {
  uint32_t tag = callee.tag();
  if (is_function_tag(tag)) {
    // A script function only fills the frame.
    if (vm->call_stack.size() > MAX_CALL_DEPTH) [[unlikely]] {
      vm->clear_native_callee();
      raise_plain_runtime_error(vm);
      return;
    }
    vm->enter_function_fast(static_cast<FunctionObject*>(callee.object));
    if (vm->frame->call_state == CALL_NOTHING && !vm->has_pending()) call_value_failed(callee);
    return;
  }
  vm->clear_native_callee();
  if (vm->native_depth >= MAX_NATIVE_DEPTH) {
    raise_plain_runtime_error(vm);
    return;
  }
  NativeNesting nesting(vm);
  if (vm->call_stack.size() > MAX_CALL_DEPTH) {
    // Unbounded recursion ends here with an error instead of exhausting
    // memory; the pushed frame is popped by the unwinder.
    raise_plain_runtime_error(vm);
    return;
  }
  switch (tag) {
    case TAG_NATIVE_METHOD_IMMEDIATE:
      if (g_call_immediate_native) g_call_immediate_native(callee, vm);
      break;
    case TAG_IVAR_GETTER: {
      const ClassRecord* record = static_cast<const ClassRecord*>(callee.p);
      Any v = get_instance_variable(vm->frame->this_value, callee.type >> 8, record);
      vm->return_result(v);
      break;
    }
    case TAG_IVAR_SETTER: {
      const ClassRecord* record = static_cast<const ClassRecord*>(callee.p);
      Any v = vm->frame->ordered ? vm->register_base[0] : k_undefined;
      set_instance_variable(vm->frame->this_value, callee.type >> 8, record, v);
      vm->return_values(0, 0);
      break;
    }
    default:
      if (tag == TAG_BASE && callee.object->ops->call == class_ops::call) {
        // A class call makes an instance, which is the call's result.
        Any made = class_call(static_cast<Class*>(callee.object), vm);
        if (!vm->has_pending()) vm->return_result(made);
      } else if (tag >= TAG_BASE && callee.object->ops->call != default_ops::call) {
        callee.object->ops->call(callee.object, vm);
      } else {
        // Values without a call operation of their own are called through
        // their class's op_call.
        vm->frame->this_value = callee;
        send_value(callee, vm, op_call_name(), k_undefined, true, false);
        return;
      }
      break;
  }
  if (vm->frame->call_state == CALL_NOTHING && !vm->has_pending()) call_value_failed(callee);
}

void call_value_failed(const Any& callee) {
  raise_undefined_member_error(self_value(class_of(callee)), op_call_name(), k_undefined);
}

// ---- argument checks and binding -------------------------------------------------

void raise_argument_count_error(const Any& object, uint32_t given, uint32_t min, uint32_t max) {
  if (has_pending_exception()) return;
  Any value = make_int(static_cast<int32_t>(given));
  if (min == 0 && max == 0)
    raise_error(&reg::ArgumentError, "KRE1007", {{"object", object}, {"value", value}});
  else if (max == UINT32_MAX)
    raise_error(&reg::ArgumentError, "KRE1005",
                {{"object", object}, {"min", make_int(static_cast<int32_t>(min))}, {"value", value}});
  else
    raise_error(&reg::ArgumentError, "KRE1006",
                {{"object", object},
                 {"min", make_int(static_cast<int32_t>(min))},
                 {"max", make_int(static_cast<int32_t>(max))},
                 {"value", value}});
}

namespace {

void count_error(FunctionObject* f, uint32_t given) {
  const Code::FunInfo* info = f->info();
  bool variadic = (info->scope.flags & SCOPE_FLAG_VARIADIC) != 0;
  raise_argument_count_error(object_name(self_value(f)), given, info->min_args,
                             variadic ? UINT32_MAX : info->max_args);
}

}  // namespace

// Named arguments may supply the parameters after the ordered ones, so the
// minimum is checked only once they are bound (bind_named_args); the
// maximum is checked here.
bool check_argument_count(FunctionObject* f, VirtualMachine* vm) {
  const Code::FunInfo* info = f->info();
  uint32_t n = vm->frame->ordered;
  bool variadic = (info->scope.flags & SCOPE_FLAG_VARIADIC) != 0;
  bool ok = (variadic || n <= info->max_args) && (vm->frame->named > 0 || n >= info->min_args);
  if (!ok) count_error(f, n);
  return ok;
}

namespace {

// Binds parameters [n, p) from the named pairs that follow the ordered
// arguments.  Writes the bound values to out[0 .. p - n) and marks each
// parameter found.  Answers the first unused pair or -1.
int32_t match_named(VirtualMachine* vm, FunctionObject* f, uint32_t n, uint32_t p, Any* out,
                    bool* found, Any* rest_named) {
  Code* code = f->code;
  const Code::FunInfo* info = f->info();
  uint32_t m = vm->frame->named;
  Any* pairs = vm->register_base + vm->frame->ordered;
  int32_t first_unused = -1;
  for (uint32_t j = 0; j < m; ++j) {
    const Any& name = pairs[2 * j];
    bool used = false;
    for (uint32_t i = 0; i < p; ++i) {
      if (!Any::raw_eq(code->variable_name(&info->scope, i), name)) continue;
      // A parameter already given by position, or by an earlier pair,
      // leaves this pair unused.
      if (i >= n && !found[i - n]) {
        out[i - n] = pairs[2 * j + 1];
        found[i - n] = true;
        used = true;
      }
      break;
    }
    if (!used && rest_named) {
      Map* map = as_map(*rest_named);
      map->insert(name, pairs[2 * j + 1]);
      used = true;
    }
    if (!used && first_unused < 0) first_unused = static_cast<int32_t>(j);
  }
  return first_unused;
}

// Temporary storage for up to 255 bound values and their marks.
struct BindScratch {
  Any values[256];
  bool found[256] = {};
};

}  // namespace

bool bind_named_args(VirtualMachine* vm, FunctionObject* f) {
  const Code::FunInfo* info = f->info();
  bool variadic = (info->scope.flags & SCOPE_FLAG_VARIADIC) != 0;
  uint32_t count = info->scope.variable_count;
  uint32_t p = variadic && count ? count - 1 : count;
  uint32_t n = vm->frame->ordered;
  uint32_t m = vm->frame->named;
  if (n > p) n = p;  // only a variadic function gets here with more
  // Every register written below lies inside the window first.
  vm->ensure_registers(vm->frame->ordered + 2 * m + count + 1);
  BindScratch scratch;
  int32_t unused = match_named(vm, f, n, p, scratch.values, scratch.found, nullptr);
  if (unused >= 0) {
    if (!has_pending_exception())
      raise_error(&reg::ArgumentError, "KRE1036",
                  {{"object", object_name(self_value(f))},
                   {"name", vm->register_base[vm->frame->ordered + 2 * unused]}});
    return false;
  }
  for (uint32_t i = n; i < info->min_args && i < p; ++i) {
    if (!scratch.found[i - n]) {
      count_error(f, vm->frame->ordered + m);
      return false;
    }
  }
  for (uint32_t i = n; i < p; ++i) {
    if (scratch.found[i - n])
      vm->register_base[i] = std::move(scratch.values[i - n]);
    else
      vm->register_base[i] = k_undefined;
  }
  return true;
}

namespace {

// The rest parameter of a variadic function: the ordered arguments past
// the declared parameters and the named ones no parameter takes.  A named
// argument naming a declared parameter that no ordered argument gave is
// bound to it.
bool bind_variadic(VirtualMachine* vm, FunctionObject* f) {
  const Code::FunInfo* info = f->info();
  uint32_t count = info->scope.variable_count;
  uint32_t p = count ? count - 1 : 0;
  uint32_t n = vm->frame->ordered;
  uint32_t m = vm->frame->named;
  vm->ensure_registers(n + 2 * m + count + 1);
  Any rest = new_arguments();
  Arguments* args = to_arguments(rest);
  for (uint32_t i = p; i < n; ++i) arguments_add_ordered(args, vm->register_base[i]);
  uint32_t given = n < p ? n : p;
  BindScratch scratch;
  if (m) {
    args->named = Map::new_map();
    int32_t unused = match_named(vm, f, given, p, scratch.values, scratch.found, &args->named);
    (void)unused;  // every name that no parameter takes joins the rest
  }
  for (uint32_t i = given; i < p; ++i)
    vm->register_base[i] = scratch.found[i - given] ? std::move(scratch.values[i - given])
                                                    : Any(k_undefined);
  for (uint32_t i = given; i < info->min_args && i < p; ++i) {
    if (!scratch.found[i - given]) {
      count_error(f, n + m);
      return false;
    }
  }
  if (count) vm->register_base[count - 1] = std::move(rest);
  return true;
}

}  // namespace

namespace {

// A function whose arguments were refused is not entered: its frame keeps
// no callee, so the backtrace names only the caller's call site.
void abandon_entry(CallFrame* fr) {
  fr->call_state = CALL_NOTHING;
  RefCountingBase* callee = fr->callee;
  fr->callee = nullptr;
  release(callee);
  clear_ptr(fr->outer);
}

}  // namespace

void VirtualMachine::push_function_frame(FunctionObject* f, bool lambda) {
  push_function_frame_fast(f, lambda);
}

bool VirtualMachine::bind_arguments(FunctionObject* f, bool lambda) {
  const Code::FunInfo* info = f->info();
  CallFrame* fr = frame;
  uint32_t count = info->scope.variable_count;
  if (lambda) {
    ensure_registers(count > fr->ordered ? count : fr->ordered);
    adjust_values(register_base, fr->ordered, count);
    fr->ordered = count;
    fr->named = 0;
    return true;
  }
  bool bound = (info->scope.flags & SCOPE_FLAG_VARIADIC) ? bind_variadic(this, f)
                                                         : bind_named_args(this, f);
  if (!bound) {
    abandon_entry(fr);
    return false;
  }
  fr->ordered = fr->named = 0;
  return true;
}

// ---- results ------------------------------------------------------------------------

void VirtualMachine::adjust_values(Any* r, uint32_t have, uint32_t want) {
  if (want == have || want == 0) return;
  if (have == 0) {
    for (uint32_t i = 0; i < want; ++i) r[i] = k_undefined;
    return;
  }
  if (want > have) {
    Values* chain = to_values(r[have - 1]);
    uint32_t i = have - 1;
    if (chain) {
      Any rest = r[have - 1];
      while (i < want) {
        Values* v = to_values(rest);
        if (!v) break;
        if (i == want - 1 && v->tail.tag() == TAG_VALUES) {
          r[i++] = rest;  // the last slot takes the rest of the chain
          rest = k_undefined;
          break;
        }
        Any next = v->tail;
        r[i++] = v->head;
        rest = std::move(next);
      }
    } else {
      ++i;
    }
    for (; i < want; ++i) r[i] = k_undefined;
    return;
  }
  // want < have: fold the surplus into one chain, from the last backwards.
  Any chain = to_values(r[have - 1]) ? r[have - 1] : new_values(r[have - 1]);
  for (uint32_t i = have - 1; i-- > want - 1;) chain = make_values(r[i], chain);
  r[want - 1] = std::move(chain);
}

const CodeUnit* VirtualMachine::return_values(int32_t first, uint32_t count) {
  return return_values_fast(first, count);
}

void VirtualMachine::return_result(const Any& value) {
  if (value.is_undefined()) {
    return_values(0, 0);
    return;
  }
  register_base[0] = value;
  return_values(0, 1);
}

void VirtualMachine::return_result2() { return_values(0, 2); }
void VirtualMachine::return_result3() { return_values(0, 3); }
void VirtualMachine::return_result4() { return_values(0, 4); }

// ---- sends for native callers ---------------------------------------------------------

void send_value(const Any& receiver, VirtualMachine* vm, const Any& name, const Any& key,
                bool inherited, bool quiet) {
  Class* cls = value_class(receiver);
  int32_t access = 0;
  Any member = cls ? kelo::member(self_value(cls), name, key, inherited, &access) : Any(k_undefined);
  vm->frame->this_value = receiver;
  if (member.is_undefined()) {
    if (!quiet) raise_undefined_member_error(cls ? self_value(cls) : receiver, name, key);
    return;
  }
  call_value(member, vm);
}

Any make_undefined_member_error(const Any& object, const Any& name, const Any& key) {
  Any owner = object_name(object);
  Any text = string_concat(string_concat(owner, KELO_NAME("::")), name);
  if (!key.is_undefined()) {
    // The key reads as "%s" renders it; a class by its name.
    Any key_text = is_class_object(key) ? static_cast<Class*>(key.object)->name() : value_to_s(key);
    if (!is_string(key_text)) key_text = object_name(key);
    text = string_concat(string_concat(text, KELO_NAME("#")), key_text);
  }
  raise_error(&reg::UnsupportedError, "KRE1015", {{"object", text}});
  return pending_exception();
}

void raise_undefined_member_error(const Any& object, const Any& name, const Any& key) {
  if (has_pending_exception()) return;
  make_undefined_member_error(object, name, key);
}

// ---- calls from native code --------------------------------------------------------------

uint32_t begin_native_call(VirtualMachine* vm, uint32_t wanted) {
  uint32_t depth = vm->call_stack.size();
  CallFrame* f = vm->frame;
  int32_t area = f->callee ? static_cast<int32_t>(REGISTER_WINDOW - 1)
                           : static_cast<int32_t>(f->ordered + 2 * f->named + 1);
  CallRequest request;
  request.this_value = k_undefined;
  request.return_position = &vm->stop_unit;
  request.result_register = area;
  request.argument_base = area;
  request.wanted = wanted;
  vm->push_call(request);
  return depth;
}

void push_ordered_arg(VirtualMachine* vm, const Any& value) {
  CallFrame* f = vm->frame;
  vm->ensure_registers(f->ordered + 2 * f->named + 2);
  vm->register_base[f->ordered + 2 * f->named] = value;
  ++f->ordered;
}

void push_named_arg(VirtualMachine* vm, const Any& name, const Any& value) {
  CallFrame* f = vm->frame;
  vm->ensure_registers(f->ordered + 2 * f->named + 3);
  vm->register_base[f->ordered + 2 * f->named] = name;
  vm->register_base[f->ordered + 2 * f->named + 1] = value;
  ++f->named;
}

Any finish_native_call(VirtualMachine* vm, uint32_t depth) {
  vm->run_pending_frame();
  // A call that failed before anything ran still has its frame.
  vm->drop_frames_to(depth);
  vm->frame->call_state = CALL_NOTHING;
  if (vm->has_pending()) return Any();
  return vm->registers.data[vm->register_offset() + vm->last_result_register];
}

namespace {

Any call_with(const Any& callee, std::initializer_list<const Any*> args) {
  VirtualMachine* vm = current_vm();
  uint32_t depth = begin_native_call(vm);
  for (const Any* a : args) push_ordered_arg(vm, *a);
  if (!vm->has_pending()) call_value(callee, vm);
  return finish_native_call(vm, depth);
}

Any send_with(const Any& receiver, const Any& name, std::initializer_list<const Any*> args) {
  VirtualMachine* vm = current_vm();
  uint32_t depth = begin_native_call(vm);
  for (const Any* a : args) push_ordered_arg(vm, *a);
  if (!vm->has_pending()) send_value(receiver, vm, name, k_undefined, true, false);
  return finish_native_call(vm, depth);
}

}  // namespace

void install_class_body_seams();

void install_machine_seams() {
  install_class_body_seams();
  install_native_send_hooks();
}

namespace {
// The seams are filled before any engine starts.
const bool k_seams_installed = (install_machine_seams(), true);
}  // namespace

Any call_arguments(const Any& callee, const Any& arguments) {
  VirtualMachine* vm = current_vm();
  uint32_t depth = begin_native_call(vm);
  if (Arguments* args = to_arguments(arguments)) {
    Array* ordered = to_array(args->ordered);
    uint32_t n = ordered ? ordered->items.size : 0;
    Map* named = is_map(args->named) ? as_map(args->named) : nullptr;
    uint32_t m = named ? static_cast<uint32_t>(named->size()) : 0;
    // The window holds every argument before the first is stored.
    vm->ensure_registers(n + 2 * m + 1);
    for (uint32_t i = 0; i < n; ++i) push_ordered_arg(vm, ordered->items.data[i]);
    for (MapNode* node = named ? named->table.first : nullptr; node; node = node->order_next)
      push_named_arg(vm, node->key, node->value);
  }
  if (!vm->has_pending()) call_value(callee, vm);
  return finish_native_call(vm, depth);
}

Any call0(const Any& callee) { return call_with(callee, {}); }
Any call1(const Any& callee, const Any& a) { return call_with(callee, {&a}); }
Any call2(const Any& callee, const Any& a, const Any& b) { return call_with(callee, {&a, &b}); }
Any send0_value(const Any& receiver, const Any& name) { return send_with(receiver, name, {}); }
Any send1_value(const Any& receiver, const Any& name, const Any& a) {
  return send_with(receiver, name, {&a});
}

}  // namespace kelo

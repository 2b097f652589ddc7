/*
 * Turns static descriptors of C++ functions into callable script values and runs them when the
 * machine calls one. Binding stores either the bare descriptor or a counted object whose heap
 * block holds functor bytes and then parameter records; native_param replaces the first form by
 * the second when names are needed. A call takes its arguments from the current frame's registers,
 * settles counts, defaults and rest arguments, and copies the values into a block on the native
 * stack. Both call paths then meet in run_native, which checks types, converts numbers, runs the
 * adapter and delivers its result.
 */
#include "kelo/vm/native.h"

#include <cstring>
#include <new>

#include "kelo/object/error.h"
#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/map.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/object/text_form.h"
#include "kelo/object/values.h"
#include "kelo/vm/call.h"
#include "kelo/vm/machine.h"

namespace kelo {

namespace {

// Rounds up to a multiple of 8 so that the records behind the functor data stay aligned: 0 stays
// 0, 5 gives 8 and 12 gives 16.
inline uint32_t functor_area(uint32_t size) { return (size + 7u) & ~7u; }

// Sizes the block for both allocation and release, so the two agree only while the descriptor's
// param_count and the method's functor_size stay unchanged.
uint32_t block_bytes(const NativeDescriptor* d, uint32_t functor_size) {
  return functor_area(functor_size) + d->param_count * static_cast<uint32_t>(sizeof(NativeParam));
}

}  // namespace

// ---- the kinds --------------------------------------------------------------------

NativeMethod::NativeMethod(const NativeDescriptor* d, const void* functor, uint32_t size) {
  init_header(TAG_NATIVE_METHOD, &NativeMethod::ops);
  descriptor = d;
  // A size of 1 is stored as 0, so such a method has no functor area, and no block at all when it
  // also has no parameters.
  functor_size = d->functor_size == 1 ? 0 : d->functor_size;
  min_args = d->takes_machine ? 0 : d->param_count;
  // 255 is the largest count the field can hold, and it is a real limit: a variadic NativeMethod
  // called with 256 ordered arguments raises the count error.
  max_args = d->takes_machine || d->variadic ? 255 : d->param_count;
  params = nullptr;
  uint32_t bytes = block_bytes(d, functor_size);
  if (bytes) {
    params = static_cast<uint8_t*>(engine_malloc(bytes));
    // When the allocation fails params stays null, which param_records, visit_method and
    // destroy_method treat like a method that needs no block.
    if (params) {
      // Zeroing first gives padding and functor bytes that were not supplied a defined value. With
      // functor_size 12 and size 8, bytes 8 to 15 stay zero.
      std::memset(params, 0, functor_area(functor_size));
      if (functor && size) std::memcpy(params, functor, size < functor_size ? size : functor_size);
      NativeParam* records = param_records();
      for (uint32_t i = 0; i < d->param_count; ++i) {
        // The block is raw memory, so each Any is constructed in place before an assignment or
        // clear may touch it.
        new (&records[i].name) Any();
        new (&records[i].default_value) Any(k_undefined);
      }
    }
  }
}

NativeParam* NativeMethod::param_records() const {
  return params ? reinterpret_cast<NativeParam*>(params + functor_area(functor_size)) : nullptr;
}

void NativeMethod::destroy_method() {
  uint8_t* block = params;
  if (!block) return;
  // The records are located before params is nulled, because param_records reads params. A
  // repeated call then stops at the null check.
  NativeParam* records = param_records();
  params = nullptr;
  for (uint32_t i = 0; i < descriptor->param_count; ++i) {
    records[i].name.clear();
    records[i].default_value.clear();
  }
  engine_free(block, block_bytes(descriptor, functor_size));
}

void NativeMethod::visit_method(int32_t delta) {
  NativeParam* records = param_records();
  if (!records) return;
  // Covers the same values that destroy_method clears; another owned value in the block would have
  // to be added to both loops.
  for (uint32_t i = 0; i < descriptor->param_count; ++i) {
    visit_value(records[i].name, delta);
    visit_value(records[i].default_value, delta);
  }
}

NativeFun::NativeFun(const NativeDescriptor* d, const void* functor, uint32_t size,
                     const Any& bound)
    : NativeMethod(d, functor, size) {
  // The base constructor has just set the NativeMethod tag and ops. Setting them again afterwards
  // is what routes calls, visits and destruction to the NativeFun functions.
  init_header(TAG_NATIVE_FUN, &NativeFun::ops);
  new (&bound_this) Any(bound);
}

namespace {

void method_destroy(RefCountingBase* object) {
  static_cast<NativeMethod*>(object)->destroy_method();
}
void method_visit(RefCountingBase* object, int32_t delta) {
  static_cast<NativeMethod*>(object)->visit_method(delta);
}
void method_call(RefCountingBase* object, VirtualMachine* vm) {
  call_native_method(static_cast<NativeMethod*>(object), vm);
}

void fun_destroy(RefCountingBase* object) {
  NativeFun* fun = static_cast<NativeFun*>(object);
  // bound_this sits in the object itself, outside the params block, so destroy_method does not
  // release it.
  fun->bound_this.clear();
  fun->destroy_method();
}
void fun_visit(RefCountingBase* object, int32_t delta) {
  NativeFun* fun = static_cast<NativeFun*>(object);
  visit_value(fun->bound_this, delta);
  fun->visit_method(delta);
}
void fun_call(RefCountingBase* object, VirtualMachine* vm) {
  NativeFun* fun = static_cast<NativeFun*>(object);
  // call_native_method reads this from the frame, so the bound receiver must replace the caller's
  // before that call. It still goes through the type check.
  vm->frame->this_value = fun->bound_this;
  call_native_method(fun, vm);
}

template <typename T>
constexpr ClassOps native_kind_ops(ClassRegistration* registration, uint32_t tag,
                                   DestroyFn destroy, VisitFn visit, CallFn call) {
  ClassOps table = plain_kind_ops<T>(registration, tag, destroy, visit);
  table.call = call;
  return table;
}

}  // namespace

const ClassOps NativeMethod::ops = native_kind_ops<NativeMethod>(
    &reg::NativeMethod, TAG_NATIVE_METHOD, method_destroy, method_visit, method_call);
const ClassOps NativeFun::ops =
    native_kind_ops<NativeFun>(&reg::NativeFun, TAG_NATIVE_FUN, fun_destroy, fun_visit, fun_call);

Any new_native_method(const NativeDescriptor* descriptor, const void* functor, uint32_t size) {
  return new_object<NativeMethod>(descriptor, functor, size);
}

Any new_native_fun(const NativeDescriptor* descriptor, const Any& bound_this,
                   const void* functor, uint32_t size) {
  return new_object<NativeFun>(descriptor, functor, size, bound_this);
}

// ---- binding ----------------------------------------------------------------------

void def_native_method(Class* cls, const Any& name, const NativeDescriptor* descriptor) {
  def_native_method_keyed(cls, name, k_undefined, descriptor);
}

void def_native_method_keyed(Class* cls, const Any& name, const Any& key,
                             const NativeDescriptor* descriptor) {
  static_cast<RefCountingBase*>(cls)->ops->define_member(cls, to_interned(name), immediate_native(descriptor), key,
                          ACCESS_DEFAULT);
}

const Any* def_native_fun(Class* cls, const Any& name, const Any& key, int32_t accessibility,
                          const NativeDescriptor* descriptor, const void* functor,
                          uint32_t size) {
  // Building the value from a tag and a raw pointer takes no count, so inc_ref adds the one that
  // self holds.
  Any self(cls->type & TAG_MASK, reinterpret_cast<uintptr_t>(static_cast<RefCountingBase*>(cls)));
  self.inc_ref();
  Any made = cls->has(CLASS_SINGLETON) ? new_native_fun(descriptor, self, functor, size)
                                       : new_native_method(descriptor, functor, size);
  Any interned = to_interned(name);
  static_cast<RefCountingBase*>(cls)->ops->define_member(cls, interned, made, key,
                          accessibility == ACCESS_DEFAULT ? ACCESS_DEFAULT : ACCESS_PUBLIC);
  if (has_pending_exception()) return nullptr;
  int32_t access = 0;
  bool no_cache = false;
  // Finds the slot the definition filled and compares it with the new object, so the caller gets
  // null when the member is absent or holds some other value.
  const Any* stored = cls->find_own_member(interned, key, &access, &no_cache);
  return stored && Any::raw_eq(*stored, made) ? stored : nullptr;
}

void native_param(Class* cls, const Any& name, const Any& default_value) {
  // The constructor flags take precedence over the member list. If a flag is set but the class
  // info it needs is absent, target stays null and nothing is named, rather than falling through
  // to the last member.
  Any* target = nullptr;
  if (cls->has(CLASS_LAST_CTOR)) {
    if (cls->info) target = &cls->info->constructor;
  } else if (cls->has(CLASS_LAST_SERIAL_CTOR)) {
    if (cls->info && cls->has(CLASS_FULL_INFO)) target = &cls->info->serial_constructor;
  } else if (cls->members.size > 0) {
    target = &cls->members.data[cls->members.size - 1];
  }
  if (!target) return;
  // An immediate has nowhere to keep names, so its slot is overwritten in place with a
  // NativeMethod for the same descriptor.
  if (target->tag() == TAG_NATIVE_METHOD_IMMEDIATE) *target = new_native_method(descriptor_of(*target));
  if (!is_native_method(*target)) return;
  NativeMethod* m = static_cast<NativeMethod*>(target->object);
  NativeParam* records = m->param_records();
  uint32_t n = m->descriptor->param_count;
  // Every parameter is named already (or a maximum of 255 that no record
  // covers): nothing is left to name.
  if (!records || m->min_args == 0 || n == 0) return;
  // Records from min_args to n - 1 are the named ones. With three parameters, naming a puts it in
  // record 2 and the minimum at 2; naming b then moves a to record 1, puts b in record 2 and
  // leaves a minimum of 1.
  --m->min_args;
  for (uint32_t i = m->min_args; i + 1 < n; ++i) {
    records[i].name = std::move(records[i + 1].name);
    records[i].default_value = std::move(records[i + 1].default_value);
  }
  records[n - 1].name = to_interned(name);
  records[n - 1].default_value = default_value;
}

// ---- calls ------------------------------------------------------------------------

void NativeCallBlock::return_result(const Any& value) { vm->return_result(value); }

namespace {

// The text is built on the first call and shared by later ones as the callee name in count errors.
const Any& native_function_text() {
  static const Any text = make_literal_string("NativeFunction", 14);
  return text;
}

// KRE1001 for checked value i (0 is this).
void raise_argument_type_error(const Any& callee, uint32_t i, Class* required,
                               const Any& given) {
  // A value without a class is reported with an empty type name, so the error can still be raised.
  Class* given_class = value_class(given);
  Any given_name = given_class ? given_class->name() : empty_string();
  raise_error(&reg::ArgumentError, "KRE1001",
              {{"object", object_name(callee)},
               {"no", make_int(static_cast<int32_t>(i))},
               {"required", required->name()},
               {"type", given_name}});
}

// Steps shared by both kinds of native: the type checks and conversions of
// the first `checked` values of the block, the adapter, and the delivery
// of its result when it delivered nothing itself.
void run_native(const Any& callee, const NativeDescriptor* d, NativeCallBlock* block,
                uint32_t checked, VirtualMachine* vm) {
  for (uint32_t i = 0; i < checked; ++i) {
    // A descriptor without a class table leaves every value unchecked, this included.
    ClassRegistration* registration = d->classes ? d->classes[i] : &reg::Any;
    if (!registration || registration == &reg::Any) continue;
    // v refers into the block, so a conversion below changes what the adapter reads and leaves the
    // machine's register as it was.
    Any& v = i == 0 ? block->this_value : block->args[i - 1];
    // A value whose tag alone names the required class (an Array for
    // Array, a Float for Float) passes without a lookup or a conversion.
    uint32_t tag = v.tag();
    if (tag != TAG_BASE && tag != TAG_CLASS_KEY && tag_registration(tag) == registration) continue;
    Class* required = builtin_class(registration);
    if (!required || !is_instance(v, required)) {
      if (required) raise_argument_type_error(callee, i, required, v);
      return;
    }
    // The receiver is checked but not converted; only parameters are.
    if (i == 0) continue;
    if (registration == &reg::Int && !v.is_int())
      v = make_int(value_to_i(v));
    else if (registration == &reg::Float && !v.is_float())
      v = make_float(static_cast<float>(value_to_f(v)));
  }
  // The checks and conversions above may have left an exception pending, and the adapter must not
  // start in that state.
  if (has_pending_exception()) return;
  d->adapter(block);
  // A body that raised still delivers what it produced (a reader past the
  // end answers the bytes it got); the caller throws the pending error.
  if (vm->frame->call_state == CALL_NOTHING) vm->return_result(block->result);
}

// The Arguments of a variadic native: the ordered arguments from p on and
// every named argument.
Any rest_arguments(VirtualMachine* vm, uint32_t p) {
  // Named arguments follow the ordered ones as name and value pairs. With n = 3, m = 1 and p = 1,
  // registers 1 and 2 become ordered entries and registers 3 and 4 the named pair.
  uint32_t n = vm->frame->ordered;
  uint32_t m = vm->frame->named;
  Any rest = new_arguments();
  Arguments* args = to_arguments(rest);
  for (uint32_t i = p; i < n; ++i) arguments_add_ordered(args, vm->register_base[i]);
  if (m) {
    args->named = Map::new_map();
    Map* named = static_cast<Map*>(args->named.object);
    for (uint32_t k = 0; k < m; ++k)
      named->insert(vm->register_base[n + 2 * k], vm->register_base[n + 2 * k + 1]);
  }
  return rest;
}

// Binds parameters n to p - 1 of the method from the named arguments, else
// their defaults.  KRE1036 for a named argument no missing parameter takes.
bool bind_native_named_args(NativeMethod* method, const Any& callee, VirtualMachine* vm,
                            uint32_t p) {
  uint32_t n = vm->frame->ordered;
  uint32_t m = vm->frame->named;
  NativeParam* records = method->param_records();
  vm->ensure_registers(n + 2 * m + p + 1);
  // The named pairs sit right after the ordered arguments, where the
  // parameters are bound, so they are read out first.
  Any names[NATIVE_MAX_VALUES], values[NATIVE_MAX_VALUES];
  uint32_t pairs = m < NATIVE_MAX_VALUES ? m : NATIVE_MAX_VALUES;
  for (uint32_t k = 0; k < pairs; ++k) {
    // Interning lets the names be matched by raw_eq against the records, whose names native_param
    // interned as well.
    names[k] = to_interned(vm->register_base[n + 2 * k]);
    values[k] = vm->register_base[n + 2 * k + 1];
  }
  bool used[NATIVE_MAX_VALUES] = {};
  // Binding starts at n, so a name belonging to a parameter already given by position finds no
  // match and ends in KRE1036.
  for (uint32_t i = n; i < p; ++i) {
    Any v = records ? records[i].default_value : Any(k_undefined);
    for (uint32_t k = 0; records && k < pairs; ++k) {
      // Each pair is used once. If a name is passed twice, the first pair fills the parameter and
      // the second stays unused, which raises the error below.
      if (!used[k] && !records[i].name.is_null() && Any::raw_eq(names[k], records[i].name)) {
        v = values[k];
        used[k] = true;
        break;
      }
    }
    vm->register_base[i] = v;
  }
  for (uint32_t k = 0; k < pairs; ++k) {
    if (!used[k]) {
      raise_error(&reg::ArgumentError, "KRE1036",
                  {{"object", object_name(callee)}, {"name", names[k]}});
      return false;
    }
  }
  return true;
}

}  // namespace

void call_native_method(NativeMethod* method, VirtualMachine* vm) {
  const NativeDescriptor* d = method->descriptor;
  // This counted reference keeps the method alive while it runs, even if the call drops the last
  // other one; block.functor points into memory the method owns.
  Any callee(method->type & TAG_MASK, reinterpret_cast<uintptr_t>(static_cast<RefCountingBase*>(method)));
  callee.inc_ref();
  uint32_t n = vm->frame->ordered;
  // Only ordered arguments count here, so a named argument cannot stand in for a parameter below
  // the minimum.
  if (n != method->min_args && (n < method->min_args || n > method->max_args)) {
    raise_argument_count_error(native_function_text(), n, method->min_args, method->max_args);
    return;
  }
  NativeCallBlock block;
  block.result = k_undefined;
  block.functor = method->params;
  block.vm = vm;
  block.this_value = vm->frame->this_value;
  // An adapter that takes the machine has only its receiver checked; it reads its arguments from
  // the frame.
  uint32_t checked = 1;
  if (!d->takes_machine) {
    uint32_t p = d->param_count;
    // The block has 16 places including this, so at most 15 parameters are passed: a param_count
    // of 20 gives p = 15.
    if (p + 1 > NATIVE_MAX_VALUES) p = NATIVE_MAX_VALUES - 1;
    if (d->variadic) {
      // The rest is collected before any register is written, since register p may hold an
      // argument. With p = 2 and n = 3, register 2 is the first rest argument and is then replaced
      // by the Arguments object.
      Any rest = rest_arguments(vm, p);
      vm->ensure_registers(p + 1);
      for (uint32_t i = n; i < p; ++i) vm->register_base[i] = k_undefined;
      vm->register_base[p] = std::move(rest);
    } else if (n != p) {
      // A false result means the error is already pending, so the adapter is not run.
      if (!bind_native_named_args(method, callee, vm, p)) return;
    }
    for (uint32_t i = 0; i < p; ++i) block.args[i] = vm->register_base[i];
    // With p = 15 this test fails and the Arguments object is found only in register 15. It is not
    // among the checked values, which are this and the p parameters.
    if (d->variadic && p + 1 < NATIVE_MAX_VALUES) block.args[p] = vm->register_base[p];
    checked = p + 1;
  }
  run_native(callee, d, &block, checked, vm);
}

// An immediate native has no functor data, names or defaults.  Its this is
// checked like every other value: a method bound into one class must not
// run on a receiver of another.
void call_immediate_native(const Any& callee, VirtualMachine* vm) {
  const NativeDescriptor* d = descriptor_of(callee);
  uint32_t n = vm->frame->ordered;
  NativeCallBlock block;
  block.result = k_undefined;
  block.functor = nullptr;
  block.vm = vm;
  block.this_value = vm->frame->this_value;
  // No count check happens on this path; the adapter can read the number of arguments from the
  // frame.
  if (d->takes_machine) {
    block.args[0] = vm->register_base[0];
    run_native(callee, d, &block, 1, vm);
    return;
  }
  uint32_t p = d->param_count;
  if (p + 1 > NATIVE_MAX_VALUES) p = NATIVE_MAX_VALUES - 1;
  // Without defaults the count must match exactly, or reach at least p for a variadic native.
  if (d->variadic ? n < p : n != p) {
    raise_argument_count_error(native_function_text(), n, p, p);
    return;
  }
  for (uint32_t i = 0; i < p; ++i) block.args[i] = vm->register_base[i];
  if (d->variadic) {
    Any rest = rest_arguments(vm, p);
    // The block takes its copy first, because the move into the register below gives up the local
    // value.
    if (p + 1 < NATIVE_MAX_VALUES) block.args[p] = rest;
    vm->ensure_registers(p + 1);
    vm->register_base[p] = std::move(rest);
  }
  run_native(callee, d, &block, p + 1, vm);
}

}  // namespace kelo

namespace kelo {
namespace {
// The machine calls immediate natives through this pointer; it is filled
// before any engine starts.
const bool k_immediate_native_installed = (g_call_immediate_native = call_immediate_native, true);
}  // namespace
}  // namespace kelo

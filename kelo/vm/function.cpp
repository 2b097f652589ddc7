// Method objects, Fun and Lambda: construction, release and their call
// operations (the entry itself is VirtualMachine::push_function_frame).
#include "kelo/vm/function.h"

#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/object/text_form.h"
#include "kelo/vm/call.h"
#include "kelo/vm/machine.h"

namespace kelo {

namespace {

void function_destroy(RefCountingBase* object) {
  FunctionObject* f = static_cast<FunctionObject*>(object);
  Frame* outer = f->outer;
  f->outer = nullptr;
  RefCountingBase* code = reinterpret_cast<RefCountingBase*>(f->code);
  f->code = nullptr;
  f->this_value.clear();
  release(outer);
  release(code);
}

void function_visit(RefCountingBase* object, int32_t delta) {
  FunctionObject* f = static_cast<FunctionObject*>(object);
  visit_ptr(f->outer, delta);
  visit_ptr(reinterpret_cast<RefCountingBase*>(f->code), delta);
  visit_value(f->this_value, delta);
}

// A method runs with the this its caller set (the receiver of a send, the
// caller's own this for a plain call).
void method_call(RefCountingBase* object, VirtualMachine* vm) {
  FunctionObject* f = static_cast<FunctionObject*>(object);
  if (vm->frame->ordered != f->info()->max_args && !check_argument_count(f, vm)) return;
  vm->push_function_frame(f, false);
}

// A Fun runs with the this it was made with.
void fun_call(RefCountingBase* object, VirtualMachine* vm) {
  FunctionObject* f = static_cast<FunctionObject*>(object);
  if (vm->frame->ordered != f->info()->max_args && !check_argument_count(f, vm)) return;
  vm->frame->this_value = f->this_value;
  vm->push_function_frame(f, false);
}

// A lambda takes any number of arguments: they are adjusted to its
// parameters.
void lambda_call(RefCountingBase* object, VirtualMachine* vm) {
  FunctionObject* f = static_cast<FunctionObject*>(object);
  vm->frame->this_value = f->this_value;
  vm->push_function_frame(f, true);
}

constexpr ClassOps function_ops(ClassRegistration* registration, uint32_t tag, CallFn call) {
  ClassOps ops =
      plain_kind_ops<FunctionObject>(registration, tag, function_destroy, function_visit);
  ops.call = call;
  return ops;
}

}  // namespace

const ClassOps FunctionObject::method_ops = function_ops(&reg::Method, TAG_METHOD, method_call);
const ClassOps FunctionObject::fun_ops = function_ops(&reg::Fun, TAG_FUN, fun_call);
const ClassOps FunctionObject::lambda_ops = function_ops(&reg::Lambda, TAG_LAMBDA, lambda_call);

FunctionObject::FunctionObject(const ClassOps* kind_ops, Frame* outer_frame, Code* function_code,
                               uint32_t index, const Any& this_arg)
    : outer(outer_frame), code(function_code), fun_index(index), this_value(this_arg) {
  init_header(kind_ops->tag(), kind_ops);
  retain(outer);
  retain(reinterpret_cast<RefCountingBase*>(code));
}

Any make_method(Frame* outer, Code* code, uint32_t fun_index) {
  return new_object<FunctionObject>(&FunctionObject::method_ops, outer, code, fun_index,
                                    k_undefined);
}

Any make_fun(Frame* outer, Code* code, uint32_t fun_index, const Any& this_value) {
  return new_object<FunctionObject>(&FunctionObject::fun_ops, outer, code, fun_index, this_value);
}

Any make_lambda(Frame* outer, Code* code, uint32_t fun_index, const Any& this_value) {
  return new_object<FunctionObject>(&FunctionObject::lambda_ops, outer, code, fun_index,
                                    this_value);
}

Any function_name(const FunctionObject* function) {
  const Code::FunInfo* info = function->info();
  if (info->name < function->code->identifier_count()) return function->code->identifier(info->name);
  return empty_string();
}

namespace {

// The name of a method object in messages and backtraces: its function
// record's name, or "<source>(<line>)" for a function without one.
Any method_record_name(const Any& method) {
  const FunctionObject* function = to_function(method);
  if (!function || !function->code) return record_name(false, k_undefined, k_undefined, 0);
  const Code* code = function->code;
  const Code::FunInfo* info = function->info();
  Any identifier = info->name != 0 && info->name < code->identifier_count()
                       ? code->identifier(info->name)
                       : Any();
  return record_name(true, identifier, code->source_name, code->line_at(info->scope.position));
}

struct InstallRecordNames {
  InstallRecordNames() { g_record_name_hooks.method_name = method_record_name; }
} g_install_record_names;

}  // namespace

}  // namespace kelo

// Native method adapters: the small functions a NativeDescriptor runs,
// built from the C++ body they call.
//
// A body's signature says everything: the first parameter is the receiver
// (`const Any&` for bodies defined on any value, an object pointer for the
// object form), the rest are the parameters (`int32_t`, `float`, `bool`,
// `Str` for a String passed as its value, `const Any&` for any value, an
// object pointer for containers and classes).  A trailing `Rest` takes the
// variadic Arguments; a trailing `VirtualMachine*` makes a takes-machine
// body that reads its arguments from the frame and delivers its results
// itself.  The result type picks the delivery: `Any` is delivered as one
// value (none when undefined), `int32_t`, `float` and `bool` are written
// to the result slot as scalars, `void` delivers nothing.
//
// `native_of<F>()` is the static descriptor of body F, the required
// classes coming from the parameter types; `native_of<F, &reg::X>()` gives
// the receiver's class instead (methods bound into a subclass or declared
// under a parent class).
//
// The call layer has tested each value's class before the adapter runs.
// An object-form value is tested once more against the layout its body
// reads: a script subclass of a native kind may carry the class without
// the native fields, and such a value is refused with KRE1001 instead of
// being read past its end.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <initializer_list>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kelo/object/array.h"
#include "kelo/object/class.h"
#include "kelo/object/exception.h"
#include "kelo/object/iterator.h"
#include "kelo/object/map.h"
#include "kelo/object/range.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/object/text.h"
#include "kelo/object/values.h"
#include "kelo/vm/machine.h"
#include "kelo/vm/native.h"

namespace kelo {

// A String argument, passed as its value.
struct Str {
  const Any& value;
};
// The variadic rest of a call's arguments.
struct Rest {
  Arguments* args;
};

// KRE1001 for checked value i whose layout is not the one its body reads.
void raise_native_layout_error(uint32_t i, ClassRegistration* required, const Any& given);

namespace adapter_detail {

// ---- argument forms ---------------------------------------------------------------

template <typename T>
struct Conv;

template <>
struct Conv<const Any&> {
  static constexpr ClassRegistration* cls() { return &reg::Any; }
  static const Any& get(const Any& v, bool*) { return v; }
};
template <>
struct Conv<int32_t> {
  static constexpr ClassRegistration* cls() { return &reg::Int; }
  static int32_t get(const Any& v, bool*) { return v.is_int() ? v.i : static_cast<int32_t>(v.f); }
};
template <>
struct Conv<float> {
  static constexpr ClassRegistration* cls() { return &reg::Float; }
  static float get(const Any& v, bool*) { return v.is_int() ? static_cast<float>(v.i) : v.f; }
};
template <>
struct Conv<bool> {
  static constexpr ClassRegistration* cls() { return &reg::Bool; }
  static bool get(const Any& v, bool*) { return v.tag() > TAG_FALSE; }
};
template <>
struct Conv<Str> {
  static constexpr ClassRegistration* cls() { return &reg::String; }
  static Str get(const Any& v, bool*) { return Str{v}; }
};

// Object forms: the class required and the test of the layout.
template <typename T, ClassRegistration* R, T* (*Test)(const Any&)>
struct ObjectConv {
  static constexpr ClassRegistration* cls() { return R; }
  static T* get(const Any& v, bool* ok) {
    T* object = Test(v);
    if (!object) *ok = false;
    return object;
  }
};

// A kind recognised by its own operations table.
template <typename T>
T* by_ops(const Any& v) {
  return v.tag() >= TAG_BASE && v.object && v.object->ops == &T::ops ? static_cast<T*>(v.object)
                                                                     : nullptr;
}
inline Map* map_of(const Any& v) { return is_map(v) ? as_map(v) : nullptr; }
inline Frame* frame_of(const Any& v) {
  return is_frame_object(v) ? static_cast<Frame*>(v.object) : nullptr;
}
inline Class* class_of_value(const Any& v) {
  return is_class_object(v) ? static_cast<Class*>(v.object) : nullptr;
}

template <> struct Conv<Array*> : ObjectConv<Array, &reg::Array, to_array> {};
template <> struct Conv<Map*> : ObjectConv<Map, &reg::Map, map_of> {};
template <> struct Conv<Values*> : ObjectConv<Values, &reg::Values, to_values> {};
template <> struct Conv<Arguments*> : ObjectConv<Arguments, &reg::Arguments, to_arguments> {};
template <> struct Conv<Frame*> : ObjectConv<Frame, &reg::Frame, frame_of> {};
template <> struct Conv<Class*> : ObjectConv<Class, &reg::Class, class_of_value> {};
template <> struct Conv<Exception*> : ObjectConv<Exception, &reg::Exception, to_exception> {};
template <> struct Conv<Text*> : ObjectConv<Text, &reg::Text, to_text> {};
template <> struct Conv<Range*> : ObjectConv<Range, &reg::Range, as_range> {};
template <> struct Conv<IntRange*> : ObjectConv<IntRange, &reg::IntRange, as_int_range> {};
template <> struct Conv<FloatRange*> : ObjectConv<FloatRange, &reg::FloatRange, as_float_range> {};
template <> struct Conv<ChRange*> : ObjectConv<ChRange, &reg::ChRange, as_ch_range> {};
template <> struct Conv<ArrayIter*> : ObjectConv<ArrayIter, &reg::ArrayIter, by_ops<ArrayIter>> {};
template <> struct Conv<MapIter*> : ObjectConv<MapIter, &reg::MapIter, by_ops<MapIter>> {};
template <>
struct Conv<IntRangeIter*> : ObjectConv<IntRangeIter, &reg::IntRangeIter, by_ops<IntRangeIter>> {};
template <>
struct Conv<ChRangeIter*> : ObjectConv<ChRangeIter, &reg::ChRangeIter, by_ops<ChRangeIter>> {};
template <>
struct Conv<ArgumentsIter*>
    : ObjectConv<ArgumentsIter, &reg::ArgumentsIter, by_ops<ArgumentsIter>> {};
template <>
struct Conv<MembersIter*> : ObjectConv<MembersIter, &reg::MembersIter, by_ops<MembersIter>> {};
template <>
struct Conv<MembersIter2*> : ObjectConv<MembersIter2, &reg::MembersIter2, by_ops<MembersIter2>> {};
template <>
struct Conv<InheritedClassesIter*>
    : ObjectConv<InheritedClassesIter, &reg::InheritedClassesIter, by_ops<InheritedClassesIter>> {};
template <> struct Conv<ZipIter*> : ObjectConv<ZipIter, &reg::ZipIter, by_ops<ZipIter>> {};

// A const object pointer reads the same object.
template <typename T>
struct Conv<const T*> : Conv<T*> {};

// The two trailing forms take no checked value.
template <>
struct Conv<Rest> {
  static constexpr ClassRegistration* cls() { return &reg::Any; }
  static Rest get(const Any& v, bool*) { return Rest{to_arguments(v)}; }
};
template <>
struct Conv<VirtualMachine*> {
  static constexpr ClassRegistration* cls() { return &reg::Any; }
};

// ---- body signatures ----------------------------------------------------------------

template <typename F>
struct Sig;
template <typename R, typename... A>
struct Sig<R (*)(A...)> {
  using Result = R;
  using Params = std::tuple<A...>;
};
template <typename R, typename C, typename... A>
struct Sig<R (C::*)(A...)> {
  using Result = R;
  using Params = std::tuple<C*, A...>;
};
template <typename R, typename C, typename... A>
struct Sig<R (C::*)(A...) const> {
  using Result = R;
  using Params = std::tuple<const C*, A...>;
};

template <typename Tuple>
struct Last {
  using type = void;
};
template <typename... A>
struct Last<std::tuple<A...>> {
  using type = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
};

template <auto F>
struct Body {
  using S = Sig<decltype(F)>;
  using Params = typename S::Params;
  using Result = typename S::Result;
  static constexpr size_t arity = std::tuple_size_v<Params>;
  static_assert(arity >= 1, "a native body takes its receiver first");
  using Tail = typename Last<Params>::type;
  static constexpr bool machine = std::is_same_v<Tail, VirtualMachine*>;
  static constexpr bool variadic = std::is_same_v<Tail, Rest>;
  // Parameters after the receiver, without the trailing form.
  static constexpr size_t params = arity - 1 - ((machine || variadic) ? 1 : 0);
  static_assert(!machine || params == 0, "a takes-machine body reads its own arguments");
};

template <typename T>
using Plain = std::remove_cv_t<std::remove_reference_t<T>>;

template <typename P>
decltype(auto) convert(NativeCallBlock* block, size_t i, bool* ok, uint32_t* bad) {
  if constexpr (std::is_same_v<P, VirtualMachine*>) {
    return block->vm;
  } else {
    const Any& v = i == 0 ? block->this_value : block->args[i - 1];
    bool fine = true;
    decltype(auto) r = Conv<P>::get(v, &fine);
    if (!fine && *ok) {
      *ok = false;
      *bad = static_cast<uint32_t>(i);
    }
    return r;
  }
}

template <typename P>
using Held = std::conditional_t<std::is_same_v<P, const Any&>, const Any&, P>;

template <auto F, typename Result, typename... A, size_t... I>
void invoke(NativeCallBlock* block, std::tuple<A...>*, std::index_sequence<I...>) {
  bool ok = true;
  uint32_t bad = 0;
  std::tuple<Held<A>...> values{convert<A>(block, I, &ok, &bad)...};
  if (!ok) {
    using Types = std::tuple<A...>;
    ClassRegistration* required = nullptr;
    ((I == bad ? (required = Conv<std::tuple_element_t<I, Types>>::cls(), 0) : 0), ...);
    raise_native_layout_error(bad, required, bad == 0 ? block->this_value : block->args[bad - 1]);
    return;
  }
  auto call = [&]() -> decltype(auto) { return std::invoke(F, std::get<I>(values)...); };
  if constexpr (std::is_void_v<Result>) {
    call();
  } else if constexpr (std::is_same_v<Result, bool>) {
    block->result = make_bool(call());
  } else if constexpr (std::is_same_v<Result, int32_t>) {
    block->result = make_int(call());
  } else if constexpr (std::is_same_v<Result, float>) {
    block->result = make_float(call());
  } else {
    block->result = call();
  }
}

template <typename... A>
constexpr auto class_list(std::tuple<A...>*) {
  return std::array<ClassRegistration*, sizeof...(A)>{Conv<A>::cls()...};
}
template <ClassRegistration* Receiver, typename... A>
constexpr auto class_list_with(std::tuple<A...>*) {
  std::array<ClassRegistration*, sizeof...(A)> list{Conv<A>::cls()...};
  list[0] = Receiver;
  return list;
}


}  // namespace adapter_detail

// The adapter of body F (value, scalar, none, machine and variadic kinds by
// its signature).
template <auto F>
void native_adapter(NativeCallBlock* block) {
  using B = adapter_detail::Body<F>;
  using Params = typename B::Params;
  adapter_detail::invoke<F, typename B::Result>(block, static_cast<Params*>(nullptr),
                                                std::make_index_sequence<B::arity>());
}

// The static descriptor of body F, with the classes its parameter types
// imply; NativeOfThis gives the receiver's class instead (methods bound
// into a subclass or declared under a parent class).
template <auto F>
struct NativeOf {
  using B = adapter_detail::Body<F>;
  static constexpr auto classes =
      adapter_detail::class_list(static_cast<typename B::Params*>(nullptr));
  static constexpr NativeDescriptor descriptor = {
      native_adapter<F>, classes.data(), 1, static_cast<uint8_t>(B::params),
      static_cast<uint8_t>(B::variadic ? 1 : 0), static_cast<uint8_t>(B::machine ? 1 : 0)};
};

template <auto F, ClassRegistration* Receiver>
struct NativeOfThis {
  using B = adapter_detail::Body<F>;
  static constexpr auto classes =
      adapter_detail::class_list_with<Receiver>(static_cast<typename B::Params*>(nullptr));
  static constexpr NativeDescriptor descriptor = {
      native_adapter<F>, classes.data(), 1, static_cast<uint8_t>(B::params),
      static_cast<uint8_t>(B::variadic ? 1 : 0), static_cast<uint8_t>(B::machine ? 1 : 0)};
};

template <auto F>
constexpr const NativeDescriptor* native_of() {
  return &NativeOf<F>::descriptor;
}
template <auto F, ClassRegistration* Receiver>
constexpr const NativeDescriptor* native_of() {
  return &NativeOfThis<F, Receiver>::descriptor;
}

// The block protocol's step bodies answer how many of (next iterator,
// values ...) they wrote; the adapter delivers exactly those.
template <typename T, uint32_t (*Step)(T*, Any*)>
void block_step_body(T* self, VirtualMachine* vm);

// Delivers the first n values of out from the current native call.
void deliver_values(VirtualMachine* vm, const Any* out, uint32_t n);

template <typename T, uint32_t (*Step)(T*, Any*)>
void block_step_body(T* self, VirtualMachine* vm) {
  Any out[ITER_MAX_RESULTS + 1];
  uint32_t n = Step(self, out);
  deliver_values(vm, out, n);
}

// One row of a binding table: the method name, the secondary key (the
// registration of its class, null for none) and the descriptor.
struct BindingRow {
  const char* name;
  ClassRegistration* key;
  const NativeDescriptor* descriptor;
};

// Defines every row on the class in order (def_native_method or its keyed
// form).
void bind_rows(Class* cls, std::initializer_list<BindingRow> rows);

// Constructors: a NativeMethod made from the class's static descriptor,
// stored as the class's constructor (flags 0x1 and 0x80).
void install_constructor(Class* cls, const NativeDescriptor* descriptor);
void install_serial_constructor(Class* cls, const NativeDescriptor* descriptor);

// Step 1 of every native allocation: with the collector's stress flag set,
// a full collection runs first.
void before_native_allocation();

}  // namespace kelo

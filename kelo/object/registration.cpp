// The built-in class registrations, filled in their fixed order by one
// explicit call, and the class map that records their classes.
#include "kelo/object/registration.h"

#include "kelo/object/class.h"
#include "kelo/object/collector.h"
#include "kelo/object/engine.h"
#include "kelo/object/stages.h"

namespace kelo {

namespace reg {
// Gives each built-in class a registration record and turns those records into class objects on
// demand. register_builtin_classes must run first, since it hands out the keys that builtin_class
// looks up in the engine's class map, and fills in the stage functions and the linked list that
// registration_list exposes. Afterwards a value's tag leads to a registration, the registration's
// key to a map entry, and a missing entry to a newly built class. Singletons share the same map
// under keys drawn from a separate counter.
#define KELO_DEFINE_REGISTRATION(name) ClassRegistration name{};
KELO_REGISTRATIONS(KELO_DEFINE_REGISTRATION)
#undef KELO_DEFINE_REGISTRATION
}  // namespace reg

// While this is set, builtin_class answers null for a class not yet in the map instead of building
// it, so callers in that phase must accept null.
bool g_bootstrapping = false;

// Head of the list threaded through each registration's next field. It is filled by pushing at the
// front, so a walk meets the latest entry first.
static ClassRegistration* g_registration_head = nullptr;

ClassRegistration* registration_list() { return g_registration_head; }

namespace {

// One row of the stage table. A null setup keeps the registration out of the linked list, and a
// null bind_methods leaves REG_BIND unset; the name is recorded when at least one of the two is
// present.
struct StageEntry {
  ClassRegistration* registration;
  const char* name;
  StageFn setup;
  StageFn bind_methods;
};

// The 76 named registrations in their order of registration: the 75 with a
// setup stage (the list walks them backwards, from Builtin to ChRangeIter),
// then Frame, which has a name and a binding stage only.
const StageEntry k_stage_table[] = {
    {&reg::ChRangeIter, "ChRangeIter", stages::setup_ChRangeIter, stages::bind_ChRangeIter},
    {&reg::ChRange, "ChRange", stages::setup_ChRange, stages::bind_ChRange},
    {&reg::Values, "Values", stages::setup_Values, stages::bind_Values},
    {&reg::String, "String", stages::setup_String, stages::bind_String},
    {&reg::Any, "Any", stages::setup_Any, stages::bind_Any},
    {&reg::Undefined, "Undefined", stages::setup_Undefined, nullptr},
    {&reg::Bool, "Bool", stages::setup_Bool, nullptr},
    {&reg::Null, "Null", stages::setup_Null, nullptr},
    {&reg::ImmediateValue, "ImmediateValue", stages::setup_ImmediateValue, nullptr},
    {&reg::Int, "Int", stages::setup_Int, stages::bind_Int},
    {&reg::Float, "Float", stages::setup_Float, stages::bind_Float},
    {&reg::IntRangeIter, "IntRangeIter", stages::setup_IntRangeIter, stages::bind_IntRangeIter},
    {&reg::Range, "Range", stages::setup_Range, stages::bind_Range},
    {&reg::IntRange, "IntRange", stages::setup_IntRange, stages::bind_IntRange},
    {&reg::FloatRange, "FloatRange", stages::setup_FloatRange, stages::bind_FloatRange},
    {&reg::ArrayIter, "ArrayIter", stages::setup_ArrayIter, stages::bind_ArrayIter},
    {&reg::Array, "Array", stages::setup_Array, stages::bind_Array},
    {&reg::MapIter, "MapIter", stages::setup_MapIter, stages::bind_MapIter},
    {&reg::Map, "Map", stages::setup_Map, stages::bind_Map},
    {&reg::Set, "Set", stages::setup_Set, stages::bind_Set},
    {&reg::Fun, "Fun", stages::setup_Fun, nullptr},
    {&reg::Fiber, "Fiber", stages::setup_Fiber, stages::bind_Fiber},
    {&reg::Lambda, "Lambda", stages::setup_Lambda, nullptr},
    {&reg::Arguments, "Arguments", stages::setup_Arguments, stages::bind_Arguments},
    {&reg::ArgumentsIter, "ArgumentsIter", stages::setup_ArgumentsIter, stages::bind_ArgumentsIter},
    {&reg::Code, "Code", stages::setup_Code, stages::bind_Code},
    {&reg::MembersIter, "MembersIter", stages::setup_MembersIter, stages::bind_MembersIter},
    {&reg::MembersIter2, "MembersIter2", stages::setup_MembersIter2, stages::bind_MembersIter2},
    {&reg::InheritedClassesIter, "InheritedClassesIter", stages::setup_InheritedClassesIter,
     stages::bind_InheritedClassesIter},
    {&reg::Class, "Class", stages::setup_Class, stages::bind_Class},
    {&reg::ZipIter, "ZipIter", stages::setup_ZipIter, stages::bind_ZipIter},
    {&reg::Text, "Text", stages::setup_Text, stages::bind_Text},
    {&reg::NativeMethod, "NativeMethod", stages::setup_NativeMethod, nullptr},
    {&reg::NativeFun, "NativeFun", stages::setup_NativeFun, nullptr},
    {&reg::Stream, "Stream", stages::setup_Stream, stages::bind_Stream},
    {&reg::PointerStream, "PointerStream", stages::setup_PointerStream, nullptr},
    {&reg::MemoryStream, "MemoryStream", stages::setup_MemoryStream, stages::bind_MemoryStream},
    {&reg::StringStream, "StringStream", stages::setup_StringStream, stages::bind_StringStream},
    {&reg::FileStream, "FileStream", stages::setup_FileStream, nullptr},
    {&reg::CompressEncoder, "CompressEncoder", stages::setup_CompressEncoder, nullptr},
    {&reg::CompressDecoder, "CompressDecoder", stages::setup_CompressDecoder, nullptr},
    {&reg::StdinStream, "StdinStream", stages::setup_StdinStream, nullptr},
    {&reg::StdoutStream, "StdoutStream", stages::setup_StdoutStream, nullptr},
    {&reg::StderrStream, "StderrStream", stages::setup_StderrStream, nullptr},
    {&reg::HookInfo, "HookInfo", stages::setup_HookInfo, stages::bind_HookInfo},
    {&reg::Debug, "Debug", stages::setup_Debug, stages::bind_Debug},
    {&reg::Iterable, "Iterable", stages::setup_Iterable, stages::bind_Iterable},
    {&reg::Iterator, "Iterator", stages::setup_Iterator, stages::bind_Iterator},
    {&reg::Exception, "Exception", stages::setup_Exception, stages::bind_Exception},
    {&reg::StandardError, "StandardError", stages::setup_StandardError, nullptr},
    {&reg::RuntimeError, "RuntimeError", stages::setup_RuntimeError, nullptr},
    {&reg::IOError, "IOError", stages::setup_IOError, nullptr},
    {&reg::EOSError, "EOSError", stages::setup_EOSError, nullptr},
    {&reg::LogicError, "LogicError", stages::setup_LogicError, nullptr},
    {&reg::CastError, "CastError", stages::setup_CastError, nullptr},
    {&reg::ArgumentError, "ArgumentError", stages::setup_ArgumentError, nullptr},
    {&reg::YieldError, "YieldError", stages::setup_YieldError, nullptr},
    {&reg::InstanceVariableError, "InstanceVariableError", stages::setup_InstanceVariableError,
     nullptr},
    {&reg::UnsupportedError, "UnsupportedError", stages::setup_UnsupportedError, nullptr},
    {&reg::RedefinedError, "RedefinedError", stages::setup_RedefinedError, nullptr},
    {&reg::AccessibilityError, "AccessibilityError", stages::setup_AccessibilityError, nullptr},
    {&reg::AssertionFailed, "AssertionFailed", stages::setup_AssertionFailed, nullptr},
    {&reg::CompileError, "CompileError", stages::setup_CompileError, nullptr},
    {&reg::Filesystem, "Filesystem", stages::setup_Filesystem, stages::bind_Filesystem},
    {&reg::Entries, "Entries", stages::setup_Entries, stages::bind_Entries},
    {&reg::Math, "Math", stages::setup_Math, stages::bind_Math},
    {&reg::TreeNode, "TreeNode", stages::setup_TreeNode, stages::bind_TreeNode},
    {&reg::Kpeg, "Kpeg", stages::setup_Kpeg, stages::bind_Kpeg},
    {&reg::KpegOperator, "KpegOperator", stages::setup_KpegOperator, nullptr},
    {&reg::Element, "Element", stages::setup_Element, stages::bind_Element},
    {&reg::Executor, "Executor", stages::setup_Executor, stages::bind_Executor},
    {&reg::StreamExecutor, "StreamExecutor", stages::setup_StreamExecutor, nullptr},
    {&reg::IteratorExecutor, "IteratorExecutor", stages::setup_IteratorExecutor, nullptr},
    {&reg::AutoLoader, "AutoLoader", stages::setup_AutoLoader, stages::bind_AutoLoader},
    {&reg::Builtin, "Builtin", stages::setup_Builtin, stages::bind_Builtin},
    {&reg::Frame, "Frame", nullptr, stages::bind_Frame},
};

// The prelude stages: Any's is registered right after its other stages, the
// other fourteen after every other initialiser, in this order.
struct PreludeEntry {
  // Pairs a registration with its prelude stage. It is kept apart from StageEntry because these
  // rows only add to records the stage table has already filled and do not touch the list.
  ClassRegistration* registration;
  StageFn prelude;
};
const PreludeEntry k_prelude_table[] = {
    {&reg::Bool, stages::prelude_Bool},
    {&reg::Null, stages::prelude_Null},
    {&reg::String, stages::prelude_String},
    {&reg::Int, stages::prelude_Int},
    {&reg::Float, stages::prelude_Float},
    {&reg::Class, stages::prelude_Class},
    {&reg::Stream, stages::prelude_Stream},
    {&reg::Debug, stages::prelude_Debug},
    {&reg::Iterator, stages::prelude_Iterator},
    {&reg::CompileError, stages::prelude_CompileError},
    {&reg::Builtin, stages::prelude_Builtin},
    {&reg::KpegOperator, stages::prelude_KpegOperator},
    {&reg::Element, stages::prelude_Element},
    {&reg::Kpeg, stages::prelude_Kpeg},
};

// Every registration gets its dense class-map key, named or not.
ClassRegistration* const k_all_registrations[] = {
#define KELO_LIST_REGISTRATION(name) &reg::name,
    KELO_REGISTRATIONS(KELO_LIST_REGISTRATION)
#undef KELO_LIST_REGISTRATION
};

// Set on the first registration and never cleared. Without it a second run would push the same
// records onto the list again and link it into a cycle.
bool g_registered = false;

}  // namespace

void register_builtin_classes() {
  if (g_registered) return;
  g_registered = true;
  // Keys run from 1 in the order of KELO_REGISTRATIONS: the first registration gets 1, the second
  // 2. They follow that list and not the stage table, so unnamed registrations get a key as well.
  uint32_t key = 1;
  for (ClassRegistration* r : k_all_registrations) r->key = key++;
  for (const StageEntry& e : k_stage_table) {
    ClassRegistration* r = e.registration;
    // Each push puts the new record in front: after ChRangeIter and then ChRange, the head is
    // ChRange and its next is ChRangeIter. Reordering the table therefore reverses into the order
    // in which the list is walked.
    if (e.setup) {
      r->flags |= REG_SETUP | REG_NAME;
      r->setup = e.setup;
      r->name = e.name;
      r->next = g_registration_head;
      g_registration_head = r;
    }
    // The flag and name are set here too, because an entry such as Frame has no setup and would
    // otherwise stay unnamed. Where setup has already run, the same name is written again to no
    // effect.
    if (e.bind_methods) {
      r->flags |= REG_BIND | REG_NAME;
      r->bind_methods = e.bind_methods;
      r->name = e.name;
    }
    // The check is by address, so it fires once, when the loop reaches Any. Any is left out of
    // k_prelude_table for this reason.
    if (r == &reg::Any) {
      r->flags |= REG_PRELUDE;
      r->prelude = stages::prelude_Any;
    }
  }
  for (const PreludeEntry& e : k_prelude_table) {
    // The bit is added with an or, which keeps the setup, bind and name bits from the earlier
    // loop.
    e.registration->flags |= REG_PRELUDE;
    e.registration->prelude = e.prelude;
  }
}

// Last singleton key handed out. It is raised before use, so the first singleton gets
// SINGLETON_KEY_BASE + 1 and the base value itself is not assigned.
static uint32_t g_next_singleton_key = SINGLETON_KEY_BASE;

// Looks up by raw key, for callers such as class_of that have a key taken from a value and no
// registration. It never builds a class, so a key without an entry is not filled in here.
RefCountingBase* engine_class_map_get(uint32_t key) {
  return engine().collector.class_map().get(key);
}

// Finds the class of a registration, building and recording it on first use. The first call for a
// key constructs the class; later calls find it in the map and leave the generation alone. The
// pointer comes back without a count added, so a caller that stores it must retain it, as
// init_base does.
Class* builtin_class(ClassRegistration* registration) {
  IdObjectMap& map = engine().collector.class_map();
  // The map is asked before the bootstrapping flag, so classes recorded early through
  // set_builtin_class are still answered during that phase.
  if (RefCountingBase* found = map.get(registration->key)) return static_cast<Class*>(found);
  if (g_bootstrapping) return nullptr;
  Class* cls = construct_native_class(registration);
  map.set(registration->key, cls);
  // The generation moves whenever a class is recorded here or by set_builtin_class, so a result
  // remembered under an older number can be told apart from a current one.
  ++g_member_generation;
  return cls;
}

// Records a given object under the registration's key, so that builtin_class finds it and does not
// construct its own. It has to run before the first such request if no other class is to be handed
// out for that key.
void set_builtin_class(ClassRegistration* registration, RefCountingBase* object) {
  engine().collector.class_map().set(registration->key, object);
  ++g_member_generation;
}

// Answers the one object of a record, creating it on first use. The key is stored in the record
// and stays the same between calls, while the object is looked up in the engine's map each time;
// if the map has no entry under that key, create runs again.
RefCountingBase* singleton(SingletonRecord* record) {
  if (record->key == 0) record->key = ++g_next_singleton_key;
  IdObjectMap& map = engine().collector.class_map();
  if (RefCountingBase* found = map.get(record->key)) return found;
  // The local value keeps its reference while the map stores the object. It is dropped on return
  // and the raw pointer carries no count, so a caller that keeps the object must retain it.
  Any made = record->create();
  map.set(record->key, made.object);
  return made.object;
}

// Maps a value tag to a registration by position, so the rows must stay in the numeric order of
// the tags. Several tags may share a class: tags 2 and 3 both lead to Bool, and 11, 12, 13 and 17
// to String. Tag 16, the Base layout, leads to Any, because the tag alone does not tell which
// class an object holds.
ClassRegistration* tag_registration(uint32_t tag) {
  static ClassRegistration* const table[TAG_COUNT] = {
      &reg::Null,         &reg::Undefined,
      &reg::Bool,         &reg::Bool,
      &reg::Int,          &reg::Float,
      &reg::ImmediateValue, &reg::Any,
      &reg::NativeMethodImmediate, &reg::InstanceVariableGetter,
      &reg::InstanceVariableSetter, &reg::String,
      &reg::String,       &reg::String,
      &reg::Any,          &reg::Any,
      &reg::Any,          &reg::String,
      &reg::Array,        &reg::Values,
      &reg::TreeNode,     &reg::NativeMethod,
      &reg::NativeFun,    &reg::Method,
      &reg::Fun,          &reg::Lambda,
      &reg::Fiber,
  };
  // The bound is tested before the table is read; a tag of TAG_COUNT or more falls back to Any, so
  // the answer is a registration for every number.
  return tag < TAG_COUNT ? table[tag] : &reg::Any;
}

}  // namespace kelo

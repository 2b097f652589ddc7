// Engine start-up and teardown.  Start-up builds the first classes by hand
// (the class of classes cannot be made by the ordinary machinery before it
// exists), lets every registered class set itself up and makes the engine's
// named objects; teardown runs the same road backwards and frees everything.
#include "kelo/object/engine.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "kelo/lib/platform.h"
#include "kelo/object/array.h"
#include "kelo/object/class.h"
#include "kelo/object/intern.h"
#include "kelo/object/map.h"
#include "kelo/object/named.h"
#include "kelo/object/registration.h"
#include "kelo/vm/debug_state.h"
#include "kelo/vm/machine.h"

namespace kelo {

EngineState* g_engine = nullptr;

StartupConfig::StartupConfig()
    : allocator(default_allocator_lib()),
      ch_code(default_ch_code_lib()),
      thread(default_thread_lib()),
      std_stream(default_std_stream_lib()),
      filesystem(default_filesystem_lib()) {}

// ---- the engine lock ------------------------------------------------------

static void mutex_destroy(RefCountingBase* object) {
  Mutex* m = static_cast<Mutex*>(object);
  if (m->lib) m->lib->delete_mutex(m->handle);
  m->lib = nullptr;
  m->handle = nullptr;
}

static void mutex_visit(RefCountingBase* object, int32_t delta) {
  static_cast<Mutex*>(object)->visit_base(delta);
}

const ClassOps Mutex::ops =
    plain_kind_ops<Mutex>(&reg::Any, 0, mutex_destroy, mutex_visit);

Mutex::Mutex(ThreadLib* thread_lib) : handle(thread_lib->new_mutex()), lib(thread_lib) {
  init_base(&ops);
}

void EngineLock::initialize(ThreadLib* thread_lib) {
  users = 1;
  held = 0;
  lib = thread_lib;
  mutex = new_object<Mutex>(thread_lib);
  held = 1;
  g_current_vm = take_vm_from_pool();
  lib->lock_mutex(static_cast<Mutex*>(mutex.object)->handle);
}

void EngineLock::finalize() {
  while (users != 1) lib->yield();
  release_current_vm();
  if (held) lib->unlock_mutex(static_cast<Mutex*>(mutex.object)->handle);
  held = 0;
  lib = nullptr;
  mutex.clear();
}

// ---- start-up -------------------------------------------------------------

EngineState::EngineState()
    : allocator(default_allocator_lib()),
      ch_code(default_ch_code_lib()),
      thread(default_thread_lib()),
      std_stream(default_std_stream_lib()),
      filesystem(default_filesystem_lib()),
      intern(nullptr) {}

void EngineState::init(const StartupConfig& config) {
  allocator = config.allocator;
  ch_code = config.ch_code;
  thread = config.thread;
  std_stream = config.std_stream;
  filesystem = config.filesystem;
  memory.allocator = allocator;
  memory.gc_stress = 0;
  memory.memory_error = 0;
  memory.bytes_in_use = sizeof(EngineState);
  g_memory = &memory;

  intern = new (engine_malloc(sizeof(InternTable))) InternTable();
  bootstrap_classes();

  lib = builtin_class(&reg::Lib)->value();
  global = builtin_class(&reg::Global)->value();
  builtin = builtin_class(&reg::Builtin)->value();
  Class* builtin_cls = static_cast<Class*>(builtin.object);
  builtin_cls->define_member(string_from_id(ID_GLOBAL), global);
  builtin_cls->define_member(string_from_id(ID_LIB), lib);

  vm_pool = new_array();
  engine_make_text_map();
  engine_mix_kpeg_operator();
  lock.initialize(thread);
  engine_make_std_streams();

  collector.enable();
  invalidate_member_caches();
  collector.collect();
}

void EngineState::bootstrap_classes() {
  collector.init();
  register_builtin_classes();

  // The four core classes, built by hand: while bootstrapping, a class made
  // before Class exists gets no class, so Class's own class is filled in
  // afterwards; every one of them is a class of Class.
  ClassRegistration* const core[] = {&reg::Class, &reg::Any, &reg::Array, &reg::String};
  g_bootstrapping = true;
  for (ClassRegistration* r : core) {
    Class* cls = new (engine_malloc(sizeof(Class))) Class();
    cls->flags |= CLASS_NATIVE;
    cls->registration = r;
    collector.class_map().set(r->key, cls);
  }
  g_bootstrapping = false;
  Class* class_class = builtin_class(&reg::Class);
  assign_ptr(class_class->klass, class_class);
  for (ClassRegistration* r : core) register_with_collector(builtin_class(r));

  make_lib_object();
  make_global_object();

  // The setup walk, from the list head (Builtin) to its end (ChRangeIter).
  for (ClassRegistration* r = registration_list(); r; r = r->next) {
    Class* cls = builtin_class(r);
    if (cls->has(CLASS_SETUP_DONE)) continue;
    cls->flags |= CLASS_SETUP_DONE;
    if (r->flags & REG_SETUP) {
      r->setup(cls);
      cls->default_accessibility = 0;
    }
  }
}

void initialize_engine(const StartupConfig& config) {
  void* block = config.allocator->malloc(sizeof(EngineState));
  if (!block) {
    // Without its state block the engine cannot run at all.
    std::fputs("kelo: cannot allocate the engine state\n", stderr);
    std::_Exit(70);
  }
  g_engine = new (block) EngineState();
  g_engine->init(config);
}

// ---- teardown -------------------------------------------------------------

void EngineState::teardown() {
  while (lock.users != 1) thread->yield();
  engine_halt_fibers();
  invalidate_member_caches();
  collector.collect();
  // No debug hook outlives the engine.
  debug_state().reset();

  builtin.clear();
  lib.clear();
  global.clear();
  vm_pool.clear();
  std_in.clear();
  std_out.clear();
  std_err.clear();
  text_map.clear();

  intern->~InternTable();
  engine_free(intern, sizeof(InternTable));
  intern = nullptr;

  lock.finalize();
  collector.final_pass();
  memory.pool.release_pages();
  memory.pool.release_chunks();
}

void uninitialize_engine() {
  if (!g_engine) return;
  AllocatorLib* allocator = g_engine->allocator;
  g_engine->teardown();
  g_engine->~EngineState();
  allocator->free(g_engine, sizeof(EngineState));
  g_engine = nullptr;
  g_memory = nullptr;
}

// ---- steps of start-up and teardown ---------------------------------------

void engine_make_text_map() { engine().text_map = Map::new_map(); }
// The grammar engine mixes its operators into Element, ChRange, String and
// Fun once it exists.
void engine_mix_kpeg_operator() {}
// engine_make_std_streams lives with the standard streams (std_stream.cpp).
// Live fibers are halted at teardown once fibers exist.
void engine_halt_fibers() {}

}  // namespace kelo

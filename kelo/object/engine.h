// The engine's single global state, its start-up from a StartupConfig and
// its teardown.
#pragma once

#include <cstdint>

#include "kelo/lib/platform.h"
#include "kelo/object/collector.h"
#include "kelo/object/lookup.h"
#include "kelo/object/memory.h"
#include "kelo/object/object.h"

namespace kelo {

class InternTable;

struct StartupConfig {
  AllocatorLib* allocator;
  ChCodeLib* ch_code;
  ThreadLib* thread;
  StdStreamLib* std_stream;
  FilesystemLib* filesystem;
  // Filled with the static default libraries.
  StartupConfig();
};

// A mutex made through the ThreadLib; deleting the object deletes it.
struct Mutex : Base {
  Handle handle;
  ThreadLib* lib;
  static const ClassOps ops;
  Mutex(ThreadLib* thread_lib);
};

// The record of the threads using the engine and its one mutex, held by the
// starting thread from start-up to teardown.
struct EngineLock {
  uint32_t users = 0;
  Any mutex;
  uint8_t held = 0;
  ThreadLib* lib = nullptr;

  void initialize(ThreadLib* thread_lib);
  void finalize();
};

struct EngineState {
  AllocatorLib* allocator;
  ChCodeLib* ch_code;
  ThreadLib* thread;
  StdStreamLib* std_stream;
  FilesystemLib* filesystem;
  CycleCollector collector;
  InternTable* intern;
  EngineLock lock;
  MemberCache member_cache;
  SecondaryMemberCache secondary_cache;
  InheritanceCache inheritance_cache;
  Any builtin;
  Any global;
  Any lib;
  Any vm_pool;
  Any text_map;
  Any std_in;
  Any std_out;
  Any std_err;
  EngineMemory memory;

  EngineState();
  void init(const StartupConfig& config);
  void bootstrap_classes();
  void teardown();
};

extern EngineState* g_engine;
inline EngineState& engine() { return *g_engine; }

void initialize_engine(const StartupConfig& config);
void uninitialize_engine();

// Steps of start-up and teardown: the text map, the kpeg operator mix-in,
// the standard streams (std_stream.cpp), halting live fibers at teardown.
// The mix-in and the halting are empty until the grammar classes and the
// fibers are built.
void engine_make_text_map();
void engine_mix_kpeg_operator();
void engine_make_std_streams();
void engine_halt_fibers();

}  // namespace kelo

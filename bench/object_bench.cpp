// Hot paths of the object model: value copies, pooled allocation, cached
// member lookup and full collections.  Run: build/bench/kelo_object_bench
#include <benchmark/benchmark.h>

#include "kelo/object/array.h"
#include "kelo/object/class.h"
#include "kelo/object/collector.h"
#include "kelo/object/engine.h"
#include "kelo/object/instance.h"
#include "kelo/object/intern.h"
#include "kelo/object/lookup.h"
#include "kelo/object/registration.h"

namespace kelo {
namespace {

// Each benchmark declares its Engine before its values, so that C++'s reverse order of destruction
// releases those values while the engine is still running.
struct Engine {
  Engine() {
    StartupConfig config;
    initialize_engine(config);
  }
  ~Engine() { uninitialize_engine(); }
};

void BM_CopyReleaseCounted(benchmark::State& state) {
  Engine e;
  Any a = new_array();
  for (auto _ : state) {
    // The copy dies at the end of the iteration, while a still holds the array, so copies are made
    // and released without the array being freed.
    Any b = a;
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_CopyReleaseCounted);

void BM_PoolAllocFree(benchmark::State& state) {
  Engine e;
  for (auto _ : state) {
    void* p = engine_malloc(48);
    benchmark::DoNotOptimize(p);
    // The size is handed back with the block and must equal the 48 asked for above.
    engine_free(p, 48);
  }
}
BENCHMARK(BM_PoolAllocFree);

void BM_CachedMemberLookup(benchmark::State& state) {
  Engine e;
  Any cls = new_script_class();
  Any name = KELO_NAME("member_name");
  static_cast<Class*>(cls.object)->define_member(name, make_int(1));
  for (auto _ : state) {
    Any m = member_by_name(cls, name);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_CachedMemberLookup);

// A full collection over n live arrays, each holding the next.
void BM_FullCollectLiveChain(benchmark::State& state) {
  Engine e;
  Any head = new_array();
  Any cur = head;
  for (int64_t i = 0; i < state.range(0); ++i) {
    Any next = new_array();
    // Linked before cur moves on, so the chain from head has no gap.
    array_push(static_cast<Array*>(cur.object), next);
    cur = next;
  }
  // Head stays in scope, so each collection walks the same live chain and has nothing of it to
  // free.
  for (auto _ : state) collector().collect();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FullCollectLiveChain)->Arg(1000)->Arg(100000);

// Making and collecting a garbage ring of n arrays.
void BM_CollectGarbageRing(benchmark::State& state) {
  Engine e;
  for (auto _ : state) {
    {
      Any first = new_array();
      Any cur = first;
      // Starts at 1 because first is already one of the n arrays: for 1000, the loop makes 999
      // more.
      for (int64_t i = 1; i < state.range(0); ++i) {
        Any next = new_array();
        array_push(static_cast<Array*>(cur.object), next);
        cur = next;
      }
      // Closes the chain into a ring. Once first and cur go out of scope at the brace below, the
      // arrays are held by nothing but each other, which is what leaves work for the collector.
      array_push(static_cast<Array*>(cur.object), first);
    }
    collector().collect();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CollectGarbageRing)->Arg(1000)->Arg(100000);

}  // namespace
}  // namespace kelo

BENCHMARK_MAIN();

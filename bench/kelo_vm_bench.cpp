// The interpreter loop's hot paths over assembled bytecode: a counting
// loop (Int arithmetic and a fused compare-and-branch), a call-heavy loop
// (script-to-script calls) and a send-heavy loop (sends to a script method
// through the member cache).  Run: build/bench/kelo_vm_bench
#include <benchmark/benchmark.h>

#include "kelo/object/class.h"
#include "kelo/object/engine.h"
#include "kelo/object/instance.h"
#include "kelo/object/intern.h"
#include "kelo/vm/call.h"
#include "kelo/vm/code.h"
#include "kelo/vm/function.h"
#include "tests/vm/assembler.h"

namespace kelo {
namespace {

using test::Assembler;

struct Engine {
  Engine() {
    StartupConfig config;
    initialize_engine(config);
  }
  ~Engine() { uninitialize_engine(); }
};

constexpr int32_t kIterations = 1000000;

// r0 = 0; r1 = limit; loop: r0 = r0 + 1; if r0 < r1 goto loop; return r0.
Any counting_loop() {
  Assembler a;
  auto loop = a.label();
  auto done = a.label();
  a.fun(0, 0);
  a.op(Op::LoadSmallInt, 0, 0);
  a.op(Op::LoadConst, 1, a.value(make_int(kIterations)));
  a.op(Op::LoadSmallInt, 2, 1);
  a.bind(loop);
  a.op(Op::Add, 0, 0, 2, 4, 0);
  a.op(Op::BranchLt, 0, 1, 4);
  a.op(Op::Branch, 3, loop, done);
  a.bind(done);
  a.op(Op::Return, 0, 1);
  Any code = a.finish();
  as_code(code)->prepare();
  return code;
}

// f(x) = x + 1, called kIterations times from a loop.
Any call_loop() {
  Assembler a;
  auto loop = a.label();
  auto done = a.label();
  auto body = a.label();
  a.fun(0, 0);
  uint16_t names = static_cast<uint16_t>(a.names({"x"}));
  uint32_t f = a.fun(body, 1, SCOPE_KIND_METHOD, names, 1, 1, 1, 1);
  a.function_literal(5, f);
  a.op(Op::LoadSmallInt, 0, 0);
  a.op(Op::LoadConst, 1, a.value(make_int(kIterations)));
  a.bind(loop);
  a.op(Op::Move, 7, 0);
  a.op(Op::Call, 0, 1, 5, 7, 1);
  a.op(Op::BranchLt, 0, 1, 4);
  a.op(Op::Branch, 3, loop, done);
  a.bind(done);
  a.op(Op::Return, 0, 1);
  a.bind(body);
  a.op(Op::LoadSmallInt, 0, 1);
  a.op(Op::Add, 0, -1, 0, 1, 0);
  a.op(Op::Return, 0, 1);
  Any code = a.finish();
  as_code(code)->prepare();
  return code;
}

// obj.step(x) = x + 1 on an instance of a class whose member is a method
// object of the same code, sent kIterations times.
Any send_loop(Any* cls_out) {
  Assembler a;
  auto loop = a.label();
  auto done = a.label();
  auto body = a.label();
  a.fun(0, 0);
  uint16_t names = static_cast<uint16_t>(a.names({"x"}));
  uint32_t f = a.fun(body, 1, SCOPE_KIND_METHOD, names, 1, 1, 1, 1);
  Any cls = new_script_class();
  Any target = new_instance(static_cast<Class*>(cls.object));
  a.op(Op::LoadConst, 5, a.value(target));
  a.op(Op::LoadSmallInt, 0, 0);
  a.op(Op::LoadConst, 1, a.value(make_int(kIterations)));
  a.bind(loop);
  a.op(Op::Move, 7, 0);
  a.op(Op::Send, 0, 1, 5, a.ident("step"), 0, 7, 1);
  a.op(Op::BranchLt, 0, 1, 4);
  a.op(Op::Branch, 3, loop, done);
  a.bind(done);
  a.op(Op::Return, 0, 1);
  a.bind(body);
  a.op(Op::LoadSmallInt, 0, 1);
  a.op(Op::Add, 0, -1, 0, 1, 0);
  a.op(Op::Return, 0, 1);
  Any code = a.finish();
  Code* c = as_code(code);
  c->prepare();
  static_cast<Class*>(cls.object)->define_member(intern_cstr("step"), make_method(nullptr, c, f));
  *cls_out = cls;
  return code;
}

void run_loop(benchmark::State& state, Any code) {
  for (auto _ : state) {
    Any r = call0(code);
    if (r.tag() != TAG_INT || r.i != kIterations) state.SkipWithError("wrong result");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kIterations);
}

void BM_CountingLoop(benchmark::State& state) {
  Engine e;
  run_loop(state, counting_loop());
}
BENCHMARK(BM_CountingLoop)->Unit(benchmark::kMillisecond);

void BM_CallLoop(benchmark::State& state) {
  Engine e;
  run_loop(state, call_loop());
}
BENCHMARK(BM_CallLoop)->Unit(benchmark::kMillisecond);

void BM_SendLoop(benchmark::State& state) {
  Engine e;
  Any cls;
  run_loop(state, send_loop(&cls));
}
BENCHMARK(BM_SendLoop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelo

BENCHMARK_MAIN();

// Parsing speed: a generated source of about 100,000 lines with functions,
// classes, loops, block calls and expressions, parsed whole each iteration.
// Run (Release): build/bench/kelo_parser_bench; the counter lines/s is the
// number of source lines parsed per second.
#include <benchmark/benchmark.h>

#include <string>

#include "kelo/compiler/parser.h"
#include "kelo/object/engine.h"

#include "kelo/compiler/parser_source.h"
#include "kelo/lib/stream.h"
#include "kelo/object/intern.h"
#include "kelo/object/string.h"

namespace kelo {
namespace {

// One unit is 20 lines.
void append_unit(std::string& out, int i) {
  // The index makes each unit's function and class names distinct, such as work7 and Thing7, and
  // the unit's while loop calls its own function. The function takes 9 lines, the class 7 and the
  // loose statements 4; a change here must keep that sum or the factor of 20 in the benchmark goes
  // wrong.
  std::string n = std::to_string(i);
  out += "fun work" + n + "(a, b: 1, ...rest) {\n";
  out += "  x: a + b * 2 - (a << 1) % 3;\n";
  out += "  if (x > 10 && b != 0) { return x; } else { y = [1, 2, a]; }\n";
  out += "  for (i: 0; i < 10; i++) { s ~= \"text\" ~ i.to_s; }\n";
  out += "  table.each{ |k, v| print(k, v); }\n";
  out += "  m: [a: 1, b: 2];\n";
  out += "  p, q = q, p;\n";
  out += "  return |z| z * x + m[z];\n";
  out += "}\n";
  out += "class Thing" + n + "(Base) {\n";
  out += "  _value: 0;\n";
  out += "  + get(n) { return _value + n; }\n";
  out += "  method set(v) { _value = v; }\n";
  out += "  - hidden: 1;\n";
  out += "  op_add#Int(other) _value + other;\n";
  out += "}\n";
  out += "while (count < 100) { count += work" + n + "(count, b: 2) ? 1 : 2; }\n";
  out += "try { risky(); } catch(e) { log(e); } finally { done = true; }\n";
  out += "switch (k) { case (1, 2) a++; default b--; }\n";
  out += "result = f(g(h(1), 2), 3).chain.?maybe::member;\n";
}

void BM_ParseGeneratedSource(benchmark::State& state) {
  StartupConfig config;
  initialize_engine(config);
  std::string text;
  const int units = 5000;
  for (int i = 0; i < units; ++i) append_unit(text, i);
  const int64_t lines = int64_t{units} * 20;
  {
    // The inner block destroys the source string before uninitialize_engine runs below.
    Any source_text = make_string(text.data(), static_cast<uint32_t>(text.size()));
    for (auto _ : state) {
      // Stream, executor and parser are made anew in each iteration, so every parse begins at the
      // start of the text; their set-up is part of the measured time.
      Any stream = new_string_stream(source_text);
      Any executor = source::new_source_executor(stream, KELO_NAME("bench"));
      Parser parser;
      parser.parse(executor);
      // Stops the benchmark with a message instead of reporting a speed for text the parser
      // rejected.
      if (source::error_count(executor) != 0) state.SkipWithError("the generated source has errors");
      benchmark::DoNotOptimize(source::tree_size(source::executor_of(executor)));
    }
  }
  // The library multiplies this value by the iterations and divides by the time: 10 iterations in
  // 2 seconds give 100000 * 10 / 2 = 500000 lines/s.
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
  uninitialize_engine();
}
BENCHMARK(BM_ParseGeneratedSource)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelo
BENCHMARK_MAIN();

#!/bin/bash
# Times each Kelo benchmark program (bench/kelo/*.kelo, run by kelo-run)
# against the same program in Lua 5.4 (bench/lua/*.lua) and prints a table
# with the ratio and whether the two printed the same results.  The Kelo
# n-body program computes in 32-bit Float, so its results are compared with
# bench/c/nbody_single.c, the same computation in single precision.
#
# Usage: bench/run.sh [benchmark ...]        (default: all of them)
# Environment: KELO_BENCH_BUILD  the Release build directory
#                                (default: <repo>/build-release)
#              LUA               the Lua interpreter (default: lua5.4)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELO_BENCH_BUILD:-$root/build-release}
lua=${LUA:-lua5.4}
all="fib intloop methods closures array strmap binarytrees nbody compile"
benches=${*:-$all}

# The generated source of the compile benchmark: the parser benchmark's
# unit of 20 lines (functions, classes, loops, block calls, try, switch,
# sends), repeated; a header defines the names the units use so that the
# whole source compiles.  2000 units (40,000 lines) stay within the
# bytecode's 16-bit tables.
compile_units=2000
gen_kelo_source() {
  awk -v units="$1" 'BEGIN {
    print "table: null; count: 0; risky: null; log: null; done: false; k: 0; a: 0; b: 0;";
    print "f: null; g: null; h: null; result: null; Base: null; s: \"\"; y: null; p: 0; q: 0;";
    for (i = 0; i < units; i++) {
      printf "fun work%d(a, b: 1, ...rest) {\n", i;
      print "  x: a + b * 2 - (a << 1) % 3;";
      print "  if (x > 10 && b != 0) { return x; } else { y = [1, 2, a]; }";
      print "  for (i: 0; i < 10; i++) { s ~= \"text\" ~ i.to_s; }";
      print "  table.each{ |k, v| print(k, v); }";
      print "  m: [a: 1, b: 2];";
      print "  p, q = q, p;";
      print "  return |z| z * x + m[z];";
      print "}";
      printf "class Thing%d(Base) {\n", i;
      print "  _value: 0;";
      print "  + get(n) { return _value + n; }";
      print "  method set(v) { _value = v; }";
      print "  - hidden: 1;";
      print "  op_add#Int(other) _value + other;";
      print "}";
      printf "while (count < 100) { count += work%d(count, b: 2) ? 1 : 2; }\n", i;
      print "try { risky(); } catch(e) { log(e); } finally { done = true; }";
      print "switch (k) { case (1, 2) a++; default b--; }";
      print "result = f(g(h(1), 2), 3).chain.?maybe::member;";
    }
  }'
}
# The same unit written in Lua, line for line.
gen_lua_source() {
  awk -v units="$1" 'BEGIN {
    print "local table_, count, risky, log, done, k, a, b = {}, 0, nil, nil, false, 0, 0, 0";
    print "local f, g, h, result, Base, s, y, p, q = nil, nil, nil, nil, {}, \"\", nil, 0, 0";
    for (i = 0; i < units; i++) {
      printf "function work%d(a, b, ...)\n", i;
      print "  b = b or 1; local x = a + b * 2 - (a << 1) % 3";
      print "  if x > 10 and b ~= 0 then return x else y = {1, 2, a} end";
      print "  for i = 0, 9 do s = s .. \"text\" .. tostring(i) end";
      print "  for k, v in pairs(table_) do print(k, v) end";
      print "  local m = {[a] = 1, [b] = 2}";
      print "  p, q = q, p";
      print "  return function(z) return z * x + m[z] end";
      print "end";
      printf "Thing%d = setmetatable({}, {__index = Base})\n", i;
      printf "Thing%d.value = 0\n", i;
      printf "function Thing%d:get(n) return self.value + n end\n", i;
      printf "function Thing%d:set(v) self.value = v end\n", i;
      printf "Thing%d.hidden = 1\n", i;
      printf "function Thing%d:__add(other) return self.value + other end\n", i;
      print "do end";
      printf "while count < 100 do count = count + (work%d(count, 2) and 1 or 2) end\n", i;
      print "do local ok, e = pcall(function() risky() end); if not ok then log(e) end; done = true end";
      print "if k == 1 or k == 2 then a = a + 1 else b = b - 1 end";
      print "result = f(g(h(1), 2), 3).chain.maybe.member";
    }
  }'
}

# ---- the Release build of kelo-run ------------------------------------------
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
fi
ninja -C "$build" kelo-run >/dev/null || { echo "building kelo-run failed" >&2; exit 1; }
kelo_run=$build/kelo-run
command -v "$lua" >/dev/null || { echo "$lua not found" >&2; exit 1; }

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
gen_kelo_source $compile_units >"$work/compile_source.kelo"
gen_lua_source $compile_units >"$work/compile_source.lua"
cc -O2 -o "$work/nbody_single" "$root/bench/c/nbody_single.c" -lm ||
  { echo "building nbody_single failed" >&2; exit 1; }

# Runs a command in the work directory; sets elapsed (seconds) and output
# (standard output; standard error goes to the file errors).
run_timed() {
  local start end
  start=$(date +%s%N)
  output=$(cd "$work" && "$@" 2>"$work/errors")
  status=$?
  end=$(date +%s%N)
  elapsed=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) / 1e9 }')
}

printf '%-12s %10s %10s %8s  %s\n' benchmark "kelo (s)" "lua (s)" ratio results
failed=0
for b in $benches; do
  if [ ! -f "$root/bench/kelo/$b.kelo" ] || [ ! -f "$root/bench/lua/$b.lua" ]; then
    echo "no such benchmark: $b" >&2; failed=1; continue
  fi
  run_timed "$kelo_run" "$root/bench/kelo/$b.kelo"
  kelo_time=$elapsed kelo_out=$output kelo_status=$status
  [ $kelo_status -eq 0 ] || { echo "$b: kelo-run failed:" >&2; cat "$work/errors" >&2; }
  run_timed "$lua" "$root/bench/lua/$b.lua"
  lua_time=$elapsed lua_out=$output
  if [ "$b" = nbody ]; then
    reference=$(cd "$work" && ./nbody_single)
    compared="with C single precision"
  else
    reference=$lua_out
    compared="with Lua"
  fi
  if [ $kelo_status -eq 0 ] && [ "$kelo_out" = "$reference" ]; then
    verdict="agree $compared"
  else
    verdict="DIFFER $compared"
    failed=1
    { echo "--- $b: kelo printed"; echo "$kelo_out"; echo "--- expected"; echo "$reference"; } >&2
  fi
  ratio=$(awk -v k="$kelo_time" -v l="$lua_time" 'BEGIN { if (l > 0) printf "%.2f", k / l; else print "-" }')
  printf '%-12s %10s %10s %8s  %s\n' "$b" "$kelo_time" "$lua_time" "$ratio" "$verdict"
done
exit $failed

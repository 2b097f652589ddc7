-- Compile speed: the generated source (compile_source.lua, written by
-- bench/run.sh into the directory the benchmark runs in) compiled by
-- loadfile without running it.
local chunk = loadfile("compile_source.lua")
print(chunk and "compiled" or "failed")

-- Closure creation and calls: a million closures, each over its own
-- captured value, each called twice.
local function make_adder(k) return function(x) return x + k end end
local total = 0
for i = 0, 1000000 - 1 do
  local add = make_adder(i % 100)
  total = total + add(1) + add(2)
end
print(total)

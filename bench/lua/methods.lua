-- A million method calls spread over ten instances of a class.
local Counter = {}
Counter.__index = Counter
function Counter.new() return setmetatable({n = 0}, Counter) end
function Counter:add(k) self.n = self.n + k return self.n end
function Counter:get() return self.n end
local counters = {}
for i = 0, 9 do counters[i] = Counter.new() end
for i = 0, 1000000 - 1 do counters[i % 10]:add(i % 7) end
local total = 0
for i = 0, 9 do total = total + counters[i]:get() end
print(total)

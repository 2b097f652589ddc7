-- An array filled with 3 million elements, then summed.
local a = {}
for i = 0, 3000000 - 1 do a[#a + 1] = i % 1000 end
local s = 0
local n = #a
for i = 1, n do s = s + a[i] end
print(s)

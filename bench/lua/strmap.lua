-- String keys built and counted in a map: a million keys over 5000
-- distinct texts.
local m = {}
local size = 0
for i = 0, 1000000 - 1 do
  local k = "key" .. tostring(i % 5000)
  local v = m[k]
  if v == nil then m[k] = 1 size = size + 1 else m[k] = v + 1 end
end
print(size)
print(m["key42"])

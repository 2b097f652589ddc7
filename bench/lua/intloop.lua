-- An integer loop: the sum of i * i % 7 over 30 million i, with the
-- product wrapped to 32 bits and the remainder truncated toward zero as
-- Kelo's 32-bit Int computes them, so that the sums agree.
local s = 0
for i = 0, 30000000 - 1 do
  local p = ((i * i + 0x80000000) & 0xffffffff) - 0x80000000
  local r = p % 7
  if p < 0 and r ~= 0 then r = r - 7 end
  s = s + r
end
print(s)

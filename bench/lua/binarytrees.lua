-- Binary trees of depth 14: allocation of many small objects.
local Node = {}
Node.__index = Node
local function new_node(l, r) return setmetatable({left = l, right = r}, Node) end
function Node:check()
  if self.left == nil then return 1 end
  return 1 + self.left:check() + self.right:check()
end
local function make(d)
  if d == 0 then return new_node(nil, nil) end
  return new_node(make(d - 1), make(d - 1))
end
local max_depth, min_depth = 14, 4
local stretch = max_depth + 1
print("stretch tree of depth " .. stretch .. " check: " .. make(stretch):check())
local long_lived = make(max_depth)
for d = min_depth, max_depth, 2 do
  local iterations = 1 << (max_depth - d + min_depth)
  local check = 0
  for _ = 1, iterations do check = check + make(d):check() end
  print(iterations .. " trees of depth " .. d .. " check: " .. check)
end
print("long lived tree of depth " .. max_depth .. " check: " .. long_lived:check())

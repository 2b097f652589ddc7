#version 330 core
// One sprite record per point: position and size in logical pixels are
// mapped onto clip space here; the geometry stage builds the quad.
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 color;
layout(location = 2) in vec2 size;
layout(location = 3) in vec4 UV;
layout(location = 4) in int selector;

uniform vec2 gScale;

out vec4 geometryColor;
out vec2 geometryScale;
out vec4 geometryUV;
flat out int geometrySelector;

void main() {
  gl_Position = vec4(position.x * gScale.x - 1.0, 1.0 - position.y * gScale.y, position.z, 1.0);
  geometryScale = vec2(size.x * gScale.x, size.y * gScale.y);
  geometryColor = color;
  geometryUV = UV;
  geometrySelector = selector;
}

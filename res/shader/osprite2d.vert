#version 330 core
// The rotated-sprite variant: the sprite record with one more attribute,
// the angle in radians about the sprite's centre.
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 color;
layout(location = 2) in vec2 size;
layout(location = 3) in vec4 UV;
layout(location = 4) in int selector;
layout(location = 5) in float angle;

uniform vec2 gScale;

out vec4 geometryColor;
out vec2 geometryScale;
out vec4 geometryUV;
flat out int geometrySelector;
out float geometryAngle;

void main() {
  gl_Position = vec4(position.x * gScale.x - 1.0, 1.0 - position.y * gScale.y, position.z, 1.0);
  geometryScale = vec2(size.x * gScale.x, size.y * gScale.y);
  geometryColor = color;
  geometryUV = UV;
  geometrySelector = selector;
  geometryAngle = angle;
}

#version 330 core
// Expands each point into a quad turned by the sprite's angle about its
// centre.  The turn is done in logical pixels, so it stays square on the
// non-square clip space.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

uniform vec2 gScale;

in vec4 geometryColor[];
in vec2 geometryScale[];
in vec4 geometryUV[];
flat in int geometrySelector[];
in float geometryAngle[];

out vec4 fragmentColor;
out vec2 fragmentUV;
flat out int fragmentSelector;

void corner(vec4 centre, vec2 offset, vec2 texel) {
  float c = cos(geometryAngle[0]);
  float s = sin(geometryAngle[0]);
  vec2 pixels = offset / gScale;
  vec2 turned = vec2(c * pixels.x - s * pixels.y, s * pixels.x + c * pixels.y) * gScale;
  gl_Position = centre + vec4(turned, 0.0, 0.0);
  fragmentColor = geometryColor[0];
  fragmentUV = texel;
  fragmentSelector = geometrySelector[0];
  EmitVertex();
}

void main() {
  vec2 s = geometryScale[0];
  vec4 centre = gl_in[0].gl_Position + vec4(s.x * 0.5, -s.y * 0.5, 0.0, 0.0);
  vec4 uv = geometryUV[0];
  vec2 h = s * 0.5;
  corner(centre, vec2(-h.x, h.y), uv.xy);
  corner(centre, vec2(-h.x, -h.y), vec2(uv.x, uv.y + uv.w));
  corner(centre, vec2(h.x, h.y), vec2(uv.x + uv.z, uv.y));
  corner(centre, vec2(h.x, -h.y), uv.xy + uv.zw);
  EndPrimitive();
}

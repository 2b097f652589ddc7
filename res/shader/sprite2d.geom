#version 330 core
// Expands each point (the sprite's top-left corner) into a quad of the
// sprite's size, with the texel rectangle (u, v, tw, th) across it.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

in vec4 geometryColor[];
in vec2 geometryScale[];
in vec4 geometryUV[];
flat in int geometrySelector[];

out vec4 fragmentColor;
out vec2 fragmentUV;
flat out int fragmentSelector;

void corner(vec4 position, vec2 texel) {
  gl_Position = position;
  fragmentColor = geometryColor[0];
  fragmentUV = texel;
  fragmentSelector = geometrySelector[0];
  EmitVertex();
}

void main() {
  vec4 p = gl_in[0].gl_Position;
  vec2 s = geometryScale[0];
  vec4 uv = geometryUV[0];
  corner(p, uv.xy);
  corner(p + vec4(0.0, -s.y, 0.0, 0.0), vec2(uv.x, uv.y + uv.w));
  corner(p + vec4(s.x, 0.0, 0.0, 0.0), vec2(uv.x + uv.z, uv.y));
  corner(p + vec4(s.x, -s.y, 0.0, 0.0), uv.xy + uv.zw);
  EndPrimitive();
}

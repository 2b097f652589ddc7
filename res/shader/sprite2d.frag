#version 330
#extension GL_ARB_texture_rectangle : enable
// The colour times the texel of the selected slot's rectangle texture, or
// the colour alone for a selector outside 0 to 3.  Fully transparent
// results leave the pixel (and its depth) untouched.
in vec4 fragmentColor;
in vec2 fragmentUV;
flat in int fragmentSelector;

uniform sampler2DRect gSampler0;
uniform sampler2DRect gSampler1;
uniform sampler2DRect gSampler2;
uniform sampler2DRect gSampler3;

out vec4 color;

void main() {
  vec4 c;
  if (fragmentSelector == 0) {
    c = fragmentColor * texture2DRect(gSampler0, fragmentUV);
  } else if (fragmentSelector == 1) {
    c = fragmentColor * texture2DRect(gSampler1, fragmentUV);
  } else if (fragmentSelector == 2) {
    c = fragmentColor * texture2DRect(gSampler2, fragmentUV);
  } else if (fragmentSelector == 3) {
    c = fragmentColor * texture2DRect(gSampler3, fragmentUV);
  } else {
    c = fragmentColor;
  }
  if (c.a == 0.0) discard;
  color = c;
}

#version 300 es
// Scales an unsigned-integer image by 1 / uWhiteLevel into [0, 1].
precision highp float;
precision highp int;
precision highp usampler2D;

uniform usampler2D uInputRgbaSampler;
uniform float uWhiteLevel;

in vec2 vTexCoord;
out vec4 out_rgba;

void main() {
  vec3 rgb = vec3(texture(uInputRgbaSampler, vTexCoord).rgb);
  out_rgba = vec4(clamp(rgb / uWhiteLevel, 0.0, 1.0), 1.0);
}

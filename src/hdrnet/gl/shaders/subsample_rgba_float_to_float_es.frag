#version 300 es
// Scales a float image by 1 / uWhiteLevel into [0, 1].
precision highp float;
precision highp sampler2D;

uniform sampler2D uInputRgbaSampler;
uniform float uWhiteLevel;

in vec2 vTexCoord;
out vec4 out_rgba;

void main() {
  vec3 rgb = texture(uInputRgbaSampler, vTexCoord).rgb;
  out_rgba = vec4(clamp(rgb / uWhiteLevel, 0.0, 1.0), 1.0);
}

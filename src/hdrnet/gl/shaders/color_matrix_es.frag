#version 300 es
// Multiplies every texel, all four channels, by a 4 x 4 matrix.
precision highp float;
precision highp sampler2D;

uniform sampler2D uInput;
uniform mat4 uColorMatrix;

in vec2 vTexCoord;
out vec4 out_rgba;

void main() {
  out_rgba = uColorMatrix * texture(uInput, vTexCoord);
}

#version 300 es
// The simplest real pass: one texture read per fragment, written out.
precision mediump float;

uniform mediump sampler2D uInput;

in highp vec2 vTexCoord;

out vec4 fragColor;

void main() {
  fragColor = texture(uInput, vTexCoord);
}

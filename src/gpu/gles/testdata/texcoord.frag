#version 300 es
// Writes the interpolated texture coordinate, so a read-back shows where
// each fragment sampled.
precision highp float;

in highp vec2 vTexCoord;

out vec4 fragColor;

void main() {
  fragColor = vec4(vTexCoord, 0.0, 1.0);
}

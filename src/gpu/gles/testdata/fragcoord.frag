#version 300 es
// Writes the fragment's window position divided by the target size.
precision highp float;

uniform highp vec2 uSize;

out vec4 fragColor;

void main() {
  fragColor = vec4(gl_FragCoord.xy / uSize, 0.0, 1.0);
}

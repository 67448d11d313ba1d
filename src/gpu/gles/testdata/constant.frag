#version 300 es
// One value everywhere: VALUE when a variant defines it.
precision mediump float;

#ifndef VALUE
#define VALUE 0.5
#endif

uniform float uScale;

out vec4 fragColor;

void main() {
  fragColor = vec4(VALUE * uScale);
}

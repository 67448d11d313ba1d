#version 300 es
// Lays a W x H single-channel plane out as W / 4 x H RGBA8 texels (four
// consecutive samples of a row per texel), so one RGBA read-back returns the
// plane's bytes in row order.
precision mediump float;

uniform mediump sampler2D uInputRed;

layout(location = 0) out vec4 rgba_out;

void main() {
  ivec2 p = ivec2(int(gl_FragCoord.x) * 4, int(gl_FragCoord.y));
  rgba_out = vec4(texelFetchOffset(uInputRed, p, 0, ivec2(0, 0)).r,
                  texelFetchOffset(uInputRed, p, 0, ivec2(1, 0)).r,
                  texelFetchOffset(uInputRed, p, 0, ivec2(2, 0)).r,
                  texelFetchOffset(uInputRed, p, 0, ivec2(3, 0)).r);
}

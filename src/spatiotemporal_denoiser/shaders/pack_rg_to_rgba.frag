#version 300 es
// Lays a W x H two-channel plane out as W / 2 x H RGBA8 texels (two
// consecutive pairs of a row per texel), so one RGBA read-back returns the
// interleaved plane's bytes in row order.
precision mediump float;

uniform mediump sampler2D uInputRg;

layout(location = 0) out vec4 rgba_out;

void main() {
  ivec2 p = ivec2(int(gl_FragCoord.x) * 2, int(gl_FragCoord.y));
  rgba_out = vec4(texelFetchOffset(uInputRg, p, 0, ivec2(0, 0)).rg,
                  texelFetchOffset(uInputRg, p, 0, ivec2(1, 0)).rg);
}

#version 300 es
// One level of the mean pyramid: each target texel covers a 4 x 4 block of
// the source. The four samples sit on the shared corners of the block's
// 2 x 2 sub-blocks, where linear filtering averages four texels, so their
// mean is the mean of the 16 texels.
precision mediump float;

uniform sampler2D uInputTexture;
uniform vec2 uTexelSize;

in highp vec2 vTexCoord;

layout(location = 0) out float r_out;

void main() {
  r_out = 0.25 * (texture(uInputTexture, vTexCoord + vec2(-uTexelSize.x, -uTexelSize.y)).r +
                  texture(uInputTexture, vTexCoord + vec2(-uTexelSize.x, uTexelSize.y)).r +
                  texture(uInputTexture, vTexCoord + vec2(uTexelSize.x, -uTexelSize.y)).r +
                  texture(uInputTexture, vTexCoord + vec2(uTexelSize.x, uTexelSize.y)).r);
}

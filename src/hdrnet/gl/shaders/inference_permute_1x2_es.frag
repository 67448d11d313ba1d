#version 300 es
// Rewrites the prediction (one pixel per grid cell column, 2 x depth channels:
// channel 2z + j is column j of depth slice z) into depth slices of the grid's
// single row texture, one slice per colour attachment. The shader manager
// defines MAX_COLOR_ATTACHMENTS_ and the AFFINE_GRID_*_ extents.
precision highp float;
precision highp int;

uniform highp sampler2D uInput;
uniform float uHdrRatio;  // >= 1: scales are stretched to scale * (ratio - 1) + 1
uniform int uGridZOffset;
uniform int uGridZCount;

layout(location = 0) out vec4 uAffineGridRow[MAX_COLOR_ATTACHMENTS_];

const int kHalfAffineGridDepth = AFFINE_GRID_DEPTH_ / 2;
const int kAffineGridNumRows = 1;
const int kAffineGridNumCols = 2;
// One prediction texel holds two slices' (scale, bias).
const int kSrcXStride = kHalfAffineGridDepth;

float AdjustScale(float scale) {
  return uHdrRatio >= 1.0 ? scale * (uHdrRatio - 1.0) + 1.0 : scale;
}

vec4 FetchPair(ivec2 dst, int h) {
  return texelFetch(uInput, ivec2(dst.x * kSrcXStride + h + uGridZOffset / 2, dst.y), 0);
}

void main() {
  ivec2 dst = ivec2(gl_FragCoord.xy);
  if (uGridZCount > 0) {
    vec4 t = FetchPair(dst, 0);
    uAffineGridRow[0] = vec4(AdjustScale(t.r), t.g, 0.0, 0.0);
    uAffineGridRow[1] = vec4(AdjustScale(t.b), t.a, 0.0, 0.0);
  }
  if (uGridZCount > 2) {
    vec4 t = FetchPair(dst, 1);
    uAffineGridRow[2] = vec4(AdjustScale(t.r), t.g, 0.0, 0.0);
    uAffineGridRow[3] = vec4(AdjustScale(t.b), t.a, 0.0, 0.0);
  }
#if MAX_COLOR_ATTACHMENTS_ >= 6
  if (uGridZCount > 4) {
    vec4 t = FetchPair(dst, 2);
    uAffineGridRow[4] = vec4(AdjustScale(t.r), t.g, 0.0, 0.0);
    uAffineGridRow[5] = vec4(AdjustScale(t.b), t.a, 0.0, 0.0);
  }
#endif
#if MAX_COLOR_ATTACHMENTS_ >= 8
  if (uGridZCount > 6) {
    vec4 t = FetchPair(dst, 3);
    uAffineGridRow[6] = vec4(AdjustScale(t.r), t.g, 0.0, 0.0);
    uAffineGridRow[7] = vec4(AdjustScale(t.b), t.a, 0.0, 0.0);
  }
#endif
}

#version 300 es
// Rewrites the prediction (12 x depth channels per pixel: channel 12z + 4i + j
// is row i, column j of depth slice z) into depth slices of row texture
// uRowIndex, one slice per colour attachment. The shader manager defines
// MAX_COLOR_ATTACHMENTS_ and the AFFINE_GRID_*_ extents.
precision highp float;
precision highp int;

uniform highp sampler2D uInput;
uniform int uRowIndex;
uniform int uGridZOffset;
uniform int uGridZCount;

layout(location = 0) out vec4 uAffineGridRow[MAX_COLOR_ATTACHMENTS_];

const int kAffineGridNumRows = 3;
const int kAffineGridNumCols = 4;
// Texels per prediction pixel, and per depth slice.
const int kXStride = AFFINE_GRID_DEPTH_ * 3;
const int kZStride = 3;

vec4 FetchRow(ivec2 dst, int z) {
  int x = dst.x * kXStride + (z + uGridZOffset) * kZStride + uRowIndex;
  return texelFetch(uInput, ivec2(x, dst.y), 0);
}

void main() {
  ivec2 dst = ivec2(gl_FragCoord.xy);
  if (uGridZCount > 0) uAffineGridRow[0] = FetchRow(dst, 0);
  if (uGridZCount > 1) uAffineGridRow[1] = FetchRow(dst, 1);
  if (uGridZCount > 2) uAffineGridRow[2] = FetchRow(dst, 2);
  if (uGridZCount > 3) uAffineGridRow[3] = FetchRow(dst, 3);
#if MAX_COLOR_ATTACHMENTS_ >= 5
  if (uGridZCount > 4) uAffineGridRow[4] = FetchRow(dst, 4);
#endif
#if MAX_COLOR_ATTACHMENTS_ >= 6
  if (uGridZCount > 5) uAffineGridRow[5] = FetchRow(dst, 5);
#endif
#if MAX_COLOR_ATTACHMENTS_ >= 7
  if (uGridZCount > 6) uAffineGridRow[6] = FetchRow(dst, 6);
#endif
#if MAX_COLOR_ATTACHMENTS_ >= 8
  if (uGridZCount > 7) uAffineGridRow[7] = FetchRow(dst, 7);
#endif
}

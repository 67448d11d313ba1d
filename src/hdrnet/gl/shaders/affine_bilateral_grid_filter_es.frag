#version 300 es
// One pass of the separable grid filter: a 2 * KERNEL_HALF_SIZE_ + 1 tap
// Gaussian along uDelta, then (third pass only) the temporal blend with the
// previous grid and the upper limits. Each draw writes up to
// MAX_COLOR_ATTACHMENTS_ depth layers, one per colour attachment.
// MAX_COLOR_ATTACHMENTS_ and KERNEL_HALF_SIZE_ are defined by the host.
precision highp float;
precision highp int;
precision highp sampler3D;

uniform sampler3D uInputA;  // the grid (row) being filtered
uniform sampler3D uInputB;  // the previous frame's grid (row)
uniform int uGridZOffset;   // depth layer written by attachment 0
uniform int uGridZCount;    // attachments that carry a layer in this draw
uniform vec3 uDelta;        // one cell along the filtered axis
uniform float uWeights[KERNEL_HALF_SIZE_ + 1];
uniform float uAlpha;       // weight of the previous grid; 0 disables
uniform vec4 uLimits[MAX_COLOR_ATTACHMENTS_];

in vec2 vTexCoord;

layout(location = 0) out vec4 uOutput[MAX_COLOR_ATTACHMENTS_];

vec4 FilterLayer(int a) {
  if (a >= uGridZCount) {
    return vec4(0.0);
  }
  int z = a + uGridZOffset;
  float depth = float(textureSize(uInputA, 0).z);
  vec3 centre = vec3(vTexCoord, (float(z) + 0.5) / depth);
  vec4 value = vec4(0.0);
  for (int i = -KERNEL_HALF_SIZE_; i <= KERNEL_HALF_SIZE_; ++i) {
    value += texture(uInputA, centre + uDelta * float(i)) * uWeights[abs(i)];
  }
  if (uAlpha > 0.0) {
    value = mix(value, texture(uInputB, centre), uAlpha);
  }
  return min(value, uLimits[a]);
}

void main() {
  // Fragment output arrays may only be indexed by constants.
  uOutput[0] = FilterLayer(0);
  uOutput[1] = FilterLayer(1);
  uOutput[2] = FilterLayer(2);
  uOutput[3] = FilterLayer(3);
#if MAX_COLOR_ATTACHMENTS_ >= 5
  uOutput[4] = FilterLayer(4);
#endif
#if MAX_COLOR_ATTACHMENTS_ >= 6
  uOutput[5] = FilterLayer(5);
#endif
#if MAX_COLOR_ATTACHMENTS_ >= 7
  uOutput[6] = FilterLayer(6);
#endif
#if MAX_COLOR_ATTACHMENTS_ >= 8
  uOutput[7] = FilterLayer(7);
#endif
}

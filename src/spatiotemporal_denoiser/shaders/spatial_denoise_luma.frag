#version 300 es
// One pass of a dilated 3 x 3 bilateral filter on luma. Spatial weights are
// 4 (centre), 2 (edges) and 1 (corners); the range weight is a Gaussian of
// the luma difference, exp2(d^2 * uSigmaExpFactor). Successive passes with
// halving dilations widen the support without more taps.
precision highp float;

uniform highp sampler2D uInputLuma;
uniform float uSigmaExpFactor;
uniform vec2 uTexelSize;
uniform int uDilation;
uniform float uRevertFactor;

in highp vec2 vTexCoord;

layout(location = 0) out float luma_out;

void Accumulate(vec2 offset, float spatial_weight, float x, vec2 tap_step,
                inout float value_sum, inout float weight_sum) {
  float v = texture(uInputLuma, vTexCoord + offset * tap_step).r;
  float diff = x - v;
  float w = exp2(diff * diff * uSigmaExpFactor) * spatial_weight;
  value_sum += v * w;
  weight_sum += w;
}

void main() {
  float x = texture(uInputLuma, vTexCoord).r;
  float value_sum = 4.0 * x;
  float weight_sum = 4.0;
  vec2 tap_step = uTexelSize * float(uDilation);
  Accumulate(vec2(-1.0, -1.0), 1.0, x, tap_step, value_sum, weight_sum);
  Accumulate(vec2(0.0, -1.0), 2.0, x, tap_step, value_sum, weight_sum);
  Accumulate(vec2(1.0, -1.0), 1.0, x, tap_step, value_sum, weight_sum);
  Accumulate(vec2(-1.0, 0.0), 2.0, x, tap_step, value_sum, weight_sum);
  Accumulate(vec2(1.0, 0.0), 2.0, x, tap_step, value_sum, weight_sum);
  Accumulate(vec2(-1.0, 1.0), 1.0, x, tap_step, value_sum, weight_sum);
  Accumulate(vec2(0.0, 1.0), 2.0, x, tap_step, value_sum, weight_sum);
  Accumulate(vec2(1.0, 1.0), 1.0, x, tap_step, value_sum, weight_sum);
  luma_out = mix(value_sum / weight_sum, x, uRevertFactor);
}

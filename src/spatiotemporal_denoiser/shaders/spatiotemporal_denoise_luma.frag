#version 300 es
// Temporal blend with variance clipping, luma. The history is clamped into
// the new frame's local range (3 x 3 mean +- one standard deviation) before
// it is blended with the new texel, so moving content does not smear. The
// local standard deviation is the second output, the noise measurement.
precision highp float;

uniform highp sampler2D uInputLuma;
uniform highp sampler2D uTemporalLuma;
uniform vec2 uTexelSize;
uniform float uTemporalConvergence;

in highp vec2 vTexCoord;

layout(location = 0) out float luma_out;
layout(location = 1) out float stddev_out;

const float kTemporalVarianceTighten = 1.0;
const float kNumSamples = 9.0;
const float kClippingEpsilon = 1e-5;

void Accumulate(vec2 offset, inout float sum, inout float sum_sq) {
  float v = texture(uInputLuma, vTexCoord + offset * uTexelSize).r;
  sum += v;
  sum_sq += v * v;
}

void main() {
  float x = texture(uInputLuma, vTexCoord).r;
  float sum = x;
  float sum_sq = x * x;
  Accumulate(vec2(-1.0, -1.0), sum, sum_sq);
  Accumulate(vec2(0.0, -1.0), sum, sum_sq);
  Accumulate(vec2(1.0, -1.0), sum, sum_sq);
  Accumulate(vec2(-1.0, 0.0), sum, sum_sq);
  Accumulate(vec2(1.0, 0.0), sum, sum_sq);
  Accumulate(vec2(-1.0, 1.0), sum, sum_sq);
  Accumulate(vec2(0.0, 1.0), sum, sum_sq);
  Accumulate(vec2(1.0, 1.0), sum, sum_sq);

  float mean = sum / kNumSamples;
  float stddev =
      sqrt(max(sum_sq / kNumSamples - mean * mean, kClippingEpsilon));
  float lo = mean - stddev * kTemporalVarianceTighten;
  float hi = mean + stddev * kTemporalVarianceTighten;

  float t = texture(uTemporalLuma, vTexCoord).r;
  float clipped = clamp(t, lo, hi);
  luma_out = mix(x, clipped, uTemporalConvergence);
  stddev_out = stddev;
}

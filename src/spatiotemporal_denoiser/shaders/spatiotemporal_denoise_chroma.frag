#version 300 es
// Temporal blend with variance clipping, chroma: each of the two channels is
// clamped into its own local range (3 x 3 mean +- one standard deviation)
// before blending.
precision highp float;

uniform highp sampler2D uInputChroma;
uniform highp sampler2D uTemporalChroma;
uniform vec2 uTexelSize;
uniform float uTemporalConvergence;

in highp vec2 vTexCoord;

layout(location = 0) out vec2 chroma_out;

const float kTemporalVarianceTighten = 1.0;
const float kNumSamples = 9.0;
const float kClippingEpsilon = 1e-5;

void Accumulate(vec2 offset, inout vec2 sum, inout vec2 sum_sq) {
  vec2 v = texture(uInputChroma, vTexCoord + offset * uTexelSize).rg;
  sum += v;
  sum_sq += v * v;
}

void main() {
  vec2 x = texture(uInputChroma, vTexCoord).rg;
  vec2 sum = x;
  vec2 sum_sq = x * x;
  Accumulate(vec2(-1.0, -1.0), sum, sum_sq);
  Accumulate(vec2(0.0, -1.0), sum, sum_sq);
  Accumulate(vec2(1.0, -1.0), sum, sum_sq);
  Accumulate(vec2(-1.0, 0.0), sum, sum_sq);
  Accumulate(vec2(1.0, 0.0), sum, sum_sq);
  Accumulate(vec2(-1.0, 1.0), sum, sum_sq);
  Accumulate(vec2(0.0, 1.0), sum, sum_sq);
  Accumulate(vec2(1.0, 1.0), sum, sum_sq);

  vec2 mean = sum / kNumSamples;
  vec2 stddev = sqrt(max(sum_sq / kNumSamples - mean * mean,
                         vec2(kClippingEpsilon)));
  vec2 lo = mean - stddev * kTemporalVarianceTighten;
  vec2 hi = mean + stddev * kTemporalVarianceTighten;

  vec2 t = texture(uTemporalChroma, vTexCoord).rg;
  vec2 clipped = clamp(t, lo, hi);
  chroma_out = mix(x, clipped, uTemporalConvergence);
}

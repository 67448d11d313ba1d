#version 300 es
// One pass of a dilated 3 x 3 bilateral filter on chroma, guided by luma:
// the range weight of each tap comes from the luma difference, so chroma
// edges follow luma edges. Luma, at twice the chroma resolution, is sampled
// at the chroma tap's own normalised coordinates.
precision highp float;

uniform highp sampler2D uInputLuma;
uniform highp sampler2D uInputChroma;
uniform float uSigmaExpFactor;
uniform vec2 uTexelSize;
uniform int uDilation;
uniform float uRevertFactor;

in highp vec2 vTexCoord;

layout(location = 0) out vec2 chroma_out;

void Accumulate(vec2 offset, float spatial_weight, float y, vec2 tap_step,
                inout vec2 value_sum, inout float weight_sum) {
  vec2 coord = vTexCoord + offset * tap_step;
  float y_n = texture(uInputLuma, coord).r;
  vec2 c_n = texture(uInputChroma, coord).rg;
  float diff = y - y_n;
  float w = exp2(diff * diff * uSigmaExpFactor) * spatial_weight;
  value_sum += c_n * w;
  weight_sum += w;
}

void main() {
  vec2 c = texture(uInputChroma, vTexCoord).rg;
  float y = texture(uInputLuma, vTexCoord).r;
  vec2 value_sum = 4.0 * c;
  float weight_sum = 4.0;
  vec2 tap_step = uTexelSize * float(uDilation);
  Accumulate(vec2(-1.0, -1.0), 1.0, y, tap_step, value_sum, weight_sum);
  Accumulate(vec2(0.0, -1.0), 2.0, y, tap_step, value_sum, weight_sum);
  Accumulate(vec2(1.0, -1.0), 1.0, y, tap_step, value_sum, weight_sum);
  Accumulate(vec2(-1.0, 0.0), 2.0, y, tap_step, value_sum, weight_sum);
  Accumulate(vec2(1.0, 0.0), 2.0, y, tap_step, value_sum, weight_sum);
  Accumulate(vec2(-1.0, 1.0), 1.0, y, tap_step, value_sum, weight_sum);
  Accumulate(vec2(0.0, 1.0), 2.0, y, tap_step, value_sum, weight_sum);
  Accumulate(vec2(1.0, 1.0), 1.0, y, tap_step, value_sum, weight_sum);
  chroma_out = mix(value_sum / weight_sum, c, uRevertFactor);
}

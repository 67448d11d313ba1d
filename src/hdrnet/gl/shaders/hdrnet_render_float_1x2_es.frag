#version 300 es
// Final render of a 1 x 2 grid: the input's luma, pushed through the guide
// curve, slices the grid into a (gain, offset) pair; the gain, limited, scales
// the input colour. Optional desaturation, gray offset, tone curve, gamma
// curve and colour LUT.
precision highp float;
precision highp int;
precision highp sampler2D;
precision highp sampler3D;

uniform sampler2D uInputRgbSampler;
uniform sampler2D uGuideCurves;
uniform sampler3D uAffineGridRow0Sampler;
uniform sampler2D uGtmCurve;
uniform sampler2D uGammaCurve;
uniform sampler3D uColorLut;
uniform sampler2D uLumaOffset;

uniform float uInputWhiteLevel;
uniform vec2 uGuideCurvesMinRange;  // (min, range) of the curve texture
uniform vec2 uGuideScaleBias0;      // applied to luma before the curve
uniform vec2 uGuideScaleBias1;      // applied to the curve's value
uniform vec3 uGainLimits;           // (min gain, max gain, blend threshold)
uniform bool uAddGrayOffset;
uniform bool uEnableGtm;
uniform bool uEnableGamma;
uniform bool uEnableColorLut;
uniform float uSaturationAdjustStrength;

in vec2 vTexCoord;
out vec4 out_rgba;

const float kEpsilon = 1e-6;
const vec3 kLumaWeights = vec3(0.298828, 0.586914, 0.114258);

// Reads a 1-D curve texture of width w at v in [0, 1], sample centres at the
// ends.
float ApplyCurve(sampler2D curve, float v, float row) {
  float w = float(textureSize(curve, 0).x);
  return texture(curve, vec2((w - 1.0) / w * v + 0.5 / w, row)).r;
}

void main() {
  vec3 rgb_in = texture(uInputRgbSampler, vTexCoord).rgb / uInputWhiteLevel;
  float luma_in = dot(kLumaWeights, rgb_in);

  if (uSaturationAdjustStrength > 0.0) {
    float mn = min(min(rgb_in.r, rgb_in.g), rgb_in.b);
    float mx = max(max(rgb_in.r, rgb_in.g), rgb_in.b);
    float sat = mx - mn;
    float value = (mn + mx) * 0.5;
    float attenuation = (1.0 - luma_in) * sat / (mx + kEpsilon);
    float sat_mul = 1.0 - min(attenuation * uSaturationAdjustStrength, 1.0);
    rgb_in = mix(vec3(value), rgb_in, sat_mul);
  }

  vec2 gain_range = uGainLimits.xy;
  if (uGainLimits.z > 0.0) {
    gain_range.y =
        mix(1.0, uGainLimits.y, clamp(luma_in / uGainLimits.z, 0.0, 1.0));
  }

  float t = uGuideScaleBias0.x * luma_in + uGuideScaleBias0.y;
  float u = (t - uGuideCurvesMinRange.x) / uGuideCurvesMinRange.y;
  float guide = uGuideScaleBias1.x * texture(uGuideCurves, vec2(u, 0.5)).r +
                uGuideScaleBias1.y;

  vec2 coeffs =
      texture(uAffineGridRow0Sampler, vec3(vTexCoord, guide)).rg;
  float luma_out = coeffs.x * luma_in + coeffs.y;

  if (uEnableGtm) {
    luma_out = ApplyCurve(uGtmCurve, luma_out, 0.5);
  }

  float gain = clamp(luma_out / (luma_in + kEpsilon), gain_range.x,
                     gain_range.y);
  vec3 rgb = rgb_in * gain;

  if (uAddGrayOffset) {
    rgb += texture(uLumaOffset, vec2(0.5, 0.5)).r;
  }
  rgb = clamp(rgb, 0.0, 1.0);

  if (uEnableGamma) {
    rgb = vec3(ApplyCurve(uGammaCurve, rgb.r, 0.0),
               ApplyCurve(uGammaCurve, rgb.g, 0.0),
               ApplyCurve(uGammaCurve, rgb.b, 0.0));
  }
  if (uEnableColorLut) {
    vec3 n = vec3(textureSize(uColorLut, 0));
    rgb = texture(uColorLut, (n - 1.0) / n * rgb + 0.5 / n).rgb;
  }
  out_rgba = vec4(rgb, 1.0);
}

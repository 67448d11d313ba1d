#version 300 es
// Final render of the IPU6 road, one pass: full-range YUV planes to RGB,
// the camera's gamma and ADTM curves undone, the 1 x 2 grid applied to the
// luma as a limited gain, the ADTM and gamma curves applied again, and the
// result written as a luma plane and an interleaved chroma plane.
precision highp float;
precision highp int;
precision highp sampler2D;
precision highp sampler3D;

uniform sampler2D uInputYSampler;
uniform sampler2D uInputUvSampler;
uniform sampler2D uGuideCurves;
uniform sampler3D uAffineGridRow0Sampler;
uniform sampler2D uInverseGammaCurve;
uniform sampler2D uInverseAdtmCurve;
uniform sampler2D uGammaCurve;
uniform sampler2D uAdtmCurve;

uniform float uInputWhiteLevel;
uniform vec2 uGuideCurvesMinRange;  // (min, range) of the curve texture
uniform vec2 uGuideScaleBias0;      // applied to luma before the curve
uniform vec2 uGuideScaleBias1;      // applied to the curve's value
uniform vec3 uGainLimits;           // (min gain, max gain, blend threshold)

in vec2 vTexCoord;
layout(location = 0) out vec4 y_out;
layout(location = 1) out vec4 uv_out;

const float kEpsilon = 1e-6;
// The smallest normal binary16 value: an inverse ADTM gain below it (a
// curve holding 0) would turn the division into infinities or NaNs.
const float kMinInverseGain = 6.103515625e-5;
const vec3 kLumaWeights = vec3(0.298828, 0.586914, 0.114258);

// The curve's value at v in [0, 1]: input 0 at the first texel's centre,
// input 1 at the last one's.
float ReadCurve(sampler2D curve, float v, float row) {
  float n = float(textureSize(curve, 0).x);
  return texture(curve, vec2((n - 1.0) / n * v + 0.5 / n, row)).r;
}

void main() {
  float y = texture(uInputYSampler, vTexCoord).r;
  vec2 uv = texture(uInputUvSampler, vTexCoord).rg - 0.5;
  vec3 rgb = vec3(y + 1.4017 * uv.y,
                  y - 0.3437 * uv.x - 0.7142 * uv.y,
                  y + 1.7722 * uv.x);
  rgb = clamp(rgb, 0.0, 1.0) / uInputWhiteLevel;

  rgb = vec3(ReadCurve(uInverseGammaCurve, rgb.r, 0.0),
             ReadCurve(uInverseGammaCurve, rgb.g, 0.0),
             ReadCurve(uInverseGammaCurve, rgb.b, 0.0));
  float inverse_gain =
      ReadCurve(uInverseAdtmCurve, max(max(rgb.r, rgb.g), rgb.b), 0.5);
  vec3 rgb_in = rgb / max(inverse_gain, kMinInverseGain);

  float luma_in = dot(kLumaWeights, rgb_in);
  float lo = uGainLimits.x;
  float hi = uGainLimits.y;
  if (uGainLimits.z > 0.0) {
    hi = mix(1.0, hi, clamp(luma_in / uGainLimits.z, 0.0, 1.0));
  }

  float t = uGuideScaleBias0.x * luma_in + uGuideScaleBias0.y;
  float x = (t - uGuideCurvesMinRange.x) / uGuideCurvesMinRange.y;
  float guide = uGuideScaleBias1.x * texture(uGuideCurves, vec2(x, 0.5)).r +
                uGuideScaleBias1.y;
  vec2 ab = texture(uAffineGridRow0Sampler, vec3(vTexCoord, guide)).rg;
  float luma_out = ab.x * luma_in + ab.y;

  float gain = clamp(luma_out / (luma_in + kEpsilon), lo, hi);
  vec3 rgb_out = clamp(rgb_in * gain, 0.0, 1.0);

  float adtm_gain =
      ReadCurve(uAdtmCurve, max(max(rgb_out.r, rgb_out.g), rgb_out.b), 0.5);
  rgb_out = clamp(rgb_out * adtm_gain, 0.0, 1.0);
  rgb_out = vec3(ReadCurve(uGammaCurve, rgb_out.r, 0.0),
                 ReadCurve(uGammaCurve, rgb_out.g, 0.0),
                 ReadCurve(uGammaCurve, rgb_out.b, 0.0));

  y_out = vec4(dot(kLumaWeights, rgb_out), 0.0, 0.0, 0.0);
  uv_out = vec4(dot(vec3(-0.167969, -0.330078, 0.498047), rgb_out) + 0.5,
                dot(vec3(0.498047, -0.416992, -0.081055), rgb_out) + 0.5,
                0.0, 0.0);
}

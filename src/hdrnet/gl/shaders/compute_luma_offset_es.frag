#version 300 es
// How much a 1 x 2 grid lifts, on average over its cells, a pixel of luma
// uEvalLuma: one value, clamped to [0, uClampMax].
precision highp float;
precision highp int;
precision highp sampler2D;
precision highp sampler3D;

uniform sampler3D uAffineGridRow0Sampler;
uniform sampler2D uGuideCurves;
uniform float uEvalLuma;
uniform float uClampMax;
uniform vec2 uGuideScaleBias0;
uniform vec2 uGuideScaleBias1;
uniform vec2 uGuideCurvesMinRange;

in vec2 vTexCoord;
out vec4 result;

void main() {
  ivec3 size = textureSize(uAffineGridRow0Sampler, 0);
  float t = uGuideScaleBias0.x * uEvalLuma + uGuideScaleBias0.y;
  float u = (t - uGuideCurvesMinRange.x) / uGuideCurvesMinRange.y;
  float guide = uGuideScaleBias1.x * texture(uGuideCurves, vec2(u, 0.5)).r +
                uGuideScaleBias1.y;
  float sum = 0.0;
  for (int y = 0; y < size.y; ++y) {
    for (int x = 0; x < size.x; ++x) {
      vec3 position = vec3((float(x) + 0.5) / float(size.x),
                           (float(y) + 0.5) / float(size.y), guide);
      vec2 coeffs = texture(uAffineGridRow0Sampler, position).rg;
      sum += coeffs.x * uEvalLuma + coeffs.y;
    }
  }
  float offset = sum / float(size.x * size.y) - uEvalLuma;
  result = vec4(clamp(offset, 0.0, uClampMax));
}

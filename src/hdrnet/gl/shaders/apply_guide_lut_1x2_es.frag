#version 300 es
// The guide image of a 1 x 2 model: the input's luma through the guide curve.
precision highp float;
precision highp sampler2D;

uniform sampler2D uInputRgbSampler;
uniform sampler2D uGuideCurves;
uniform vec2 uGuideScaleBias0;
uniform vec2 uGuideScaleBias1;
uniform vec2 uGuideCurvesMinRange;

in vec2 vTexCoord;
out vec4 out_guide;

const vec3 kLumaWeights = vec3(0.298828, 0.586914, 0.114258);

void main() {
  vec3 rgb = texture(uInputRgbSampler, vTexCoord).rgb;
  float luma = dot(kLumaWeights, rgb);
  float t = uGuideScaleBias0.x * luma + uGuideScaleBias0.y;
  float u = (t - uGuideCurvesMinRange.x) / uGuideCurvesMinRange.y;
  float guide = uGuideScaleBias1.x * texture(uGuideCurves, vec2(u, 0.5)).r +
                uGuideScaleBias1.y;
  out_guide = vec4(guide, 0.0, 0.0, 0.0);
}

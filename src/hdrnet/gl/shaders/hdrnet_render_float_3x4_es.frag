#version 300 es
// Final render of a 3 x 4 grid: the input colour, through a colour matrix,
// three guide curves and a mixing row, slices three grid rows; each is one
// output channel's affine transform of the input colour.
precision highp float;
precision highp int;
precision highp sampler2D;
precision highp sampler3D;

uniform sampler2D uInputRgbSampler;
uniform sampler2D uGuideCurves;
uniform sampler3D uAffineGridRow0Sampler;
uniform sampler3D uAffineGridRow1Sampler;
uniform sampler3D uAffineGridRow2Sampler;

uniform float uInputWhiteLevel;
uniform vec2 uGuideCurvesMinRange;  // (min, range) of the curve texture
uniform mat3 uGuideCcm;
uniform vec3 uGuideCcmBias;
uniform vec4 uMixMatrix;  // weights of the three curves, then a bias

in vec2 vTexCoord;
out vec4 out_rgba;

void main() {
  vec3 rgb = texture(uInputRgbSampler, vTexCoord).rgb / uInputWhiteLevel;
  vec4 rgba = vec4(rgb, 1.0);

  vec3 t = uGuideCcm * rgb + uGuideCcmBias;
  vec3 u = (t - uGuideCurvesMinRange.x) / uGuideCurvesMinRange.y;
  vec3 curves = vec3(texture(uGuideCurves, vec2(u.x, 0.5 / 3.0)).r,
                     texture(uGuideCurves, vec2(u.y, 1.5 / 3.0)).r,
                     texture(uGuideCurves, vec2(u.z, 2.5 / 3.0)).r);
  float guide = dot(vec4(curves, 1.0), uMixMatrix);

  vec3 position = vec3(vTexCoord, guide);
  vec4 row0 = texture(uAffineGridRow0Sampler, position);
  vec4 row1 = texture(uAffineGridRow1Sampler, position);
  vec4 row2 = texture(uAffineGridRow2Sampler, position);
  vec3 out_rgb = vec3(dot(row0, rgba), dot(row1, rgba), dot(row2, rgba));
  out_rgba = vec4(clamp(out_rgb, 0.0, 1.0), 1.0);
}

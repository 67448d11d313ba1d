#version 300 es
// One axis of a separable box downsample: the mean of uFilterSize input
// texels, one uDelta apart and centred on this fragment. With nearest
// sampling each sample is exactly one input texel. Alpha is set to 1.
precision highp float;
precision highp int;
precision highp sampler2D;

uniform sampler2D uInputRgbaSampler;
uniform int uFilterSize;
uniform vec2 uDelta;
uniform bool uClampOutput;

in vec2 vTexCoord;
out vec4 out_rgba;

void main() {
  float n = float(uFilterSize);
  vec2 start = vTexCoord + (-0.5 * n + 0.5) * uDelta;
  vec3 sum = vec3(0.0);
  for (int i = 0; i < uFilterSize; ++i) {
    sum += texture(uInputRgbaSampler, start + float(i) * uDelta).rgb;
  }
  vec3 mean = sum / n;
  if (uClampOutput) {
    mean = clamp(mean, 0.0, 1.0);
  }
  out_rgba = vec4(mean, 1.0);
}

#version 300 es
// Brute-force bilateral filter over a (2 r + 1)^2 window: Gaussian weights in
// space and in colour distance to the centre texel.
precision highp float;
precision highp sampler2D;

uniform sampler2D uInputRgbaSampler;
uniform vec2 uInvInputSize;
uniform float uFilterRadius;
uniform vec2 uVarSpaceVarRange;  // (spatial variance, range variance)

in vec2 vTexCoord;
out vec4 out_rgba;

void main() {
  vec3 centre = texture(uInputRgbaSampler, vTexCoord).rgb;
  vec3 sum = vec3(0.0);
  float weight_sum = 0.0;
  for (float y = -uFilterRadius; y <= uFilterRadius; y += 1.0) {
    for (float x = -uFilterRadius; x <= uFilterRadius; x += 1.0) {
      vec3 neighbour =
          texture(uInputRgbaSampler, vTexCoord + vec2(x, y) * uInvInputSize)
              .rgb;
      vec3 d = neighbour - centre;
      float weight = exp(-(x * x + y * y) / (2.0 * uVarSpaceVarRange.x)) *
                     exp(-dot(d, d) / (2.0 * uVarSpaceVarRange.y));
      sum += weight * neighbour;
      weight_sum += weight;
    }
  }
  out_rgba = vec4(sum / weight_sum, 1.0);
}

#version 300 es
// Blends the input colour with its image through a 3-D colour LUT.
precision highp float;
precision highp sampler2D;
precision highp sampler3D;

uniform sampler2D uInput;
uniform sampler3D uLut;
uniform float uStrength;

in vec2 vTexCoord;
out vec3 out_rgb;

void main() {
  vec3 c = texture(uInput, vTexCoord).rgb;
  vec3 n = vec3(textureSize(uLut, 0));
  vec3 lut = texture(uLut, (n - 1.0) / n * c + 1.0 / (2.0 * n)).rgb;
  out_rgb = mix(c, lut, uStrength);
}

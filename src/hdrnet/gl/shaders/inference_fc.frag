#version 300 es
// One fully-connected layer, four output values per fragment. The input is
// consumed in texel order, row by row, which for a convolution output is the
// row-major (h, w, c) flattening the graph reshapes to.
precision highp float;

uniform highp sampler2D tex_input;
uniform highp sampler2D tex_weight;
uniform highp sampler2D tex_bias;

uniform vec2 inv_input_size;
uniform vec2 inv_weight_size;
uniform float out_width;  // output texture width: outputs 4z .. 4z + 3 at texel z
uniform int loop_width;   // input texture width
uniform int loop_height;  // input texture height
uniform int activation;

out vec4 fragColor;

vec4 texture_clamp_to_zero(highp sampler2D tex, vec2 coord) {
  if (coord.x <= 0.0 || coord.y <= 0.0 || coord.x >= 1.0 || coord.y >= 1.0) {
    return vec4(0.0);
  }
  return texture(tex, coord);
}

void main() {
  float z = floor(gl_FragCoord.x) + out_width * floor(gl_FragCoord.y);
  vec4 weight_v = (vec4(0.0, 1.0, 2.0, 3.0) + 4.0 * z + 0.5) * inv_weight_size.y;
  float weight_x = 0.5;

  vec4 o = vec4(0.0);
  for (int k = 0; k < loop_height; ++k) {
    for (int j = 0; j < loop_width; ++j) {
      vec4 i = texture_clamp_to_zero(tex_input, (vec2(float(j), float(k)) + 0.5) * inv_input_size);
      float u = weight_x * inv_weight_size.x;
      o.r += dot(i, texture(tex_weight, vec2(u, weight_v.x)));
      o.g += dot(i, texture(tex_weight, vec2(u, weight_v.y)));
      o.b += dot(i, texture(tex_weight, vec2(u, weight_v.z)));
      o.a += dot(i, texture(tex_weight, vec2(u, weight_v.w)));
      weight_x += 1.0;
    }
  }

  o += texture(tex_bias, vec2((z + 0.5) * 4.0 * inv_weight_size.y, 0.5));
  fragColor = activation > 0 ? max(o, vec4(0.0)) : o;
}

#version 300 es
// The first layer of an HDR-ratio model: R, G, B of the network input and, as
// the fourth channel, its luma times the frame's HDR ratio, capped at the
// largest input value the network was trained with.
precision mediump float;

uniform mediump sampler2D tex_input;
uniform mediump sampler2D tex_weight;
uniform mediump sampler2D tex_bias;
uniform highp float hdr_ratio;

// RGB-to-luma weights used in training; 12 is the largest input value (the
// largest HDR ratio) of the training data.
const vec3 kLumaWeights = vec3(0.298828, 0.586914, 0.114258);
const float kMaxInputValue = 12.0;

// inv_input_size is one over the extents the network was trained at, so an
// input of another size is resampled bilinearly on the fly.
uniform highp vec2 inv_input_size;
uniform highp vec2 inv_weight_size;
uniform highp float channel_output_stride_x;
uniform highp float conv_stride;
uniform highp float padding;

out vec4 fragColor;

vec4 texture_clamp_to_zero(mediump sampler2D tex, highp vec2 coord) {
  if (coord.x <= 0.0 || coord.y <= 0.0 || coord.x >= 1.0 || coord.y >= 1.0) {
    return vec4(0.0);
  }
  return texture(tex, coord);
}

void main() {
  highp vec2 frag = gl_FragCoord.xy;
  highp float ox = floor(frag.x / channel_output_stride_x);
  highp float oy = floor(frag.y);
  highp float z = floor(frag.x) - ox * channel_output_stride_x;

  // One network-input pixel per texel.
  highp float x0 = ox * conv_stride - padding + 0.5;
  highp float y0 = oy * conv_stride - padding + 0.5;
  highp vec4 weight_v = (vec4(0.0, 1.0, 2.0, 3.0) + 4.0 * z + 0.5) * inv_weight_size.y;

  vec4 o = vec4(0.0);
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) {
      highp vec2 coord = vec2(x0 + float(j), y0 + float(k)) * inv_input_size;
      highp float u = (float(k * 3 + j) + 0.5) * inv_weight_size.x;
      vec3 rgb = texture_clamp_to_zero(tex_input, coord).rgb;
      vec4 i = vec4(rgb, min(dot(rgb, kLumaWeights) * hdr_ratio, kMaxInputValue));
      o.r += dot(i, texture(tex_weight, vec2(u, weight_v.x)));
      o.g += dot(i, texture(tex_weight, vec2(u, weight_v.y)));
      o.b += dot(i, texture(tex_weight, vec2(u, weight_v.z)));
      o.a += dot(i, texture(tex_weight, vec2(u, weight_v.w)));
    }
  }

  o += texture(tex_bias, vec2((z + 0.5) * 4.0 * inv_weight_size.y, 0.5));
  fragColor = max(o, vec4(0.0));
}

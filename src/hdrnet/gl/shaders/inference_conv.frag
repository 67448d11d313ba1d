#version 300 es
// One convolution layer, four output channels per fragment. Activations hold
// a pixel of C channels as C/4 consecutive RGBA texels along x; weight row r
// holds output channel r's weights in kernel-row, kernel-column, input-channel
// order, four per texel.
precision mediump float;

uniform mediump sampler2D tex_input;
uniform mediump sampler2D tex_weight;
uniform mediump sampler2D tex_bias;

uniform highp vec2 inv_input_size;
uniform highp vec2 inv_weight_size;
uniform highp float channel_input_stride_x;   // texels per input pixel
uniform highp float channel_output_stride_x;  // texels per output pixel
uniform highp float conv_stride;
uniform highp float padding;
uniform int loop_width;   // texels per kernel row: k * channels in / 4
uniform int loop_height;  // kernel rows
uniform int activation;   // > 0: ReLU

out vec4 fragColor;

// GLES 3.0 has no clamp-to-border: positions before the first or after the
// last texel read zero (the convolution's zero padding).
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

  highp float x0 = (ox * conv_stride - padding) * channel_input_stride_x + 0.5;
  highp float y0 = oy * conv_stride - padding + 0.5;

  highp vec4 weight_v = (vec4(0.0, 1.0, 2.0, 3.0) + 4.0 * z + 0.5) * inv_weight_size.y;
  highp float weight_x = 0.5;

  vec4 o = vec4(0.0);
  for (int k = 0; k < loop_height; ++k) {
    highp float v = (y0 + float(k)) * inv_input_size.y;
    for (int j = 0; j < loop_width; ++j) {
      vec4 i = texture_clamp_to_zero(tex_input, vec2((x0 + float(j)) * inv_input_size.x, v));
      highp float u = weight_x * inv_weight_size.x;
      o.r += dot(i, texture(tex_weight, vec2(u, weight_v.x)));
      o.g += dot(i, texture(tex_weight, vec2(u, weight_v.y)));
      o.b += dot(i, texture(tex_weight, vec2(u, weight_v.z)));
      o.a += dot(i, texture(tex_weight, vec2(u, weight_v.w)));
      weight_x += 1.0;
    }
  }

  // Texel z of a bias texture channels-out / 4 texels wide.
  o += texture(tex_bias, vec2((z + 0.5) * 4.0 * inv_weight_size.y, 0.5));
  fragColor = activation > 0 ? max(o, vec4(0.0)) : o;
}

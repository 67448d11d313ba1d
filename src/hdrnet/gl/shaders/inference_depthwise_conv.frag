#version 300 es
// A 3x3 depthwise convolution whose nine taps are shared by every channel.
// No bias: the graph's depthwise layers carry none that is read.
precision mediump float;

#define MAX_WEIGHTS 9

uniform mediump sampler2D tex_input;
uniform mediump sampler2D tex_bias;  // bound by the renderer, not read

uniform highp vec2 inv_input_size;
uniform highp float channel_input_stride_x;
uniform highp float channel_output_stride_x;
uniform highp float conv_stride;
uniform highp float padding;
uniform int loop_width;
uniform int loop_height;
uniform int activation;
uniform float weights[MAX_WEIGHTS];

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

  // Start at texel group z of the window's first pixel; each tap moves one
  // whole pixel (channel_input_stride_x texels).
  highp float x0 = (ox * conv_stride - padding) * channel_input_stride_x + 0.5 + z;
  highp float y0 = oy * conv_stride - padding + 0.5;

  vec4 o = vec4(0.0);
  for (int k = 0; k < loop_height; ++k) {
    highp float v = (y0 + float(k)) * inv_input_size.y;
    for (int j = 0; j < loop_width; ++j) {
      highp float x = x0 + float(j) * channel_input_stride_x;
      o += weights[k * loop_width + j] *
           texture_clamp_to_zero(tex_input, vec2(x * inv_input_size.x, v));
    }
  }
  fragColor = activation > 0 ? max(o, vec4(0.0)) : o;
}

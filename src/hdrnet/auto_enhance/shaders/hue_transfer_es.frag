#version 300 es
// Rebuilds each pixel from the target's brightness and saturation and the
// source's hue, in a 2.2-power linearisation, with the brightness and the
// saturation changes held within ratio ranges (a range whose upper end is
// negative is off).
precision highp float;
precision highp int;
precision highp sampler2D;

uniform sampler2D uSourceRgb;
uniform sampler2D uTargetRgb;
uniform vec2 uBrightnessRatioRange;
uniform vec2 uSaturationRatioRange;

out vec4 color_out;

const float kEpsilon = 1e-10;

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy - 0.5);
  // Negative inputs have no 2.2 power; treat them as black.
  vec3 source_rgb = max(texelFetch(uSourceRgb, p, 0).rgb, 0.0);
  vec3 target_rgb = max(texelFetch(uTargetRgb, p, 0).rgb, 0.0);
  vec3 s = pow(source_rgb, vec3(2.2));
  vec3 t = pow(target_rgb, vec3(2.2));

  float brightness_ratio = (t.r + t.g + t.b) / (s.r + s.g + s.b + kEpsilon);
  float scale = 1.0;
  if (uBrightnessRatioRange.y >= 0.0) {
    if (brightness_ratio >= uBrightnessRatioRange.y) {
      scale = uBrightnessRatioRange.y / (brightness_ratio + kEpsilon);
    } else if (brightness_ratio < uBrightnessRatioRange.x) {
      scale = uBrightnessRatioRange.x / (brightness_ratio + kEpsilon);
    }
  }

  float mn = min(min(s.r, s.g), s.b);
  float mx = max(max(s.r, s.g), s.b);
  float md = max(min(max(s.r, s.g), s.b), min(s.r, s.g));
  float sat_source = mx - mn;
  float hue_source = (md - mn) / (sat_source + kEpsilon);

  float rescaled = sat_source * brightness_ratio * scale;
  vec2 allowed = rescaled * uSaturationRatioRange;

  float min_t = min(min(t.r, t.g), t.b) * scale;
  float max_t = max(max(t.r, t.g), t.b) * scale;
  float sat = max_t - min_t;
  if (uSaturationRatioRange.y >= 0.0) {
    sat = clamp(sat, allowed.x, allowed.y);
  }

  float low = (min_t + max_t - sat) * 0.5;
  float high = low + sat;
  float middle = low + hue_source * sat;

  vec3 key = source_rgb;
  vec3 rgb;
  if (key.r > key.g) {
    if (key.g > key.b) {
      rgb = vec3(high, middle, low);
    } else if (key.r > key.b) {
      rgb = vec3(high, low, middle);
    } else {
      rgb = vec3(middle, low, high);
    }
  } else {
    if (key.b > key.g) {
      rgb = vec3(low, middle, high);
    } else if (key.r > key.b) {
      rgb = vec3(middle, high, low);
    } else {
      rgb = vec3(low, high, middle);
    }
  }
  // A saturation raised beyond the target's can push low below 0.
  color_out = vec4(pow(max(rgb, 0.0), vec3(1.0 / 2.2)), 1.0);
}

// The sample host's built-in scenes, shared by ae_host and ae_host_ideal.
#ifndef VEXA_TOOLS_AE_HOST_HOST_SCENES_H_
#define VEXA_TOOLS_AE_HOST_HOST_SCENES_H_

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "kavo/vexa_ae.h"

namespace ae_host {

using Rgb = std::array<float, 3>;

// Built-in scenes: linear radiance at normalised coordinates (u, v); a TET
// of t captures radiance L as min(1, L t / 100).

struct Scene {
  // Builds a fixed list of synthetic scenes, each a function from normalised coordinates (u, v) to
  // linear RGB radiance, with optional face rectangles. BuiltInScenes combines Texture for a mild
  // ripple, Scale for colour times brightness, and InEllipse for bright discs, and the order of
  // its push_backs sets each scene's index.
  const char* name;
  std::function<Rgb(float u, float v)> radiance;
  std::vector<kavo::NormalizedRect> faces;
};

// The product of the two sines lies in [-1, 1], so the factor stays within 0.85 to 1.15.
inline float Texture(float u, float v) {
  return 1.0f + 0.15f * std::sin(u * 90.0f) * std::sin(v * 70.0f);
}

inline Rgb Scale(const Rgb& colour, float s) { return {colour[0] * s, colour[1] * s, colour[2] * s}; }

// Points on the boundary count as inside; ru and rv must be nonzero.
inline bool InEllipse(float u, float v, float cu, float cv, float ru, float rv) {
  const float du = (u - cu) / ru, dv = (v - cv) / rv;
  return du * du + dv * dv <= 1.0f;
}

inline std::vector<Scene> BuiltInScenes() {
  std::vector<Scene> scenes;
  scenes.push_back({"grey card", [](float u, float v) {
                      return Scale({1.0f, 1.0f, 1.0f}, 1.8f * Texture(u, v));
                    }, {}});
  scenes.push_back({"backlit window", [](float u, float v) {
                      if (u > 0.55f && u < 0.9f && v > 0.15f && v < 0.6f) {
                        return Scale({0.9f, 1.0f, 1.2f}, 60.0f);
                      }
                      return Scale({1.0f, 0.9f, 0.8f}, 0.5f * Texture(u, v));
                    }, {}});
  scenes.push_back({"sunset", [](float u, float v) {
                      if (InEllipse(u, v, 0.7f, 0.35f, 0.03f, 0.053f)) {
                        return Scale({1.0f, 0.8f, 0.5f}, 1000.0f);
                      }
                      // Sky brightness falls linearly with v, from 20 at v = 0 to 5 at v = 0.6.
                      if (v < 0.6f) return Scale({1.3f, 0.8f, 0.5f}, 20.0f - 25.0f * v);
                      return Scale({0.8f, 0.9f, 0.7f}, 0.3f * Texture(u, v));
                    }, {}});
  scenes.push_back({"night street", [](float u, float v) {
                      for (float lamp : {0.2f, 0.5f, 0.8f}) {
                        // All three lamps share one size, and the loop returns on the first disc
                        // hit.
                        if (InEllipse(u, v, lamp, 0.25f, 0.015f, 0.027f)) {
                          return Scale({1.0f, 0.85f, 0.6f}, 200.0f);
                        }
                      }
                      // Rows with v above 0.7 are four times brighter than those above them.
                      return Scale({0.8f, 0.8f, 1.0f}, (v > 0.7f ? 0.08f : 0.02f) * Texture(u, v));
                    }, {}});
  scenes.push_back({"portrait", [](float u, float v) {
                      if (InEllipse(u, v, 0.5f, 0.45f, 0.12f, 0.2f)) {
                        return Scale({1.4f, 1.0f, 0.8f}, 1.2f);
                      }
                      return Scale({0.7f, 0.9f, 1.2f}, 3.0f * Texture(u, v));
                    }, {{0.38f, 0.62f, 0.25f, 0.65f}}});
  return scenes;
}

}  // namespace ae_host

#endif  // VEXA_TOOLS_AE_HOST_HOST_SCENES_H_

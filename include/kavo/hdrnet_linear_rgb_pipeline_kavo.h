// HDRnet tone mapping of libvexa_kavo.so, on OpenGL ES 3.0: a small network
// predicts, from a low-resolution copy of the frame, a bilateral grid of
// per-luma gains; the grid is smoothed in space and against the previous
// frame's grid and applied to every pixel.
//
// Two roads, each with its own temporal history (a call on one never
// changes the other's):
//   - Run: a linear RGB texture in, the tone-mapped RGB texture out;
//   - RunIntelIpu6Pipeline: the IPU6 camera pipeline's luma and chroma
//     planes in, luma and chroma planes out, its gamma and ADTM curves
//     undone before the grid and applied again after it.
//
//   kavo::HdrNetLinearRgbPipelineKavo::CreateOptions create{
//       1920, 1080, 1920, 1080, GL_RGBA16F, 1.0f, 12.0f};
//   auto pipeline = kavo::HdrNetLinearRgbPipelineKavo::CreatePipeline(create, "");
//   if (pipeline == nullptr) { /* refused; an ERROR line says why */ }
//   kavo::HdrNetLinearRgbPipelineKavo::RunOptions run{4.0f, 0, 0, 0, 0.5f, 0.5f, 0.5f};
//   bool ok = pipeline->Run(input, {}, output, run);
//
// Every call, creation and destruction included, runs on the caller's
// thread with the caller's EGL context current; one instance must not be
// used from two threads at once. The host owns the instance and every
// texture it passes. No exception leaves a call: a failure is the false (or
// null) result and an ERROR line on standard error.
//
// Textures: `id` names a 2D texture of the host's context (0 and -1 are no
// texture); its format and extents are taken from the record, level 0 only.
// Run reads a GL_RGB8, GL_RGBA8, GL_RGB10_A2, GL_RGBA16F or GL_RGBA32F
// input (linear light, 1.0 = white) and writes a colour-renderable output
// (for example GL_RGBA8 or GL_RGBA16F).
//
// GL state a successful call leaves behind (the service never restores the
// caller's state as a whole; set what you need after every call): the
// default framebuffer is bound; the viewport is (0, 0, output width, output
// height); no program is current; the vertex-array binding is the caller's;
// the texture and sampler bindings of the units the passes used are
// restored, but the active texture unit is left at GL_TEXTURE6 (Run) or
// GL_TEXTURE7 (RunIntelIpu6Pipeline). The service's own framebuffers keep
// the last output textures attached until the next call. After a failure
// inside the final render the service's framebuffer stays bound; after an
// earlier failure the caller's binding is kept and the viewport is the last
// pass's. Creation changes texture bindings of the active unit too.
#ifndef KAVO_HDRNET_LINEAR_RGB_PIPELINE_KAVO_H_
#define KAVO_HDRNET_LINEAR_RGB_PIPELINE_KAVO_H_

#include <GLES3/gl3.h>

#include <memory>
#include <string>

#include "kavo/export.h"
#include "kavo/texture_2d_descriptor.h"

namespace kavo {

class HdrNetLinearRgbPipelineKavo {
 public:
  // The largest max_hdr_ratio: ten stops between the two exposures, more
  // than any camera brackets; far larger ratios overflow the half-float
  // gains of the grid.
  static constexpr float kMaxHdrRatio = 1024.0f;
  // The largest network input (either side) of a model read from a host's
  // directory: eight times the embedded model's 256 x 192. The network
  // looks at a small copy of the frame; no real model comes near.
  static constexpr int kMaxNetworkInputExtent = 2048;

  struct CreateOptions {
    // Extents every input (output) texture must have; 0 x 0: not fixed,
    // otherwise both sides positive and at most the context's
    // GL_MAX_TEXTURE_SIZE. Neither output side may exceed the input's.
    int input_width;
    int input_height;
    int output_width;
    int output_height;
    // Format of the library's copy of the input at the output size, used
    // when the output is smaller than the input: GL_RGB8, GL_RGBA8,
    // GL_RGB10_A2, GL_RGBA16F or GL_RGBA32F (another one is refused by
    // CreatePipeline when the extents need it).
    GLenum intermediate_format;
    // Range into which RunOptions::hdr_ratio is clamped: finite,
    // min_hdr_ratio <= max_hdr_ratio and 0 < max_hdr_ratio <= kMaxHdrRatio.
    float min_hdr_ratio;
    float max_hdr_ratio;
  };

  // A call refuses, before anything is drawn and without touching the
  // road's history, values no frame can use (each named below).
  struct RunOptions {
    // How many times brighter the shadows would want to be exposed; above 0
    // (the embedded model refuses a frame without it).
    float hdr_ratio;
    // Per-pixel gain limits of the render; 0 or less selects 0.03 and 30.
    // NaN, or a lowest gain above the highest, is refused.
    float min_gain;
    float max_gain;
    // Input luma below which the highest gain is blended towards 1; 0 or
    // less: off; NaN is refused.
    float max_gain_blend_threshold;
    // Gaussian sigmas of the grid filter in grid cells (x and y; the luma
    // axis); 0: no blur. Finite and 0 or more.
    float spatial_filter_sigma;
    float range_filter_sigma;
    // Weight of the road's previous grid, at most 1; 0 or less: no blend.
    // NaN is refused. No effect on a road's first frame.
    float iir_filter_strength;
  };

  // Tone-maps `input` into `output`. input_coeff_prediction is an optional
  // low-resolution copy of the input at the network's input extents
  // (256 x 192 for the embedded model) in a non-integer format; when it is
  // not valid or names texture 0 the service makes the copy itself (which
  // needs fixed input extents). A smaller output than the input needs fixed
  // output extents. False after an ERROR line.
  virtual bool Run(Texture2DDescriptor input,
                   Texture2DDescriptor input_coeff_prediction,
                   Texture2DDescriptor output, const RunOptions& options) = 0;

  // The IPU6 road. input_y GL_R16F luma, input_uv GL_RG16F chroma (U in R,
  // V in G; sampled with normalized coordinates, so it may be half size);
  // the four curves GL_R16F, one texel high: the gamma curves map each
  // channel in [0, 1], the ADTM curves hold a gain as a function of the
  // largest channel. input_coeff_prediction_rgb is required (an RGB copy of
  // the frame at the network's input extents, non-integer format).
  // output_y and output_uv must be colour-renderable and of the same
  // extents; both are written in one pass. False after an ERROR line.
  virtual bool RunIntelIpu6Pipeline(
      Texture2DDescriptor input_y, Texture2DDescriptor input_uv,
      Texture2DDescriptor inverse_gamma_curve,
      Texture2DDescriptor inverse_adtm_curve, Texture2DDescriptor gamma_curve,
      Texture2DDescriptor adtm_curve,
      Texture2DDescriptor input_coeff_prediction_rgb,
      Texture2DDescriptor output_y, Texture2DDescriptor output_uv,
      const RunOptions& run_options) = 0;

  // Releases every GL object of the pipeline; the EGL context must be
  // current. Declared after the two roads: the slot order is part of the
  // interface.
  virtual ~HdrNetLinearRgbPipelineKavo() = default;

  // A new pipeline with the caller's GL context current (compiles shaders,
  // allocates textures). An empty model_dir selects the embedded model;
  // otherwise the directory holds "frozen_graph.pb", "guide_coeffs.pb" and
  // "metadata.pb" (read as untrusted input; a network input above
  // kMaxNetworkInputExtent is refused). Null after one ERROR line when the
  // options are refused (see CreateOptions), the model cannot be loaded or
  // is not supported, or GL refuses a shader or texture.
  KAVO_EXPORT static std::unique_ptr<HdrNetLinearRgbPipelineKavo>
  CreatePipeline(const CreateOptions& options, std::string model_dir);
};

}  // namespace kavo

#endif  // KAVO_HDRNET_LINEAR_RGB_PIPELINE_KAVO_H_

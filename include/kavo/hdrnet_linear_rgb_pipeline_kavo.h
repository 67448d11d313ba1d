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
// Every call, creation and destruction included, does its GL work on the
// calling thread, in the EGL context current there (the library never makes
// a context current); one instance must not be used from two threads at
// once. The host owns the instance and every texture it passes. No
// exception leaves a call: a failure is the false (or null) result and an
// ERROR line on standard error.
//
// Without a current EGL context a call makes no GL call: CreatePipeline
// returns null and Run and RunIntelIpu6Pipeline return false, each after one
// ERROR line saying so; destruction frees the instance's memory but cannot
// delete its GL objects, which are freed with the context that made them
// (one ERROR line says so). A call or destruction with another context
// current than the one the instance was created with behaves the same way.
// An object GL shares in a share group (textures, programs, buffers)
// outlives that context while another context of its group lives, and is
// freed with the last of them.
//
// Destroy every instance while the context it was created with exists: EGL
// may give a later context the handle of a destroyed one. The instance
// keeps a vertex array in its context (vertex arrays are never shared, not
// even in a share group) and tells such a later context from its own by
// it, so there too its calls are refused and its destruction deletes
// nothing, each after one ERROR line; its GL objects went with their
// context (or, as above, stay in its share group). The instance cannot
// tell that case from another: code that did not make the vertex array
// deletes it in the creating context (glDeleteVertexArrays over names it
// never generated, for example). Then too every later call is refused, and
// destruction leaves all the instance's objects in that context, each after
// one ERROR line saying that the context has the creating one's handle but
// not the instance's vertex array, for one reason or the other.
//
// Textures: `id` names a 2D texture of the host's context. Refused are ids
// 0 and -1 (except as input_coeff_prediction, where either means "none":
// see Run), a name GL does not know as a texture (one only generated and
// never bound included: it is not bound to find out), a texture of another
// target (3D, cube map, 2D array), and a texture of any instance of this
// library made in the same context (the instance's own, or another
// pipeline's or denoiser's). An instance made in another context of the
// same share group cannot be seen this way: keeping its textures out of
// the calls is the host's. Format and extents are taken from the record.
// Inputs are read at level 0 whatever GL_TEXTURE_BASE_LEVEL the host set
// (for the call a base level other than 0 is set to 0, then put back; a
// context of the same share group that uses the texture meanwhile sees
// level 0 as its base), outputs written at level 0. A swizzle the host set
// on an input (GL_TEXTURE_SWIZZLE_*) is its own meaning and is honoured.
// An input whose level 0 does not hold what its record declares is refused
// where OpenGL ES 3.0 can tell: storage from glTexStorage2D passes, and so
// does a level 0 GL can attach for rendering. One GL cannot attach (no
// storage, or storage of another format, such as GL_LUMINANCE declared
// GL_R8) is refused when its declared format is one this context renders
// to among GL_R8, GL_RG8, GL_RGB8, GL_RGBA8, GL_RGB5_A1, GL_RGB10_A2 and
// the integer formats (every context renders to these), GL_R8_SNORM to
// GL_RGBA8_SNORM, and GL_R16F to GL_RGBA16F and GL_R32F to GL_RGBA32F
// (renderable where an extension such as GL_EXT_color_buffer_float says
// so). For other formats (GL_RGB565, GL_SRGB8_ALPHA8, GL_RGBA16_EXT, for
// example, or a float format the context does not render to), that level 0
// holds storage of the declared format and extents is the host's to ensure
// (GL samples (0, 0, 0, 1) from a texture without). An output must be
// colour-renderable, declared in a non-integer format, and must not be
// another texture of the same call.
// Run reads a GL_RGB8, GL_RGBA8, GL_RGBA16F or GL_RGBA32F input (linear
// light, 1.0 = white), or GL_BGRA8_EXT or GL_RGBA16_EXT where the driver has
// them; a GL_RGB10_A2 or GL_RGB16_EXT input only when the library does not
// downsample it, that is when the host gives input_coeff_prediction and the
// output has the input's extents. It writes a colour-renderable output (for
// example GL_RGBA8 or GL_RGBA16F).
//
// GL state: every call, creation and destruction included, leaves the
// host's GL state as it found it, whether it succeeds or fails:
//   - the draw and read framebuffer bindings, the viewport, the current
//     program, the vertex array, GL_ARRAY_BUFFER, the active texture unit
//     and, on texture units 0 to 7, the GL_TEXTURE_2D and GL_TEXTURE_3D
//     bindings and the sampler (no other unit or target is touched); the
//     one binding a call cannot put back is a current program the host has
//     deleted: GL frees it once a call makes its own program current, and
//     such a call leaves no program current (and raises no error);
//   - a transform feedback the host left capturing: it is paused for the
//     call and resumed, with the host's program current again, before the
//     call returns, so its buffers receive nothing; a paused one stays
//     paused. A capturing one whose program the host has deleted (GL keeps
//     that program while it is current) cannot be kept so, since GL would
//     free the program once the call switched programs and could not resume
//     the capture: creation and both roads then refuse in one line before
//     touching anything, leaving it capturing with its program current;
//     destruction switches no programs and goes ahead;
//   - the pixel-store parameters (GL_UNPACK_* and GL_PACK_*) and the pixel
//     buffer bindings: uploads read the library's memory with the defaults
//     and alignment 1, whatever the host set;
//   - the enabled capabilities and the colour mask: each pass draws with
//     the scissor, depth and stencil tests, blending, face culling,
//     rasterizer discard, dithering, polygon offset and the coverage
//     operations off and every channel written, then puts the host's back;
//   - the GL error flag: the service never calls glGetError, so an error the
//     host left pending stays pending and makes no call fail.
// Besides the output textures' contents, the only traces are these (the
// README points here). An
// occlusion query the host left active (GL_ANY_SAMPLES_PASSED or
// GL_ANY_SAMPLES_PASSED_CONSERVATIVE) counts the service's draws: OpenGL
// ES 3.0 cannot pause one. GL errors of refusals: a name refused for being
// a texture of another target leaves the GL_INVALID_OPERATION of binding it
// as a 2D texture (OpenGL ES 3.0's only test of a texture's target), and a
// creation refused because GL refuses an allocation may leave the error of
// that request; GL records either only when no error is pending. After
// every call no host texture is attached to the service's framebuffers, so
// no later call can draw into a texture it was not given.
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
    // GL_RGBA16F or GL_RGBA32F, or GL_BGRA8_EXT or GL_RGBA16_EXT. When the
    // extents need it, CreatePipeline refuses another format, and one this
    // context cannot store or render to (GL_RGBA32F needs
    // GL_EXT_color_buffer_float; GL_BGRA8_EXT storage is missing on many
    // drivers).
    GLenum intermediate_format;
    // Range into which RunOptions::hdr_ratio is clamped: finite,
    // min_hdr_ratio <= max_hdr_ratio and 0 < max_hdr_ratio <= kMaxHdrRatio.
    float min_hdr_ratio;
    float max_hdr_ratio;
  };

  // A call refuses, before anything is drawn and without touching the
  // road's history, values no frame can use (each named below).
  struct RunOptions {
    // How many times brighter the shadows would want to be exposed. A model
    // that takes it (the embedded one does) needs it above 0: 0, a negative
    // value or NaN is refused, in a line naming the value.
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

  // Tone-maps `input` into `output`. The network looks at a small copy of
  // the input: the host may pass its own as input_coeff_prediction, sized
  // to the network's input (256 x 192 for the embedded model), in any
  // non-integer format the driver filters linearly (GL_RGB16F and
  // GL_RGBA16F for example; 32-bit float formats need
  // GL_OES_texture_float_linear). With id -1 or 0 there the service makes
  // the copy itself (which needs fixed input extents). A smaller output
  // than the input needs fixed output extents. False after an ERROR line.
  virtual bool Run(Texture2DDescriptor input,
                   Texture2DDescriptor input_coeff_prediction,
                   Texture2DDescriptor output, const RunOptions& options) = 0;

  // The IPU6 road. input_y GL_R16F luma, input_uv GL_RG16F chroma (U in R,
  // V in G; sampled with normalized coordinates, so it may be half size);
  // the four curves GL_R16F, one texel high: a gamma curve maps each
  // channel in [0, 1], an ADTM curve gives a gain for the value of a
  // pixel's largest channel. The network's copy is not optional here:
  // input_coeff_prediction_rgb holds the frame in RGB, sized and formatted
  // as Run's copy.
  // output_y and output_uv must be colour-renderable, of the same extents
  // and two different textures; both are written in one pass. False after
  // an ERROR line.
  virtual bool RunIntelIpu6Pipeline(
      Texture2DDescriptor input_y, Texture2DDescriptor input_uv,
      Texture2DDescriptor inverse_gamma_curve,
      Texture2DDescriptor inverse_adtm_curve, Texture2DDescriptor gamma_curve,
      Texture2DDescriptor adtm_curve,
      Texture2DDescriptor input_coeff_prediction_rgb,
      Texture2DDescriptor output_y, Texture2DDescriptor output_uv,
      const RunOptions& run_options) = 0;

  // Releases every GL object of the pipeline; the EGL context it was
  // created with must be current. Declared after the two roads: the slot
  // order is part of the interface.
  virtual ~HdrNetLinearRgbPipelineKavo() = default;

  // A new pipeline with the caller's GL context current (compiles shaders,
  // allocates textures). An empty model_dir selects the embedded model;
  // otherwise the directory holds "frozen_graph.pb", "guide_coeffs.pb" and
  // "metadata.pb" (read as untrusted input; a network input above
  // kMaxNetworkInputExtent is refused). Null after one ERROR line when no
  // context is current, the options are refused (see CreateOptions), the
  // model cannot be loaded or is not supported, the intermediate format is
  // refused, the context cannot render to half-float textures (the network
  // draws into them: OpenGL ES 3.0 needs GL_EXT_color_buffer_half_float or
  // GL_EXT_color_buffer_float), or GL refuses a shader or texture or cannot
  // render to one.
  KAVO_EXPORT static std::unique_ptr<HdrNetLinearRgbPipelineKavo>
  CreatePipeline(const CreateOptions& options, std::string model_dir);
};

}  // namespace kavo

#endif  // KAVO_HDRNET_LINEAR_RGB_PIPELINE_KAVO_H_

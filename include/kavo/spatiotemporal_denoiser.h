// The spatiotemporal NV12 denoiser of libvexa_kavo.so, on OpenGL ES 3.0.
//
// An instance serves one mode, chosen at creation:
//   - burst mode: RunBurstDenoise merges several NV12 frames in CPU memory
//     (the first one is the reference frame) into one denoised frame;
//   - IIR mode: RunIirDenoise filters one frame per call, given as a luma
//     and a chroma texture, against the temporally filtered frame it keeps
//     from the previous call, and renders into the host's two textures.
//
//   kavo::SpatiotemporalDenoiser::CreateOptions create{1920, 1080,
//       kavo::SpatiotemporalDenoiser::Mode::kIirMode};
//   auto denoiser = kavo::SpatiotemporalDenoiser::CreateInstance(create);
//   if (denoiser == nullptr) { /* refused; an ERROR line says why */ }
//   kavo::SpatiotemporalDenoiser::RunOptions run{0.7f, 2.0f, 2, false};
//   bool ok = denoiser->RunIirDenoise(in_y, in_uv, out_y, out_uv, run);
//
// Every call, creation and destruction included, does its GL work on the
// calling thread, in the EGL context current there (the library never makes
// a context current); one instance must not be used from two threads at
// once. The host owns the instance and every buffer and texture it passes;
// the service keeps no pointer to them and no host texture attached after a
// call. No exception leaves a call: a failure is the false (or null) result
// and one ERROR line on standard error.
//
// Without a current EGL context a call makes no GL call: CreateInstance
// returns null and RunBurstDenoise and RunIirDenoise return false (nothing
// written), each after one ERROR line saying so; destruction frees the
// instance's memory but cannot delete its GL objects, which are freed with
// the context that made them (one ERROR line says so). A call or
// destruction with another context current than the one the instance was
// created with behaves the same way. An object GL shares in a share group
// (textures, programs, buffers) outlives that context while another
// context of its group lives, and is freed with the last of them.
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
// YUV buffers (burst mode): the service reads only `planes`. Plane 0 is
// luma: `width` pixels (the creation frame width), `height` rows (the
// frame height). Plane 1 is interleaved U,V, and here its `width` counts
// BYTES per row, two per U,V pair: for a W x H frame it is W bytes wide and
// H / 2 rows high (the auto-exposure service counts pairs there instead).
// Strides are in bytes, at least the row length; `data` must not be null.
// Planes of any other size, stride or pointer are refused without being
// read or written.
//
// Textures (IIR mode): `id` names a 2D texture of the host's context. Ids
// 0 and -1, a name GL does not know as a texture (one only generated and
// never bound included: it is not bound to find out), a texture of another
// target (3D, cube map, 2D array) and a texture of any instance of this
// library made in the same context (the instance's own, or another
// denoiser's or HDRnet pipeline's) are refused. An instance made in another
// context of the same share group cannot be seen this way: keeping its
// textures out of the calls is the host's. Luma textures must be declared
// with the frame size, chroma textures with half of it (each side rounded
// up). Inputs are sampled (nearest) at level 0 whatever
// GL_TEXTURE_BASE_LEVEL the host set (for the call a base level other than
// 0 is set to 0, then put back; a context of the same share group that
// uses the texture meanwhile sees level 0 as its base), so any sampleable
// non-integer format works; GL_R8 luma and GL_RG8 chroma (U in R, V in G)
// give a texel-for-texel result. A swizzle the host set on an input
// (GL_TEXTURE_SWIZZLE_*) is its own meaning and is honoured. An input whose
// level 0 does not hold what its record declares is refused where OpenGL
// ES 3.0 can tell: storage from glTexStorage2D passes, and so does a level
// 0 GL can attach for rendering. One GL cannot attach (no storage, or
// storage of another format, such as GL_LUMINANCE declared GL_R8) is
// refused when its declared format is one this context renders to among
// GL_R8, GL_RG8, GL_RGB8, GL_RGBA8, GL_RGB5_A1, GL_RGB10_A2 (every context
// renders to these), GL_R8_SNORM to GL_RGBA8_SNORM, and GL_R16F to
// GL_RGBA16F and GL_R32F to GL_RGBA32F (renderable where an extension such
// as GL_EXT_color_buffer_float says so). For other formats (GL_RGB565,
// GL_SRGB8_ALPHA8, GL_R16_EXT, for example, or a float format the context
// does not render to), that level 0 holds storage of the declared format
// and size is the host's to ensure (GL samples (0, 0, 0, 1) from a texture
// without). Outputs must be
// colour-renderable (for example GL_R8 and GL_RG8) and are written at level
// 0. A texture declared in an integer format, an output that is also
// another texture of the call, another size or an output GL cannot render
// to is refused before anything is drawn, leaving the kept state as it was.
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
//     buffer bindings: the burst's uploads and read-backs use the library's
//     and the host's memory with the defaults and alignment 1, whatever the
//     host set;
//   - the enabled capabilities and the colour mask: each pass draws (and
//     clears) with the scissor, depth and stencil tests, blending, face
//     culling, rasterizer discard, dithering, polygon offset and the
//     coverage operations off and every channel written, then puts the
//     host's back;
//   - the GL error flag: the service never calls glGetError, so an error the
//     host left pending stays pending and makes no call fail.
// Besides the outputs' contents, the only traces are these (the README
// points here). An occlusion
// query the host left active (GL_ANY_SAMPLES_PASSED or
// GL_ANY_SAMPLES_PASSED_CONSERVATIVE) counts the service's draws: OpenGL
// ES 3.0 cannot pause one. GL errors of refusals: a name refused for being
// a texture of another target leaves the GL_INVALID_OPERATION of binding it
// as a 2D texture (OpenGL ES 3.0's only test of a texture's target), and a
// creation refused because GL refuses an allocation may leave the error of
// that request; GL records either only when no error is pending.
#ifndef KAVO_SPATIOTEMPORAL_DENOISER_H_
#define KAVO_SPATIOTEMPORAL_DENOISER_H_

#include <memory>
#include <vector>

#include "kavo/export.h"
#include "kavo/texture_2d_descriptor.h"
#include "kavo/yuv_buffer.h"

namespace kavo {

class SpatiotemporalDenoiser {
 public:
  // The longest burst RunBurstDenoise takes. Camera bursts merge a few
  // frames to a few dozen; past this a frame (of weight 1 / (k + 1) in the
  // 8-bit running mean) moves the mean by less than half a level unless it
  // differs from it by 32 levels or more, so longer bursts only cost time.
  static constexpr int kMaxBurstFrames = 64;

  enum class Mode : int {
    kBurstMode = 0,
    kIirMode = 1,
  };

  struct CreateOptions {
    // Luma size of every frame, pixels: both sides positive and at most the
    // context's GL_MAX_TEXTURE_SIZE. Burst mode needs a width that is a
    // multiple of 4 and an even height (its NV12 buffers' chroma plane has
    // half the rows).
    int frame_width = 0;
    int frame_height = 0;
    Mode mode = Mode::kBurstMode;
  };

  struct RunOptions {
    // How much the temporal estimate counts against the new frame, from 0
    // to 1; a value outside is clamped. In IIR mode NaN counts as 0 (the new frame
    // alone). In burst mode it caps the running mean's weight, 1 - 1 / (k +
    // 1) at the k-th merged frame, and NaN leaves that schedule uncapped.
    float iir_temporal_convergence = 0.0f;
    // Multiplier from the measured noise level to the range sigma of the
    // spatial (edge-preserving) filter; finite and 0 or more, otherwise the
    // call is refused.
    float spatial_strength = 0.0f;
    // Number of spatial passes, at most 16. In IIR mode 0 or less gives
    // the temporal result unfiltered.
    int num_spatial_passes = 0;
    // IIR mode: the current frame serves as its own history. The first
    // call after creation always behaves so.
    bool reset_temporal_buffer = false;
  };

  virtual ~SpatiotemporalDenoiser() = default;

  // Burst mode only: denoises two to kMaxBurstFrames frames of the creation
  // size into `output_yuv_buffer`'s planes (written only when the run
  // succeeds up to the read-back). False after an ERROR line on a wrong
  // mode, unusable planes or options, or a failed GPU step.
  virtual bool RunBurstDenoise(const std::vector<YuvBuffer>& input_yuv_buffers,
                               YuvBuffer output_yuv_buffer,
                               const RunOptions& options) = 0;

  // IIR mode only: denoises one frame into the output textures and keeps
  // its temporally filtered version for the next call. False after an
  // ERROR line on a wrong mode, unusable textures or options, or a failed
  // GPU step (a refused texture or option leaves the kept state as it was).
  virtual bool RunIirDenoise(Texture2DDescriptor input_luma,
                             Texture2DDescriptor input_chroma,
                             Texture2DDescriptor output_luma,
                             Texture2DDescriptor output_chroma,
                             const RunOptions& options) = 0;

  // A new denoiser for `options`, with the caller's GL context current
  // (compiles its shaders and allocates the textures of its mode). Null
  // after an ERROR line when no context is current, a side of the frame is
  // 0 or less or above GL_MAX_TEXTURE_SIZE, a burst frame's width is not a
  // multiple of 4 or its height is odd, or GL refuses a shader or a texture
  // or cannot render to one; null without a line for a mode other than the
  // two above.
  KAVO_EXPORT static std::unique_ptr<SpatiotemporalDenoiser> CreateInstance(
      const CreateOptions& options);
};

}  // namespace kavo

#endif  // KAVO_SPATIOTEMPORAL_DENOISER_H_

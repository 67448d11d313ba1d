/*
 * Runs a GPU denoiser on a luma plane and a two-channel chroma plane of half its size, in two
 * modes. The per-frame Run blends each host frame into a recursive history kept in
 * PerFrameResources, then filters it with dilated bilateral passes, the last of which draws
 * straight into the host's output textures. The burst Run uploads CPU frames and merges them, from
 * the last one to the reference, into an AccumulatorPair. It then filters the result, packs the R
 * and RG textures into RGBA textures and reads those back into host memory. Each pass reads a
 * pair's input textures, draws into its output ones and swaps the pair, so the latest result drawn
 * into the pair sits in input.
 */
#include "spatiotemporal_denoiser/spatiotemporal_gl_denoiser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "HalideBuffer.h"
#include "absl/strings/str_cat.h"
#include "base/file_toc.h"
#include "base/logging.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/host_texture.h"
#include "gpu/gles/image_format.h"
#include "gpu/gles/state_guard.h"
#include "gpu/gles/texture_binder.h"
#include "gpu/gles/texture_writer.h"
#include "gpu/gles/transforms.h"
#include "shader_resources.h"

namespace vexa {
namespace brevo {
namespace {

// The plain vertex stage serves the four denoise programs, each of which gets a uTextureMatrix;
// the pack programs use the pos variant and get no matrix.
constexpr char kVertexShader[] = "fullscreen_rect_highp_300_es.vert";
constexpr char kPosVertexShader[] = "fullscreen_rect_pos_highp_300_es.vert";

// The table array is static and built on the first call, so the returned span stays valid for the
// rest of the program.
absl::Span<const FileToc* const> ShaderTables() {
  static const FileToc* const tables[] = {shader_resources_create()};
  return tables;
}

// Where one 8-bit plane of a view lies in memory; extents in samples,
// strides in bytes.
struct PlaneGeometry {
  int64_t width = 0;
  int64_t height = 0;
  int64_t channels = 0;
  // Bytes between horizontally neighbouring samples. -1 marks an interleaved view whose channels
  // are not adjacent, which CheckRowLayout then refuses.
  int64_t x_stride = 0;
  int64_t row_stride = 0;
  const uint8_t* data = nullptr;

  // Payload bytes of one row without padding, e.g. 1280 for a 640-wide two-channel chroma plane.
  int64_t row_bytes() const { return width * channels; }
  // The product of the extents, 0 when any is negative.
  int64_t size() const {
    if (width < 0 || height < 0 || channels < 0) return 0;
    return width * height * channels;
  }
};

template <typename T>
PlaneGeometry Geometry(const GrayView<T>& view) {
  // A gray view has one channel, so its x stride must be 1 to pass CheckRowLayout.
  return {view.width(), view.height(), 1, view.x().stride(),
          view.y().stride(), view.base()};
}

template <typename T>
PlaneGeometry Geometry(const InterleavedView<T>& view) {
  // A plane that is not one sample per byte-adjacent channel cannot be read
  // or written as rows of bytes; report it by an impossible x stride.
  const int64_t x_stride =
      view.template dim<2>().stride() == 1 ? view.x().stride() : -1;
  // For a planar two-channel view, whose channel stride is not 1, the x stride reported is -1.
  return {view.width(), view.height(), view.channels(), x_stride,
          view.y().stride(), view.base()};
}

// Whether the plane's rows can be copied as `row_bytes()` bytes each, one
// row every `row_stride` bytes, without two rows overlapping.
absl::Status CheckRowLayout(absl::string_view what,
                            const PlaneGeometry& plane) {
  if (plane.data == nullptr) {
    return absl::InvalidArgumentError(absl::StrCat(what, " has no data."));
  }
  // Samples must be packed within a row. An RG plane needs an x stride of 2; a stride of 4, with
  // padding after each pixel, is refused.
  if (plane.x_stride != plane.channels) {
    return absl::InvalidArgumentError(
        absl::StrCat(what, " is not made of adjacent samples (x stride ",
                     plane.x_stride, " for ", plane.channels, " channels)."));
  }
  // Rows may be padded but must not overlap. A 100-wide RG plane has 200-byte rows, so a row
  // stride of 192 is refused and 256 is accepted.
  if (plane.row_stride < plane.row_bytes()) {
    return absl::InvalidArgumentError(
        absl::StrCat(what, " has a row stride of ", plane.row_stride,
                     " bytes, smaller than its rows of ", plane.row_bytes(),
                     " bytes."));
  }
  return absl::OkStatus();
}

// A burst frame's plane must be exactly the size the textures have.
absl::Status CheckInputPlane(absl::string_view what,
                             const PlaneGeometry& plane, const Size& size,
                             int channels) {
  // The match is exact; no cropping or scaling is done on upload.
  if (plane.width != size.width || plane.height != size.height ||
      plane.channels != channels) {
    return absl::InvalidArgumentError(absl::StrCat(
        what, " is ", plane.width, "x", plane.height, " with ", plane.channels,
        " channels, but the denoiser was set up for ", size.ToString(),
        " with ", channels, "."));
  }
  return CheckRowLayout(what, plane);
}

// An output plane must take exactly the bytes of `packed_texture`, in its
// shape: `width` samples of `channels` bytes per row and its rows.
absl::Status CheckOutputPlane(absl::string_view what,
                              gles::Texture2DRef packed_texture,
                              const PlaneGeometry& plane, int channels) {
  // Four bytes per RGBA texel of the packed texture. A 640 x 480 luma plane packs into a 160 x 480
  // texture: 4 x 160 x 480 = 307200 bytes, equal to 640 x 480 x 1.
  const int64_t packed_size_bytes = int64_t{4} * packed_texture.width() *
                                    packed_texture.height();
  if (packed_size_bytes != plane.size()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Packed texture has size ", packed_size_bytes,
        ", but the write view has a different size: ", plane.size()));
  }
  // Equal byte counts are not enough: a 320 x 960 luma view also holds 307200 bytes but has
  // different rows. Once channels and height are equal, equal sizes force the widths to agree as
  // well.
  if (plane.channels != channels || plane.height != packed_texture.height()) {
    return absl::InvalidArgumentError(absl::StrCat(
        what, " is ", plane.width, "x", plane.height, " with ", plane.channels,
        " channels, which is not the shape of the packed texture (",
        packed_texture.width(), "x", packed_texture.height(), " RGBA)."));
  }
  return CheckRowLayout(what, plane);
}

Halide::Runtime::Buffer<const uint8_t> DenseBuffer(const uint8_t* data,
                                                   int width, int height,
                                                   int channels) {
  // Dimensions x, y and c with strides channels, width x channels and 1, all with min 0:
  // interleaved rows packed with no padding.
  halide_dimension_t dims[3] = {
      {0, width, channels}, {0, height, width * channels}, {0, channels, 1}};
  return Halide::Runtime::Buffer<const uint8_t>(data, 3, dims);
}

Halide::Runtime::Buffer<uint8_t> DenseBuffer(uint8_t* data, int width,
                                             int height, int channels) {
  // Same layout as the const overload, for a writable destination.
  halide_dimension_t dims[3] = {
      {0, width, channels}, {0, height, width * channels}, {0, channels, 1}};
  return Halide::Runtime::Buffer<uint8_t>(data, 3, dims);
}

// Uploads a checked plane into `texture` (of the plane's size). Rows with
// padding go through `scratch` first, since the writer reads dense rows.
bool UploadPlane(const PlaneGeometry& plane, gles::Texture2DRef texture,
                 std::vector<uint8_t>& scratch) {
  const int64_t row_bytes = plane.row_bytes();
  const uint8_t* data = plane.data;
  // Only padded rows go through scratch, and scratch keeps its capacity between calls. For
  // example, a 100 x 100 RG plane with a 256-byte stride is copied as 200-byte rows into a
  // 20000-byte buffer.
  if (plane.row_stride != row_bytes) {
    scratch.resize(static_cast<size_t>(row_bytes * plane.height));
    for (int64_t y = 0; y < plane.height; ++y) {
      std::memcpy(scratch.data() + y * row_bytes,
                  plane.data + y * plane.row_stride,
                  static_cast<size_t>(row_bytes));
    }
    data = scratch.data();
  }
  // The writer's success flag is returned as is; callers turn false into an InternalError.
  return gles::TextureWriter::WriteBufferToTexture<const uint8_t>(
      DenseBuffer(data, static_cast<int>(plane.width),
                  static_cast<int>(plane.height),
                  static_cast<int>(plane.channels)),
      texture);
}

// A host's convergence kept inside [0, 1], so the blend never extrapolates;
// NaN keeps the new frame.
float ClampConvergence(float convergence) {
  // Zero, negatives and NaN all fail the test and give 0. For example, -0.3 gives 0, 1.7 gives 1
  // and 0.9 stays 0.9.
  if (!(convergence > 0.0f)) return 0.0f;
  return std::min(convergence, 1.0f);
}

// False when the driver refused any of `textures` (already logged) or
// cannot render to one: every one of them is drawn into by some pass, and
// a pass into an incomplete framebuffer draws nothing and reports nothing.
bool AllUsable(absl::Span<const gles::Texture2D* const> textures) {
  for (const gles::Texture2D* texture : textures) {
    // IsValid catches a texture the driver refused; IsColorRenderable catches a format that no
    // pass could draw into.
    if (!texture->IsValid() || !gles::IsColorRenderable(texture->ref())) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Luma textures are R8 and chroma textures RG8, so one pair serves both planes. The pair's
// framebuffer is not initialised here; it is the target that the pair's passes attach to.
SpatiotemporalGlDenoiser::AccumulatorPair::AccumulatorPair(
    const Size& luma_size, const Size& chroma_size)
    : input{gles::Texture2D(GL_R8, luma_size.width, luma_size.height, 1),
            gles::Texture2D(GL_RG8, chroma_size.width, chroma_size.height, 1)},
      output{gles::Texture2D(GL_R8, luma_size.width, luma_size.height, 1),
             gles::Texture2D(GL_RG8, chroma_size.width, chroma_size.height,
                             1)} {}

void SpatiotemporalGlDenoiser::AccumulatorPair::Swap() {
  // Luma and chroma swap together and the framebuffer stays. After a pass, this makes the drawn
  // output textures the next pass's input.
  std::swap(input, output);
}

namespace {
// The chroma plane's extent: half the luma's, rounded.
Size ChromaSize(const Size& luma) {
  // lroundf rounds halves away from zero, so a 641 x 481 luma plane gives a 321 x 241 chroma
  // plane.
  return {static_cast<int>(std::lroundf(0.5f * luma.width)),
          static_cast<int>(std::lroundf(0.5f * luma.height))};
}
}  // namespace

// Each RGBA texel of luma_rgba_texture holds four R8 samples, and each texel of
// chroma_rgba_texture holds two RG8 samples, hence widths divided by 4 and 2. A luma width
// divisible by 4 gives an even chroma width, e.g. 640 -> 320 -> 160 texels, so neither division
// loses samples.
SpatiotemporalGlDenoiser::BurstResources::BurstResources(
    const Size& size, AverageR8Calculator::Resources pyramid)
    : luma_size(size),
      chroma_size(ChromaSize(size)),
      accumulator_pair(luma_size, chroma_size),
      input_luma(GL_R8, luma_size.width, luma_size.height, 1),
      input_chroma(GL_RG8, chroma_size.width, chroma_size.height, 1),
      luma_stddev{gles::Texture2D(GL_R8, luma_size.width, luma_size.height, 1),
                  gles::Framebuffer()},
      luma_rgba_texture(GL_RGBA8, luma_size.width / 4, luma_size.height),
      chroma_rgba_texture(GL_RGBA8, chroma_size.width / 2, chroma_size.height),
      stddev_avg_res(std::move(pyramid)) {}

// Two pairs: the temporal one keeps the history across calls, and the spatial one holds the
// filter's intermediate passes. There are no packing textures, since this road reads and writes
// host textures.
SpatiotemporalGlDenoiser::PerFrameResources::PerFrameResources(
    const Size& size, AverageR8Calculator::Resources pyramid)
    : luma_size(size),
      chroma_size(ChromaSize(size)),
      temporal_accumulator_pair(luma_size, chroma_size),
      spatial_accumulator_pair(luma_size, chroma_size),
      luma_stddev{gles::Texture2D(GL_R8, luma_size.width, luma_size.height, 1),
                  gles::Framebuffer()},
      stddev_avg_res(std::move(pyramid)) {}

// Builds every program and caches its uniform locations. valid_ is set true only at the very end,
// so any early return skips it.
SpatiotemporalGlDenoiser::SpatiotemporalGlDenoiser()
    : nearest_clamp_to_edge_sampler_(gles::NearestClampToEdge()),
      shader_manager_(ShaderTables(), {}),
      fullscreen_rect_(-1.0f, -1.0f, 2.0f, 2.0f) {
  // Without a working average calculator, neither road can get a noise level, so no program is
  // built.
  if (!stddev_avg_calculator_.IsValid()) return;
  const Eigen::Matrix4f texture_matrix = gles::TextureSpaceFromNdc();

  luma_pack_program_ = shader_manager_.CreateProgramOrDie(
      {kPosVertexShader, "pack_r_to_rgba.frag"});
  if (!luma_pack_program_.IsValid()) return;
  luma_pack_program_.UseProgram();
  // Sampler uniforms live in the program object, so setting the texture unit once here holds for
  // every later draw. SetUniform acts on the program in use, hence UseProgram first.
  gles::ShaderProgram::SetUniform1i(
      luma_pack_program_.GetUniformLocationOrDie("uInputRed"), 0);

  chroma_pack_program_ = shader_manager_.CreateProgramOrDie(
      {kPosVertexShader, "pack_rg_to_rgba.frag"});
  if (!chroma_pack_program_.IsValid()) {
    // No program is left in use when construction stops early.
    gles::ShaderProgram::UseInvalidProgram();
    return;
  }
  chroma_pack_program_.UseProgram();
  gles::ShaderProgram::SetUniform1i(
      chroma_pack_program_.GetUniformLocationOrDie("uInputRg"), 0);

  // The temporal and spatial programs share the vertex stage and differ in
  // their samplers' names.
  struct DenoiseProgram {
    gles::ShaderProgram* program;
    const char* fragment_shader;
    const char* unit0;
    const char* unit1;  // null when the pass samples one texture
  };
  const DenoiseProgram programs[] = {
      {&spatiotemporal_luma_program_, "spatiotemporal_denoise_luma.frag",
       "uInputLuma", "uTemporalLuma"},
      {&spatiotemporal_chroma_program_, "spatiotemporal_denoise_chroma.frag",
       "uInputChroma", "uTemporalChroma"},
      {&spatial_luma_program_, "spatial_denoise_luma.frag", "uInputLuma",
       nullptr},
      {&spatial_chroma_program_, "spatial_denoise_chroma.frag", "uInputLuma",
       "uInputChroma"},
  };
  // Each program gets the shared texture matrix and its sampler units: unit0 on unit 0 and unit1,
  // if any, on unit 1, matching the bindings the draw functions make.
  for (const DenoiseProgram& p : programs) {
    *p.program =
        shader_manager_.CreateProgramOrDie({kVertexShader, p.fragment_shader});
    if (!p.program->IsValid()) {
      gles::ShaderProgram::UseInvalidProgram();
      return;
    }
    p.program->UseProgram();
    gles::ShaderProgram::SetUniform<float, 4, 4>(
        p.program->GetUniformLocationOrDie("uTextureMatrix"), texture_matrix);
    gles::ShaderProgram::SetUniform1i(
        p.program->GetUniformLocationOrDie(p.unit0), 0);
    if (p.unit1 != nullptr) {
      gles::ShaderProgram::SetUniform1i(
          p.program->GetUniformLocationOrDie(p.unit1), 1);
    }
  }
  gles::ShaderProgram::UseInvalidProgram();

  // Uniform locations are looked up once here; the draw functions only set values.
  const auto temporal_uniforms = [](const gles::ShaderProgram& program) {
    return TemporalUniforms{
        program.GetUniformLocationOrDie("uTexelSize"),
        program.GetUniformLocationOrDie("uTemporalConvergence")};
  };
  const auto spatial_uniforms = [](const gles::ShaderProgram& program) {
    return SpatialUniforms{program.GetUniformLocationOrDie("uSigmaExpFactor"),
                           program.GetUniformLocationOrDie("uTexelSize"),
                           program.GetUniformLocationOrDie("uDilation"),
                           program.GetUniformLocationOrDie("uRevertFactor")};
  };
  temporal_luma_uniforms_ = temporal_uniforms(spatiotemporal_luma_program_);
  temporal_chroma_uniforms_ = temporal_uniforms(spatiotemporal_chroma_program_);
  spatial_luma_uniforms_ = spatial_uniforms(spatial_luma_program_);
  spatial_chroma_uniforms_ = spatial_uniforms(spatial_chroma_program_);
  valid_ = true;
}

absl::StatusOr<SpatiotemporalGlDenoiser::BurstResources>
SpatiotemporalGlDenoiser::AllocateBurstResources(const Size& size) {
  absl::StatusOr<AverageR8Calculator::Resources> pyramid =
      stddev_avg_calculator_.AllocateResources(size);
  // A size the average calculator refuses is reported before the width check.
  if (!pyramid.ok()) return pyramid.status();
  // Checked before any texture is made; nothing is left behind either way.
  if (size.width % 4 != 0) {
    // For example, a width of 642 is refused (642 % 4 = 2), while 640 packs into 160 texels.
    return absl::InvalidArgumentError(absl::StrCat(
        "Luma texture width needs to be divisible by 4 to support "
        "packing/unpacking. The width ",
        size.width, " is not (luma_size.width % 4 == 0)."));
  }
  BurstResources resources(size, *std::move(pyramid));
  // A texture the driver refused (a size beyond its limits) has been
  // logged; running on it would only raise GL errors, so refuse it here.
  const gles::Texture2D* const textures[] = {
      &resources.accumulator_pair.input.luma,
      &resources.accumulator_pair.input.chroma,
      &resources.accumulator_pair.output.luma,
      &resources.accumulator_pair.output.chroma,
      &resources.input_luma,
      &resources.input_chroma,
      &resources.luma_stddev.stddev,
      &resources.luma_rgba_texture.texture(),
      &resources.chroma_rgba_texture.texture()};
  if (!AllUsable(textures)) {
    return absl::InternalError(absl::StrCat(
        "Failed to create the burst textures for ", size.ToString(),
        " (GL refused one or cannot render to it)."));
  }
  // The packing render targets are checked for completeness here because the pack passes draw into
  // them without any further check.
  if (!resources.accumulator_pair.framebuffer.IsValid() ||
      !resources.luma_stddev.framebuffer.IsValid() ||
      !resources.luma_rgba_texture.IsComplete() ||
      !resources.chroma_rgba_texture.IsComplete()) {
    return absl::InternalError("Failed to create the burst framebuffers.");
  }
  {
    gles::FramebufferGuard guard;
    resources.luma_stddev.framebuffer.Bind();
    // Draw-buffer state belongs to the framebuffer object, so enabling two outputs once lets every
    // luma pass drawn through it fill both the blend and the standard-deviation texture.
    resources.luma_stddev.framebuffer.SetDrawBuffers(2);
  }
  return resources;
}

absl::StatusOr<SpatiotemporalGlDenoiser::PerFrameResources>
SpatiotemporalGlDenoiser::AllocatePerFrameResources(const Size& size) {
  absl::StatusOr<AverageR8Calculator::Resources> pyramid =
      stddev_avg_calculator_.AllocateResources(size);
  if (!pyramid.ok()) return pyramid.status();
  // There is no width check here, because this road never packs to RGBA.
  PerFrameResources resources(size, *std::move(pyramid));
  const gles::Texture2D* const textures[] = {
      &resources.temporal_accumulator_pair.input.luma,
      &resources.temporal_accumulator_pair.input.chroma,
      &resources.temporal_accumulator_pair.output.luma,
      &resources.temporal_accumulator_pair.output.chroma,
      &resources.spatial_accumulator_pair.input.luma,
      &resources.spatial_accumulator_pair.input.chroma,
      &resources.spatial_accumulator_pair.output.luma,
      &resources.spatial_accumulator_pair.output.chroma,
      &resources.luma_stddev.stddev};
  if (!AllUsable(textures)) {
    return absl::InternalError(absl::StrCat(
        "Failed to create the per-frame textures for ", size.ToString(),
        " (GL refused one or cannot render to it)."));
  }
  if (!resources.temporal_accumulator_pair.framebuffer.IsValid() ||
      !resources.spatial_accumulator_pair.framebuffer.IsValid() ||
      !resources.luma_stddev.framebuffer.IsValid()) {
    return absl::InternalError("Failed to create the per-frame framebuffers.");
  }
  {
    gles::FramebufferGuard guard;
    resources.luma_stddev.framebuffer.Bind();
    resources.luma_stddev.framebuffer.SetDrawBuffers(2);
  }
  return resources;
}

namespace {

// A host texture must be a 2D texture of the size the road was set up for,
// in a format its float samplers and outputs can use; an input must have
// something to read at level 0.
absl::Status CheckHostTexture(absl::string_view what,
                              gles::Texture2DRef texture, const Size& size,
                              bool input) {
  // A name of 0 is refused before any query of the texture's state.
  if (texture.id() == 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("The ", what, " texture is not given (name 0 or -1)."));
  }
  const std::string problem = gles::Texture2DProblem(texture.id());
  if (!problem.empty()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "The ", what, " texture name ", static_cast<int>(texture.id()), " ",
        problem, "."));
  }
  // An integer texture read through a float sampler, or drawn by a pass
  // that writes floats, gives undefined values.
  if (gles::IsIntegerFormat(texture.internal_format())) {
    return absl::InvalidArgumentError(absl::StrCat(
        "The ", what, " texture ", static_cast<int>(texture.id()),
        " is declared in the integer format 0x",
        absl::Hex(texture.internal_format()),
        "; the denoiser reads and writes normalised values."));
  }
  // Chroma host textures are compared against the rounded half size, e.g. 321 x 241 for a 641 x
  // 481 luma plane.
  if (texture.width() != size.width || texture.height() != size.height) {
    return absl::InvalidArgumentError(absl::StrCat(
        "The ", what, " texture is ", texture.width(), "x", texture.height(),
        ", but the denoiser was set up for ", size.ToString(), "."));
  }
  // Only inputs are sampled, so only they need readable storage at level 0; outputs are checked
  // for rendering in Run.
  if (input) {
    const std::string storage = gles::InputStorageProblem(texture);
    if (!storage.empty()) {
      return absl::InvalidArgumentError(absl::StrCat(
          "The ", what, " texture ", static_cast<int>(texture.id()), " ",
          storage, "."));
    }
  }
  return absl::OkStatus();
}

// Whether GL can render into `texture` through `framebuffer` (bound by
// the caller); nothing stays attached.
absl::Status CheckRenderable(absl::string_view what,
                             const gles::Framebuffer& framebuffer,
                             gles::Texture2DRef texture) {
  // The completeness status is taken while the texture is attached; the detach keeps the host
  // texture from staying attached after the check.
  framebuffer.Attach(GL_COLOR_ATTACHMENT0, texture, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  framebuffer.Detach(GL_COLOR_ATTACHMENT0);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    return absl::InvalidArgumentError(absl::StrCat(
        "The ", what, " texture ", static_cast<int>(texture.id()),
        " (internal format 0x", absl::Hex(texture.internal_format()),
        ") cannot be rendered to: framebuffer status 0x", absl::Hex(status),
        "."));
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status SpatiotemporalGlDenoiser::Run(
    gles::Texture2DRef input_luma, gles::Texture2DRef input_chroma,
    const SpatiotemporalDenoiseOptions& options,
    gles::Texture2DRef output_luma, gles::Texture2DRef output_chroma,
    PerFrameResources& resources, bool reset_temporal_buffers) {
  // Everything is checked before the first draw, so a refused call leaves
  // the temporal state as it was.
  const auto* spatial_options =
      std::get_if<SpatiotemporalDenoiseOptions::SpatialDenoiseV1>(
          &options.spatial_options);
  if (spatial_options == nullptr) {
    return absl::InvalidArgumentError(
        "v1 spatial denoising options are required");
  }
  // Unlike RunSpatialPasses, this road refuses 0 passes. The host outputs are drawn only by the
  // last spatial pass, so with no passes they would be left untouched.
  if (spatial_options->num_spatial_passes < 1 ||
      spatial_options->num_spatial_passes > kMaxSpatialPasses) {
    return absl::InvalidArgumentError(absl::StrCat(
        "num_spatial_passes is ", spatial_options->num_spatial_passes,
        "; the IIR road takes 1 to ", kMaxSpatialPasses, "."));
  }
  const struct {
    const char* what;
    gles::Texture2DRef texture;
    const Size& size;
    bool input;
  } host_textures[] = {
      {"input luma", input_luma, resources.luma_size, true},
      {"input chroma", input_chroma, resources.chroma_size, true},
      {"output luma", output_luma, resources.luma_size, false},
      {"output chroma", output_chroma, resources.chroma_size, false}};
  for (const auto& t : host_textures) {
    absl::Status status = CheckHostTexture(t.what, t.texture, t.size, t.input);
    if (!status.ok()) return status;
  }
  const gles::HostTextureUse uses[] = {{"input luma", input_luma, false},
                                       {"input chroma", input_chroma, false},
                                       {"output luma", output_luma, true},
                                       {"output chroma", output_chroma, true}};
  const std::string output_problem = gles::HostOutputProblem(uses);
  if (!output_problem.empty()) {
    return absl::InvalidArgumentError(output_problem);
  }
  const gles::Framebuffer& spatial_framebuffer =
      resources.spatial_accumulator_pair.framebuffer;
  // CheckRenderable queries GL_FRAMEBUFFER, so the spatial framebuffer must be bound first.
  spatial_framebuffer.Bind();
  absl::Status status =
      CheckRenderable("output luma", spatial_framebuffer, output_luma);
  if (!status.ok()) return status;
  status = CheckRenderable("output chroma", spatial_framebuffer, output_chroma);
  if (!status.ok()) return status;
  // The inputs are read at level 0, whatever base level the host set.
  const gles::Texture2DRef inputs[] = {input_luma, input_chroma};
  // Held until Run returns, covering every draw that samples the inputs.
  const gles::ScopedReadLevelZero read_level_zero(inputs);

  fullscreen_rect_.SetAsVertexInput();
  // The convergence is used as it is for every call (no schedule).
  const float convergence =
      options.temporal_options.iir_temporal_convergence;
  AccumulatorPair& temporal = resources.temporal_accumulator_pair;
  // Without a history yet, the frame is its own.
  const bool reset = reset_temporal_buffers || !resources.has_history;
  // On reset, the input and the history slot are the same host texture.
  const gles::Texture2DRef prev_luma =
      reset ? input_luma : temporal.input.luma.ref();
  const gles::Texture2DRef prev_chroma =
      reset ? input_chroma : temporal.input.chroma.ref();
  // Luma draws through the stddev framebuffer so that its standard deviation is written along with
  // the blend; chroma uses the pair's own framebuffer.
  status = RunTemporalPassLuma(input_luma, prev_luma,
                               temporal.output.luma.ref(),
                               resources.luma_stddev.stddev.ref(),
                               resources.luma_stddev.framebuffer, convergence);
  if (!status.ok()) return status;
  status = RunTemporalPassChroma(input_chroma, prev_chroma,
                                 temporal.output.chroma.ref(),
                                 temporal.framebuffer, convergence);
  if (!status.ok()) return status;
  // The blend is this call's spatial input and the next call's history.
  temporal.Swap();
  // Set only after both temporal passes have returned.
  resources.has_history = true;

  // The average is taken from the texture the luma pass just drew.
  absl::StatusOr<float> avg_stddev = stddev_avg_calculator_.Run(
      resources.luma_stddev.stddev.ref(), resources.stddev_avg_res);
  if (!avg_stddev.ok()) return avg_stddev.status();

  // Here the average is used undivided, unlike the burst road's division by sqrt(n). The first
  // spatial pass reads temporal.input directly and the last draws into the host outputs. With one
  // pass, for example, the spatial pair's textures are never drawn.
  status = RunSpatialPasses(*spatial_options, options.spatial_strength,
                            resources.spatial_accumulator_pair, *avg_stddev,
                            temporal.input.luma.ref(),
                            temporal.input.chroma.ref(), output_luma,
                            output_chroma);
  // The library never keeps a host texture attached (and so alive).
  spatial_framebuffer.Bind();
  spatial_framebuffer.Detach(GL_COLOR_ATTACHMENT0);
  return status;
}

absl::Status SpatiotemporalGlDenoiser::Run(
    const Context& context, absl::Span<const YuvReadView> yuv_views,
    const SpatiotemporalDenoiseOptions& options, YuvWriteView output_view,
    BurstResources& resources, std::function<void(float)> progress_callback,
    TimingSaver* timing_saver) {
  // Both output planes are checked before any GPU work, so a refused call
  // never writes one plane and not the other.
  absl::Status status = CheckOutputPlane(
      "The output luma plane", resources.luma_rgba_texture.texture().ref(),
      Geometry(output_view.luma()), 1);
  if (!status.ok()) return status;
  status = CheckOutputPlane("The output chroma plane",
                            resources.chroma_rgba_texture.texture().ref(),
                            Geometry(output_view.chroma()), 2);
  if (!status.ok()) return status;

  fullscreen_rect_.SetAsVertexInput();

  // Put first in the list, the reference frame is merged last: no other
  // frame then weighs more in the result, and the final blend clamps the
  // accumulated history to the reference's local range.
  std::vector<YuvReadView> arranged_yuv_views(yuv_views.begin(),
                                              yuv_views.end());
  const int base_frame_id = options.temporal_options.base_frame_index;
  // For example, with 5 frames and base index 3, frames 0 and 3 trade places. RunTemporalPasses
  // blends from the end of the list down, so frame 3 is blended last. Index 0 skips the range
  // check, and fewer than 2 frames are refused later.
  if (base_frame_id != 0) {
    if (base_frame_id < 0 ||
        base_frame_id >= static_cast<int>(arranged_yuv_views.size())) {
      return absl::InvalidArgumentError(absl::StrCat(
          "base_frame_index ", base_frame_id, " is not the index of one of the ",
          arranged_yuv_views.size(), " frames."));
    }
    std::swap(arranged_yuv_views[0], arranged_yuv_views[base_frame_id]);
  }

  status = RunTemporalPasses(arranged_yuv_views, options.temporal_options,
                             resources);
  if (!status.ok()) return status;

  absl::StatusOr<float> avg_stddev = stddev_avg_calculator_.Run(
      resources.luma_stddev.stddev.ref(), resources.stddev_avg_res);
  if (!avg_stddev.ok()) return avg_stddev.status();

  // Checked after the temporal work but before any readback, so a refused call leaves the output
  // planes unwritten.
  const auto* spatial_options =
      std::get_if<SpatiotemporalDenoiseOptions::SpatialDenoiseV1>(
          &options.spatial_options);
  if (spatial_options == nullptr) {
    return absl::InvalidArgumentError(
        "v1 spatial denoising options are required");
  }

  // Averaging n frames divides the noise by sqrt(n).
  const float noise_level = static_cast<float>(
      *avg_stddev / std::sqrt(static_cast<double>(arranged_yuv_views.size())));
  AccumulatorPair& pair = resources.accumulator_pair;
  // Empty refs make the first pass read pair.input and the last draw into pair.output. The swap
  // after each pass leaves the result in pair.input, which is packed next. With 0 passes nothing
  // is drawn and pair.input still holds the temporal blend.
  status = RunSpatialPasses(*spatial_options, options.spatial_strength, pair,
                            noise_level, {}, {}, {}, {});
  if (!status.ok()) return status;

  // Luma and chroma results are packed four and two samples per RGBA texel, into the layout that
  // ReadPackedTexture copies out.
  PackTexture(pair.input.luma.ref(), resources.luma_rgba_texture,
              luma_pack_program_);
  PackTexture(pair.input.chroma.ref(), resources.chroma_rgba_texture,
              chroma_pack_program_);

  // If the luma readback fails, the chroma plane is not written.
  status = ReadPackedTexture(resources.luma_rgba_texture.texture().ref(),
                             output_view.luma());
  if (!status.ok()) return status;
  return ReadPackedTexture(resources.chroma_rgba_texture.texture().ref(),
                           output_view.chroma());
}

absl::Status SpatiotemporalGlDenoiser::RunTemporalPasses(
    absl::Span<const YuvReadView> yuv_views,
    const TemporalDenoiseOptions& options, BurstResources& resources) {
  const int num_frames = static_cast<int>(yuv_views.size());
  // A temporal pass needs a history to blend into, so a single frame is refused.
  if (num_frames < 2) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Need at least 2 YUV input images, but only got ", num_frames));
  }
  // NaN compares unequal and is refused too.
  if (!(options.fir_std_multiplier ==
        TemporalDenoiseOptions().fir_std_multiplier)) {
    return absl::InvalidArgumentError(
        "The FIR filter is not currently supported by the GPU denoiser");
  }
  if (options.align_options.has_value()) {
    LOG(ERROR) << "Alignment is not currently supported by the GPU denoiser, "
                  "and will be ignored.";
  }

  // Every frame is checked before the first upload.
  for (int i = 0; i < num_frames; ++i) {
    absl::Status status = CheckInputPlane(
        absl::StrCat("The luma plane of frame ", i),
        Geometry(yuv_views[i].luma()), resources.luma_size, 1);
    if (!status.ok()) return status;
    status = CheckInputPlane(absl::StrCat("The chroma plane of frame ", i),
                             Geometry(yuv_views[i].chroma()),
                             resources.chroma_size, 2);
    if (!status.ok()) return status;
  }

  // Shared by all uploads; it grows once to the largest padded plane.
  std::vector<uint8_t> scratch;
  const auto upload = [&](const YuvReadView& view, gles::Texture2DRef luma,
                          gles::Texture2DRef chroma) -> absl::Status {
    if (!UploadPlane(Geometry(view.luma()), luma, scratch)) {
      return absl::InternalError("Failed to upload luma texture.");
    }
    if (!UploadPlane(Geometry(view.chroma()), chroma, scratch)) {
      return absl::InternalError("Failed to upload chroma texture.");
    }
    return absl::OkStatus();
  };

  AccumulatorPair& pair = resources.accumulator_pair;
  // The last frame of the list seeds the history without a blend; the reference, at index 0, comes
  // last.
  absl::Status status = upload(yuv_views[num_frames - 1], pair.input.luma.ref(),
                               pair.input.chroma.ref());
  if (!status.ok()) return status;

  // Pass k blends frame num_frames - 1 - k into the history. With 4 frames, passes 1, 2 and 3 read
  // frames 2, 1 and 0.
  for (int pass = 1; pass < num_frames; ++pass) {
    glFlush();
    status = upload(yuv_views[num_frames - 1 - pass],
                    resources.input_luma.ref(), resources.input_chroma.ref());
    if (!status.ok()) return status;

    // With a convergence of 1 the schedule makes the accumulation the
    // equal-weight mean of the frames so far; a smaller value caps the
    // history's weight.
    const float schedule = 1.0f - 1.0f / static_cast<float>(pass + 1);
    const float convergence =
        std::isnan(options.iir_temporal_convergence)
            ? schedule
            : std::min(options.iir_temporal_convergence, schedule);

    // Only the last pass, on the reference frame, attaches the standard-deviation texture. Earlier
    // luma passes get an empty ref and draw through the pair's framebuffer.
    const bool reference_frame = pass == num_frames - 1;
    status = RunTemporalPassLuma(
        resources.input_luma.ref(), pair.input.luma.ref(),
        pair.output.luma.ref(),
        reference_frame ? resources.luma_stddev.stddev.ref()
                        : gles::Texture2DRef(),
        reference_frame ? resources.luma_stddev.framebuffer : pair.framebuffer,
        convergence);
    if (!status.ok()) return status;
    status = RunTemporalPassChroma(resources.input_chroma.ref(),
                                   pair.input.chroma.ref(),
                                   pair.output.chroma.ref(), pair.framebuffer,
                                   convergence);
    if (!status.ok()) return status;
    // The blend moves to pair.input, which is the history for the next pass.
    pair.Swap();
  }
  return absl::OkStatus();
}

absl::Status SpatiotemporalGlDenoiser::RunSpatialPasses(
    const SpatiotemporalDenoiseOptions::SpatialDenoiseV1& options,
    float strength, AccumulatorPair& accumulator_pair, float avg_stddev,
    gles::Texture2DRef input_luma, gles::Texture2DRef input_chroma,
    gles::Texture2DRef output_luma, gles::Texture2DRef output_chroma) {
  const int n = options.num_spatial_passes;
  // With 0 or fewer passes nothing is drawn, and the data stays where the caller left it.
  if (n <= 0) return absl::OkStatus();
  // The per-frame Run already checks this, but the burst road reaches it unchecked.
  if (n > kMaxSpatialPasses) {
    return absl::InvalidArgumentError(
        absl::StrCat("num_spatial_passes is ", n, ", more than the maximum of ",
                     kMaxSpatialPasses, "."));
  }
  // exp2(d^2 * factor) = exp(-d^2 / (2 sigma^2)); the bound keeps the factor
  // finite for tiny sigmas.
  const float sigma = std::max(1e-6f, strength * avg_stddev);
  const float sigma_exponent_factor =
      std::max(-1e6f, -0.7213475f / (sigma * sigma));

  for (int i = 0; i < n; ++i) {
    glFlush();
    // Host inputs are read only by the first pass and host outputs drawn only by the last; every
    // other pass uses the pair. With 2 passes, for example: host input -> pair.output, swap,
    // pair.input -> host output.
    const gles::Texture2DRef luma_source =
        i == 0 && input_luma.IsValid() ? input_luma
                                       : accumulator_pair.input.luma.ref();
    const gles::Texture2DRef chroma_source =
        i == 0 && input_chroma.IsValid()
            ? input_chroma
            : accumulator_pair.input.chroma.ref();
    const bool last = i == n - 1;
    const gles::Texture2DRef luma_target =
        last && output_luma.IsValid() ? output_luma
                                      : accumulator_pair.output.luma.ref();
    const gles::Texture2DRef chroma_target =
        last && output_chroma.IsValid() ? output_chroma
                                        : accumulator_pair.output.chroma.ref();
    // The first pass reaches furthest, the last one the direct neighbours.
    const int dilation = 1 << (n - 1 - i);

    // The luma and chroma passes of one iteration draw into different targets of the same
    // framebuffer, which SetUpTarget reattaches each time.
    absl::Status status = RunSpatialPassLuma(
        luma_source, luma_target, accumulator_pair.framebuffer,
        sigma_exponent_factor, options.revert_factor_luma, dilation);
    if (!status.ok()) return status;
    // Guided by the luma this iteration read, not by its output.
    status = RunSpatialPassChroma(luma_source, chroma_source, chroma_target,
                                  accumulator_pair.framebuffer,
                                  sigma_exponent_factor,
                                  options.revert_factor_chroma, dilation);
    if (!status.ok()) return status;
    // After the swap, this iteration's targets are the next iteration's sources. When the last
    // pass drew into host textures, the pair's contents are not the result.
    accumulator_pair.Swap();
  }
  return absl::OkStatus();
}

// The viewport follows the target, because luma and chroma passes alternate between two sizes.
void SpatiotemporalGlDenoiser::SetUpTarget(const gles::Framebuffer& framebuffer,
                                           gles::Texture2DRef output) {
  framebuffer.Bind();
  framebuffer.Attach(GL_COLOR_ATTACHMENT0, output, 0);
  glViewport(0, 0, output.width(), output.height());
}

absl::Status SpatiotemporalGlDenoiser::RunTemporalPassLuma(
    gles::Texture2DRef input, gles::Texture2DRef prev,
    gles::Texture2DRef output, gles::Texture2DRef output_stddev,
    const gles::Framebuffer& framebuffer, float convergence) {
  SetUpTarget(framebuffer, output);
  // An empty ref leaves attachment 1 as it is; only the stddev framebuffer is ever given a valid
  // ref here.
  if (output_stddev.IsValid()) {
    framebuffer.Attach(GL_COLOR_ATTACHMENT1, output_stddev, 0);
  }
  DrawTemporalPass(spatiotemporal_luma_program_, temporal_luma_uniforms_,
                   input, prev, output, convergence);
  return absl::OkStatus();
}

absl::Status SpatiotemporalGlDenoiser::RunTemporalPassChroma(
    gles::Texture2DRef input, gles::Texture2DRef prev,
    gles::Texture2DRef output, const gles::Framebuffer& framebuffer,
    float convergence) {
  SetUpTarget(framebuffer, output);
  DrawTemporalPass(spatiotemporal_chroma_program_, temporal_chroma_uniforms_,
                   input, prev, output, convergence);
  return absl::OkStatus();
}

absl::Status SpatiotemporalGlDenoiser::RunSpatialPassLuma(
    gles::Texture2DRef input, gles::Texture2DRef output,
    const gles::Framebuffer& framebuffer, float sigma_exponent_factor,
    float revert_factor, int dilation) {
  SetUpTarget(framebuffer, output);
  const gles::TextureBinder::Binding bindings[] = {
      {0, input, &nearest_clamp_to_edge_sampler_}};
  DrawSpatialPass(spatial_luma_program_, spatial_luma_uniforms_, bindings,
                  output, sigma_exponent_factor, revert_factor, dilation);
  return absl::OkStatus();
}

absl::Status SpatiotemporalGlDenoiser::RunSpatialPassChroma(
    gles::Texture2DRef input_luma, gles::Texture2DRef input_chroma,
    gles::Texture2DRef output, const gles::Framebuffer& framebuffer,
    float sigma_exponent_factor, float revert_factor, int dilation) {
  SetUpTarget(framebuffer, output);
  // The chroma pass samples luma on unit 0 and chroma on unit 1, matching uInputLuma and
  // uInputChroma as set in the constructor.
  const gles::TextureBinder::Binding bindings[] = {
      {0, input_luma, &nearest_clamp_to_edge_sampler_},
      {1, input_chroma, &nearest_clamp_to_edge_sampler_}};
  DrawSpatialPass(spatial_chroma_program_, spatial_chroma_uniforms_, bindings,
                  output, sigma_exponent_factor, revert_factor, dilation);
  return absl::OkStatus();
}

void SpatiotemporalGlDenoiser::DrawTemporalPass(
    const gles::ShaderProgram& program, const TemporalUniforms& uniforms,
    gles::Texture2DRef input, gles::Texture2DRef prev,
    gles::Texture2DRef output, float convergence) {
  program.UseProgram();
  // The texel size comes from the output; the inputs have the same size, as Run and the allocators
  // arrange.
  gles::ShaderProgram::SetUniform2f(uniforms.texel_size, 1.0f / output.width(),
                                    1.0f / output.height());
  // Clamping here covers both roads, including the per-frame value, which is passed without a
  // schedule.
  gles::ShaderProgram::SetUniform1f(uniforms.temporal_convergence,
                                    ClampConvergence(convergence));
  // Units 0 and 1 match the sampler uniforms set in the constructor: the new frame on 0 and the
  // history on 1.
  const gles::TextureBinder::Binding bindings[] = {
      {0, input, &nearest_clamp_to_edge_sampler_},
      {1, prev, &nearest_clamp_to_edge_sampler_}};
  DrawWithInputs(bindings);
}

void SpatiotemporalGlDenoiser::DrawSpatialPass(
    const gles::ShaderProgram& program, const SpatialUniforms& uniforms,
    absl::Span<const gles::TextureBinder::Binding> inputs,
    gles::Texture2DRef output, float sigma_exponent_factor,
    float revert_factor, int dilation) {
  program.UseProgram();
  gles::ShaderProgram::SetUniform1f(uniforms.sigma_exp_factor,
                                    sigma_exponent_factor);
  gles::ShaderProgram::SetUniform2f(uniforms.texel_size, 1.0f / output.width(),
                                    1.0f / output.height());
  gles::ShaderProgram::SetUniform1i(uniforms.dilation, dilation);
  gles::ShaderProgram::SetUniform1f(uniforms.revert_factor, revert_factor);
  DrawWithInputs(inputs);
}

void SpatiotemporalGlDenoiser::DrawWithInputs(
    absl::Span<const gles::TextureBinder::Binding> inputs) {
  {
    // The binder lives only for the draw, so its bindings are scoped to this pass, and no program
    // stays in use afterwards.
    gles::TextureBinder binder(inputs);
    fullscreen_rect_.Draw();
  }
  gles::ShaderProgram::UseInvalidProgram();
}

void SpatiotemporalGlDenoiser::PackTexture(
    gles::Texture2DRef input_texture,
    const gles::Texture2DRenderTarget& output_texture,
    const gles::ShaderProgram& pack_program) {
  // The pack programs' vertex stage takes no texture matrix, and their sampler stays on unit 0 as
  // set in the constructor.
  output_texture.render_target_desc().SetAsRenderTarget();
  pack_program.UseProgram();
  const gles::TextureBinder::Binding bindings[] = {
      {0, input_texture, &nearest_clamp_to_edge_sampler_}};
  DrawWithInputs(bindings);
}

template <typename WriteView>
absl::Status SpatiotemporalGlDenoiser::ReadPackedTexture(
    gles::Texture2DRef packed_texture, const WriteView& write_view) {
  // Reading back 4 bytes per texel is only right for an RGBA8 texture.
  if (packed_texture.internal_format() != GL_RGBA8) {
    return absl::InvalidArgumentError(
        absl::StrCat("Packed texture needs to be GL_RGBA8, but instead is ",
                     packed_texture.internal_format()));
  }
  const PlaneGeometry plane = Geometry(write_view);
  // Channels come from the view, so CheckOutputPlane's channel test always passes here; what it
  // checks is size, height and row layout.
  const int channels = static_cast<int>(plane.channels);
  absl::Status status =
      CheckOutputPlane("The write view", packed_texture, plane, channels);
  if (!status.ok()) return status;

  // PlaneGeometry stores a const pointer for read and write views alike; this pointer came from a
  // write view.
  uint8_t* const base = const_cast<uint8_t*>(plane.data);
  const int64_t row_bytes = plane.row_bytes();
  // For dense rows, the texture's width x 4 bytes equals row_bytes (e.g. 160 x 4 = 640 for a
  // 640-wide luma plane), so the reader writes straight into host memory.
  if (plane.row_stride == row_bytes) {
    if (!texture_reader_.Read<uint8_t>(
            packed_texture, DenseBuffer(base, packed_texture.width(),
                                        packed_texture.height(), 4))) {
      return absl::InternalError("Failed to read back packed texture.");
    }
    return absl::OkStatus();
  }
  // Padded rows: read densely, then copy row by row, never touching the
  // padding.
  std::vector<uint8_t> rows(static_cast<size_t>(row_bytes * plane.height));
  if (!texture_reader_.Read<uint8_t>(
          packed_texture, DenseBuffer(rows.data(), packed_texture.width(),
                                      packed_texture.height(), 4))) {
    return absl::InternalError("Failed to read back packed texture.");
  }
  for (int64_t y = 0; y < plane.height; ++y) {
    std::memcpy(base + y * plane.row_stride, rows.data() + y * row_bytes,
                static_cast<size_t>(row_bytes));
  }
  return absl::OkStatus();
}

}  // namespace brevo
}  // namespace vexa

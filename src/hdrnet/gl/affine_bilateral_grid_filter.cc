/*
 * Computes the Gaussian weights and runs the GL filter that smooths each row texture of an affine
 * bilateral grid in three separable passes. The constructor builds the fragment program from
 * embedded shader sources, with the attachment count and the kernel half size passed in as
 * defines, ties texture units 0 and 1 to the program's two inputs and records its uniform
 * locations. Apply checks every shape before any GL call and saves the framebuffer, vertex array
 * and program bindings. For each row it then runs RunPass along x into intermediate1, along y into
 * intermediate2 and along z into the output, with the temporal blend and the limits only in the
 * last pass. RunPass writes depth layers in batches, attaching each layer as one colour attachment
 * of the shared framebuffer.
 */
#include "hdrnet/gl/affine_bilateral_grid_filter.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/get.h"
#include "gpu/gles/shader.h"
#include "gpu/gles/state_guard.h"
#include "gpu/gles/texture_binder.h"
#include "gpu/gles/transforms.h"
#include "affine_bilateral_grid_filter_shader_resources.h"

namespace hdrnet {

// Returns radius + 1 taps. Example with radius 2 and sigma 1: the raw taps are 1, e^-1 ≈ 0.368 and
// e^-4 ≈ 0.0183, their sum is 1.386, norm is 2 * 1.386 - 1 = 1.772, and the taps become ≈ 0.564,
// 0.208 and 0.0103, whose symmetric kernel sums to 1.
std::vector<float> GaussianFilterTaps(int radius, float sigma) {
  std::vector<float> taps(radius + 1, 0.0f);
  // With sigma 0, i / sigma would give 0/0 = NaN at the centre and infinity elsewhere, so the
  // identity kernel is returned instead. Only an exact 0 takes this branch; a negative sigma runs
  // the loop and gives the same taps as its absolute value, since x is squared.
  if (sigma == 0.0f) {
    taps[0] = 1.0f;
    return taps;
  }
  float sum = 0.0f;
  for (int i = 0; i <= radius; ++i) {
    const float x = static_cast<float>(i) / sigma;
    taps[i] = std::exp(-x * x);
    sum += taps[i];
  }
  // The centre tap appears once in the full kernel, every other tap twice.
  const float norm = 2.0f * sum - taps[0];
  for (float& tap : taps) tap /= norm;
  return taps;
}

namespace gl {

namespace {

constexpr char kVertexShader[] = "fullscreen_rect_highp_300_es.vert";
constexpr char kFilterShader[] = "affine_bilateral_grid_filter_es.frag";
constexpr int kKernelHalfSize =
    AffineBilateralGridFilterOptions::kFilterKernelHalfSize;
// The shader declares at most this many outputs.
constexpr int kMaxShaderOutputs = 8;

// KERNEL_HALF_SIZE_ comes from the same constant that Apply passes to GaussianFilterTaps, so the
// shader's define and the weight arrays (kKernelHalfSize + 1 = 3 taps) cannot disagree.
std::vector<vexa::gles::ShaderModification> FilterModifications(
    int max_color_attachments) {
  vexa::gles::ShaderModification modification;
  modification.filename = kFilterShader;
  modification.defines = {
      {"MAX_COLOR_ATTACHMENTS_", std::to_string(max_color_attachments)},
      {"KERNEL_HALF_SIZE_", std::to_string(kKernelHalfSize)},
  };
  return {modification};
}

vexa::gles::ShaderManager MakeShaderManager(int max_color_attachments) {
  const FileToc* tables[] = {
      affine_bilateral_grid_filter_shader_resources_create()};
  return vexa::gles::ShaderManager(tables,
                                   FilterModifications(max_color_attachments));
}

// Draw buffers 0 .. n - 1 active, the rest of the context's attachments off.
void SetupDrawBuffers(int num_valid_attachments, int max_color_attachments) {
  // Sized to every attachment of the context so that each slot past n is set to GL_NONE
  // explicitly. GLES requires entry i to be either GL_COLOR_ATTACHMENT0 + i or GL_NONE. Example
  // with n 3 of 8: attachments 0 to 2, then five GL_NONE.
  std::vector<GLenum> buffers(max_color_attachments, GL_NONE);
  for (int i = 0; i < num_valid_attachments; ++i) {
    buffers[i] = GL_COLOR_ATTACHMENT0 + i;
  }
  glDrawBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
}

// Compares only the three extents, not the internal format or a row count.
bool SameExtents(const vexa::gles::Texture3D& texture,
                 const AffineBilateralGridShape& shape) {
  return texture.width() == shape.width && texture.height() == shape.height &&
         texture.depth() == shape.depth;
}

}  // namespace

AffineBilateralGridFilter::Intermediates
AffineBilateralGridFilter::Intermediates::Allocate(
    const AffineBilateralGridShape& shape) {
  // One or two columns fit in R and G, so GL_RG16F is used; three or four columns need all four
  // channels.
  const GLenum format = shape.cols < 3 ? GL_RG16F : GL_RGBA16F;
  Intermediates intermediates{
      vexa::gles::Texture3D(format, shape.width, shape.height, shape.depth, 1),
      vexa::gles::Texture3D(format, shape.width, shape.height, shape.depth, 1),
  };
  // The filter passes draw into both; ones GL cannot render to are handed
  // back empty (a texture GL refused has logged its own line).
  for (vexa::gles::Texture3D* texture :
       {&intermediates.intermediate1, &intermediates.intermediate2}) {
    if (texture->IsValid() && !vexa::gles::IsColorRenderable(texture->ref())) {
      LOG(ERROR) << "GL cannot render to the grid filter's intermediate 3D "
                    "textures (internal format 0x"
                 << std::hex << format << ").";
      // Returns a default-constructed pair rather than textures that the passes could not draw
      // into.
      return Intermediates();
    }
  }
  return intermediates;
}

// Members are initialised in declaration order. max_color_attachments_ is declared before
// shader_manager_, so it is already set when MakeShaderManager reads it.
AffineBilateralGridFilter::AffineBilateralGridFilter()
    : max_color_attachments_(vexa::gles::Get<int>(GL_MAX_COLOR_ATTACHMENTS)),
      nearest_clamp_to_edge_(vexa::gles::NearestClampToEdge()),
      shader_manager_(MakeShaderManager(max_color_attachments_)),
      rect_(-1.0f, -1.0f, 2.0f, 2.0f) {
  const vexa::gles::Shader* vertex_shader = shader_manager_.Find(kVertexShader);
  const vexa::gles::Shader* fragment_shader =
      shader_manager_.Find(kFilterShader);
  // Each failed check logs its condition and returns early with valid_ still false, so IsValid()
  // reports the failure.
  if (vertex_shader == nullptr) {
    LOG(ERROR) << "Check failed: vertex_shader != nullptr";
    return;
  }
  if (fragment_shader == nullptr) {
    LOG(ERROR) << "Check failed: fragment_shader != nullptr";
    return;
  }
  if (!rect_.IsValid()) {
    LOG(ERROR) << "Check failed: rect_.IsValid()";
    return;
  }
  const vexa::gles::Shader* shaders[] = {vertex_shader, fragment_shader};
  filter_program_ = vexa::gles::ShaderProgram(shaders);
  if (!filter_program_.IsValid()) {
    LOG(ERROR) << "Check failed: filter_program_.IsValid()";
    return;
  }
  if (!fbo_.IsValid()) {
    LOG(ERROR) << "Check failed: fbo_.IsValid()";
    return;
  }

  filter_program_loc_.grid_offset =
      filter_program_.GetUniformLocationOrDie("uGridZOffset");
  filter_program_loc_.grid_count =
      filter_program_.GetUniformLocationOrDie("uGridZCount");
  filter_program_loc_.delta = filter_program_.GetUniformLocationOrDie("uDelta");
  filter_program_loc_.weights =
      filter_program_.GetUniformLocationOrDie("uWeights");
  filter_program_loc_.alpha = filter_program_.GetUniformLocationOrDie("uAlpha");
  filter_program_loc_.limits =
      filter_program_.GetUniformLocationOrDie("uLimits");

  // The texture matrix and the two sampler units never change between calls, so they are set once
  // here. SetUniform acts on the current program, so the program is made current first and then
  // unbound, leaving no program current after construction.
  filter_program_.UseProgram();
  vexa::gles::ShaderProgram::SetUniform<float, 4, 4>(
      filter_program_.GetUniformLocationOrDie("uTextureMatrix"),
      vexa::gles::TextureSpaceFromNdc());
  vexa::gles::ShaderProgram::SetUniform1i(
      filter_program_.GetUniformLocationOrDie("uInputA"), 0);
  vexa::gles::ShaderProgram::SetUniform1i(
      filter_program_.GetUniformLocationOrDie("uInputB"), 1);
  vexa::gles::ShaderProgram::UseInvalidProgram();
  // Reached only after every step above succeeded.
  valid_ = true;
}

bool AffineBilateralGridFilter::Apply(
    const AffineBilateralGrid& current_grid,
    const AffineBilateralGrid* previous_grid,
    const Intermediates& intermediates,
    const AffineBilateralGridFilterOptions& options,
    const AffineBilateralGrid& output) const {
  // The checks run in a fixed order and each returns at once, so a refused call logs exactly one
  // line, that of the first failing condition.
  if (previous_grid == nullptr && options.iir_filter_strength > 0.0f) {
    LOG(ERROR) << "The IIR filter requires a previous grid to blend with";
    return false;
  }
  const AffineBilateralGridShape& shape = current_grid.shape();
  const int width = shape.width;
  const int height = shape.height;
  const int depth = shape.depth;
  // Checked before any GL call so that a refusal changes no state. Rows are
  // read from the previous grid and written to the output by index; a grid
  // of another shape would be read or written out of range.
  if (!options.row_coeff_max.empty() &&
      static_cast<int>(options.row_coeff_max.size()) != depth) {
    LOG(ERROR) << "row_coeff_max size mismatched with grid depth";
    return false;
  }
  // Row counts are compared as well as shapes: a grid whose shape was refused at construction
  // keeps that shape but has no rows, so indexing its rows by r would go out of range.
  if (previous_grid != nullptr &&
      (!SameShape(previous_grid->shape(), shape) ||
       previous_grid->num_rows() != current_grid.num_rows())) {
    LOG(ERROR) << "The previous grid's shape differs from the current grid's";
    return false;
  }
  if (!SameShape(output.shape(), shape) ||
      output.num_rows() != current_grid.num_rows()) {
    LOG(ERROR) << "The output grid's shape differs from the current grid's";
    return false;
  }
  if (!SameExtents(intermediates.intermediate1, shape) ||
      !SameExtents(intermediates.intermediate2, shape)) {
    LOG(ERROR) << "The filter intermediates' extents differ from the grid's";
    return false;
  }

  // These guards restore the saved bindings when Apply returns, after the final detach below. The
  // viewport is not saved.
  vexa::gles::FramebufferGuard framebuffer_guard;
  vexa::gles::VertexArrayGuard vertex_array_guard;
  vexa::gles::ProgramGuard program_guard;

  fbo_.Bind();
  rect_.SetAsVertexInput();
  // One fragment per (x, y) cell of a layer; the layer itself is chosen by the attachment.
  glViewport(0, 0, width, height);

  const std::vector<float> spatial_taps =
      GaussianFilterTaps(kKernelHalfSize, options.spatial_sigma);
  const std::vector<float> range_taps =
      GaussianFilterTaps(kKernelHalfSize, options.range_sigma);

  // Four floats per depth layer. Infinity leaves every value unchanged under an upper limit, so
  // the x and y passes, and the z pass when no limits are given, clip nothing.
  const std::vector<float> unlimited(
      4 * depth, std::numeric_limits<float>::infinity());
  std::vector<float> limits = unlimited;
  // Entry z overwrites floats 4z to 4z + 3. An empty row_coeff_max leaves every layer unlimited.
  for (int z = 0; z < static_cast<int>(options.row_coeff_max.size()); ++z) {
    std::copy(options.row_coeff_max[z].begin(), options.row_coeff_max[z].end(),
              limits.begin() + 4 * z);
  }
  // A strength above 1 would extrapolate past the previous grid; NaN and
  // values at or below 0 switch the blend off.
  const float alpha = options.iir_filter_strength > 0.0f
                          ? std::min(options.iir_filter_strength, 1.0f)
                          : 0.0f;

  filter_program_.UseProgram();
  // One grid cell as a step in texture coordinates; for example, width 16 gives 1/16.
  const float delta_x[3] = {1.0f / width, 0.0f, 0.0f};
  const float delta_y[3] = {0.0f, 1.0f / height, 0.0f};
  const float delta_z[3] = {0.0f, 0.0f, 1.0f / depth};
  // The previous row is bound in all three passes, but only the z pass blends with it (alpha above
  // 0). Output row r is written only in the third pass, after the first pass has finished reading
  // row r of the current grid, which is why output may be current_grid itself.
  for (int r = 0; r < current_grid.num_rows(); ++r) {
    const vexa::gles::Texture3D* previous =
        previous_grid != nullptr ? &previous_grid->rows()[r] : nullptr;
    RunPass(current_grid.rows()[r], previous, intermediates.intermediate1,
            spatial_taps, delta_x, 0.0f, unlimited);
    RunPass(intermediates.intermediate1, previous, intermediates.intermediate2,
            spatial_taps, delta_y, 0.0f, unlimited);
    RunPass(intermediates.intermediate2, previous, output.rows()[r],
            range_taps, delta_z, alpha, limits);
  }

  // Resets to one draw buffer and detaches every attachment, so the shared framebuffer keeps no
  // reference to grid or intermediate layers between calls.
  SetupDrawBuffers(1, max_color_attachments_);
  for (int i = 0; i < max_color_attachments_; ++i) {
    fbo_.Detach(GL_COLOR_ATTACHMENT0 + i);
  }
  return true;
}

void AffineBilateralGridFilter::RunPass(
    const vexa::gles::Texture3D& input, const vexa::gles::Texture3D* previous,
    const vexa::gles::Texture3D& output, const std::vector<float>& taps,
    const float delta[3], float alpha, const std::vector<float>& limits) const {
  // Unit 0 carries the input and unit 1 the previous row, matching the uInputA and uInputB units
  // set in the constructor.
  absl::InlinedVector<vexa::gles::TextureBinder::Binding, 2> bindings;
  bindings.emplace_back(0, input.ref(), &nearest_clamp_to_edge_);
  if (previous != nullptr) {
    bindings.emplace_back(1, previous->ref(), &nearest_clamp_to_edge_);
  }
  vexa::gles::TextureBinder binder(bindings);

  vexa::gles::ShaderProgram::SetUniform1f(filter_program_loc_.alpha, alpha);
  vexa::gles::ShaderProgram::SetUniformArray1f(
      filter_program_loc_.weights, static_cast<int>(taps.size()), taps.data());
  vexa::gles::ShaderProgram::SetUniform3<float>(filter_program_loc_.delta,
                                               absl::MakeConstSpan(delta, 3));

  const int depth = output.depth();
  // The shader has outputs for at most eight layers per draw.
  const int batch = std::min(max_color_attachments_, kMaxShaderOutputs);
  for (int z0 = 0; z0 < depth; z0 += batch) {
    const int z1 = std::min(depth, z0 + batch);
    const int n = z1 - z0;
    vexa::gles::ShaderProgram::SetUniform1i(filter_program_loc_.grid_offset,
                                            z0);
    vexa::gles::ShaderProgram::SetUniform1i(filter_program_loc_.grid_count, n);
    // Sends the n vec4 limits of this batch's layers, starting at layer z0. Apply's extent checks
    // make output.depth() equal to the grid depth from which limits was sized.
    vexa::gles::ShaderProgram::SetUniformArray4f(filter_program_loc_.limits, n,
                                                 limits.data() + 4 * z0);
    SetupDrawBuffers(n, max_color_attachments_);
    for (int z = z0; z < z1; ++z) {
      fbo_.Attach(GL_COLOR_ATTACHMENT0 + (z - z0), output.ref(), 0, z);
    }
    // Removes attachments left over from an earlier, larger batch or from the previous pass.
    // Without this, layers of another texture, possibly the one this pass samples, could stay
    // attached during the draw.
    for (int a = n; a < max_color_attachments_; ++a) {
      fbo_.Detach(GL_COLOR_ATTACHMENT0 + a);
    }
    rect_.Draw();
  }
}

}  // namespace gl
}  // namespace hdrnet

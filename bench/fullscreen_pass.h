// The cost floor of a GPU pass shared by the GL benchmarks: one full-screen
// pass reading one input texture into a target of the same format and size
// (shaders from the gles_benchmark_shaders table). Each Draw ends with
// glFinish, since llvmpipe renders lazily.
#ifndef VEXA_BENCH_FULLSCREEN_PASS_H_
#define VEXA_BENCH_FULLSCREEN_PASS_H_

#include <GLES3/gl3.h>

#include <cstdio>
#include <cstdlib>

#include "base/file_util.h"
#include "gles_benchmark_shaders.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/texture_2d_render_target.h"
#include "gpu/gles/texture_binder.h"
#include "gpu/gles/transforms.h"

namespace vexa {
namespace gles {
namespace bench {

// Everything one pass needs, made once; a context must be current.
struct FullscreenPass {
  FullscreenPass(GLenum format, int width, int height)
      : input(format, width, height),
        output(format, width, height),
        rect(-1.0f, -1.0f, 2.0f, 2.0f),
        sampler(NearestClampToEdge()) {
    const FileToc* tables[] = {gles_benchmark_shaders_create()};
    ShaderManager manager(tables, {});
    program = manager.CreateProgramOrDie(
        {"fullscreen_rect_highp_300_es.vert", "sample_input.frag"});
    if (!program.IsValid() || !rect.IsValid() ||
        !input.texture().IsValid() || !output.texture().IsValid()) {
      std::fprintf(stderr, "pass set-up failed\n");
      std::abort();
    }
    program.UseProgram();
    ShaderProgram::SetUniform<float, 4, 4>(
        program.GetUniformLocationOrDie("uTextureMatrix"),
        TextureSpaceFromNdc());
    ShaderProgram::SetUniform1i(program.GetUniformLocationOrDie("uInput"), 0);
    ShaderProgram::UseInvalidProgram();
    // Something other than zeros to read.
    input.render_target_desc().SetAsRenderTarget();
    const float colour[] = {0.25f, 0.5f, 0.75f, 1.0f};
    glClearBufferfv(GL_COLOR, 0, colour);
    glFinish();
  }

  void Draw() const {
    program.UseProgram();
    output.render_target_desc().SetAsRenderTarget();
    const TextureBinder::Binding bindings[] = {{0, input.texture().ref(), &sampler}};
    TextureBinder binder(bindings);
    rect.SetAsVertexInput();
    rect.Draw();
    glFinish();
  }

  Texture2DRenderTarget input;
  Texture2DRenderTarget output;
  ScreenSpaceRect rect;
  Sampler sampler;
  ShaderProgram program;
};

}  // namespace bench
}  // namespace gles
}  // namespace vexa

#endif  // VEXA_BENCH_FULLSCREEN_PASS_H_

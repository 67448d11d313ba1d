#include "Halide.h"

namespace {

class BoxDownsample : public Halide::Generator<BoxDownsample> {
 public:
  GeneratorParam<int> factor{"factor", 2};
  Input<Halide::Buffer<>> image{"image", 3};
  Output<Halide::Buffer<>> downsampled{"downsampled", 3};

  void generate() {
    Halide::Var x, y, c;
    downsampled(x, y, c) = image(x * factor, y * factor, c);
  }
};

}  // namespace

HALIDE_REGISTER_GENERATOR(BoxDownsample, box_downsample)

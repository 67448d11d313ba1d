#include "Halide.h"

namespace {

class Transpose : public Halide::Generator<Transpose> {
 public:
  Input<Halide::Buffer<>> input{"input", 3};
  Output<Halide::Buffer<>> output{"output", 3};

  void generate() {
    Halide::Var x, y, c;
    output(x, y, c) = input(y, x, c);
  }
};

}  // namespace

HALIDE_REGISTER_GENERATOR(Transpose, transpose)

/*
 * Answers buffer questions from raw fields: emptiness is a null host pointer, interleaving is unit
 * stride in the last dimension, and extent matching compares extents as spans.
 */
#include "image/halide_buffer.h"

namespace vexa {

bool IsEmpty(const Halide::Runtime::Buffer<const void>& buffer) {
  return buffer.raw_buffer()->host == nullptr;
}

bool IsInterleaved(const Halide::Runtime::Buffer<const void>& buffer) {
  if (IsEmpty(buffer)) return false;
  const int dimensions = buffer.dimensions();
  if (dimensions == 0) return true;
  return buffer.dim(dimensions - 1).stride() == 1;
}

bool HasExtents(const Halide::Runtime::Buffer<const void>& buffer,
                absl::Span<const int> extents) {
  return absl::MakeConstSpan(Extents<4>(buffer)) == extents;
}

}  // namespace vexa

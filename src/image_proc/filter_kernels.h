// Filters for the resampling entries.
//
// A filter maps a signed distance to an unnormalised weight; the distance
// runs from an output sample's centre to an input sample and is counted in
// input samples. When the image shrinks the resampler stretches the
// filter by the reduction factor, so a filter is always written for the
// scale of one input sample.
//
//   vexa::Resample(src, vexa::ContinuousKernel(vexa::BoxKernel), dst,
//                  context, {-1, -1});
//   vexa::Resample(src, vexa::ContinuousKernel(), dst, context, {-1, -1});
//   // ^ no filter: the default area filter
#ifndef VEXA_IMAGE_PROC_FILTER_KERNELS_H_
#define VEXA_IMAGE_PROC_FILTER_KERNELS_H_

#include <functional>

namespace vexa {

// The filter type of the resampling entries. An empty one selects the
// default area filter (the overlap of an input sample with the footprint of
// an output sample). Enlargements with an empty filter or exactly
// `LinearKernel` take the bilinear fast path; wrap the function itself, not
// a lambda that calls it, for that to be recognised.
using ContinuousKernel = std::function<float(float)>;

// 1 for |x| <= 0.5 (both half-points included), else 0.
float BoxKernel(float x);

// The triangle max(1 - |x|, 0).
float LinearKernel(float x);

}  // namespace vexa

#endif  // VEXA_IMAGE_PROC_FILTER_KERNELS_H_

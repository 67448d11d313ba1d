// Test fixture shared by the rendering measurements: a split image of w x h
// paxels with unit white balance and a virtual TET of 1, black halves, a
// uniform above-share and a uniform metering map.
#ifndef VEXA_AE_SPLIT_HDR_TEST_SCENE_H_
#define VEXA_AE_SPLIT_HDR_TEST_SCENE_H_

#include <cstdint>

#include "ae/ldr_brightness.h"
#include "ae/metering_map.h"
#include "image/image.h"
#include "image_metadata/awb_info.h"

namespace vexa {

struct SplitHdrTestScene {
  SplitHdrTestScene(int w, int h, uint8_t frac_value, float map_value)
      : above({w, h, 3}), below({w, h, 3}), frac({w, h}), map({w, h, kMeteringMapChannelCount}) {
    above.for_each_value([](unsigned short& v) { v = 0; });
    below.for_each_value([](unsigned short& v) { v = 0; });
    frac.for_each_value([frac_value](uint8_t& v) { v = frac_value; });
    map.for_each_value([map_value](float& v) { v = map_value; });
    awb.rggb_gains = {1.0f, 1.0f, 1.0f, 1.0f};
    awb.SetIdentityRgbToRgb();
  }

  SplitHdrHalves halves() const {
    return {above.cref(), below.cref(), frac.cref(), virtual_tet, awb};
  }

  InterleavedImage<unsigned short, 3> above;
  InterleavedImage<unsigned short, 3> below;
  GrayImageU8 frac;
  MeteringMap map;
  AwbInfo awb;
  float virtual_tet = 1.0f;
};

}  // namespace vexa

#endif  // VEXA_AE_SPLIT_HDR_TEST_SCENE_H_

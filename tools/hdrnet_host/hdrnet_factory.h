// The exported HDRnet factory as a host finds it in libvexa_kavo.so: its
// mangled name and symbol version, for dlvsym.
//
//   auto factory = reinterpret_cast<hdrnet_host::Factory>(
//       dlvsym(handle, hdrnet_host::kFactorySymbol, hdrnet_host::kFactoryVersion));
#ifndef VEXA_TOOLS_HDRNET_HOST_HDRNET_FACTORY_H_
#define VEXA_TOOLS_HDRNET_HOST_HDRNET_FACTORY_H_

#include <memory>
#include <string>

#include "kavo/hdrnet_linear_rgb_pipeline_kavo.h"

namespace hdrnet_host {

inline constexpr char kFactorySymbol[] =
    "_ZN4kavo27HdrNetLinearRgbPipelineKavo14CreatePipelineERKNS0_"
    "13CreateOptionsENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
inline constexpr char kFactoryVersion[] = "LIBVEXA_KAVO_1.0";
using Factory = std::unique_ptr<kavo::HdrNetLinearRgbPipelineKavo> (*)(
    const kavo::HdrNetLinearRgbPipelineKavo::CreateOptions&, std::string);

}  // namespace hdrnet_host

#endif  // VEXA_TOOLS_HDRNET_HOST_HDRNET_FACTORY_H_

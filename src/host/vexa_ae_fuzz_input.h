// The input format of the auto-exposure fuzz harness, shared by the harness
// (vexa_ae_fuzzer.cc), its seed writer (vexa_ae_fuzz_seeds.cc) and the test
// that checks both.
//
// The bytes choose a road and everything a host passes: capture values
// (sane ones or raw float bits: NaN, infinities, denormals, negatives),
// faces, metering areas, crops, TET ranges, statistics grids of any
// declared size, and NV12 planes of any declared sizes and strides. The
// harness keeps the one promise a host makes: the memory behind a plane
// holds what the plane describes (stride x (height - 1) + row bytes), so an
// over-read is the library's fault and AddressSanitizer reports it.
//
//   kavo::VexaAeImpl ae;
//   kavo::fuzz::RunInput(ae, data, size);  // aborts on a wrong answer
#ifndef VEXA_HOST_VEXA_AE_FUZZ_INPUT_H_
#define VEXA_HOST_VEXA_AE_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kavo/vexa_ae.h"

namespace kavo {
namespace fuzz {

// Decodes `data` and makes the one call it describes. Returns the result,
// or nothing (false) when the harness itself declined the input (planes too
// large to back quickly). Aborts, with a line on standard error, when the
// result is neither the failure result nor a finished pair inside the TET
// range the road searched.
bool RunInput(VexaAe& ae, const uint8_t* data, size_t size, AeResult* result = nullptr);

// The seed corpus: named inputs of valid statistics and NV12 calls (every
// one is metered, none refused).
std::vector<std::pair<std::string, std::vector<uint8_t>>> SeedInputs();

}  // namespace fuzz
}  // namespace kavo

#endif  // VEXA_HOST_VEXA_AE_FUZZ_INPUT_H_

// Fuzz harness over both entry points of the auto-exposure service; the
// input format is in vexa_ae_fuzz_input.h. Every call must return either a
// finished result (finite, short <= long, inside the range) or the failure
// result {0, 0, -999}.
#include <cstddef>
#include <cstdint>

#include "host/vexa_ae_fuzz_input.h"
#include "host/vexa_ae_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kavo::VexaAeImpl* const ae = new kavo::VexaAeImpl();
  kavo::fuzz::RunInput(*ae, data, size);
  return 0;
}

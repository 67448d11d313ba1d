// The exported service factories. They are compiled into the shared library
// itself: symbols that come from the static layer libraries are kept out of
// the dynamic symbol table (--exclude-libs), so an entry point defined there
// could not be exported.
#include <memory>

#include "host/service_boundary.h"
#include "host/vexa_ae_impl.h"
#include "kavo/vexa_ae.h"

namespace kavo {

std::unique_ptr<VexaAe> VexaAe::CreateInstance() {
  return CallAtBoundary("VexaAe::CreateInstance", std::unique_ptr<VexaAe>(),
                        [] { return std::unique_ptr<VexaAe>(std::make_unique<VexaAeImpl>()); });
}

}  // namespace kavo

// The boundary between a host and the library: every exported call runs its
// body through CallAtBoundary, so nothing the library throws (std::bad_alloc
// when the process runs out of memory, above all) reaches a host that may
// not catch it.
//
//   AeResult VexaAeImpl::ComputeVexaAe(...) {
//     return CallAtBoundary("ComputeVexaAe", kFailure, [&] { return ...; });
//   }
//
// Bounding what host values make the library allocate is the other half:
// every list length and size a host passes is checked against a stated
// limit before it sizes an allocation.
#ifndef VEXA_HOST_SERVICE_BOUNDARY_H_
#define VEXA_HOST_SERVICE_BOUNDARY_H_

#include <exception>
#include <new>
#include <utility>

#include "base/logging.h"

namespace kavo {

// Returns what `body` returns, or `failure` after one ERROR line naming
// `operation` when `body` throws. Whatever the call logs on this thread
// reaches the host as one line (vexa::ScopedErrorLineJoiner).
template <typename Result, typename Body>
Result CallAtBoundary(const char* operation, Result failure, Body&& body) noexcept {
  vexa::ScopedErrorLineJoiner one_line;
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    LOG(ERROR) << operation << ": out of memory; returning the failure result";
  } catch (const std::exception& e) {
    LOG(ERROR) << operation << ": internal error (" << e.what()
               << "); returning the failure result";
  } catch (...) {
    LOG(ERROR) << operation << ": internal error; returning the failure result";
  }
  return failure;
}

}  // namespace kavo

#endif  // VEXA_HOST_SERVICE_BOUNDARY_H_

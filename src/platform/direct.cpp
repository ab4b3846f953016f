// The cleaner's binding of the host operations: every query and every change goes to the
// host as it is, on Windows (win32.cpp, win32_changes.cpp) and on the simulated host.
#include "platform/real.h"

namespace win {

#define HC_FORWARD_TO_HOST(result, name, params, args) \
  result name params { return real::name args; }
HC_HOST_QUERIES(HC_FORWARD_TO_HOST)
HC_HOST_CHANGES(HC_FORWARD_TO_HOST)
#undef HC_FORWARD_TO_HOST

}  // namespace win

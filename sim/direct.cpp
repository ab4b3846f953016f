// The cleaner's binding of the host operations on the simulated host: every query and
// every change goes to the host as it is. On Windows nothing forwards: win32.cpp and
// win32_changes.cpp define them under their own names there (HC_HOST_DIRECT).
#include "platform/host.h"

namespace win {

#define HC_FORWARD_TO_HOST(result, name, params, args) \
  result name params { return host::name args; }
HC_HOST_QUERIES(HC_FORWARD_TO_HOST)
HC_HOST_CHANGES(HC_FORWARD_TO_HOST)
#undef HC_FORWARD_TO_HOST

}  // namespace win

// The scanner's binding of the host operations: every query and every change goes to the
// recorder, which asks the host only what changes nothing (recorder.h).
#include "platform/recorder/recorder.h"

namespace win {

#define HC_FORWARD_TO_RECORDER(result, name, params, args) \
  result name params { return record::name args; }
HC_HOST_QUERIES(HC_FORWARD_TO_RECORDER)
HC_HOST_CHANGES(HC_FORWARD_TO_RECORDER)
#undef HC_FORWARD_TO_RECORDER

}  // namespace win

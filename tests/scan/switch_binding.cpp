#include "tests/scan/switch_binding.h"

#include "platform/host.h"
#include "platform/recorder/recorder.h"

namespace scan_test {
namespace {
bool gRecording = false;
}
Recording::Recording() { gRecording = true; }
Recording::~Recording() { gRecording = false; }
}  // namespace scan_test

namespace win {

#define HC_SWITCH(result, name, params, args) \
  result name params { return scan_test::gRecording ? record::name args : host::name args; }
HC_HOST_QUERIES(HC_SWITCH)
HC_HOST_CHANGES(HC_SWITCH)
#undef HC_SWITCH

}  // namespace win

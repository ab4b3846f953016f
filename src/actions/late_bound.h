// The entries the programs look up by name at run time (platform/late_bound_entries.h
// lists them): NAMEEntry() for each row gives its address, looked up at its first use and
// kept for the life of the process, found or not. A missing one is null: the action that
// needs it then does without, or refuses.
#pragma once

#include "platform/platform.h"

namespace hc {

#define HC_DECLARE_LATE_BOUND_ENTRY(where, library, name, result, params) \
  win::PFN_##name name##Entry();
HC_LATE_BOUND_QUERIES(HC_DECLARE_LATE_BOUND_ENTRY)
HC_LATE_BOUND_CHANGES(HC_DECLARE_LATE_BOUND_ENTRY)
#undef HC_DECLARE_LATE_BOUND_ENTRY

}  // namespace hc

// The question the cleaner asks before its chain, and the scanner before its report.
// Static inline: each program has a copy of its own, which the cleaner's one call takes
// in whole, as if the run driver still held it alone.
#pragma once

#include "platform/platform.h"

namespace hc {

// Without administrator rights nothing of the family can be removed or scheduled, and a
// run would still report a cure (2000, XP and 2003 start the tool unelevated whatever its
// manifest asks). A question that cannot be answered counts as no.
static inline bool RunsAsAdministrator() {
  win::PSID administrators = nullptr;
  if (!win::AllocateAndInitializeSid(&win::SECURITY_NT_AUTHORITY, 2, win::SECURITY_BUILTIN_DOMAIN_RID,
                                     win::DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators))
    return false;
  win::BOOL member = win::FALSE;
  const bool answered = win::CheckTokenMembership(nullptr, administrators, &member) != 0;
  win::FreeSid(administrators);
  return answered && member != win::FALSE;
}

}  // namespace hc

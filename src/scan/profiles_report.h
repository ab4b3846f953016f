// The other accounts of the PC in the scan's report: each profile walked, with its folder
// and whether its registry could be seen, and the profile each change lies in.
#pragma once

#include "env/profiles.h"
#include "scan/output.h"

namespace hc::scan {

// The other user's profile a change's file or key lies in (his folder, his hive or his
// classes), or null for the runner's own and the machine's.
const OtherProfile* ProfileOf(const WCHAR* pathOrKey);
// The profile's folder, or a folder on the way to it, is a junction or link: the cleaner
// leaves everything below it alone, and a person must cure it by hand.
bool BehindLink(const OtherProfile& profile);
// One readable line for each profile walked (or one saying there is none).
void ReadableProfiles(Line& line);
// The summary's fields: "profiles" (how many were walked), "profilesWithoutRegistry"
// (whose hive was not loaded, so that their values were not seen) and
// "profilesWalked", each with its SID, folder and whether it was seen.
void JsonProfiles(Line& line);

}  // namespace hc::scan

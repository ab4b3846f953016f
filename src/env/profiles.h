// The other accounts of the PC. A technician elevates with his own account and a
// deployment tool runs as the system account, so the runner's own folders and
// HKEY_CURRENT_USER are seldom the infected user's: every other user profile of the
// machine's profile list is learnt once, at the start of a run, with its folders.
#pragma once

#include "platform/platform.h"

namespace hc {

using win::WCHAR;

constexpr int kMaxOtherProfiles = 64;
// "S-1-" and up to 15 sub-authorities of up to 10 digits each, with their dashes.
constexpr int kSidChars = 200;

struct OtherProfile {
  WCHAR sid[kSidChars];            // "S-1-5-21-...", as the profile list names it
  WCHAR profileDir[win::MAX_PATH];  // no trailing backslash; empty when it could not be read
  bool hiveLoaded;                  // HKEY_USERS holds the user's hive (it is never loaded here)
  // The temporary and Internet-cache folders: the generation's default first, then the
  // one the hive names where it differs and lies below the profile. No trailing backslash.
  WCHAR tempDir[2][win::MAX_PATH];
  int tempCount;
  WCHAR cacheDir[2][win::MAX_PATH];
  int cacheCount;
};

struct OtherProfilesRecord {
  int count;
  bool more;  // the list held more user profiles than the record keeps
  OtherProfile profile[kMaxOtherProfiles];
};
extern OtherProfilesRecord OtherProfiles;

// Reads the profile list and each other user's folders; the runner's own folders and
// the Windows generation must be known first. Every handle it opens is closed again.
void LearnOtherProfiles();

// ---- Its rules, apart for the tests ----
// A user's SID as the profile list names it: "S-1-5-21-" then numbers and dashes, ending
// in a number (a ".bak" copy of a profile's entry is none).
bool IsUserSid(const WCHAR* name);
// The text form of a SID laid out as Windows lays it out ("S-1-5-21-..."); false when it
// does not fit or is no SID.
bool SidText(const void* sid, WCHAR (&out)[kSidChars]);
// The profile folder from the profile list's ProfileImagePath: only a leading
// %SystemDrive% or %SystemRoot% is replaced (from the system and Windows folders, which
// only administrators set); any other variable, or a text that is no full path, gives
// false. The trailing backslash goes.
bool ProfileFolder(const WCHAR* imagePath, const WCHAR* systemDir, const WCHAR* windowsDir,
                   WCHAR (&out)[win::MAX_PATH]);
// A folder named in the user's own hive: a leading %USERPROFILE% is replaced with the
// profile folder (and nothing else is ever expanded: the runner's environment is not the
// user's). True only where the folder lies below the profile folder and none of its names
// below it is ".", ".." or holds a ":": the user writes his own hive, and must not steer
// an elevated delete into a folder of the administrators'.
bool HiveFolder(const WCHAR* value, const WCHAR* profileDir, WCHAR (&out)[win::MAX_PATH]);
// The part of `folder` below `profile` ("AppData\Local\Temp"), without separators at
// either end; false where it does not lie below it or has a name that is ".", "..", or
// holds a ":".
bool SubPathBelow(const WCHAR* folder, const WCHAR* profile, WCHAR (&out)[win::MAX_PATH]);

}  // namespace hc

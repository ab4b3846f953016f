/*
 * Finds which other user's profile a path or registry key lies in, and writes the profiles into
 * the readable or the JSON report. All of it works from the global list OtherProfiles, which must
 * be filled before. Both writers call BehindLink, which asks the file system anew on each call.
 */
#include "scan/profiles_report.h"

#include "text/wtext.h"

namespace hc::scan {

namespace {

// `text` starts with `prefix` (ASCII letters folded) and goes on with a backslash, or ends.
bool Below(const WCHAR* text, const WCHAR* prefix, bool orEqual) {
  // An empty prefix matches nothing. The unit after the prefix must be a backslash, or the end if
  // `orEqual`: "C:\Users\AB\x.exe" is not below "C:\Users\A".
  std::size_t i = 0;
  for (; prefix[i]; ++i)
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  return i > 0 && (text[i] == u'\\' || (orEqual && text[i] == 0));
}

bool InHive(const WCHAR* key, const OtherProfile& p) {
  const WCHAR* rest = nullptr;
  if (!key || key[0] != u'H' || key[1] != u'K' || key[2] != u'U' || key[3] != u'\\') return false;
  rest = key + 4;
  if (Below(rest, p.sid, true)) return true;
  // The classes hive stands beside the user's hive, named with the suffix _Classes, so the SID
  // alone does not match it.
  WCHAR classes[kSidChars + 8];
  return FormatBounded(classes, "%s_Classes", {p.sid}) && Below(rest, classes, true);
}

}  // namespace

// The first profile that matches wins, and the pointer leads into OtherProfiles. The profile
// folder itself does not match, while the root of its hive does.
const OtherProfile* ProfileOf(const WCHAR* pathOrKey) {
  if (!pathOrKey) return nullptr;
  for (int i = 0; i < OtherProfiles.count; ++i) {
    const OtherProfile& p = OtherProfiles.profile[i];
    if ((p.profileDir[0] && Below(pathOrKey, p.profileDir, false)) || InHive(pathOrKey, p)) return &p;
  }
  return nullptr;
}

bool BehindLink(const OtherProfile& profile) {
  WCHAR folder[win::MAX_PATH];
  const WCHAR* path = profile.profileDir;
  if (!path[0]) return false;
  // Every folder below the drive's root, the profile's own included.
  for (std::size_t i = 3;; ++i) {
    // Stops at each separator and at the end: "C:\Users\A" is asked as "C:\Users", then whole.
    // Index 3 skips "C:\", so the path must start with a drive and fit in MAX_PATH units.
    if (path[i] != u'\\' && path[i] != 0) continue;
    for (std::size_t k = 0; k < i; ++k) folder[k] = path[k];
    folder[i] = 0;
    const win::DWORD attributes = win::GetFileAttributesW(folder);
    if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_REPARSE_POINT))
      return true;
    if (path[i] == 0) return false;
  }
}

void ReadableProfiles(Line& line) {
  if (OtherProfiles.count == 0) {
    Put(line, "Other profiles: none in the profile list; only the folders above are walked.");
    Emit(line);
    return;
  }
  for (int i = 0; i < OtherProfiles.count; ++i) {
    const OtherProfile& p = OtherProfiles.profile[i];
    Put(line, "Other profile ");
    PutHostText(line, p.sid);
    Put(line, ": ");
    if (!p.profileDir[0]) {
      Put(line, "its folder cannot be read from the profile list: no file of it is walked");
    } else {
      PutPath(line, p.profileDir);
      if (BehindLink(p))
        Put(line, ", profile behind a link: left alone, every file below it; cure it by hand");
    }
    Put(line, p.hiveLoaded ? "; its hive is loaded: its registry is walked"
                           : "; its hive is not loaded: its registry is not seen (no hive is ever loaded)");
    Emit(line);
  }
  if (OtherProfiles.more) {
    Put(line, "More profiles are listed than the cleaner walks; only the first ");
    PutNumber(line, kMaxOtherProfiles);
    Put(line, " are.");
    Emit(line);
  }
}

// Continues an object that already has a field, since its first key is written with a comma.
void JsonProfiles(Line& line) {
  unsigned long unseen = 0;
  for (int i = 0; i < OtherProfiles.count; ++i) unseen += OtherProfiles.profile[i].hiveLoaded ? 0 : 1;
  PutNumberField(line, "profiles", static_cast<unsigned long>(OtherProfiles.count));
  PutNumberField(line, "profilesWithoutRegistry", unseen);
  PutBoolField(line, "profilesAllWalked", !OtherProfiles.more);
  Put(line, ",\"profilesWalked\":[");
  for (int i = 0; i < OtherProfiles.count; ++i) {
    const OtherProfile& p = OtherProfiles.profile[i];
    Put(line, i ? ",{" : "{");
    PutField(line, "sid", p.sid, true);
    // The cast picks one of the two PutField overloads; a bare nullptr fits both.
    if (p.profileDir[0]) PutPathField(line, "folder", p.profileDir);
    else PutField(line, "folder", static_cast<const char*>(nullptr));
    PutBoolField(line, "hiveLoaded", p.hiveLoaded);
    PutBoolField(line, "behindLink", BehindLink(p));
    Put(line, "}");
  }
  Put(line, "]");
}

}  // namespace hc::scan

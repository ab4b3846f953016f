// The profile list of the simulated host and the hives of its other users.
#include "sim/state.h"

namespace sim {

using namespace detail;

namespace {
constexpr const char16_t* kProfileList = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// Creates any missing keys on the path through setValue, and writes in the 64-bit view, so no
// Wow6432Node is inserted.
void setExpandValue(HKEY root, const std::u16string& path, const std::u16string& name,
                    const std::u16string& text) {
  std::vector<BYTE> data;
  // The terminator is stored too, low byte first: u"A" becomes 41 00 00 00.
  for (char16_t c : text + u'\0') {
    data.push_back(static_cast<BYTE>(c & 0xFF));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  setValue(root, path, name, win::REG_EXPAND_SZ, data, true);
}
}  // namespace

namespace detail {
// What every Windows lists: the system account's profile and the simulated user's own.
void resetProfiles() {
  addProfile(u"S-1-5-18", u"%systemroot%\\system32\\config\\systemprofile", u"", false);
  // Not loaded, because this user's hive is HKCU alone and gets no copy under HKEY_USERS.
  addProfile(S().userSid, u"%SystemDrive%\\Users\\user", u"", false);
}
}  // namespace detail

void addProfile(const std::u16string& sid, const std::u16string& imagePath,
                const std::u16string& folder, bool loaded) {
  const std::u16string entry = std::u16string(kProfileList) + u"\\" + sid;
  setExpandValue(win::HKEY_LOCAL_MACHINE, entry, u"ProfileImagePath", imagePath);
  // The folder is passed apart from imagePath, which is stored with its variables unexpanded.
  if (!folder.empty()) addFile(folder + u"\\NTUSER.DAT", "regf", true);
  if (!loaded) return;
  // Major version 6 is Vista, which moved Local Settings to AppData\Local; XP (5.1) takes the
  // older paths.
  const bool vista = S().version.info.dwMajorVersion >= 6;
  setExpandValue(win::HKEY_USERS, sid + u"\\Environment", u"TEMP",
                 vista ? u"%USERPROFILE%\\AppData\\Local\\Temp" : u"%USERPROFILE%\\Local Settings\\Temp");
  setExpandValue(win::HKEY_USERS, sid + u"\\Environment", u"TMP",
                 vista ? u"%USERPROFILE%\\AppData\\Local\\Temp" : u"%USERPROFILE%\\Local Settings\\Temp");
  setExpandValue(win::HKEY_USERS,
                 sid + u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                 u"Cache",
                 vista ? u"%USERPROFILE%\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files"
                       : u"%USERPROFILE%\\Local Settings\\Temporary Internet Files");
  addKey(win::HKEY_USERS, sid + u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", true);
  // The classes are a sibling of the SID's key, not a subkey; redirect() recognises them by the
  // _CLASSES ending.
  addKey(win::HKEY_USERS, sid + u"_Classes\\CLSID", true);
  // A 32-bit open of <SID>_Classes\CLSID is redirected here, and would find no key without it.
  if (S().host64) addKey(win::HKEY_USERS, sid + u"_Classes\\Wow6432Node\\CLSID", true);
}

}  // namespace sim

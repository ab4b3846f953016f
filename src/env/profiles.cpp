#include "env/profiles.h"

#include <cstring>

#include "actions/actions.h"
#include "env/environment.h"
#include "text/wtext.h"

namespace hc {

OtherProfilesRecord OtherProfiles;

namespace {

// ASCII, kept as bytes: half the room of UTF-16 in the image.
constexpr const char* kProfileList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr const char* kEnvironment = "Environment";
constexpr const char* kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Windows' own folders below a profile, where the runner's own tell nothing.
constexpr const char* kTempXp = "Local Settings\\Temp";
constexpr const char* kCacheXp = "Local Settings\\Temporary Internet Files";
constexpr const char* kTempVista = "AppData\\Local\\Temp";
constexpr const char* kCacheVista = "AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files";

bool Digit(WCHAR c) { return c >= u'0' && c <= u'9'; }

// `text` starts with `prefix` (wide, or ASCII bytes), ASCII letters folded; `rest` is
// what follows.
template <typename Char>
bool StartsWith(const WCHAR* text, const Char* prefix, const WCHAR*& rest) {
  std::size_t i = 0;
  for (; prefix[i]; ++i)
    if (AsciiLower(text[i]) != AsciiLower(Wide(prefix[i]))) return false;
  rest = text + i;
  return true;
}

// Every name of `path` (separated by backslashes) is a plain one: not ".", not "..", and
// no ":" in it (a stream's name, or a second drive).
bool PlainNames(const WCHAR* path) {
  std::size_t start = 0;
  for (std::size_t i = 0;; ++i) {
    if (path[i] != u'\\' && path[i] != 0) {
      if (path[i] == u':') return false;
      continue;
    }
    if (DotName(path, start, i)) return false;
    if (path[i] == 0) return true;
    start = i + 1;
  }
}

// A full path on a drive, "X:\" and at least one name, with its trailing backslashes cut.
bool FullPath(WCHAR (&path)[win::MAX_PATH]) {
  std::size_t n = TextLength(path);
  while (n > 3 && path[n - 1] == u'\\') path[--n] = 0;
  const WCHAR drive = AsciiLower(path[0]);
  return n > 3 && drive >= u'a' && drive <= u'z' && path[1] == u':' && path[2] == u'\\' &&
         PlainNames(path + 3);
}

// A text value of a key, whole and terminated; false for any other type, or one that
// does not fit.
bool ReadText(HKEY key, const WCHAR* name, WCHAR (&out)[win::MAX_PATH]) {
  win::DWORD type = 0;
  win::DWORD size = sizeof out - sizeof(WCHAR);
  out[0] = 0;
  if (win::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<win::BYTE*>(out), &size) !=
          win::ERROR_SUCCESS ||
      (type != win::REG_SZ && type != win::REG_EXPAND_SZ)) {
    out[0] = 0;
    return false;
  }
  out[size / sizeof(WCHAR)] = 0;
  return out[0] != 0;
}

// A value of a key of the user's hive, the key opened one name at a time as itself.
bool ReadUserText(const WCHAR* sid, const char* keyPath, const char* name,
                  WCHAR (&out)[win::MAX_PATH]) {
  WCHAR path[win::MAX_PATH];
  out[0] = 0;
  if (!FormatBounded(path, "%s\\%s", {sid, keyPath})) return false;
  HKEY key = nullptr;
  if (OpenUserKey(win::HKEY_USERS, path, win::KEY_QUERY_VALUE, key) != UserKey::Opened) return false;
  const bool read = ReadText(key, Widened(name), out);
  win::RegCloseKey(key);
  return read;
}

// Whether a folder below the profile, or one on the way to it, is a junction or link: the
// user points his hive there, and it is skipped, never a place the family is looked for.
bool PassesLink(const WCHAR* folder, std::size_t profileLength) {
  WCHAR part[win::MAX_PATH];
  for (std::size_t i = profileLength + 1;; ++i) {
    if (folder[i] != u'\\' && folder[i] != 0) continue;
    for (std::size_t k = 0; k < i; ++k) part[k] = folder[k];
    part[i] = 0;
    const DWORD attributes = win::GetFileAttributesW(part);
    if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    if (folder[i] == 0) return false;
  }
}

// The default folder below the profile, then the hive's where it differs.
void AddFolders(const WCHAR* profileDir, const WCHAR* sub, const WCHAR* hiveValue,
                WCHAR (&dirs)[2][win::MAX_PATH], int& count) {
  count = 0;
  if (FormatBounded(dirs[0], "%s\\%s", {profileDir, sub})) count = 1;
  WCHAR fromHive[win::MAX_PATH];
  if (!hiveValue[0] || !HiveFolder(hiveValue, profileDir, fromHive)) return;
  if (count == 1 && AsciiEqualNoCase(fromHive, dirs[0])) return;
  if (PassesLink(fromHive, TextLength(profileDir))) return;
  CopyBounded(dirs[count++], win::MAX_PATH, fromHive);
}

// The runner's own token user, as text; empty when it cannot be had.
void RunnerSid(WCHAR (&out)[kSidChars]) {
  out[0] = 0;
  win::HANDLE token = nullptr;
  if (!win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_QUERY, &token)) return;
  // A TOKEN_USER and the SID it points to, which is at most 68 bytes.
  alignas(8) win::BYTE buffer[128];
  win::DWORD needed = 0;
  if (win::GetTokenInformation(token, win::TokenUser, buffer, sizeof buffer, &needed)) {
    win::TOKEN_USER user;
    std::memcpy(&user, buffer, sizeof user);
    const auto* sid = reinterpret_cast<const win::BYTE*>(user.User.Sid);
    // The SID lies inside the buffer it was handed in, or it is not believed.
    if (sid >= buffer + sizeof user && sid < buffer + sizeof buffer &&
        sid + 8 + 4 * std::size_t{sid[1]} <= buffer + sizeof buffer)
      SidText(sid, out);
  }
  win::CloseHandle(token);
}

}  // namespace

bool IsUserSid(const WCHAR* name) {
  const WCHAR* rest = nullptr;
  if (!StartsWith(name, "S-1-5-21-", rest) || name[0] != u'S') return false;
  if (!Digit(rest[0])) return false;
  for (; *rest; ++rest) {
    if (Digit(*rest)) continue;
    if (*rest != u'-' || !Digit(rest[1])) return false;
  }
  return true;
}

bool SidText(const void* sid, WCHAR (&out)[kSidChars]) {
  const auto* b = static_cast<const win::BYTE*>(sid);
  out[0] = 0;
  if (!b || b[0] != 1 || b[1] > win::SID_MAX_SUB_AUTHORITIES) return false;
  // The identifier authority is 48 bits, big-endian; every account's fits in 32 (no
  // 64-bit division here: its helper would bring the C runtime's unwind tables).
  if (b[2] != 0 || b[3] != 0) return false;
  const win::DWORD authority = win::DWORD{b[4]} << 24 | win::DWORD{b[5]} << 16 | win::DWORD{b[6]} << 8 | b[7];
  WCHAR digits[12];
  std::size_t at = 0;
  auto put = [&](win::DWORD n) {
    std::size_t k = 0;
    do digits[k++] = static_cast<WCHAR>(u'0' + n % 10);
    while ((n /= 10) != 0);
    if (at + k + 2 > kSidChars) return false;
    out[at++] = u'-';
    while (k > 0) out[at++] = digits[--k];
    return true;
  };
  out[at++] = u'S';
  bool fits = put(1) && put(authority);
  for (int i = 0; fits && i < b[1]; ++i) {
    const win::BYTE* s = b + 8 + 4 * i;
    fits = put(win::DWORD{s[0]} | win::DWORD{s[1]} << 8 | win::DWORD{s[2]} << 16 | win::DWORD{s[3]} << 24);
  }
  if (!fits) {
    out[0] = 0;
    return false;
  }
  out[at] = 0;
  return true;
}

bool ProfileFolder(const WCHAR* imagePath, const WCHAR* systemDir, const WCHAR* windowsDir,
                   WCHAR (&out)[win::MAX_PATH]) {
  out[0] = 0;
  const WCHAR* rest = nullptr;
  bool fits = false;
  if (StartsWith(imagePath, "%SystemDrive%", rest)) {
    if (systemDir[0] == 0 || systemDir[1] != u':') return false;
    fits = FormatBounded(out, "%c:%s", {systemDir[0], rest});
  } else if (StartsWith(imagePath, "%SystemRoot%", rest)) {
    if (windowsDir[0] == 0) return false;
    fits = FormatBounded(out, "%s%s", {windowsDir, rest});
  } else {
    fits = CopyBounded(out, win::MAX_PATH, imagePath);
  }
  for (const WCHAR* p = out; fits && *p; ++p)
    if (*p == u'%') fits = false;  // a variable of the runner's environment is not the user's
  if (!fits || !FullPath(out)) {
    out[0] = 0;
    return false;
  }
  return true;
}

bool SubPathBelow(const WCHAR* folder, const WCHAR* profile, WCHAR (&out)[win::MAX_PATH]) {
  out[0] = 0;
  const WCHAR* rest = nullptr;
  if (!profile[0] || !StartsWith(folder, profile, rest) || *rest != u'\\') return false;
  while (*rest == u'\\') ++rest;
  if (!CopyBounded(out, win::MAX_PATH, rest)) return false;
  std::size_t n = TextLength(out);
  while (n > 0 && out[n - 1] == u'\\') out[--n] = 0;
  if (n == 0 || !PlainNames(out)) {
    out[0] = 0;
    return false;
  }
  return true;
}

bool HiveFolder(const WCHAR* value, const WCHAR* profileDir, WCHAR (&out)[win::MAX_PATH]) {
  out[0] = 0;
  const WCHAR* rest = nullptr;
  // The profile folder in the variable's place, or the value as it is.
  const bool expanded = StartsWith(value, "%USERPROFILE%", rest);
  WCHAR folder[win::MAX_PATH];
  if (!FormatBounded(folder, "%s%s", {expanded ? profileDir : u"", expanded ? rest : value})) return false;
  for (const WCHAR* p = folder; *p; ++p)
    if (*p == u'%') return false;
  WCHAR sub[win::MAX_PATH];
  if (!FullPath(folder) || !SubPathBelow(folder, profileDir, sub)) return false;
  return FormatBounded(out, "%s\\%s", {profileDir, sub});
}

namespace {

// The folders below a profile that every profile of the generation has.
struct Subs {
  WCHAR temp[win::MAX_PATH];
  WCHAR cache[win::MAX_PATH];
};

// A folder below the profile as the runner's own names it, or the generation's default.
void LearnSub(const WCHAR* own, const char* byDefault, WCHAR (&sub)[win::MAX_PATH]) {
  if (!SubPathBelow(own, KnownDirectories.profileDir, sub)) FormatBounded(sub, "%s", {byDefault});
}

// One profile of the list, its folders from the profile list and the user's hive.
void LearnProfile(HKEY list, const WCHAR* sid, const Subs& subs) {
  OtherProfile& p = OtherProfiles.profile[OtherProfiles.count++];
  p = OtherProfile{};
  CopyBounded(p.sid, kSidChars, sid);
  HKEY entry = nullptr;
  WCHAR image[win::MAX_PATH] = {};
  if (win::RegOpenKeyExW(list, sid, 0, win::KEY_QUERY_VALUE, &entry) == win::ERROR_SUCCESS) {
    ReadText(entry, Widened("ProfileImagePath"), image);
    win::RegCloseKey(entry);
  }
  WCHAR windowsDir[win::MAX_PATH];
  GetWindowsFolder(windowsDir);
  ProfileFolder(image, KnownDirectories.systemDir, windowsDir, p.profileDir);

  // Only a hive the user's logon (or a service) loaded is seen: loading one would hold
  // it, and could cost the user his profile at the next logon.
  HKEY hive = nullptr;
  p.hiveLoaded = OpenUserKey(win::HKEY_USERS, sid, win::KEY_QUERY_VALUE, hive) == UserKey::Opened;
  if (hive) win::RegCloseKey(hive);
  if (!p.profileDir[0]) return;

  // As GetTempPathW takes them: TMP first, then TEMP.
  WCHAR temp[win::MAX_PATH] = {}, cache[win::MAX_PATH] = {};
  if (p.hiveLoaded) {
    if (!ReadUserText(sid, kEnvironment, "TMP", temp)) ReadUserText(sid, kEnvironment, "TEMP", temp);
    ReadUserText(sid, kShellFolders, "Cache", cache);
  }
  AddFolders(p.profileDir, subs.temp, temp, p.tempDir, p.tempCount);
  AddFolders(p.profileDir, subs.cache, cache, p.cacheDir, p.cacheCount);
}

}  // namespace

void LearnOtherProfiles() {
  OtherProfiles.count = 0;
  OtherProfiles.more = false;
  WCHAR own[kSidChars];
  RunnerSid(own);

  // Below a profile, the runner's own folders name the generation's (a localized XP
  // names them in its language); where they do not lie below its profile, Windows'
  // defaults for the generation.
  Subs subs;
  const bool vista = OsVersion >= 0x600;
  LearnSub(KnownDirectories.tempDir, vista ? kTempVista : kTempXp, subs.temp);
  LearnSub(KnownDirectories.internetCacheDir, vista ? kCacheVista : kCacheXp, subs.cache);

  HKEY list = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, Widened(kProfileList), 0, win::KEY_READ, &list) !=
      win::ERROR_SUCCESS)
    return;
  WCHAR name[kSidChars];
  for (win::DWORD index = 0;; ++index) {
    win::DWORD length = kSidChars;
    win::FILETIME written;
    const win::LONG listed =
        win::RegEnumKeyExW(list, index, name, &length, nullptr, nullptr, nullptr, &written);
    if (listed == win::ERROR_MORE_DATA) continue;  // too long for a SID
    if (listed != win::ERROR_SUCCESS) break;
    if (!IsUserSid(name) || AsciiEqualNoCase(name, own)) continue;
    if (OtherProfiles.count == kMaxOtherProfiles) {
      OtherProfiles.more = true;
      break;
    }
    LearnProfile(list, name, subs);
  }
  win::RegCloseKey(list);
}

}  // namespace hc

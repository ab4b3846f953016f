#include "env/environment.h"
#include "env/profiles.h"
#include "text/wtext.h"

namespace hc {

KnownDirectoriesRecord KnownDirectories;

// Tokens look like environment variables but are never expanded: they only name a
// shell folder. They are ASCII, kept as bytes: half the room of UTF-16 in the image.
const FolderToken FolderTokenTable[38] = {
    {"%APPDATA%", 0x1A},
    {"%CDBURN_AREA%", 0x3B},
    {"%COMMON_APPDATA%", 0x23},
    {"%COMMON_DESKTOPDIRECTORY%", 0x19},
    {"%COMMON_DOCUMENTS%", 0x2E},
    {"%COMMON_PROGRAMS%", 0x17},
    {"%COMMON_STARTMENU%", 0x16},
    {"%COMMON_STARTUP%", 0x18},
    {"%COMMON_TEMPLATES%", 0x2D},
    {"%COMMON_VIDEO%", 0x37},
    {"%COMMON_FAVORITES%", 0x1F},
    {"%COMMON_MUSIC%", 0x35},
    {"%COMMON_PICTURES%", 0x36},
    {"%COOKIES%", 0x21},
    {"%DESKTOPDIRECTORY%", 0x10},
    {"%DESKTOP%", 0x00},
    {"%FAVORITES%", 0x06},
    {"%FONTS%", 0x14},
    {"%FONT%", 0x14},
    {"%INTERNET_CACHE%", 0x20},
    {"%LOCAL_APPDATA%", 0x1C},
    {"%MYDOCUMENTS%", 0x05},
    {"%MYMUSIC%", 0x0D},
    {"%MYPICTURES%", 0x27},
    {"%MYVIDEO%", 0x0E},
    {"%PERSONAL%", 0x05},
    {"%PROFILE%", 0x28},
    {"%PROGRAM_FILES%", 0x26},
    {"%PROGRAM_FILES_COMMON%", 0x2B},
    {"%PROGRAMS%", 0x02},
    {"%RECENT%", 0x08},
    {"%RESOURCES%", 0x38},
    {"%SENDTO%", 0x09},
    {"%STARTUP%", 0x07},
    {"%STARTMENU%", 0x0B},
    {"%SYSTEM%", 0x25},
    {"%TEMPLATES%", 0x15},
    {"%WINDOWS%", 0x24},
};

int FolderTokenCsidl(const WCHAR* token) {
  for (const FolderToken& entry : FolderTokenTable)
    if (AsciiEqualNoCase(entry.token, token)) return entry.csidl;
  return kDefaultFolderCsidl;
}

int ResolveFolderToken(const WCHAR* token, WCHAR* path) {
  win::LPITEMIDLIST list = nullptr;
  if (win::SHGetSpecialFolderLocation(nullptr, FolderTokenCsidl(token), &list) < 0) return 0;
  win::SHGetPathFromIDListW(list, path);
  win::IMalloc* allocator = nullptr;
  if (win::SHGetMalloc(&allocator) < 0) return 0;
  allocator->Free(list);
  allocator->Release();
  return 1;
}

void GetWindowsFolder(WCHAR (&out)[win::MAX_PATH]) {
  const win::UINT length = win::GetWindowsDirectoryW(out, win::MAX_PATH);
  if (length == 0 || length >= win::MAX_PATH) out[0] = 0;
}

void InitEnvironment() {
  win::GetSystemDirectoryW(KnownDirectories.systemDir, win::MAX_PATH);
  win::GetTempPathW(win::MAX_PATH, KnownDirectories.tempDir);
  ResolveFolderToken(u"%INTERNET_CACHE%", KnownDirectories.internetCacheDir);
  ResolveFolderToken(u"%PROFILE%", KnownDirectories.profileDir);
  BuildOsDescription();
  ClassifyOs();
  LearnOtherProfiles();
}

}  // namespace hc

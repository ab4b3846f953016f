#include "env/environment.h"
#include "env/profiles.h"
#include "text/wtext.h"

namespace hc {

KnownDirectoriesRecord KnownDirectories;

// Tokens look like environment variables but are never expanded: they only name a
// shell folder.
const FolderToken FolderTokenTable[38] = {
    {u"%APPDATA%", 0x1A},
    {u"%CDBURN_AREA%", 0x3B},
    {u"%COMMON_APPDATA%", 0x23},
    {u"%COMMON_DESKTOPDIRECTORY%", 0x19},
    {u"%COMMON_DOCUMENTS%", 0x2E},
    {u"%COMMON_PROGRAMS%", 0x17},
    {u"%COMMON_STARTMENU%", 0x16},
    {u"%COMMON_STARTUP%", 0x18},
    {u"%COMMON_TEMPLATES%", 0x2D},
    {u"%COMMON_VIDEO%", 0x37},
    {u"%COMMON_FAVORITES%", 0x1F},
    {u"%COMMON_MUSIC%", 0x35},
    {u"%COMMON_PICTURES%", 0x36},
    {u"%COOKIES%", 0x21},
    {u"%DESKTOPDIRECTORY%", 0x10},
    {u"%DESKTOP%", 0x00},
    {u"%FAVORITES%", 0x06},
    {u"%FONTS%", 0x14},
    {u"%FONT%", 0x14},
    {u"%INTERNET_CACHE%", 0x20},
    {u"%LOCAL_APPDATA%", 0x1C},
    {u"%MYDOCUMENTS%", 0x05},
    {u"%MYMUSIC%", 0x0D},
    {u"%MYPICTURES%", 0x27},
    {u"%MYVIDEO%", 0x0E},
    {u"%PERSONAL%", 0x05},
    {u"%PROFILE%", 0x28},
    {u"%PROGRAM_FILES%", 0x26},
    {u"%PROGRAM_FILES_COMMON%", 0x2B},
    {u"%PROGRAMS%", 0x02},
    {u"%RECENT%", 0x08},
    {u"%RESOURCES%", 0x38},
    {u"%SENDTO%", 0x09},
    {u"%STARTUP%", 0x07},
    {u"%STARTMENU%", 0x0B},
    {u"%SYSTEM%", 0x25},
    {u"%TEMPLATES%", 0x15},
    {u"%WINDOWS%", 0x24},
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

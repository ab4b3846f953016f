// What the cure routines know of the host: its folders and its Windows generation,
// learnt once at the start of a run.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace hc {

using win::WCHAR;

struct KnownDirectoriesRecord {
  WCHAR systemDir[win::MAX_PATH];         // no trailing backslash
  WCHAR tempDir[win::MAX_PATH];           // ends with a backslash
  WCHAR internetCacheDir[win::MAX_PATH];  // no trailing backslash
  WCHAR profileDir[win::MAX_PATH];        // no trailing backslash
};
extern KnownDirectoriesRecord KnownDirectories;

struct FolderToken {
  const char* token;  // the whole token, percent signs included (ASCII)
  int csidl;           // the shell folder it selects
};
extern const FolderToken FolderTokenTable[38];
constexpr int kDefaultFolderCsidl = 5;  // the user's documents, for an unknown token

// The shell folder number a token selects (whole-string match, ASCII case folding).
int FolderTokenCsidl(const WCHAR* token);

// Writes the token's folder into `path` (260 characters); 1 when the shell named it and
// its item list was released, else 0.
int ResolveFolderToken(const WCHAR* token, WCHAR* path);

// Learns the folders and the other accounts' profiles, and identifies the Windows
// generation.
void InitEnvironment();

// The Windows folder, asked of the platform at each call; empty when it is not delivered.
void GetWindowsFolder(WCHAR (&out)[win::MAX_PATH]);

// ---- The Windows generation ----
enum OsKindValue : std::int16_t { Unset = 0, Other = 1, Vista = 2, Win7 = 3 };
extern WCHAR OsDescription[win::MAX_PATH];
extern std::int16_t OsKind;
// The version the host reported, major * 0x100 + minor (0x601 for 6.1); 0 when it reported
// none or is not of the NT family.
extern std::uint16_t OsVersion;

// Names the host in OsDescription from its version information; always returns 1.
int BuildOsDescription();
// Reduces OsDescription to OsKind by the words it contains.
void ClassifyOs();
// Whether the clean library sizes the restorations know describe this host: a 2000, XP,
// Vista or 7 workstation. Servers and 6.2 on (which is all a program hears from Windows 8
// and later) have other libraries, which must never be judged by these sizes.
bool LibrarySizesDescribeHost();

}  // namespace hc

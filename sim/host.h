// The simulated Windows host: one process-wide state, as Windows itself is, that the
// platform operations of platform.h act on. Tests reset it, set a host up, run the
// cleaner's code and look at what changed and at the operation log.
//
// Paths given to and returned by this interface are as the cleaner (a 32-bit process)
// sees them; on a 64-bit host the views are redirected (see setHost64).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace sim {

using win::BYTE;
using win::DWORD;
using win::HKEY;
using win::UINT;
using win::WORD;

// ---- Whole host ----
// Empty host shaped like a fresh 32-bit Windows 7 SP1 (see host.cpp for the folders):
// C:\Windows, C:\Windows\system32, temp C:\Users\user\AppData\Local\Temp\,
// profile C:\Users\user, Internet cache
// C:\Users\user\AppData\Local\Microsoft\Windows\Temporary Internet Files.
// Every folder named there exists. No registry keys but the few Windows always has
// (Run keys, Session Manager, Services, Browser Helper Objects parent, CLSID).
void reset();

// A 64-bit host: the cleaner's file view maps <windows>\system32 to <windows>\SysWOW64
// and HKLM\SOFTWARE\... (and HKCR\CLSID) to the Wow6432Node keys, as Windows does for a
// 32-bit process. Functions with a "native" flag address the 64-bit view instead.
void setHost64(bool on);

// ---- Files and folders ----
enum class Lock {
  None,
  Exclusive,  // held open by another program without sharing: no open, write, delete, move
  InUse,      // held open sharing read only (a running image): readable, no write/delete/move
};
void addFolder(const std::u16string& path, bool native = false);  // and its parents
// Adds (or overwrites) a file, creating its folders. Attributes default to ARCHIVE.
void addFile(const std::u16string& path, const std::string& content, bool native = false);
void addFileOfSize(const std::u16string& path, std::uint32_t size, bool native = false);
void lockFile(const std::u16string& path, Lock lock);
void setUnreadable(const std::u16string& path);   // opening for reading is refused
void setUndeletable(const std::u16string& path);  // delete/move/overwrite refused (access denied)
bool fileExists(const std::u16string& path, bool native = false);  // files only, not folders
bool folderExists(const std::u16string& path, bool native = false);
std::optional<std::string> fileContent(const std::u16string& path, bool native = false);
DWORD fileAttributes(const std::u16string& path);  // INVALID (0xFFFFFFFF) when absent
std::vector<std::u16string> allFiles();            // every file, native names, sorted

// ---- Registry ----
struct Value {
  DWORD type;
  std::vector<BYTE> data;
};
void addKey(HKEY root, const std::u16string& path, bool native = false);  // and parents
void setValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD type,
              const std::vector<BYTE>& data, bool native = false);
void setStringValue(HKEY root, const std::u16string& path, const std::u16string& name,
                    const std::u16string& text, bool native = false);
void setDwordValue(HKEY root, const std::u16string& path, const std::u16string& name,
                   DWORD value, bool native = false);
void denyAccess(HKEY root, const std::u16string& path, win::REGSAM allowed);  // open asking
                                                           // for more than `allowed` fails
void denyDelete(HKEY root, const std::u16string& path);   // deleting this key fails
void denyEnumerate(HKEY root, const std::u16string& path);  // RegEnumKeyExW fails
bool keyExists(HKEY root, const std::u16string& path, bool native = false);
std::optional<Value> value(HKEY root, const std::u16string& path, const std::u16string& name,
                           bool native = false);
std::vector<std::u16string> allKeys();  // "HKLM\..." native names, sorted, for invariants

// ---- Processes ----
// Adds a running process; ids are multiples of four, handed out in increasing order.
DWORD addProcess(const std::u16string& image, bool unkillable = false);
// Makes this process the cleaner's own (GetCurrentProcessId returns its id).
void setOwnProcess(DWORD id);
bool processRunning(DWORD id);
std::optional<UINT> exitCode(DWORD id);  // set when the process was ended
struct Process {
  DWORD id;
  std::u16string image;
  bool running;
};
std::vector<Process> processes();

// ---- Boot-time rename list ----
struct PendingRename {
  std::u16string from;  // as the cleaner passed it
  std::u16string to;    // empty: delete at boot
};
std::vector<PendingRename> pendingRenames();
// Restarts the host: every process ends and every lock is released; then the pending
// list is carried out in call order (a missing source is skipped), and cleared.
void reboot();

// ---- Folders the platform reports ----
void setWindowsDir(const std::u16string& path);  // GetWindowsDirectoryW
void setSystemDir(const std::u16string& path);   // GetSystemDirectoryW
void setTempDir(const std::u16string& path);     // GetTempPathW (give the trailing backslash)
// Shell folder by CSIDL; nullopt makes SHGetSpecialFolderLocation fail for it.
void setShellFolder(int csidl, const std::optional<std::u16string>& path);
void setMallocFails(bool fails);  // SHGetMalloc fails

// ---- Version information ----
struct Version {
  win::OSVERSIONINFOEXW info;  // what GetVersionExW reports
  bool versionFails;           // GetVersionExW fails
  WORD nativeArch;             // what GetNativeSystemInfo reports
  WORD arch;                   // what GetSystemInfo reports (the 32-bit view)
  bool hasNativeSystemInfo;    // kernel32 exports GetNativeSystemInfo
  bool hasProductInfo;         // kernel32 exports GetProductInfo
  DWORD productType;           // what GetProductInfo reports
  bool productInfoFails;       // GetProductInfo returns FALSE
  int serverR2;                // GetSystemMetrics(SM_SERVERR2)
  bool hasRegDeleteKeyEx;      // advapi32 exports RegDeleteKeyExW
};
// The version of a named Windows (the names Wine uses: win2k, winxp, winxp64, win2003,
// vista, win2008, win7, win2008r2); nullopt for an unknown name.
std::optional<Version> namedVersion(const std::string& name, bool host64);
void setVersion(const Version& version);
Version version();

// ---- User and debugger ----
void setCommandLine(const std::optional<std::u16string>& line);  // nullopt: no command line
struct Box {
  std::u16string text;
  std::u16string title;
  UINT style;
};
std::vector<Box> boxes();
std::vector<std::u16string> debugLines();
int postedMessages();  // PostMessageW calls

// ---- Operation log ----
struct Op {
  std::string name;               // the operation's Windows name
  std::vector<std::string> args;  // arguments, UTF-8; paths and names as passed
  std::int64_t result;            // its return value (pointers: 0 or 1)
};
std::vector<Op> ops();
void setLogging(bool on);  // on after reset
std::vector<std::string> argsOf(const std::string& name, size_t argIndex = 0);
std::string formatOp(const Op& op);

// Keys, process handles, snapshots, files, item lists and allocators still open.
int openHandles();

// ---- Fault injection ----
// The countdown-th call of `name` from now (1 = the next one) fails, with ERROR_ACCESS_DENIED
// where the operation has an error code; persistent: that call and every later one.
void failCall(const std::string& name, int countdown = 1, bool persistent = false);

// ---- Text helpers for tests ----
std::string utf8(const std::u16string& text);
std::u16string utf16(const std::string& text);

}  // namespace sim

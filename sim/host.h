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
// Empty host shaped like a fresh 32-bit Windows 7 SP1 (see system.cpp for the folders):
// C:\Windows, C:\Windows\system32, temp C:\Users\user\AppData\Local\Temp\,
// profile C:\Users\user, Internet cache
// C:\Users\user\AppData\Local\Microsoft\Windows\Temporary Internet Files, and a
// Windows 7 default for every shell folder of the cleaner's token table.
// Every folder named there exists. No registry keys but the few Windows always has
// (Run keys, Session Manager, Services, Browser Helper Objects parent, CLSID).
// Version "win7" 32-bit, the own process "HaesolClear.exe", logging on, no faults.
void reset();

// A 64-bit host: the cleaner's file view maps <windows>\system32 to <windows>\SysWOW64
// and HKLM\SOFTWARE\... (and HKCR\CLSID) to the Wow6432Node keys, as Windows does for a
// 32-bit process. Functions with a "native" flag address the 64-bit view instead.
// Kept simple: no folder is exempt from the redirection (catroot, drivers\etc, ...), no
// Sysnative alias, and of the registry only those two branches are redirected; an open
// with KEY_WOW64_64KEY reaches the native view, and a relative open is redirected by the
// full native path it ends at. Also makes SysWOW64, the Wow6432Node Run, BHO and CLSID
// keys, Program Files (x86) for CSIDL 38 and 43, and GetNativeSystemInfo report AMD64.
void setHost64(bool on);

// ---- Files and folders ----
// Paths: '/' or '\' separate, runs of separators count as one, "." and ".." resolve,
// trailing dots and blanks of a name drop, a path starting with one backslash is on C:,
// "C:name" is relative to the drive's root. Relative, UNC and device paths are refused
// (path not found): the current folder is not modelled. A trailing backslash names a
// folder only. Names compare with ASCII-only folding.
enum class Lock {
  None,
  // Held open by another program without sharing: reading, writing, deleting, renaming
  // fail with a sharing violation; renaming another file over it, access denied.
  Exclusive,
  // Held open sharing read only (as a program holds its image): readable as a copy
  // source; writing, deleting, renaming as Exclusive.
  InUse,
  // Mapped as a running program's image or a loaded library, the loader's file handle
  // closed: no open meets its sharing, and it opens for anything but writing its data
  // (which any sharing refuses with a sharing violation); it can be renamed, also
  // through a handle, and copied, while deleting it (DeleteFileW, or
  // FileDispositionInformation) is refused with access denied (STATUS_CANNOT_DELETE), and
  // so is a rename over it.
  Image,
  // Held open for reading by another program sharing read, write and delete: every open
  // that shares reading works and deleting succeeds, but the name stays, delete-pending,
  // until the holder lets go (at reboot): meanwhile it probes as absent to PathFileExistsW
  // and GetFileAttributesW (access denied, as STATUS_DELETE_PENDING reads), opens fail
  // with access denied, and no new file can take the name.
  SharesDelete,
};
void addFolder(const std::u16string& path, bool native = false);  // and its parents
// Adds (or overwrites) a file, creating its folders. Attributes default to ARCHIVE.
void addFile(const std::u16string& path, const std::string& content, bool native = false);
// Of zeros. Past 4 GiB no bytes are held (fileContent gives none): its size is what the
// size queries report, high part and low.
void addFileOfSize(const std::u16string& path, std::uint64_t size, bool native = false);
// A junction: a folder whose names are read at `target` (a native path, which need not
// exist); GetFileAttributesW shows it as DIRECTORY | REPARSE_POINT. A file link the same
// for one file: reading it (CopyFileW, SetFileAttributesW) reaches the target;
// deleting, renaming or asking its attributes (GetFileAttributesW, and PathFileExistsW,
// which Windows answers from them) acts on the link itself, so a link whose target is
// gone still exists.
// Under Wine neither exists (its CreateSymbolicLinkW makes nothing).
void addJunction(const std::u16string& path, const std::u16string& target, bool native = false);
void addFileLink(const std::u16string& path, const std::u16string& target, bool native = false);
// A second name for an existing file (a hard link, as `mklink /h` or Unix `ln` makes):
// both names are one file, sharing its bytes, attributes and locks, and the link count
// GetFileInformationByHandle reports is the number of names; deleting or renaming one
// name leaves the others. The names must lie on one drive.
void addHardLink(const std::u16string& path, const std::u16string& existing, bool native = false);
// These four need an existing file.
void lockFile(const std::u16string& path, Lock lock, bool native = false);
// Opening for reading is refused (access denied).
void setUnreadable(const std::u16string& path, bool native = false);
// Delete, move and overwrite refused (access denied), now and at boot.
void setUndeletable(const std::u16string& path, bool native = false);
// A protected system file: file protection puts it back when the boot-time list deletes
// or replaces it, unless HKLM\SYSTEM\CurrentControlSet\Control\Session Manager has
// AllowProtectedRenames = DWORD 1 at the reboot.
void setProtected(const std::u16string& path, bool native = false);
// Sets attributes as SetFileAttributesW would (READONLY makes deletes and overwrites fail).
void setAttributes(const std::u16string& path, DWORD attributes, bool native = false);
// The drive ("C:") has room for `bytes` more bytes of file data from now on; nullopt (as
// after reset) gives it room for everything. Only CopyFileW is held to it: a copy needs
// the source's bytes less those of the file it overwrites (which is cut to nothing
// first), so an overwrite in place can fit where a new copy beside the file does not. A
// copy that does not fit writes what fits and fails with ERROR_DISK_FULL, leaving the
// cut file behind, as Wine's CopyFileW does. Deleting and overwriting give room back.
void setFreeSpace(const std::u16string& drive, std::optional<std::uint64_t> bytes);
// A CopyFileW that fails midway (ERROR_DISK_FULL) deletes what it wrote, as Windows'
// CopyFileW does; off after reset, where the cut file stays, as Wine's leaves it.
void setFailedCopiesRemoved(bool on);
// Another program, as a user could in a folder of theirs, renames `folder` to `aside`
// and puts a junction leading to the native path `target` in its place. False, with
// nothing changed, when the host refuses the rename as Windows would: a handle open on
// the folder without delete sharing, or anything below it open or locked.
bool swapFolderForJunction(const std::u16string& folder, const std::u16string& aside,
                           const std::u16string& target, bool native = false);
// Another program renames the file at `path` to `to` (a free name on its drive), as
// MoveFileW would: the cleaner's handles on the file stay on it, wherever it now lies, and
// the name is free for another file (addFile, addFileLink, addHardLink). False, with
// nothing changed, when the host refuses the rename as Windows would: an open of the file
// that shares no deleting, or a hold. A held file's name cannot be taken otherwise: a
// link or second name made over it is refused.
bool renameFile(const std::u16string& path, const std::u16string& to, bool native = false);
bool fileExists(const std::u16string& path, bool native = false);  // files only, not folders
bool folderExists(const std::u16string& path, bool native = false);
std::optional<std::string> fileContent(const std::u16string& path, bool native = false);
DWORD fileAttributes(const std::u16string& path, bool native = false);  // 0xFFFFFFFF: absent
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
// The three below create the key when it is missing.
// An open asking for more than `allowed` fails (ERROR_ACCESS_DENIED); deleting needs DELETE_.
void denyAccess(HKEY root, const std::u16string& path, win::REGSAM allowed, bool native = false);
void denyDelete(HKEY root, const std::u16string& path, bool native = false);  // delete fails
void denyEnumerate(HKEY root, const std::u16string& path, bool native = false);  // enum fails
// A registry link (REG_OPTION_CREATE_LINK) at `path`, naming the key `targetPath` under
// `targetRoot` (which need not exist): a plain open of the link or of a name below it
// reaches the target; REG_OPTION_OPEN_LINK on the last name opens the link itself, which
// has no subkeys and one value, "SymbolicLinkValue" (REG_LINK, the target's native name
// "\\Registry\\Machine\\..." or "\\Registry\\User\\..." without a terminator).
// Only NtDeleteKey on a handle opened with REG_OPTION_OPEN_LINK and DELETE removes the
// link itself; through a plain open it deletes the target.
void addRegistryLink(HKEY root, const std::u16string& path, HKEY targetRoot,
                     const std::u16string& targetPath, bool native = false);
// Another program, as a user could with a key of theirs, deletes the plain key at `path`
// with everything below it and puts a link (as addRegistryLink) of that name in its
// place: handles open on the old keys see them deleted. False, with nothing changed, when
// no plain key is there.
bool swapKeyForLink(HKEY root, const std::u16string& path, HKEY targetRoot,
                    const std::u16string& targetPath, bool native = false);
bool isRegistryLink(HKEY root, const std::u16string& path, bool native = false);
bool keyExists(HKEY root, const std::u16string& path, bool native = false);
std::optional<Value> value(HKEY root, const std::u16string& path, const std::u16string& name,
                           bool native = false);
std::vector<std::u16string> allKeys();  // "HKLM\..." native names, sorted, for invariants
// Every value as "HKLM\key path\\name" (two backslashes before the value's name), native
// names, sorted, with its data: for invariants over the whole registry.
std::vector<std::pair<std::u16string, Value>> allValues();

// ---- Profiles of the machine ----
// A user profile of the machine's profile list (the key <sid> of the profile list,
// "HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList", its ProfileImagePath `imagePath` as REG_EXPAND_SZ,
// "%SystemDrive%\Users\hana" as Windows writes it), the hive file NTUSER.DAT in `folder`
// (a native path; none when empty), and, when `loaded`, the user's hive under
// HKU\<sid> (Environment TEMP and TMP, the User Shell Folders' Cache, as Windows of the
// host's generation names them, and an empty Run key) and the user's classes under
// HKU\<sid>_Classes. reset() lists the system account (S-1-5-18) and the simulated user
// (the token's SID, "%SystemDrive%\Users\user"), whose hive is HKCU.
// No hive is ever loaded by the cleaner: a hive not loaded is simply not in HKU.
void addProfile(const std::u16string& sid, const std::u16string& imagePath,
                const std::u16string& folder, bool loaded);

// ---- Processes ----
// What a process is besides its image name.
struct ProcessOptions {
  bool unkillable = false;  // TerminateProcess is refused (access denied)
  // On a 64-bit host: a 64-bit program (IsWow64Process says FALSE for it, and a 32-bit
  // program cannot read its memory).
  bool native64 = false;
  // Another account's or a service's: it opens only while the cleaner has
  // SeDebugPrivilege enabled (access denied otherwise).
  bool guarded = false;
  bool nameUnreadable = false;  // every query of its image name fails (access denied)
  std::u16string folder = u"C:\\Windows\\system32";  // where its image file lies
};
// Adds a running process, created now (the host's clock moves on by a millisecond for
// each); ids are multiples of four, handed out in increasing order from 1000. reset()
// adds "HaesolClear.exe" first and makes it the own process.
DWORD addProcess(const std::u16string& image, bool unkillable = false);
DWORD addProcess(const std::u16string& image, const ProcessOptions& options);
// The process of `id` ends by itself (exit code 0), as a program the user closes.
void exitProcess(DWORD id);
// Windows hands a freed id out again: the process of `id` ends by itself if it still
// runs, and a new one, created now, starts under the same id. The functions below that
// take an id address the newest process of that id.
void reuseProcessId(DWORD id, const std::u16string& image, const ProcessOptions& options = {});
// Makes this process the cleaner's own (GetCurrentProcessId returns its id).
void setOwnProcess(DWORD id);
bool processRunning(DWORD id);
std::optional<UINT> exitCode(DWORD id);  // set when the process was ended
struct Process {
  DWORD id;
  std::u16string image;
  bool running;
  std::optional<UINT> exitCode;
};
std::vector<Process> processes();  // every process the host has run, oldest first
// Whether the cleaner's token holds SeDebugPrivilege (on after reset, as an
// administrator's does); held, it is disabled until AdjustTokenPrivileges enables it.
void setDebugPrivilege(bool held);
bool debugPrivilegeEnabled();

// ---- Boot-time rename list ----
// MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT only records: it checks nothing now, not
// even that the source exists (as Windows and Wine do). It fails with ERROR_ACCESS_DENIED
// when Session Manager refuses full access (denyAccess): the list is a value there.
struct PendingRename {
  std::u16string from;   // as the cleaner passed it
  std::u16string to;     // empty: delete at boot
  bool replace = false;  // MOVEFILE_REPLACE_EXISTING was given
};
// Also mirrored, as Windows keeps it, in Session Manager's PendingFileRenameOperations
// (REG_MULTI_SZ of "\\??\\" paths, "!" before a target to be replaced).
std::vector<PendingRename> pendingRenames();
// Restarts the host: every process ends, every lock is released and every handle of the
// cleaner is gone; then the pending list is carried out in call order, and cleared. A
// missing source is skipped; a rename over an existing target happens only with replace;
// an undeletable file stays; a protected one see setProtected. The paths are read at
// boot as the 64-bit boot-time worker reads them: in the native view.
void reboot();

// ---- Folders the platform reports ----
// An empty folder makes its query fail (return 0), as a folder the platform does not
// deliver.
void setWindowsDir(const std::u16string& path);  // GetWindowsDirectoryW
void setSystemDir(const std::u16string& path);   // GetSystemDirectoryW
void setTempDir(const std::u16string& path);     // GetTempPathW (give the trailing backslash)
// Shell folder by CSIDL; nullopt makes SHGetSpecialFolderLocation fail for it.
void setShellFolder(int csidl, const std::optional<std::u16string>& path);
void setMallocFails(bool fails);  // SHGetMalloc fails
// SHGetMalloc hands out one allocator whose references are counted; SHGetPathFromIDListW
// fails for a freed list and for a path that does not fit in 260 characters.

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
  bool hasSystemWow64Directory = true;  // kernel32 exports GetSystemWow64DirectoryW (XP on)
  bool hasConsoleSession = true;        // kernel32 exports WTSGetActiveConsoleSessionId (XP on)
};
// The version of a named Windows (the names Wine uses: win2k, winxp, winxp64, win2003,
// vista, win2008, win7, win2008r2, and win8, win81, win10, which a program without their
// names in its manifest sees as 6.2); nullopt for an unknown name.
std::optional<Version> namedVersion(const std::string& name, bool host64);
void setVersion(const Version& version);
Version version();

// ---- User and debugger ----
void setCommandLine(const std::optional<std::u16string>& line);  // nullopt: no command line
// Whether the cleaner's token is a member of Administrators (CheckTokenMembership); on
// after reset. Under Wine it always is.
void setAdministrator(bool member);
// The SID of the token's user (GetTokenInformation with TokenUser): "S-1-5-21-0-0-0-1000"
// after reset, the one Wine gives and under which the simulated user's hive is loaded;
// a text that is no SID makes the query fail.
void setUserSid(const std::u16string& sid);
struct Box {
  std::u16string text;
  std::u16string title;
  UINT style;
  bool sent = false;  // by WTSSendMessageW, to another session's desktop
  DWORD session = 0;  // sent: the session it went to
};
// Every box of the run in call order, on the screen or sent.
std::vector<Box> boxes();

// ---- Who sees the boxes ----
// After reset the cleaner's window station is visible (WSF_VISIBLE), it runs in session 1,
// the console session is 1, and the system folder's wtsapi32.dll loads.
void setStationVisible(bool visible);
void setSession(DWORD session);         // ProcessIdToSessionId of the cleaner's own process
void setConsoleSession(DWORD session);  // WTSGetActiveConsoleSessionId; 0xFFFFFFFF: none
void setWtsApiPresent(bool present);    // LoadLibraryExW of it fails with "not found"
std::vector<std::u16string> debugLines();
// Standard output is a pipe (GetConsoleMode fails): the bytes WriteFile wrote to it.
std::string standardOutput();
// Its reader takes `bytes` more bytes; a write that does not fit writes nothing and fails
// with ERROR_DISK_FULL, as a redirection to a full drive (or /dev/full) does. nullopt, as
// after reset: no limit.
void setStandardOutputRoom(std::optional<std::size_t> bytes);
// The pipe's reader is gone: every write from now on fails with ERROR_NO_DATA.
void closeStandardOutput();
// Standard error is a pipe too, that takes everything: the bytes written to it.
std::string standardError();
// The countdown-th WriteFile from now (1 = the next), to any handle, passes on all but the
// last byte it was given and reports that count, with success: a short write, as a pipe
// or a redirector may give. reset() clears it.
void shortenWrite(int countdown);
// What GetComputerNameW and GetUserNameW report: "USER-PC" and "user" after reset (the
// profile folders are C:\Users\user); nullopt makes the query fail (access denied).
void setComputerName(const std::optional<std::u16string>& name);
void setUserName(const std::optional<std::u16string>& name);
// What GetSystemTime reports: 2024-05-17 08:30:00.000 UTC (a Friday) after reset.
void setSystemTime(const win::SYSTEMTIME& time);

// ---- Operation log ----
// Calls are kept as data and turned into text only when the log is read (ops, argsOf),
// so a run with the log on costs little more than one with it off.
// Arguments: text as passed (NULL for a null pointer), flags and masks in hex (0xF003F),
// counts, ids and sizes in decimal, roots as HKCR/HKCU/HKLM, handles as key1, proc1,
// snap1, hfile1 (CreateFileW's), list1 in the order they were made.
struct Op {
  std::string name;               // the operation's Windows name
  std::vector<std::string> args;  // arguments, UTF-8; paths and names as passed
  std::int64_t result;            // its return value (pointers: 0 or 1)
  std::string out;                // what it handed back: a handle's name, a path, a record
  std::uint32_t textArgs = 0;     // bit i: args[i] is text (formatOp quotes it)
};
std::vector<Op> ops();
void setLogging(bool on);  // on after reset
std::vector<std::string> argsOf(const std::string& name, size_t argIndex = 0);
std::string formatOp(const Op& op);

// Keys (not the predefined roots), process handles, snapshots, CRT files, file handles,
// item lists not freed and allocator references not released.
int openHandles();

// ---- Another program's moment ----
// Runs `hook` right after every logged call of the platform operations, with the call's
// name and its number (1 for the first call after the hook was set): a test acts there
// as another program would between two calls of the cleaner (an attacker's move), or
// checks what the host looks like at every moment. Calls the hook makes itself are not
// logged and do not run it again. An empty hook removes it; reset() removes it too.
using CallHook = void (*)(void* context, const char* name, std::uint64_t index);
void setCallHook(CallHook hook, void* context = nullptr);

// ---- Fault injection ----
// The countdown-th call of `name` from now (1 = the next one) fails, with ERROR_ACCESS_DENIED
// where the operation has an error code; persistent: that call and every later one.
// A failed call does nothing (a failed RegCloseKey leaves the key open).
// Names as in the log; void operations cannot fail. Several faults of one call each count
// every call from the moment they are set. reset() clears all faults.
void failCall(const std::string& name, int countdown = 1, bool persistent = false);

// ---- Text helpers for tests ----
std::string utf8(const std::u16string& text);
std::u16string utf16(const std::string& text);

}  // namespace sim

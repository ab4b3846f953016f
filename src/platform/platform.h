// The Windows operations the cleaner and the scanner use, under their Windows names, with
// our own types and constants. The cure code calls nothing else. Those that see or change
// the host are listed again in operations.h; each binding implements them: the cleaner's
// hands them to the host as it is (win32/win32.cpp and win32/win32_changes.cpp on Windows,
// sim/ and sim/direct.cpp on the simulated host), recorder/recorded.cpp to the scanner's
// recorder (the rest of recorder/).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/late_bound_entries.h"

#if defined(_WIN32) && !defined(_WIN64)
#define HC_WINAPI __stdcall
#else
#define HC_WINAPI
#endif

namespace win {

// ---- Scalar types (the documented Windows widths) ----
using WCHAR = char16_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using HRESULT = std::int32_t;
using LSTATUS = LONG;
using REGSAM = DWORD;
using DWORD_PTR = std::uintptr_t;
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// ---- Opaque handles: only compared, passed back, or closed ----
struct HKEY_tag;
struct HANDLE_tag;
struct HMODULE_tag;
struct HWND_tag;
using HKEY = HKEY_tag*;
using HANDLE = HANDLE_tag*;
using HMODULE = HMODULE_tag*;
using HWND = HWND_tag*;
using FARPROC = void (*)();

// The predefined registry roots (their documented values).
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003u});
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

constexpr int MAX_PATH = 260;
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// ---- Error codes ----
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_PATH_NOT_FOUND = 3;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LONG ERROR_INVALID_NAME = 123;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_SHARING_VIOLATION = 32;
constexpr LONG ERROR_ALREADY_EXISTS = 183;
constexpr LONG ERROR_FILE_EXISTS = 80;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_NO_MORE_FILES = 18;
// Answers the host gives that only a binding answering for it needs.
constexpr LONG ERROR_NOT_SAME_DEVICE = 17;
constexpr LONG ERROR_DISK_FULL = 112;
constexpr LONG ERROR_NOACCESS = 998;
constexpr LONG ERROR_KEY_DELETED = 1018;

// ---- Files ----
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;  // a junction or a symbolic link
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 2;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 4;

constexpr UINT FO_MOVE = 1;
constexpr UINT FO_RENAME = 4;
constexpr WORD FOF_SILENT = 0x4;
constexpr WORD FOF_NOCONFIRMATION = 0x10;
constexpr WORD FOF_NOERRORUI = 0x400;
// The shell's own results for a rename it refuses.
constexpr int DE_SOURCE_MISSING = 0x402;  // the source is not there
constexpr int DE_MANYSRC1DEST = 0x72;
constexpr int DE_DIFFDIR = 0x73;
constexpr int DE_INVALIDFILES = 0x7C;

// The shell's file-operation request (the fields the system fills).
struct SHFILEOPSTRUCTW {
  HWND hwnd;                   // owner window, none here
  UINT wFunc;                  // FO_RENAME
  LPCWSTR pFrom;               // double-terminated list of sources
  LPCWSTR pTo;                 // double-terminated list of targets
  WORD fFlags;                 // FOF_* bits
  BOOL fAnyOperationsAborted;  // out: the user aborted
  void* hNameMappings;         // unused
  LPCWSTR lpszProgressTitle;   // unused
};

BOOL PathFileExistsW(LPCWSTR path);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
// The attributes of the name itself: a final junction or link is not followed.
DWORD GetFileAttributesW(LPCWSTR path);
BOOL DeleteFileW(LPCWSTR path);
BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists);
BOOL MoveFileW(LPCWSTR existing, LPCWSTR target);
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags);
int SHFileOperationW(SHFILEOPSTRUCTW* op);
// The attributes and size of the name itself, read without opening the file: no program
// that holds it open can hide its size (a final junction or link is not followed).
constexpr int GetFileExInfoStandard = 0;
struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
BOOL GetFileAttributesExW(LPCWSTR path, int infoLevel, WIN32_FILE_ATTRIBUTE_DATA* data);

// ---- Files and folders through handles ----
// Where a user can write, what was checked is what is acted on: the folders and the file
// are held open from the check to the removal, and judged by their handles.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD FILE_LIST_DIRECTORY = 0x0001;  // a folder's data access: its sharing counts
constexpr DWORD FILE_READ_DATA = 0x0001;       // the same right, for a file
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;
constexpr DWORD DELETE = 0x00010000;  // the standard right to delete or rename
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;  // folders open too
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;  // a final link opens as itself

// Windows' own layout (52 bytes): filled in place.
struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;  // hard links: names that share this file's data and attributes
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52, "file information record is 52 bytes");

// The security record and the template are never passed: both null.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);

// ntdll's NtSetInformationFile (there since NT 3.1, never in an import table: looked up
// by name), with the three classes the system sets through a handle.
using NTSTATUS = LONG;
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035u);
constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003Au);
constexpr NTSTATUS STATUS_SHARING_VIOLATION = static_cast<NTSTATUS>(0xC0000043u);
constexpr NTSTATUS STATUS_DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056u);
constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BAu);
constexpr NTSTATUS STATUS_NOT_SAME_DEVICE = static_cast<NTSTATUS>(0xC00000D4u);
constexpr NTSTATUS STATUS_CANNOT_DELETE = static_cast<NTSTATUS>(0xC0000121u);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);
// Statuses only a binding answering for the host gives.
constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003u);
constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004u);
constexpr NTSTATUS STATUS_ACCESS_VIOLATION = static_cast<NTSTATUS>(0xC0000005u);
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033u);
constexpr NTSTATUS STATUS_DIRECTORY_NOT_EMPTY = static_cast<NTSTATUS>(0xC0000101u);
constexpr NTSTATUS STATUS_KEY_DELETED = static_cast<NTSTATUS>(0xC000017Cu);
inline bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

struct IO_STATUS_BLOCK {
  NTSTATUS Status;
  DWORD_PTR Information;
};
enum FILE_INFORMATION_CLASS : int {
  FileBasicInformation = 4,
  FileRenameInformation = 10,
  FileDispositionInformation = 13,
};
// Times of 0 are left as they are; attributes of 0 too.
struct FILE_BASIC_INFORMATION {
  std::int64_t CreationTime;
  std::int64_t LastAccessTime;
  std::int64_t LastWriteTime;
  std::int64_t ChangeTime;
  DWORD FileAttributes;
};
struct FILE_DISPOSITION_INFORMATION {
  BYTE DeleteFile;  // BOOLEAN: nonzero deletes the file when its last handle closes
};
// A rename through the handle: the new name as a full native path ("\??\C:\..."), in
// bytes without a terminator, after the record's fixed part.
struct FILE_RENAME_INFORMATION {
  BYTE ReplaceIfExists;  // BOOLEAN
  HANDLE RootDirectory;  // null: FileName is a full path
  DWORD FileNameLength;  // bytes
  WCHAR FileName[1];
};

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
// How GetSystemWow64DirectoryW fails on 32-bit Windows.
constexpr LONG ERROR_CALL_NOT_IMPLEMENTED = 120;
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
DWORD GetTempPathW(DWORD size, LPWSTR buffer);
DWORD GetLastError();
void SetLastError(DWORD code);

// ---- Shell folders ----
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
// The shell's task allocator: only the two methods the system calls.
struct IMalloc {
  virtual void Free(void* block) = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IMalloc() = default;
};
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
HRESULT SHGetSpecialFolderLocation(HWND owner, int csidl, LPITEMIDLIST* list);
BOOL SHGetPathFromIDListW(LPITEMIDLIST list, LPWSTR path);
HRESULT SHGetMalloc(IMalloc** allocator);

// ---- Registry ----
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_WOW64_RES = 0x0300;
constexpr REGSAM DELETE_ = 0x10000;  // standard right to delete the key itself
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result);
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* dataSize);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved,
                      LPWSTR className, DWORD* classLength, FILETIME* lastWrite);
LSTATUS RegCloseKey(HKEY key);
// How many subkeys the key has now (`subKeys`); every other out-parameter may be null, and
// those the system does not use are answered as 0.
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR className, DWORD* classLength, DWORD* reserved,
                         DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength,
                         DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                         DWORD* securityDescriptor, FILETIME* lastWrite);
// A registry link: a key whose value "SymbolicLinkValue" (REG_LINK) names another key
// ("\\Registry\\Machine\\..."). A plain open follows it; REG_OPTION_OPEN_LINK opens the link
// itself, which only ntdll's NtDeleteKey on that handle removes (a deletion by name would
// open the name again, and delete the key it names).
constexpr DWORD REG_OPTION_CREATE_LINK = 0x2;
constexpr DWORD REG_OPTION_OPEN_LINK = 0x8;
constexpr DWORD REG_LINK = 6;

// ---- Security: is the process a member of Administrators? ----
struct SID;
using PSID = SID*;
struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};
constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 0x20;
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 0x220;
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount,
                              DWORD sub0, DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4,
                              DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid);
// A null token: the calling thread's (or process's) own.
BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember);
void* FreeSid(PSID sid);

// ---- Security: whose token the process runs with ----
// A SID as Windows lays it out: revision 1, the count of sub-authorities, the 48-bit
// identifier authority (big-endian), then the sub-authorities.
constexpr int SID_MAX_SUB_AUTHORITIES = 15;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr int TokenUser = 1;
struct SID_AND_ATTRIBUTES {
  PSID Sid;  // points into the same buffer
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
// The process's own pseudo-handle: never closed.
HANDLE GetCurrentProcess();
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
// `returned` gets the bytes the record needs, also when `length` is too small
// (ERROR_INSUFFICIENT_BUFFER).
BOOL GetTokenInformation(HANDLE token, int infoClass, void* info, DWORD length, DWORD* returned);

// ---- Processes ----
constexpr DWORD TH32CS_SNAPPROCESS = 2;
constexpr DWORD PROCESS_TERMINATE = 1;
constexpr DWORD PROCESSENTRY32W_SIZE = 556;
// One record of a process snapshot (the fields the system reads).
struct PROCESSENTRY32W {
  DWORD dwSize;              // 556 before the first read
  DWORD th32ProcessID;       // process id
  WCHAR szExeFile[MAX_PATH]; // image file name, no folder
};

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
BOOL CloseHandle(HANDLE handle);
DWORD GetCurrentProcessId();

// What a handle on a process tells of it: when it was created, its image name, and
// whether it runs as a 32-bit program on 64-bit Windows. Each asks a query right of the
// handle: PROCESS_QUERY_LIMITED_INFORMATION exists from Vista on only (an older Windows
// refuses an open that asks for it); 2000 reads the name from the process's memory.
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
// Times as FILETIME: 100-nanosecond steps since 1601, UTC.
BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                     FILETIME* user);
void GetSystemTimeAsFileTime(FILETIME* time);

// ---- Security: the privilege that opens every process ----
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x2;
// AdjustTokenPrivileges succeeds, with this error, for a privilege the token does not hold.
constexpr LONG ERROR_NOT_ALL_ASSIGNED = 1300;
struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
// A list of one privilege: all the cleaner ever adjusts.
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
// A null system name: this computer's.
BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, LUID* luid);
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState,
                           DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
                           DWORD* returnLength);

// ---- System information ----
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr BYTE VER_NT_WORKSTATION = 1;
constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
constexpr BYTE VER_NT_SERVER = 3;
constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr int SM_SERVERR2 = 89;

// The extended version record, laid out as Windows lays it out (284 bytes).
struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "extended version record is 284 bytes");

// The system information record, laid out as Windows lays it out, because the
// late-bound GetNativeSystemInfo writes into it directly.
struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

BOOL GetVersionExW(OSVERSIONINFOEXW* info);
void GetSystemInfo(SYSTEM_INFO* info);
int GetSystemMetrics(int index);

HMODULE GetModuleHandleW(LPCWSTR moduleName);
FARPROC GetProcAddress(HMODULE module, const char* procName);

// ---- User and debugger ----
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_TOPMOST = 0x40000;
constexpr int IDOK = 1;

LPWSTR GetCommandLineW();
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// ---- Whether anybody can see a box ----
// The process's window station (no handle to close), and its flags: a station without
// WSF_VISIBLE (a service's, a system account's) shows its windows to nobody.
constexpr int UOI_FLAGS = 1;
constexpr DWORD WSF_VISIBLE = 1;
struct USEROBJECTFLAGS {
  BOOL fInherit;
  BOOL fReserved;
  DWORD dwFlags;
};
HANDLE GetProcessWindowStation();
BOOL GetUserObjectInformationW(HANDLE object, int index, void* info, DWORD length, DWORD* needed);
// The terminal session a process runs in; from Vista on, session 0 has no user's desktop.
BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId);
// A library loaded by its full path, its own imports looked up beside it first.
constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x8;
HMODULE LoadLibraryExW(LPCWSTR path, HANDLE file, DWORD flags);
// What WTSGetActiveConsoleSessionId answers when no session is on the machine's own
// screen (one logging on or off).
constexpr DWORD NO_CONSOLE_SESSION = 0xFFFFFFFFu;
// What WTSSendMessageW answers for a box it does not wait for.
constexpr int IDASYNC = 32001;
void OutputDebugStringW(LPCWSTR text);

// ---- What only the scanner asks: its standard output, and whose report it is ----
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
HANDLE GetStdHandle(DWORD which);
// Succeeds only for a console, not for a file or pipe the output is redirected to.
BOOL GetConsoleMode(HANDLE console, DWORD* mode);
BOOL WriteConsoleW(HANDLE console, const WCHAR* text, DWORD length, DWORD* written);
BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written);
// A write to a pipe whose reader is gone (a full drive or device: ERROR_DISK_FULL).
constexpr LONG ERROR_NO_DATA = 232;
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// The scanner's report file (/out FILE), the one file it makes: its own, never one of the
// host's that the cure code names, so these are the host's real operations in every
// binding, never recorded. Lines go to it with WriteFile.
namespace report {
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
BOOL CloseHandle(HANDLE file);
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags);
DWORD GetFileAttributesW(LPCWSTR path);
}  // namespace report

// The computer's NetBIOS name (what %COMPUTERNAME% holds). `size`: the buffer's
// characters; on success the name's length without the terminator, when the buffer is
// too small (ERROR_BUFFER_OVERFLOW) the characters needed with it.
constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
constexpr LONG ERROR_BUFFER_OVERFLOW = 111;
BOOL GetComputerNameW(LPWSTR buffer, DWORD* size);
// The account the process runs as (advapi32). `size`: the buffer's characters; on
// success, and when the buffer is too small (ERROR_INSUFFICIENT_BUFFER), the characters
// of the name with its terminator.
constexpr DWORD UNLEN = 256;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
BOOL GetUserNameW(LPWSTR buffer, DWORD* size);
// The time now, in UTC (Windows' own layout, 16 bytes).
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1 to 12
  WORD wDayOfWeek;  // 0 Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16, "system time record is 16 bytes");
void GetSystemTime(SYSTEMTIME* time);

// ---- Looked up by name at run time, never linked ----
// A pointer type for each row of late_bound_entries.h: PFN_name.
#define HC_DECLARE_POINTER_TYPE(where, library, name, result, params) \
  using PFN_##name = result(HC_WINAPI*) params;
HC_LATE_BOUND_QUERIES(HC_DECLARE_POINTER_TYPE)
HC_LATE_BOUND_CHANGES(HC_DECLARE_POINTER_TYPE)
#undef HC_DECLARE_POINTER_TYPE

}  // namespace win

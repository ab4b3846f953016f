// The real binding of platform.h: each operation forwards to the Windows API of the same
// name and converts at the boundary (our records and the real ones where their layouts
// differ). Built for the cleaner (HC_HOST_DIRECT), win::host:: is win:: itself, so each
// win::host:: definition here is the very platform.h operation the cure code calls;
// built for the scanner, it is the host behind the recorder (host.h). The queries of
// operations.h are here, which both programs link; the changes are in win32_changes.cpp,
// which only the cleaner links; what only the scanner asks (its recorder's questions,
// standard output) is in win32_scanner.cpp, which only the scanner links.
#include "platform/win32/win32_boundary.h"

// Only for the layouts of the records the cure code hands to ntdll (checked below); no
// ntdll function is named here.
#include <winternl.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

using namespace win32;

// The records passed through unchanged must have Windows' own layout.
static_assert(sizeof(::OSVERSIONINFOEXW) == sizeof(win::OSVERSIONINFOEXW), "version record");
static_assert(offsetof(::OSVERSIONINFOEXW, szCSDVersion) ==
                  offsetof(win::OSVERSIONINFOEXW, szCSDVersion),
              "version record: service pack text");
static_assert(offsetof(::OSVERSIONINFOEXW, wSuiteMask) ==
                  offsetof(win::OSVERSIONINFOEXW, wSuiteMask),
              "version record: suite mask");
static_assert(offsetof(::OSVERSIONINFOEXW, wProductType) ==
                  offsetof(win::OSVERSIONINFOEXW, wProductType),
              "version record: product type");
static_assert(sizeof(::SYSTEM_INFO) == sizeof(win::SYSTEM_INFO), "system information record");
static_assert(offsetof(::SYSTEM_INFO, dwNumberOfProcessors) ==
                  offsetof(win::SYSTEM_INFO, dwNumberOfProcessors),
              "system information record: processor count");
static_assert(offsetof(::SYSTEM_INFO, wProcessorRevision) ==
                  offsetof(win::SYSTEM_INFO, wProcessorRevision),
              "system information record: last field");
static_assert(sizeof(::FILETIME) == sizeof(win::FILETIME), "file time");
static_assert(sizeof(::USEROBJECTFLAGS) == sizeof(win::USEROBJECTFLAGS), "window station flags");
static_assert(sizeof(::LUID) == sizeof(win::LUID) &&
                  sizeof(::TOKEN_PRIVILEGES) == sizeof(win::TOKEN_PRIVILEGES) &&
                  offsetof(::TOKEN_PRIVILEGES, Privileges) == offsetof(win::TOKEN_PRIVILEGES, Privileges),
              "privilege list of one");
// Our snapshot record keeps only what the system reads; the real one is converted.
static_assert(sizeof(::PROCESSENTRY32W) == win::PROCESSENTRY32W_SIZE, "snapshot record");

namespace {

// The shell's task allocator behind our two-method interface. The shell has one per
// process, so one wrapper serves every SHGetMalloc; each Release forwards to the real one.
class ShellMalloc final : public win::IMalloc {
 public:
  explicit ShellMalloc(::IMalloc* real) : pReal_(real) {}
  void Free(void* block) override { pReal_->Free(block); }
  win::ULONG Release() override { return pReal_->Release(); }

 private:
  ::IMalloc* pReal_;  // the shell's allocator, one reference per SHGetMalloc
};
// The wrapper is made in place at each SHGetMalloc: zeroed storage costs the image
// nothing, and no constructor has to run before the entry point.
alignas(ShellMalloc) unsigned char g_shellMallocSpace[sizeof(ShellMalloc)];

// Fills our snapshot record from the real one.
win::BOOL CopyEntry(const ::PROCESSENTRY32W& real, win::PROCESSENTRY32W* entry) {
  entry->th32ProcessID = real.th32ProcessID;
  static_assert(sizeof entry->szExeFile == sizeof real.szExeFile, "image name buffer");
  std::memcpy(entry->szExeFile, real.szExeFile, sizeof entry->szExeFile);
  entry->szExeFile[sizeof entry->szExeFile / sizeof entry->szExeFile[0] - 1] = 0;
  return 1;
}

// Process32FirstW and Process32NextW refuse a record whose size field is wrong, as
// Windows does; the caller must have set it to 556. The real record is handed on with
// that size, or with none, which Windows refuses with its own error.
::DWORD RealEntrySize(const win::PROCESSENTRY32W* entry) {
  return entry->dwSize == win::PROCESSENTRY32W_SIZE ? sizeof(::PROCESSENTRY32W) : 0;
}

}  // namespace

// ---- Files and folders ----
win::BOOL win::host::PathFileExistsW(win::LPCWSTR path) { return ::PathFileExistsW(W(path)); }

win::DWORD win::host::GetFileAttributesW(win::LPCWSTR path) { return ::GetFileAttributesW(W(path)); }

// Both records have Windows' own layout and are filled in place.
static_assert(sizeof(::WIN32_FILE_ATTRIBUTE_DATA) == sizeof(win::WIN32_FILE_ATTRIBUTE_DATA),
              "attribute data record");
static_assert(offsetof(::WIN32_FILE_ATTRIBUTE_DATA, nFileSizeHigh) ==
                  offsetof(win::WIN32_FILE_ATTRIBUTE_DATA, nFileSizeHigh),
              "attribute data record: size");
static_assert(sizeof(::BY_HANDLE_FILE_INFORMATION) == sizeof(win::BY_HANDLE_FILE_INFORMATION),
              "file information record");
static_assert(offsetof(::BY_HANDLE_FILE_INFORMATION, dwVolumeSerialNumber) ==
                  offsetof(win::BY_HANDLE_FILE_INFORMATION, dwVolumeSerialNumber),
              "file information record: volume serial number");
static_assert(offsetof(::BY_HANDLE_FILE_INFORMATION, nNumberOfLinks) ==
                  offsetof(win::BY_HANDLE_FILE_INFORMATION, nNumberOfLinks),
              "file information record: link count");
static_assert(offsetof(::BY_HANDLE_FILE_INFORMATION, nFileIndexLow) ==
                  offsetof(win::BY_HANDLE_FILE_INFORMATION, nFileIndexLow),
              "file information record: file index");

// The records the cure code hands to ntdll's NtSetInformationFile, which it looks up by
// name: they reach ntdll as they are.
static_assert(sizeof(::IO_STATUS_BLOCK) == sizeof(win::IO_STATUS_BLOCK), "I/O status block");
static_assert(sizeof(::FILE_BASIC_INFORMATION) == sizeof(win::FILE_BASIC_INFORMATION),
              "basic information record");
static_assert(offsetof(::FILE_BASIC_INFORMATION, FileAttributes) ==
                  offsetof(win::FILE_BASIC_INFORMATION, FileAttributes),
              "basic information record: attributes");
static_assert(sizeof(::FILE_DISPOSITION_INFORMATION) == sizeof(win::FILE_DISPOSITION_INFORMATION),
              "disposition record");
static_assert(sizeof(::FILE_RENAME_INFORMATION) == sizeof(win::FILE_RENAME_INFORMATION),
              "rename record");
static_assert(offsetof(::FILE_RENAME_INFORMATION, RootDirectory) ==
                      offsetof(win::FILE_RENAME_INFORMATION, RootDirectory) &&
                  offsetof(::FILE_RENAME_INFORMATION, FileNameLength) ==
                      offsetof(win::FILE_RENAME_INFORMATION, FileNameLength) &&
                  offsetof(::FILE_RENAME_INFORMATION, FileName) ==
                      offsetof(win::FILE_RENAME_INFORMATION, FileName),
              "rename record: the name after the fixed part");
static_assert(int{::FileBasicInformation} == int{win::FileBasicInformation} &&
                  int{::FileRenameInformation} == int{win::FileRenameInformation} &&
                  int{::FileDispositionInformation} == int{win::FileDispositionInformation},
              "information classes");

win::BOOL win::host::GetFileAttributesExW(win::LPCWSTR path, int infoLevel,
                                          win::WIN32_FILE_ATTRIBUTE_DATA* data) {
  return ::GetFileAttributesExW(W(path), static_cast<::GET_FILEEX_INFO_LEVELS>(infoLevel), data);
}

win::HANDLE win::host::CreateFileW(win::LPCWSTR path, win::DWORD access, win::DWORD share,
                                   void* security, win::DWORD disposition, win::DWORD flags,
                                   win::HANDLE templateFile) {
  return H(::CreateFileW(W(path), access, share, static_cast<::LPSECURITY_ATTRIBUTES>(security),
                         disposition, flags, H(templateFile)));
}

win::BOOL win::host::GetFileInformationByHandle(win::HANDLE file,
                                                win::BY_HANDLE_FILE_INFORMATION* info) {
  return ::GetFileInformationByHandle(H(file), reinterpret_cast<::LPBY_HANDLE_FILE_INFORMATION>(info));
}

win::UINT win::GetWindowsDirectoryW(win::LPWSTR buffer, win::UINT size) {
  return ::GetWindowsDirectoryW(W(buffer), size);
}

win::UINT win::GetSystemDirectoryW(win::LPWSTR buffer, win::UINT size) {
  return ::GetSystemDirectoryW(W(buffer), size);
}

win::DWORD win::GetTempPathW(win::DWORD size, win::LPWSTR buffer) {
  return ::GetTempPathW(size, W(buffer));
}

win::DWORD win::GetLastError() { return ::GetLastError(); }

// ---- Shell folders ----
win::HRESULT win::SHGetSpecialFolderLocation(win::HWND owner, int csidl,
                                             win::LPITEMIDLIST* list) {
  ::LPITEMIDLIST real = nullptr;
  const ::HRESULT result = ::SHGetSpecialFolderLocation(Wnd(owner), csidl, &real);
  if (list) *list = reinterpret_cast<win::LPITEMIDLIST>(real);
  return result;
}

win::BOOL win::SHGetPathFromIDListW(win::LPITEMIDLIST list, win::LPWSTR path) {
  return ::SHGetPathFromIDListW(reinterpret_cast<::LPCITEMIDLIST>(list), W(path));
}

win::HRESULT win::SHGetMalloc(win::IMalloc** allocator) {
  ::IMalloc* real = nullptr;
  const ::HRESULT result = ::SHGetMalloc(&real);
  if (result < 0 || !real) {
    if (allocator) *allocator = nullptr;
    return result < 0 ? result : E_FAIL;
  }
  win::IMalloc* wrapper = new (g_shellMallocSpace) ShellMalloc(real);
  if (allocator) *allocator = wrapper;
  return result;
}

// ---- Registry ----
win::LSTATUS win::host::RegOpenKeyExW(win::HKEY root, win::LPCWSTR subKey, win::DWORD options,
                                win::REGSAM access, win::HKEY* result) {
  ::HKEY opened = nullptr;
  const ::LONG status = ::RegOpenKeyExW(K(root), W(subKey), options, access, &opened);
  if (result) *result = reinterpret_cast<win::HKEY>(opened);
  return status;
}

win::LSTATUS win::host::RegQueryValueExW(win::HKEY key, win::LPCWSTR name, win::DWORD* reserved,
                                   win::DWORD* type, win::BYTE* data, win::DWORD* dataSize) {
  return ::RegQueryValueExW(K(key), W(name), D(reserved), D(type), data, D(dataSize));
}

win::LSTATUS win::host::RegEnumKeyExW(win::HKEY key, win::DWORD index, win::LPWSTR name,
                                win::DWORD* nameLength, win::DWORD* reserved,
                                win::LPWSTR className, win::DWORD* classLength,
                                win::FILETIME* lastWrite) {
  return ::RegEnumKeyExW(K(key), index, W(name), D(nameLength), D(reserved), W(className),
                         D(classLength), reinterpret_cast<::FILETIME*>(lastWrite));
}

win::LSTATUS win::host::RegCloseKey(win::HKEY key) { return ::RegCloseKey(K(key)); }

win::LSTATUS win::host::RegQueryInfoKeyW(win::HKEY key, win::LPWSTR className,
                                   win::DWORD* classLength, win::DWORD* reserved,
                                   win::DWORD* subKeys, win::DWORD* maxSubKeyLength,
                                   win::DWORD* maxClassLength, win::DWORD* values,
                                   win::DWORD* maxValueNameLength, win::DWORD* maxValueLength,
                                   win::DWORD* securityDescriptor, win::FILETIME* lastWrite) {
  return ::RegQueryInfoKeyW(K(key), W(className), D(classLength), D(reserved), D(subKeys),
                            D(maxSubKeyLength), D(maxClassLength), D(values),
                            D(maxValueNameLength), D(maxValueLength), D(securityDescriptor),
                            reinterpret_cast<::FILETIME*>(lastWrite));
}

// ---- Security ----
win::BOOL win::AllocateAndInitializeSid(const win::SID_IDENTIFIER_AUTHORITY* authority,
                                        win::BYTE subAuthorityCount, win::DWORD sub0,
                                        win::DWORD sub1, win::DWORD sub2, win::DWORD sub3,
                                        win::DWORD sub4, win::DWORD sub5, win::DWORD sub6,
                                        win::DWORD sub7, win::PSID* sid) {
  static_assert(sizeof(::SID_IDENTIFIER_AUTHORITY) == sizeof(win::SID_IDENTIFIER_AUTHORITY),
                "identifier authority");
  ::PSID real = nullptr;
  const ::BOOL result = ::AllocateAndInitializeSid(
      const_cast<::PSID_IDENTIFIER_AUTHORITY>(
          reinterpret_cast<const ::SID_IDENTIFIER_AUTHORITY*>(authority)),
      subAuthorityCount, sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7, &real);
  if (sid) *sid = reinterpret_cast<win::PSID>(real);
  return result;
}

win::BOOL win::CheckTokenMembership(win::HANDLE token, win::PSID sid, win::BOOL* isMember) {
  ::BOOL member = FALSE;
  const ::BOOL result = ::CheckTokenMembership(H(token), reinterpret_cast<::PSID>(sid), &member);
  if (isMember) *isMember = member;
  return result;
}

void* win::FreeSid(win::PSID sid) { return ::FreeSid(reinterpret_cast<::PSID>(sid)); }

// The current process's pseudo handle is the constant -1 on every Windows the cleaner
// runs on: taken as such, it costs no import.
win::HANDLE win::GetCurrentProcess() { return H(reinterpret_cast<::HANDLE>(static_cast<INT_PTR>(-1))); }

win::BOOL win::OpenProcessToken(win::HANDLE process, win::DWORD access, win::HANDLE* token) {
  ::HANDLE real = nullptr;
  const ::BOOL result = ::OpenProcessToken(H(process), access, &real);
  if (token) *token = H(real);
  return result;
}

// The record is Windows' own (a pointer and a word, then the SID in the same buffer).
win::BOOL win::GetTokenInformation(win::HANDLE token, int infoClass, void* info, win::DWORD length,
                                   win::DWORD* returned) {
  static_assert(sizeof(::TOKEN_USER) == sizeof(win::TOKEN_USER), "token user record");
  ::DWORD needed = 0;
  const ::BOOL result = ::GetTokenInformation(H(token), static_cast<::TOKEN_INFORMATION_CLASS>(infoClass),
                                              info, length, &needed);
  if (returned) *returned = needed;
  return result;
}

// ---- Processes ----
win::HANDLE win::host::CreateToolhelp32Snapshot(win::DWORD flags, win::DWORD processId) {
  return H(::CreateToolhelp32Snapshot(flags, processId));
}

win::BOOL win::host::Process32FirstW(win::HANDLE snapshot, win::PROCESSENTRY32W* entry) {
  if (!entry) return 0;
  ::PROCESSENTRY32W real;
  std::memset(&real, 0, sizeof real);
  real.dwSize = RealEntrySize(entry);
  if (!::Process32FirstW(H(snapshot), &real)) return 0;
  return CopyEntry(real, entry);
}

win::BOOL win::host::Process32NextW(win::HANDLE snapshot, win::PROCESSENTRY32W* entry) {
  if (!entry) return 0;
  ::PROCESSENTRY32W real;
  std::memset(&real, 0, sizeof real);
  real.dwSize = RealEntrySize(entry);
  if (!::Process32NextW(H(snapshot), &real)) return 0;
  return CopyEntry(real, entry);
}

win::HANDLE win::host::OpenProcess(win::DWORD access, win::BOOL inherit, win::DWORD processId) {
  return H(::OpenProcess(access, inherit, processId));
}

win::BOOL win::host::GetProcessTimes(win::HANDLE process, win::FILETIME* creation,
                                     win::FILETIME* exit, win::FILETIME* kernel,
                                     win::FILETIME* user) {
  return ::GetProcessTimes(H(process), reinterpret_cast<::FILETIME*>(creation),
                           reinterpret_cast<::FILETIME*>(exit), reinterpret_cast<::FILETIME*>(kernel),
                           reinterpret_cast<::FILETIME*>(user));
}

win::BOOL win::host::CloseHandle(win::HANDLE handle) { return ::CloseHandle(H(handle)); }

win::DWORD win::GetCurrentProcessId() { return ::GetCurrentProcessId(); }

void win::GetSystemTimeAsFileTime(win::FILETIME* time) {
  ::GetSystemTimeAsFileTime(reinterpret_cast<::FILETIME*>(time));
}

// ---- The privilege that opens every process ----
win::BOOL win::LookupPrivilegeValueW(win::LPCWSTR systemName, win::LPCWSTR name, win::LUID* luid) {
  return ::LookupPrivilegeValueW(W(systemName), W(name), reinterpret_cast<::LUID*>(luid));
}

win::BOOL win::AdjustTokenPrivileges(win::HANDLE token, win::BOOL disableAll,
                                     win::TOKEN_PRIVILEGES* newState, win::DWORD bufferLength,
                                     win::TOKEN_PRIVILEGES* previousState,
                                     win::DWORD* returnLength) {
  return ::AdjustTokenPrivileges(H(token), disableAll, reinterpret_cast<::TOKEN_PRIVILEGES*>(newState),
                                 bufferLength, reinterpret_cast<::TOKEN_PRIVILEGES*>(previousState),
                                 D(returnLength));
}

// ---- System information ----
// Our record has Windows' layout (checked above), so the real call fills it directly;
// the size field the caller set tells Windows which of the two records it is.
win::BOOL win::GetVersionExW(win::OSVERSIONINFOEXW* info) {
  return ::GetVersionExW(reinterpret_cast<::OSVERSIONINFOW*>(info));
}

void win::GetSystemInfo(win::SYSTEM_INFO* info) {
  ::GetSystemInfo(reinterpret_cast<::SYSTEM_INFO*>(info));
}

int win::GetSystemMetrics(int index) { return ::GetSystemMetrics(index); }

win::HMODULE win::GetModuleHandleW(win::LPCWSTR moduleName) {
  return reinterpret_cast<win::HMODULE>(::GetModuleHandleW(W(moduleName)));
}

win::FARPROC win::host::GetProcAddress(win::HMODULE module, const char* procName) {
  return reinterpret_cast<win::FARPROC>(
      ::GetProcAddress(reinterpret_cast<::HMODULE>(module), procName));
}

win::HMODULE win::LoadLibraryExW(win::LPCWSTR path, win::HANDLE file, win::DWORD flags) {
  return reinterpret_cast<win::HMODULE>(::LoadLibraryExW(W(path), H(file), flags));
}

// ---- Whether anybody can see a box ----
win::HANDLE win::GetProcessWindowStation() { return H(::GetProcessWindowStation()); }

win::BOOL win::GetUserObjectInformationW(win::HANDLE object, int index, void* info,
                                         win::DWORD length, win::DWORD* needed) {
  return ::GetUserObjectInformationW(H(object), index, info, length, D(needed));
}

win::BOOL win::ProcessIdToSessionId(win::DWORD processId, win::DWORD* sessionId) {
  return ::ProcessIdToSessionId(processId, D(sessionId));
}

// ---- User and debugger ----
win::LPWSTR win::GetCommandLineW() { return U(::GetCommandLineW()); }

void win::OutputDebugStringW(win::LPCWSTR text) { ::OutputDebugStringW(W(text)); }

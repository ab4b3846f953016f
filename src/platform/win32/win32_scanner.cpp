// What only the scanner asks of Windows: the questions its recorder asks before it
// answers a change (host.h), its standard output and report file, and the computer,
// account and time its report names. Only the scanner links this file, so the cleaner imports none of the
// functions these need.
#include "platform/win32/win32_boundary.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace win32;

// ---- Standard output ----
win::HANDLE win::GetStdHandle(win::DWORD which) { return H(::GetStdHandle(which)); }

win::BOOL win::GetConsoleMode(win::HANDLE console, win::DWORD* mode) {
  return ::GetConsoleMode(H(console), D(mode));
}

win::BOOL win::WriteConsoleW(win::HANDLE console, const win::WCHAR* text, win::DWORD length,
                             win::DWORD* written) {
  return ::WriteConsoleW(H(console), W(text), length, D(written), nullptr);
}

win::BOOL win::WriteFile(win::HANDLE file, const void* data, win::DWORD size,
                         win::DWORD* written) {
  return ::WriteFile(H(file), data, size, D(written), nullptr);
}

// ---- The report file ----
win::HANDLE win::report::CreateFileW(win::LPCWSTR path, win::DWORD access, win::DWORD share,
                                     win::DWORD disposition, win::DWORD flags) {
  return H(::CreateFileW(W(path), access, share, nullptr, disposition, flags, nullptr));
}

win::BOOL win::report::CloseHandle(win::HANDLE file) { return ::CloseHandle(H(file)); }

// The one rename the scanner makes: its finished report onto its name.
win::BOOL win::report::MoveFileExW(win::LPCWSTR existing, win::LPCWSTR target, win::DWORD flags) {
  return ::MoveFileExW(W(existing), W(target), flags);
}

win::DWORD win::report::GetFileAttributesW(win::LPCWSTR path) { return ::GetFileAttributesW(W(path)); }

// ---- Errors ----
// The recorder leaves the error a refused change would leave; the cleaner sets none.
void win::SetLastError(win::DWORD code) { ::SetLastError(code); }

// ---- Whose report it is ----
win::BOOL win::GetComputerNameW(win::LPWSTR buffer, win::DWORD* size) {
  return ::GetComputerNameW(W(buffer), D(size));
}

win::BOOL win::GetUserNameW(win::LPWSTR buffer, win::DWORD* size) {
  return ::GetUserNameW(W(buffer), D(size));
}

static_assert(sizeof(::SYSTEMTIME) == sizeof(win::SYSTEMTIME), "system time records match");
void win::GetSystemTime(win::SYSTEMTIME* time) {
  ::GetSystemTime(reinterpret_cast<::SYSTEMTIME*>(time));
}

// ---- What the recorder asks before it answers a change ----
namespace {

// Opens and closes at once; the error of the open, or 0.
win::DWORD OpenError(const win::WCHAR* path, ::DWORD access, ::DWORD share, ::DWORD flags) {
  const ::HANDLE file = ::CreateFileW(W(path), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::CloseHandle(file);
  return 0;
}

constexpr ::DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Wine names itself in its ntdll; Windows has no such entry.
bool OnWine() {
  const ::HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Whether an open that writes the file's data, sharing everything, meets a sharing
// violation: a file mapped as a program's image or a loaded library refuses it, whatever
// the open shares (as does a holder that shares no writing).
bool MappedImage(const win::WCHAR* path) {
  return OpenError(path, FILE_WRITE_DATA, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT) == ERROR_SHARING_VIOLATION;
}

}  // namespace

win::DWORD win::host::FileRefusal(win::LPCWSTR path, win::host::FileAccess access) {
  const ::DWORD attributes = ::GetFileAttributesW(W(path));
  const bool readOnly =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  switch (access) {
    case FileAccess::Read:
      // As the copy opens its source: reading, sharing reading and writing, and from
      // Vista on deleting too.
      return OpenError(path, GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE |
                           (LOBYTE(LOWORD(::GetVersion())) >= 6 ? FILE_SHARE_DELETE : 0),
                       0);
    case FileAccess::Write:
      // As the copy opens its target. A read-only file refuses any open for writing, and
      // its attribute is not ours to clear: its sharing is asked through delete access,
      // which no program that holds it without write sharing shares either.
      if (readOnly) return OpenError(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
      return OpenError(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    case FileAccess::Rename:
      return OpenError(path, DELETE, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT);
    case FileAccess::Replace: {
      // Asked by sharing nothing: any other open of the file stands in the way, and Windows
      // answers the rename over it with access denied; so does a mapped image, which holds
      // no open.
      const win::DWORD error = OpenError(path, DELETE, 0, FILE_FLAG_OPEN_REPARSE_POINT);
      if (error) return error == ERROR_SHARING_VIOLATION ? ERROR_ACCESS_DENIED : error;
      return MappedImage(path) ? ERROR_ACCESS_DENIED : 0;
    }
    case FileAccess::Delete: {
      // As the delete (and a rename) opens the file: the name itself, not a link's target.
      const win::DWORD error = OpenError(path, DELETE, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT);
      if (error || readOnly) return error;
      // A program's image or a loaded library opens for deleting, yet Windows refuses to
      // delete it.
      return MappedImage(path) ? ERROR_ACCESS_DENIED : 0;
    }
  }
  return ERROR_INVALID_PARAMETER;
}

// Windows' CopyFileW deletes what a copy that ran out of room wrote; Wine's leaves it.
win::BOOL win::host::FailedCopyLeavesItsPart() { return OnWine() ? TRUE : FALSE; }

win::BOOL win::host::FileSize(win::LPCWSTR path, win::DWORD* size) {
  ::WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(W(path), ::GetFileExInfoStandard, &data)) return FALSE;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FALSE;
  if (size) *size = data.nFileSizeHigh ? 0xFFFFFFFFu : data.nFileSizeLow;
  return TRUE;
}

win::DWORD win::host::FullPathName(win::LPCWSTR path, win::LPWSTR out, win::DWORD size) {
  const ::DWORD length = ::GetFullPathNameW(W(path), size, W(out), nullptr);
  return length < size ? length : 0;
}

// The key the handle names, opened again through it as itself (a link stays the link):
// NtDeleteKey first needs the right to delete it. Its subkeys are counted through another
// handle, 0 when they cannot be.
win::LSTATUS win::host::KeyHandleDeletion(win::HKEY key, win::DWORD* subkeys) {
  if (subkeys) *subkeys = 0;
  ::HKEY opened = nullptr;
  const ::LONG status = ::RegOpenKeyExW(K(key), L"", REG_OPTION_OPEN_LINK, DELETE, &opened);
  if (status != ERROR_SUCCESS) return status;
  ::RegCloseKey(opened);
  if (::RegOpenKeyExW(K(key), L"", REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE, &opened) == ERROR_SUCCESS) {
    ::DWORD count = 0;
    if (::RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        subkeys)
      *subkeys = count;
    ::RegCloseKey(opened);
  }
  return ERROR_SUCCESS;
}

// A handle OpenProcess gave with PROCESS_TERMINATE ends its process.
win::DWORD win::host::TerminationRefusal(win::HANDLE process) {
  return process ? 0 : ERROR_INVALID_HANDLE;
}

namespace {

// What FSCTL_GET_REPARSE_POINT hands back, at most 16 KB: kept off the stack.
alignas(4) unsigned char g_reparseData[16 * 1024];
wchar_t g_linkJoined[1024];

constexpr ::DWORD kMountPointTag = 0xA0000003;  // a junction
constexpr ::DWORD kSymbolicLinkTag = 0xA000000C;
constexpr ::DWORD kRelativeLink = 1;

std::size_t TextLength(const wchar_t* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

win::DWORD win::host::LinkTarget(win::LPCWSTR path, win::LPWSTR out, win::DWORD size) {
  const ::DWORD attributes = ::GetFileAttributesW(W(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  // The name itself, read without being followed; a folder opens only with backup semantics.
  const ::HANDLE link = ::CreateFileW(W(path), FILE_READ_EA, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (link == INVALID_HANDLE_VALUE) return 0;
  ::DWORD got = 0;
  const ::BOOL read = ::DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, g_reparseData,
                                        sizeof g_reparseData, &got, nullptr);
  ::CloseHandle(link);
  if (!read || got < 16) return 0;
  // The reparse record: tag, data length, reserved, then the substitute and print names'
  // offsets and lengths in bytes, a symbolic link's flags, and the names.
  ::DWORD tag = 0, flags = 0;
  ::WORD nameOffset = 0, nameBytes = 0;
  std::memcpy(&tag, g_reparseData, 4);
  std::memcpy(&nameOffset, g_reparseData + 8, 2);
  std::memcpy(&nameBytes, g_reparseData + 10, 2);
  std::size_t names = 16;
  if (tag == kSymbolicLinkTag) {
    if (got < 20) return 0;
    std::memcpy(&flags, g_reparseData + 16, 4);
    names = 20;
  } else if (tag != kMountPointTag) {
    return 0;  // another kind of reparse point: the name stands for nothing else
  }
  if (names + nameOffset + nameBytes > got) return 0;
  const auto* name = reinterpret_cast<const wchar_t*>(g_reparseData + names + nameOffset);
  std::size_t length = nameBytes / 2;
  wchar_t* joined = g_linkJoined;
  const std::size_t room = sizeof g_linkJoined / sizeof g_linkJoined[0];
  std::size_t at = 0;
  if (flags & kRelativeLink) {
    // Relative to the folder the link lies in.
    const std::size_t full = TextLength(W(path));
    std::size_t cut = full;
    while (cut > 0 && path[cut - 1] != u'\\' && path[cut - 1] != u'/') --cut;
    if (cut + length >= room) return 0;
    std::memcpy(joined, W(path), cut * sizeof(wchar_t));
    at = cut;
  } else {
    // "\??\C:\folder": the kernel's name of a path on a drive; any other is no drive's.
    if (length < 7 || name[0] != L'\\' || name[1] != L'?' || name[2] != L'?' || name[3] != L'\\' ||
        name[5] != L':')
      return 0;
    name += 4;
    length -= 4;
    if (length >= room) return 0;
  }
  std::memcpy(joined + at, name, length * sizeof(wchar_t));
  joined[at + length] = 0;
  const ::DWORD full = ::GetFullPathNameW(joined, size, W(out), nullptr);
  return full < size ? full : 0;
}

win::BOOL win::host::DriveRoom(win::LPCWSTR path, std::uint64_t* bytes) {
  // The drive's root: "C:\".
  if (!path || !path[0] || path[1] != u':') return FALSE;
  const wchar_t root[] = {static_cast<wchar_t>(path[0]), L':', L'\\', 0};
  ::ULARGE_INTEGER free;
  if (!::GetDiskFreeSpaceExW(root, &free, nullptr, nullptr)) return FALSE;
  if (bytes) *bytes = free.QuadPart;
  return TRUE;
}

// What only the scanner asks of Windows: the questions its recorder asks before it
// answers a change (real.h), and its standard output. Only the scanner links this file,
// so the cleaner imports none of the functions these need.
#include "platform/win32_boundary.h"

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

}  // namespace

win::DWORD win::real::FileRefusal(win::LPCWSTR path, win::real::FileAccess access) {
  const ::DWORD attributes = ::GetFileAttributesW(W(path));
  const bool readOnly =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  switch (access) {
    case FileAccess::Read:
      // As the copy opens its source.
      return OpenError(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
    case FileAccess::Write:
      // As the copy opens its target. A read-only file refuses any open for writing, and
      // its attribute is not ours to clear: its sharing is asked through delete access,
      // which no program that holds it without write sharing shares either.
      if (readOnly) return OpenError(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
      return OpenError(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    case FileAccess::Rename:
      return OpenError(path, DELETE, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT);
    case FileAccess::Delete: {
      // As the delete (and a rename) opens the file: the name itself, not a link's target.
      const win::DWORD error = OpenError(path, DELETE, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT);
      if (error || readOnly) return error;
      // A program's image or a loaded library opens for deleting, yet Windows refuses to
      // delete it; it also refuses it any open for writing its data.
      if (OpenError(path, FILE_WRITE_DATA, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT) ==
          ERROR_SHARING_VIOLATION)
        return ERROR_ACCESS_DENIED;
      return 0;
    }
  }
  return ERROR_INVALID_PARAMETER;
}

win::BOOL win::real::FileSize(win::LPCWSTR path, win::DWORD* size) {
  ::WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(W(path), GetFileExInfoStandard, &data)) return FALSE;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FALSE;
  if (size) *size = data.nFileSizeLow;
  return TRUE;
}

win::DWORD win::real::FullPathName(win::LPCWSTR path, win::LPWSTR out, win::DWORD size) {
  const ::DWORD length = ::GetFullPathNameW(W(path), size, W(out), nullptr);
  return length < size ? length : 0;
}

win::LSTATUS win::real::KeyDeletion(win::HKEY key, win::LPCWSTR subKey, win::REGSAM view,
                                    win::DWORD* subkeys) {
  if (subkeys) *subkeys = 0;
  ::HKEY opened = nullptr;
  // The delete opens the key for DELETE first.
  ::LONG status = ::RegOpenKeyExW(K(key), W(subKey), 0, DELETE | view, &opened);
  if (status != ERROR_SUCCESS) return status;
  ::RegCloseKey(opened);
  if (::RegOpenKeyExW(K(key), W(subKey), 0, KEY_QUERY_VALUE | view, &opened) == ERROR_SUCCESS) {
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
win::DWORD win::real::TerminationRefusal(win::HANDLE process) {
  return process ? 0 : ERROR_INVALID_HANDLE;
}

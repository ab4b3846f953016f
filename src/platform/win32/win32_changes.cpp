// The real binding's changes: each forwards to the Windows API of the same name. Only
// the cleaner links this file, so the scanner cannot make a change even by mistake: none
// of these functions is in its import table.
#include "platform/win32/win32_boundary.h"

#include <cstring>

using namespace win32;

// ---- Files ----
win::BOOL win::host::SetFileAttributesW(win::LPCWSTR path, win::DWORD attributes) {
  return ::SetFileAttributesW(W(path), attributes);
}

win::BOOL win::host::DeleteFileW(win::LPCWSTR path) { return ::DeleteFileW(W(path)); }

win::BOOL win::host::CopyFileW(win::LPCWSTR existing, win::LPCWSTR target,
                               win::BOOL failIfExists) {
  return ::CopyFileW(W(existing), W(target), failIfExists);
}

win::BOOL win::host::MoveFileW(win::LPCWSTR existing, win::LPCWSTR target) {
  return ::MoveFileW(W(existing), W(target));
}

win::BOOL win::host::MoveFileExW(win::LPCWSTR existing, win::LPCWSTR target, win::DWORD flags) {
  return ::MoveFileExW(W(existing), W(target), flags);
}

// The real record is byte-packed on 32-bit Windows, ours is not: copy field by field.
int win::host::SHFileOperationW(win::SHFILEOPSTRUCTW* op) {
  if (!op) return ERROR_INVALID_PARAMETER;
  ::SHFILEOPSTRUCTW real;
  std::memset(&real, 0, sizeof real);
  real.hwnd = Wnd(op->hwnd);
  real.wFunc = op->wFunc;
  real.pFrom = W(op->pFrom);
  real.pTo = W(op->pTo);
  real.fFlags = op->fFlags;
  real.hNameMappings = op->hNameMappings;
  real.lpszProgressTitle = W(op->lpszProgressTitle);
  const int result = ::SHFileOperationW(&real);
  op->fAnyOperationsAborted = real.fAnyOperationsAborted;
  op->hNameMappings = real.hNameMappings;
  return result;
}

// ---- Registry ----
win::LSTATUS win::host::RegSetValueExW(win::HKEY key, win::LPCWSTR name, win::DWORD reserved,
                                       win::DWORD type, const win::BYTE* data,
                                       win::DWORD dataSize) {
  return ::RegSetValueExW(K(key), W(name), reserved, type, data, dataSize);
}

win::LSTATUS win::host::RegDeleteValueW(win::HKEY key, win::LPCWSTR name) {
  return ::RegDeleteValueW(K(key), W(name));
}

// ---- Processes ----
win::BOOL win::host::TerminateProcess(win::HANDLE process, win::UINT exitCode) {
  return ::TerminateProcess(H(process), exitCode);
}

// ---- User ----
int win::host::MessageBoxW(win::HWND owner, win::LPCWSTR text, win::LPCWSTR caption,
                           win::UINT type) {
  return ::MessageBoxW(Wnd(owner), W(text), W(caption), type);
}
